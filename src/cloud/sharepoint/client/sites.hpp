// SharePoint sites for the signed-in user: a keyword search (its first page), one site by id,
// one by host name and server-relative path. Immutable; operations may run at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/log.hpp"
#include "cloud/sharepoint/client/connection.hpp"
#include "cloud/sharepoint/model/collections.hpp"
#include "cloud/sharepoint/model/sites.hpp"

namespace sharepoint::client {

class Sites {
 public:
  template <class T>
  using Op = boost::asio::awaitable<Result<T>>;

  explicit Sites(Connection connection) : connection_(std::move(connection)) {}

  Op<SitesCollectionResponse> search_sites(std::string_view query,
                                           std::optional<uint64_t> top) const;
  Op<Site> get_site_by_id(std::string_view site_id) const;
  // One leading "/" of the path is dropped; each of its segments is encoded on its own.
  Op<Site> get_site_by_path(std::string_view hostname, std::string_view server_relative_path) const;

 private:
  // Its span nests in `parent`, the caller's.
  Op<Site> send_graph_get_json(const std::string& url, const base::log::Span& parent) const;

  Connection connection_;
};

namespace sites {
SharePointError parse_error_response(uint16_t status, std::string_view body);
}

}  // namespace sharepoint::client
