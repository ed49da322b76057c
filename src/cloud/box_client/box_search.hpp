// The search handle: one page of Box search results for a request of up to twenty-one
// parameters; walking further pages is the caller's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "cloud/box_client/box_model.hpp"
#include "cloud/box_client/client.hpp"
#include "http/url.hpp"

namespace cloud::box_client {

struct BoxSearchDateRange {
  std::optional<std::string> from;
  std::optional<std::string> to;
};

struct BoxSearchSizeRange {
  std::optional<uint64_t> from;
  std::optional<uint64_t> to;
};

struct BoxMetadataFilter {
  std::string scope;
  std::string template_key;
  std::vector<base::json::Value> filters;
};

// Every member is optional and passed on as the parameter of the same name.
struct BoxSearchRequest {
  std::optional<std::string> query;
  std::optional<std::string> scope;
  std::optional<std::vector<std::string>> file_extensions;
  std::optional<BoxSearchDateRange> created_at_range;
  std::optional<BoxSearchDateRange> updated_at_range;
  std::optional<BoxSearchSizeRange> size_range;
  std::optional<std::vector<std::string>> owner_user_ids;
  std::optional<std::vector<std::string>> recent_updater_user_ids;
  std::optional<std::vector<std::string>> ancestor_folder_ids;
  std::optional<std::vector<std::string>> content_types;
  std::optional<std::string> type;
  std::optional<std::string> trash_content;
  std::optional<BoxMetadataFilter> mdfilters;
  std::optional<std::string> sort;
  std::optional<std::string> direction;
  std::optional<uint32_t> limit;
  std::optional<bool> include_recent_shared_links;
  std::optional<std::vector<std::string>> fields;
  std::optional<uint32_t> offset;
  std::optional<std::vector<std::string>> deleted_user_ids;
  std::optional<BoxSearchDateRange> deleted_at_range;
};

// The query pairs of a search, in the order Box's parameter table gives: lists joined by ",",
// ranges "from,to" with an absent bound empty, booleans "true"/"false", the metadata filter as
// compact JSON with "scope", "template_key", "filters" in that order.
http::QueryPairs search_query(const BoxSearchRequest& request);

class BoxSearch {
 public:
  explicit BoxSearch(BoxClient client) : client_(std::move(client)) {}

  // GET /search.
  Task<BoxSearchItemsPage> search_items(const BoxSearchRequest& request) const;

 private:
  BoxClient client_;
};

}  // namespace cloud::box_client
