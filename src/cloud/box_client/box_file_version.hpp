// The file-version handle: a file's earlier versions, one page or all of them by offset, and the
// content of one version.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "cloud/box_client/box_model.hpp"
#include "cloud/box_client/client.hpp"

namespace cloud::box_client {

// The whole version list: every page's entries in order, and the last page's order and total.
struct BoxFileVersionHistory {
  std::vector<BoxFileVersionFull> entries;
  std::optional<BoxFileVersionsOrder> order;
  uint64_t total_count = 0;
  friend bool operator==(const BoxFileVersionHistory&, const BoxFileVersionHistory&) = default;
};

class BoxFileVersion {
 public:
  explicit BoxFileVersion(BoxClient client) : client_(std::move(client)) {}

  // GET /files/{id}/versions with "limit" and then "offset" when given.
  Task<BoxFileVersionsPage> list_file_versions(std::string_view file_id,
                                               std::optional<uint32_t> limit,
                                               std::optional<uint64_t> offset) const;
  // Page after page (1000 a page when none or 0 is given) until the offset reaches the total of
  // the page just read. A failed page fails the whole walk, and so does the end of the listing
  // deadline (Endpoints::listing_deadline) for all its pages.
  Task<BoxFileVersionHistory> list_all_file_versions(std::string_view file_id,
                                                     std::optional<uint32_t> limit) const;
  // GET /files/{id}/content?version=<id>: the body exactly as received.
  // The answer of download_file_version without reading its body.
  Task<ContentStream> open_download_version(std::string_view file_id,
                                            std::string_view version_id) const;
  Task<SharedBytes> download_file_version(std::string_view file_id,
                                          std::string_view version_id) const;

 private:
  Task<BoxFileVersionsPage> list_file_versions_in(std::string_view file_id,
                                                  std::optional<uint32_t> limit,
                                                  std::optional<uint64_t> offset,
                                                  const base::log::SpanRef& parent) const;

  BoxClient client_;
};

}  // namespace cloud::box_client
