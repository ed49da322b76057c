/*
 * Turns a search request into query pairs and fetches one page of results with them. search_query
 * walks the request in a fixed order and lets the small add_ helpers decide whether a member
 * yields a pair and how its value is written. Values are left unencoded at this stage.
 * search_items logs the request, sends it and decodes the answer; it keeps no position between
 * calls, so the caller moves on by changing offset.
 */
#include "cloud/box_client/box_search.hpp"

#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "base/utf.hpp"
#include "cloud/box_client/request.hpp"

namespace cloud::box_client {

namespace log = base::log;

namespace {

constexpr std::string_view kBoxSearchTarget = "box_client::client::box_search";

// An empty list counts as absent and adds no pair. Items are joined as they are, so {"pdf",
// "docx"} gives "pdf,docx".
void add_list(http::QueryPairs& q, const char* key,
              const std::optional<std::vector<std::string>>& list) {
  if (!list || list->empty()) return;
  std::string joined;
  for (size_t i = 0; i < list->size(); ++i) {
    if (i > 0) joined += ',';
    joined += (*list)[i];
  }
  q.emplace_back(key, std::move(joined));
}

// Unlike an empty list, an empty text is still sent, as "query=".
void add_text(http::QueryPairs& q, const char* key, const std::optional<std::string>& text) {
  if (text) q.emplace_back(key, *text);
}

// With one bound the comma stays to show which side is open: only to gives
// ",2024-06-01T00:00:00Z". With neither, no pair is added.
void add_range(http::QueryPairs& q, const char* key, const std::optional<BoxSearchDateRange>& r) {
  if (!r || (!r->from && !r->to)) return;
  q.emplace_back(key, r->from.value_or("") + "," + r->to.value_or(""));
}

void add_range(http::QueryPairs& q, const char* key, const std::optional<BoxSearchSizeRange>& r) {
  if (!r || (!r->from && !r->to)) return;
  // Zero is a real bound, written "0"; only an absent one is empty, so from 1024 alone gives
  // "1024,".
  const auto bound = [](const std::optional<uint64_t>& b) {
    return b ? std::to_string(*b) : std::string();
  };
  q.emplace_back(key, bound(r->from) + "," + bound(r->to));
}

// "scope", "template_key", "filters" in this order, which is not the sorted one.
std::optional<std::string> filter_json(const BoxMetadataFilter& f) {
  // Text that is not valid UTF-8 gives no value, and search_query then adds no mdfilters pair.
  if (!base::utf::valid(f.scope) || !base::utf::valid(f.template_key)) return std::nullopt;
  std::string out = "{\"scope\":";
  base::json::append_string(out, f.scope);
  out += ",\"template_key\":";
  base::json::append_string(out, f.template_key);
  out += ",\"filters\":[";
  // An empty list still writes "filters":[].
  for (size_t i = 0; i < f.filters.size(); ++i) {
    if (i > 0) out += ',';
    base::json::append_value(out, f.filters[i].tree());
  }
  out += "]}";
  return out;
}

std::string debug_opt_u32(const std::optional<uint32_t>& n) { return detail::debug_opt(n); }

}  // namespace

http::QueryPairs search_query(const BoxSearchRequest& r) {
  http::QueryPairs q;
  add_text(q, "query", r.query);
  add_text(q, "scope", r.scope);
  add_list(q, "file_extensions", r.file_extensions);
  add_range(q, "created_at_range", r.created_at_range);
  add_range(q, "updated_at_range", r.updated_at_range);
  add_range(q, "size_range", r.size_range);
  add_list(q, "owner_user_ids", r.owner_user_ids);
  add_list(q, "recent_updater_user_ids", r.recent_updater_user_ids);
  add_list(q, "ancestor_folder_ids", r.ancestor_folder_ids);
  add_list(q, "content_types", r.content_types);
  add_text(q, "type", r.type);
  add_text(q, "trash_content", r.trash_content);
  if (r.mdfilters) {
    if (auto text = filter_json(*r.mdfilters)) q.emplace_back("mdfilters", std::move(*text));
  }
  add_text(q, "sort", r.sort);
  add_text(q, "direction", r.direction);
  // Tests for presence, not value, so a limit of 0 is sent as "0"; the same goes for offset.
  if (r.limit) q.emplace_back("limit", std::to_string(*r.limit));
  // Three cases: absent adds no pair, while false is sent as "false".
  if (r.include_recent_shared_links) {
    q.emplace_back("include_recent_shared_links",
                   *r.include_recent_shared_links ? "true" : "false");
  }
  add_list(q, "fields", r.fields);
  if (r.offset) q.emplace_back("offset", std::to_string(*r.offset));
  add_list(q, "deleted_user_ids", r.deleted_user_ids);
  add_range(q, "deleted_at_range", r.deleted_at_range);
  return q;
}

// request is held by reference and query only borrows its text. Both are read before the co_await,
// so the request must stay alive at least until then.
Task<BoxSearchItemsPage> BoxSearch::search_items(const BoxSearchRequest& request) const {
  std::optional<std::string_view> query;
  if (request.query) query = *request.query;
  log::Span span = detail::open_span(kBoxSearchTarget, "search_items",
                                     {{"query", detail::debug_opt(query)},
                                      {"limit", debug_opt_u32(request.limit)},
                                      {"offset", debug_opt_u32(request.offset)}},
                                     log::current_span());
  {
    log::SpanScope scope(span.ref());
    log::debug(kBoxSearchTarget, "search items",
               {{"query", detail::debug_opt(query)},
                {"request.limit", debug_opt_u32(request.limit)},
                {"request.offset", debug_opt_u32(request.offset)}});
  }
  detail::Call call;
  call.url = client_.api_base() + "/search";
  call.query = search_query(request);
  auto answer = co_await detail::send(client_, call);
  if (!answer) co_return base::unexpected(std::move(answer.error()));
  // A failed status comes out of this step as an error too, so there is no separate test for it.
  co_return detail::decode<BoxSearchItemsPage>(*answer, span.ref());
}

}  // namespace cloud::box_client
