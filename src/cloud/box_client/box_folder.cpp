/*
 * Reads, lists, creates, changes and deletes Box folders through the shared request helpers, with
 * errors returned as the unexpected side of the result. The _in variants take the parent span
 * explicitly, so that one operation can run inside another's span. Full listings follow the next
 * marker from page to page in collect_all_items, which passes each page through ListingWalk:
 * admit() counts it, then follow() decides whether the next marker may be asked for.
 */
#include "cloud/box_client/box_folder.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cloud/box_client/request.hpp"

namespace cloud::box_client {

namespace log = base::log;

namespace {

constexpr std::string_view kBoxFolderTarget = "box_client::client::box_folder";
constexpr uint32_t kDefaultPageSize = 1000;
// A listing whose pages keep coming without items is not followed further.
constexpr size_t kMaxEmptyPages = 10;

}  // namespace

Task<BoxItemEntry> BoxFolder::get_folder(std::string_view folder_id) const {
  const log::SpanRef parent = log::current_span();
  co_return co_await get_folder_in(folder_id, parent);
}

Task<BoxItemEntry> BoxFolder::get_folder_in(std::string_view folder_id,
                                            const log::SpanRef& parent) const {
  log::Span span = detail::open_span(kBoxFolderTarget, "get_folder",
                                     {{"folder_id", std::string(folder_id)}}, parent);
  auto id = detail::segment(folder_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  detail::Call call;
  call.url = client_.api_base() + "/folders/" + *id;
  co_return co_await detail::fetch<BoxItemEntry>(client_, call, span.ref());
}

Task<BoxFolderItemsPage> BoxFolder::list_items_with_fields(
    std::string_view folder_id, std::optional<uint32_t> limit,
    std::optional<std::string_view> marker, std::optional<std::string_view> fields) const {
  const log::SpanRef parent = log::current_span();
  co_return co_await list_items_with_fields_in(folder_id, limit, marker, fields, parent);
}

Task<BoxFolderItemsPage> BoxFolder::list_items_with_fields_in(
    std::string_view folder_id, std::optional<uint32_t> limit,
    std::optional<std::string_view> marker, std::optional<std::string_view> fields,
    const log::SpanRef& parent) const {
  log::Fields recorded = {{"folder_id", std::string(folder_id)},
                          {"limit", detail::debug_opt(limit)},
                          {"marker", detail::debug_opt(marker)},
                          {"fields", detail::debug_opt(fields)}};
  log::Span span = detail::open_span(kBoxFolderTarget, "list_items_with_fields", recorded, parent);
  {
    log::SpanScope scope(span.ref());
    log::debug(kBoxFolderTarget, "fetch items", std::move(recorded));
  }
  auto id = detail::segment(folder_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  detail::Call call;
  call.url = client_.api_base() + "/folders/" + *id + "/items";
  // Asks Box for marker paging; the next_marker in the answer is what collect_all_items follows.
  call.query.emplace_back("usemarker", "true");
  if (limit) call.query.emplace_back("limit", std::to_string(*limit));
  if (marker) call.query.emplace_back("marker", std::string(*marker));
  if (fields) call.query.emplace_back("fields", std::string(*fields));
  co_return co_await detail::fetch<BoxFolderItemsPage>(client_, call, span.ref());
}

Task<BoxFolderItemsPage> BoxFolder::list_items(std::string_view folder_id,
                                               std::optional<uint32_t> limit,
                                               std::optional<std::string_view> marker) const {
  const log::SpanRef parent = log::current_span();
  co_return co_await list_items_in(folder_id, limit, marker, parent);
}

Task<BoxFolderItemsPage> BoxFolder::list_items_in(std::string_view folder_id,
                                                  std::optional<uint32_t> limit,
                                                  std::optional<std::string_view> marker,
                                                  const log::SpanRef& parent) const {
  log::Span span = detail::open_span(kBoxFolderTarget, "list_items",
                                     {{"folder_id", std::string(folder_id)},
                                      {"limit", detail::debug_opt(limit)},
                                      {"marker", detail::debug_opt(marker)}},
                                     parent);
  co_return co_await list_items_with_fields_in(folder_id, limit, marker, std::nullopt, span.ref());
}

Task<std::vector<BoxMiniItemEntry>> BoxFolder::list_all_items(std::string_view folder_id,
                                                              std::optional<uint32_t> limit) const {
  log::Span span = detail::open_span(
      kBoxFolderTarget, "list_all_items",
      {{"folder_id", std::string(folder_id)}, {"limit", detail::debug_opt(limit)}},
      log::current_span());
  co_return co_await collect_all_items(folder_id, limit, span.ref());
}

Task<std::vector<BoxMiniItemEntry>> BoxFolder::list_all_root_items(
    std::optional<uint32_t> limit) const {
  log::Span span = detail::open_span(kBoxFolderTarget, "list_all_root_items",
                                     {{"limit", detail::debug_opt(limit)}}, log::current_span());
  // "0" is the id Box gives the root folder of an account.
  co_return co_await collect_all_items("0", limit, span.ref());
}

Task<std::vector<BoxMiniItemEntry>> BoxFolder::collect_all_items(std::string_view folder_id,
                                                                 std::optional<uint32_t> limit,
                                                                 const log::SpanRef& parent) const {
  // A limit of 0 would never advance; an empty or repeated marker would restart the listing.
  const uint32_t page_size = limit && *limit > 0 ? *limit : kDefaultPageSize;
  std::vector<BoxMiniItemEntry> collected;
  std::optional<std::string> marker;
  ListingWalk walk(page_size);
  const detail::PageWalk bound(client_, "folder listing");
  // Pages are fetched through the walk's own client, and stop() is asked before each one; the
  // error of a failed page goes through failed() first.
  const BoxFolder pages(bound.client());
  for (;;) {
    if (auto stop = bound.stop()) co_return base::unexpected(std::move(*stop));
    std::optional<std::string_view> current;
    // current is a view into marker, so marker must stay untouched until the page has arrived; it
    // is moved from only in the follow() call below.
    if (marker) current = *marker;
    auto page = co_await pages.list_items_in(folder_id, page_size, current, parent);
    if (!page) co_return base::unexpected(bound.failed(std::move(page.error())));
    // The count is checked before the entries are joined, so a page that goes over the cap adds
    // nothing to collected. This has to run for each page before follow(), which relies on the
    // counters it updates.
    if (auto refused = walk.admit(page->entries.size(), page->next_marker.value_or(""))) {
      co_return base::unexpected(std::move(*refused));
    }
    if (collected.empty()) {
      collected = std::move(page->entries);
    } else {
      collected.insert(collected.end(), std::make_move_iterator(page->entries.begin()),
                       std::make_move_iterator(page->entries.end()));
    }
    // No marker, or an empty one, is the normal end. As it is tested before follow(), the last
    // page is never refused for the page count or for a run of empty pages.
    if (!page->next_marker || page->next_marker->empty()) co_return collected;
    if (auto refused = walk.follow(std::move(marker), *page->next_marker)) {
      co_return base::unexpected(std::move(*refused));
    }
    marker = std::move(page->next_marker);
  }
}

// The page cap is the number of full pages that fit in the entry cap, plus one. With 1000 a page,
// an entry cap of 5000, say, would allow 5 + 1 = 6 pages. The max() keeps a page size of 0 from
// dividing by zero.
ListingWalk::ListingWalk(uint32_t page_size)
    : max_pages_(kMaxListingEntries / std::max<uint32_t>(page_size, 1) + 1) {}

// Counts a page in, or refuses it if it would take the total past kMaxListingEntries; reaching the
// cap exactly is allowed. Comparing with the room left avoids the overflow that held_ + entries
// could have, and since held_ grows only after this test, the subtraction doesn't go below zero.
std::optional<BoxError> ListingWalk::admit(size_t entries, std::string_view next_marker) {
  if (entries > kMaxListingEntries - held_) {
    return BoxError::invalid_response(
        "folder listing too large: more than " + std::to_string(kMaxListingEntries) + " entries",
        std::string(next_marker));
  }
  held_ += entries;
  empty_run_ = entries == 0 ? empty_run_ + 1 : 0;
  ++pages_;
  return std::nullopt;
}

// Decides whether the listing may go on to next_marker. marker is the one that fetched the page
// just admitted, with no value for the first page. It joins the set before the lookup, so a marker
// that leads to itself is caught as well as a longer loop: with A, B, A, the second A is refused
// because it was already sent for page 2.
std::optional<BoxError> ListingWalk::follow(std::optional<std::string> marker,
                                            const std::string& next_marker) {
  if (marker) sent_.insert(std::move(*marker));
  if (sent_.count(next_marker)) {
    return BoxError::invalid_response("folder listing repeats marker", next_marker);
  }
  if (empty_run_ == kMaxEmptyPages) {
    return BoxError::invalid_response(
        "folder listing brings no items in " + std::to_string(kMaxEmptyPages) + " pages in a row",
        next_marker);
  }
  // This cap stops listings whose pages hold a few entries each: they reset the empty run and may
  // stay far below the entry cap.
  if (pages_ == max_pages_) {
    return BoxError::invalid_response(
        "folder listing goes on past " + std::to_string(max_pages_) + " pages", next_marker);
  }
  return std::nullopt;
}

Task<BoxItemEntry> BoxFolder::create_folder(std::string_view name,
                                            std::string_view parent_id) const {
  log::Span span = detail::open_span(kBoxFolderTarget, "create_folder",
                                     {{"parent_id", std::string(parent_id)}}, log::current_span());
  const nlohmann::json body = {{"name", name}, {"parent", {{"id", parent_id}}}};
  // Text that can't be written as JSON ends the call before a request is sent.
  auto text = detail::json_text(body);
  if (!text) co_return base::unexpected(std::move(text.error()));
  const detail::Call call = detail::json_call("POST", client_.api_base() + "/folders", *text);
  co_return co_await detail::fetch<BoxItemEntry>(client_, call, span.ref());
}

Task<BoxItemEntry> BoxFolder::update_folder(std::string_view folder_id,
                                            std::optional<std::string_view> name,
                                            std::optional<std::string_view> parent_id) const {
  log::Span span = detail::open_span(kBoxFolderTarget, "update_folder",
                                     {{"folder_id", std::string(folder_id)}}, log::current_span());
  // With nothing to change no PUT is sent; the folder's present state is fetched inside this span
  // and returned.
  if (!name && !parent_id) co_return co_await get_folder_in(folder_id, span.ref());
  // The body holds only the values given, so a rename doesn't mention the parent and a move
  // doesn't mention the name.
  nlohmann::json body = nlohmann::json::object();
  if (name) body["name"] = *name;
  if (parent_id) body["parent"] = {{"id", *parent_id}};
  auto text = detail::json_text(body);
  if (!text) co_return base::unexpected(std::move(text.error()));
  auto id = detail::segment(folder_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  const detail::Call call = detail::json_call("PUT", client_.api_base() + "/folders/" + *id, *text);
  co_return co_await detail::fetch<BoxItemEntry>(client_, call, span.ref());
}

Task<void> BoxFolder::delete_folder(std::string_view folder_id, bool recursive) const {
  log::Span span = detail::open_span(
      kBoxFolderTarget, "delete_folder",
      {{"recursive", recursive ? "true" : "false"}, {"folder_id", std::string(folder_id)}},
      log::current_span());
  auto id = detail::segment(folder_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  detail::Call call;
  call.method = "DELETE";
  call.url = client_.api_base() + "/folders/" + *id;
  // The parameter is left out when false, and Box then refuses to delete a folder that isn't
  // empty.
  if (recursive) call.query.emplace_back("recursive", "true");
  // A success carries no value, so nothing is decoded from it; a failed status goes to failure(),
  // which is awaited to build the error.
  auto opened = co_await detail::open(client_, call);
  if (!opened) co_return base::unexpected(std::move(opened.error()));
  if (opened->success()) co_return base::expected<void, BoxError>{};
  co_return base::unexpected(co_await detail::failure(*opened, span.ref()));
}

}  // namespace cloud::box_client
