// Drive items across sites by a structured filter, through Graph's /search/query: the filter
// becomes one KQL query text in which every outside value stays inside its own phrase or is a
// checked number or date, so that no value can add, widen or drop a condition.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sharepoint/client/connection.hpp"
#include "cloud/sharepoint/model/drive_item.hpp"

namespace sharepoint::client {

struct SizeRange {
  std::optional<uint64_t> min;
  std::optional<uint64_t> max;
};

// Bounds in ISO 8601: YYYY-MM-DD, optionally with Thh:mm[:ss[.fraction]] and Z or ±hh:mm.
struct DateTimeRange {
  std::optional<std::string> from;
  std::optional<std::string> to;
};

struct SearchSort {
  std::string property;
  bool is_descending = false;
};

struct AdvancedSearchQuery {
  std::optional<std::string> keyword;
  std::optional<std::vector<std::string>> file_extensions;
  std::optional<SizeRange> size_range;
  std::optional<DateTimeRange> created_at_range;
  std::optional<DateTimeRange> updated_at_range;
  std::optional<std::vector<std::string>> site_ids;
  std::optional<SearchSort> sort;
  std::optional<uint32_t> from;  // 0 when absent
  std::optional<uint32_t> size;  // 25 when absent
};

struct AdvancedSearchPage {
  std::vector<DriveItem> items;
  uint64_t total = 0;
  std::optional<uint32_t> next_from;
};

// True for the date and date-time forms a range bound may take.
bool is_search_date(std::string_view text);

// The KQL text of `query`, "*" when it sets no filter; Http naming the member when a date bound
// is not a search date.
Result<std::string> build_kql(const AdvancedSearchQuery& query);

class AdvancedSearch {
 public:
  explicit AdvancedSearch(Connection connection) : connection_(std::move(connection)) {}

  boost::asio::awaitable<Result<AdvancedSearchPage>> search_advanced(
      const AdvancedSearchQuery& query) const;

 private:
  Connection connection_;
};

namespace advanced_search {
SharePointError parse_error_response(uint16_t status, std::string_view body);
}

}  // namespace sharepoint::client
