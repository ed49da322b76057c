// The Box API client: an access token, the API and upload bases and the server's one outbound
// http::Client. It keeps no state between calls, never retries and never refreshes a token;
// each resource family is reached through a handle that holds its own copy of the client.
// A client and its handles are immutable and may be used from any thread of the runtime.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "cloud/box_client/box_error.hpp"
#include "cloud/box_client/endpoints.hpp"
#include "http/client.hpp"

namespace http {
class ClientWatch;
}

namespace cloud::box_client {

// Every operation returns this: nothing is sent before the first await. The handle and the
// arguments it borrows must outlive the await.
template <class T>
using Task = boost::asio::awaitable<base::expected<T, BoxError>>;

// An immutable byte buffer that can be shared without copying: download results, upload content.
using SharedBytes = std::shared_ptr<const std::string>;

// A download whose answer has arrived with a success status: its body is read from `exchange`
// as it comes; `length` when Box gave one.
struct ContentStream {
  http::Exchange exchange;
  std::optional<uint64_t> length;
};

class BoxFolder;
class BoxFile;
class BoxFileVersion;
class BoxSearch;
class BoxUpload;
class BoxRepresentation;
namespace box_user {
class BoxUser;
}

class BoxClient {
 public:
  // The bases of `endpoints`; the token is kept unchanged.
  static BoxClient new_with_access_token(http::Client& http, const Endpoints& endpoints,
                                         std::string access_token);
  // The given bases, each without its trailing "/" characters (a base of slashes only becomes
  // empty, and every request then fails as Http).
  static BoxClient new_with_base_urls(http::Client& http, const Endpoints& endpoints,
                                      std::string access_token, std::string_view api_base,
                                      std::string_view upload_base);

  // A copy whose calls end, their connections closed, and whose listings (the loops that follow
  // Box's pages) stop when `watch` reports the client of the request gone.
  BoxClient watched_by(std::shared_ptr<const http::ClientWatch> watch) const;
  bool abandoned() const;
  const std::shared_ptr<const http::ClientWatch>& watch() const { return watch_; }
  // A copy whose calls end as Http at `end`, each given only the time left until then.
  BoxClient held_until(std::chrono::steady_clock::time_point end) const;
  const std::optional<std::chrono::steady_clock::time_point>& until() const { return until_; }

  BoxFolder folder() const;
  BoxFile file() const;
  BoxFileVersion file_version() const;
  BoxSearch search() const;
  BoxUpload upload() const;
  box_user::BoxUser user() const;
  BoxRepresentation representation() const;

  const std::string& access_token() const { return access_token_; }
  const std::string& api_base() const { return api_base_; }
  const std::string& upload_base() const { return upload_base_; }
  const Endpoints& endpoints() const { return endpoints_; }
  http::Client& http() const { return *http_; }

 private:
  BoxClient(http::Client& http, const Endpoints& endpoints, std::string access_token,
            std::string api_base, std::string upload_base);

  std::string access_token_;
  std::string api_base_;
  std::string upload_base_;
  Endpoints endpoints_;
  http::Client* http_;
  std::shared_ptr<const http::ClientWatch> watch_;
  std::optional<std::chrono::steady_clock::time_point> until_;
};

}  // namespace cloud::box_client
