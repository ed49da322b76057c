/*
 * Turns a structured filter into one KQL text, posts it to Graph's /search/query and flattens the
 * nested answer into one page of drive items. search_advanced runs build_kql first, so a filter
 * with a malformed date bound ends there and sends nothing. After that come the hand-built JSON
 * body, the status check, the parse of the hits and a second, lenient parse for the total. The
 * failures on this path come back as a SharePointError in the Result.
 */
#include "cloud/sharepoint/client/advanced_search.hpp"

#include <algorithm>
#include <limits>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "cloud/sharepoint/client/transport.hpp"
#include "cloud/sharepoint/model/collections.hpp"

namespace sharepoint::client {

namespace log = base::log;
using detail::in_span;

namespace {

constexpr std::string_view kAdvancedSearchTarget = "sharepoint::client::advanced_search";
constexpr detail::Module kAdvancedSearchModule{
    kAdvancedSearchTarget, "Failed to parse graph error from /search/query", true};

// A KQL phrase: in double quotes, with "\" and then """ escaped, so it cannot end early.
std::string phrase(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Each term `property:"entry"`, joined with " OR " inside one pair of parentheses.
std::optional<std::string> any_of(std::string_view property,
                                  const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& entry : entries) {
    if (entry.empty()) continue;
    // out stays empty until the first kept entry, so it also tells where the parenthesis opens:
    // {"", "pdf"} gives (fileExtension:"pdf").
    out += out.empty() ? "(" : " OR ";
    out += std::string(property) + ":" + phrase(entry);
  }
  if (out.empty()) return std::nullopt;
  return out + ")";
}

bool digits(std::string_view s, size_t at, size_t n, int max) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return v <= max;
}

// Reads two characters unchecked, so digits must have passed for the same position first; 00 gives
// 0 and fails a min of 1.
bool in_range(std::string_view s, size_t at, int min) {
  return (s[at] - '0') * 10 + (s[at + 1] - '0') >= min;
}

}  // namespace

// Goes through the text from left to right and has to end exactly at its last character. What
// passes holds nothing but digits and the signs - : . + T Z, which is why build_kql may append it
// without quotes. Days go up to 31 whatever the month.
bool is_search_date(std::string_view s) {
  // YYYY-MM-DD
  if (s.size() < 10 || !digits(s, 0, 4, 9999) || s[4] != '-' || !digits(s, 5, 2, 12) ||
      !in_range(s, 5, 1) || s[7] != '-' || !digits(s, 8, 2, 31) || !in_range(s, 8, 1)) {
    return false;
  }
  if (s.size() == 10) return true;
  // Thh:mm[:ss[.fraction]]
  if (s[10] != 'T' || !digits(s, 11, 2, 23) || s.size() < 16 || s[13] != ':' ||
      !digits(s, 14, 2, 59)) {
    return false;
  }
  // i is now just past hh:mm. For 2024-01-01T09:30:15.5 it goes from 16 to 19 past the seconds,
  // then to 21 past the fraction, which is the size.
  size_t i = 16;
  if (i < s.size() && s[i] == ':') {
    if (!digits(s, i + 1, 2, 60)) return false;
    i += 3;
    if (i < s.size() && s[i] == '.') {
      const size_t start = ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      if (i == start) return false;
    }
  }
  if (i == s.size()) return true;
  // Z or ±hh:mm
  if (s[i] == 'Z') return i + 1 == s.size();
  if (s[i] != '+' && s[i] != '-') return false;
  // An offset is six characters up to the end, so +0900 fails on the size before s[i + 3] is read.
  return s.size() == i + 6 && digits(s, i + 1, 2, 23) && s[i + 3] == ':' && digits(s, i + 4, 2, 59);
}

Result<std::string> build_kql(const AdvancedSearchQuery& query) {
  std::vector<std::string> clauses;
  if (query.keyword) {
    const std::string_view keyword = base::unicode::trim_white_space(*query.keyword);
    if (!keyword.empty()) clauses.push_back(phrase(keyword));
  }
  if (query.file_extensions) {
    std::vector<std::string> entries;
    for (const std::string& entry : *query.file_extensions) {
      const size_t first = entry.find_first_not_of('.');
      // An entry of dots alone has no other character, and substr(npos) would throw, so it becomes
      // an empty entry that any_of skips.
      entries.push_back(first == std::string::npos ? std::string() : entry.substr(first));
    }
    if (auto clause = any_of("fileExtension", entries)) clauses.push_back(std::move(*clause));
  }
  if (query.size_range) {
    if (query.size_range->min) clauses.push_back("size>=" + std::to_string(*query.size_range->min));
    if (query.size_range->max) clauses.push_back("size<=" + std::to_string(*query.size_range->max));
  }
  struct Bound {
    const std::optional<DateTimeRange>& range;
    std::string_view member;
    std::string_view property;
  };
  for (const Bound& bound : {Bound{query.created_at_range, "createdAtRange", "created"},
                             Bound{query.updated_at_range, "updatedAtRange", "lastModifiedTime"}}) {
    if (!bound.range) continue;
    for (const auto& [text, name, op] :
         {std::tuple{&bound.range->from, "from", ">="}, std::tuple{&bound.range->to, "to", "<="}}) {
      if (!*text) continue;
      if (!is_search_date(**text)) {
        return base::unexpected(SharePointError::http(
            std::string(bound.member) + "." + name +
            " is not an ISO 8601 date or date-time (YYYY-MM-DD, optionally Thh:mm[:ss[.f]] and "
            "Z or +hh:mm)"));
      }
      clauses.push_back(std::string(bound.property) + op + **text);
    }
  }
  if (query.site_ids) {
    if (auto clause = any_of("site", *query.site_ids)) clauses.push_back(std::move(*clause));
  }
  if (clauses.empty()) return std::string("*");
  std::string kql = clauses[0];
  for (size_t i = 1; i < clauses.size(); ++i) kql += " AND " + clauses[i];
  return kql;
}

namespace advanced_search {
SharePointError parse_error_response(uint16_t status, std::string_view body) {
  return detail::parse_error_response(kAdvancedSearchModule, status, body);
}
}  // namespace advanced_search

// An asio awaitable starts when it is awaited, so `query` must still be alive then, and this
// object until the call ends.
boost::asio::awaitable<Result<AdvancedSearchPage>> AdvancedSearch::search_advanced(
    const AdvancedSearchQuery& query) const {
  const auto span = log::Span::open(log::Level::Info, kAdvancedSearchTarget, "search_advanced",
                                    {{"keyword", debug_optional(query.keyword)}});
  auto kql = build_kql(query);
  if (!kql) co_return base::unexpected(std::move(kql).error());
  const uint32_t from = query.from.value_or(0);
  const uint32_t size = query.size.value_or(25);
  detail::Call call;
  call.method = "POST";
  call.url = connection_.graph_base() + "/search/query";
  call.headers.push_back({"Content-Type", "application/json"});
  in_span(span, [&] {
    log::debug(kAdvancedSearchTarget, "Searching driveItem via /search/query",
               {{"kql", *kql},
                {"from", std::to_string(from)},
                {"size", std::to_string(size)},
                {"url", call.url}});
  });
  // json_string quotes and escapes, so the KQL gets a second layer: the keyword a"b is "a\"b" in
  // KQL and "\"a\\\"b\"" in the body. The request object stays open here for sortProperties.
  std::string body =
      "{\"requests\":[{\"entityTypes\":[\"driveItem\"],\"from\":" + std::to_string(from) +
      ",\"query\":{\"queryString\":" + detail::json_string(*kql) +
      "},\"size\":" + std::to_string(size);
  if (query.sort) {
    body += ",\"sortProperties\":[{\"isDescending\":";
    body += query.sort->is_descending ? "true" : "false";
    body += ",\"name\":" + detail::json_string(query.sort->property) + "}]";
  }
  body += "}]}";
  call.body = body;
  auto answer = co_await detail::send(connection_, detail::Profile::kPlain, call);
  if (!answer) {
    co_return base::unexpected(in_span(span, [&] {
      log::error(kAdvancedSearchTarget, "search_advanced request failed",
                 {{"error", detail::debug(answer.error())}});
      return SharePointError::http(answer.error().message);
    }));
  }
  auto text = co_await detail::read_body(*answer);
  if (!text) co_return base::unexpected(SharePointError::http(text.error().message));
  if (!detail::is_success(answer->status)) {
    co_return base::unexpected(in_span(span, [&] {
      return detail::with_retry_after(
          advanced_search::parse_error_response(static_cast<uint16_t>(answer->status), *text),
          *answer);
    }));
  }
  auto envelope = detail::read_as<SearchEnvelope>(*text, "Failed to parse search envelope: ");
  if (!envelope) co_return base::unexpected(std::move(envelope).error());
  AdvancedSearchPage page;
  // The items of all containers go into one list in answer order; a hit without a resource is left
  // out.
  for (auto& item : envelope->value) {
    for (auto& container : item.hits_containers) {
      for (auto& hit : container.hits) {
        if (hit.resource) page.items.push_back(std::move(*hit.resource));
      }
    }
  }
  // A total that cannot be read must not cost the items, so a failure here leaves it at 0. Of
  // several containers, the first one's total counts.
  if (auto totals = base::json::read_json<Envelope>(*text);
      totals && !totals->value.empty() && !totals->value[0].hits_containers.empty()) {
    page.total = totals->value[0].hits_containers[0].total;
  }
  // Added in 64 bits, since 4294967290 + 25 would wrap in 32; next_from is then capped at
  // 4294967295. With a total of 100, 25 items from 25 on give 50, and 25 items from 75 on reach
  // 100, which leaves next_from absent.
  const uint64_t reached = uint64_t{from} + page.items.size();
  if (reached < page.total) {
    page.next_from =
        static_cast<uint32_t>(std::min<uint64_t>(reached, std::numeric_limits<uint32_t>::max()));
  }
  co_return page;
}

}  // namespace sharepoint::client
