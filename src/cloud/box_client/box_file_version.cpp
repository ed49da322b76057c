/*
 * Reads a Box file's version history and the content of single versions over HTTP. A call opens a
 * log span, turns the file id into a URL segment, builds a detail::Call and hands it to the
 * request helpers; failures come back as the unexpected side of the result. The full listing loops
 * over the single-page fetch, moving an offset by one page size a round, and is bounded by a page
 * count, a run of empty pages and the PageWalk checks. Content comes either as an open stream or
 * as one shared buffer.
 */
#include "cloud/box_client/box_file_version.hpp"

#include "cloud/box_client/request.hpp"

namespace cloud::box_client {

namespace log = base::log;

namespace {

constexpr std::string_view kBoxFileVersionTarget = "box_client::client::box_file_version";
constexpr uint32_t kDefaultPageSize = 1000;
// A count that pages of no entries never reach, or one past any real history, is not paged to.
constexpr size_t kMaxEmptyPages = 10;
constexpr size_t kMaxPages = 1'000;

}  // namespace

// Takes the span current when the body starts as the parent and leaves the work to
// list_file_versions_in, which the full walk also calls, with its own span as the parent.
Task<BoxFileVersionsPage> BoxFileVersion::list_file_versions(std::string_view file_id,
                                                             std::optional<uint32_t> limit,
                                                             std::optional<uint64_t> offset) const {
  const log::SpanRef parent = log::current_span();
  co_return co_await list_file_versions_in(file_id, limit, offset, parent);
}

Task<BoxFileVersionsPage> BoxFileVersion::list_file_versions_in(std::string_view file_id,
                                                                std::optional<uint32_t> limit,
                                                                std::optional<uint64_t> offset,
                                                                const log::SpanRef& parent) const {
  log::Fields fields = {{"file_id", std::string(file_id)},
                        {"limit", detail::debug_opt(limit)},
                        {"offset", detail::debug_opt(offset)}};
  log::Span span = detail::open_span(kBoxFileVersionTarget, "list_file_versions", fields, parent);
  {
    // The scope closes before the first co_await, so it makes the span current only while the
    // debug record is written.
    log::SpanScope scope(span.ref());
    log::debug(kBoxFileVersionTarget, "fetch file versions", std::move(fields));
  }
  auto id = detail::segment(file_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  detail::Call call;
  call.url = client_.api_base() + "/files/" + *id + "/versions";
  if (limit) call.query.emplace_back("limit", std::to_string(*limit));
  if (offset) call.query.emplace_back("offset", std::to_string(*offset));
  auto answer = co_await detail::send(client_, call);
  if (!answer) co_return base::unexpected(std::move(answer.error()));
  co_return detail::decode<BoxFileVersionsPage>(*answer, span.ref());
}

Task<BoxFileVersionHistory> BoxFileVersion::list_all_file_versions(
    std::string_view file_id, std::optional<uint32_t> limit) const {
  log::Span span =
      detail::open_span(kBoxFileVersionTarget, "list_all_file_versions",
                        {{"file_id", std::string(file_id)}, {"limit", detail::debug_opt(limit)}},
                        log::current_span());
  // A page size of 0 would never advance the offset.
  const uint32_t page_size = limit && *limit > 0 ? *limit : kDefaultPageSize;
  BoxFileVersionHistory history;
  uint64_t offset = 0;
  size_t empty_run = 0;
  // bound watches the walk as a whole: stop() is asked before each page, and failed() gets the
  // error of a page that broke off. Pages are fetched through bound.client() rather than client_.
  const detail::PageWalk bound(client_, "version listing");
  const BoxFileVersion walked(bound.client());
  for (size_t pages = 0;; ++pages) {
    if (auto stop = bound.stop()) co_return base::unexpected(std::move(*stop));
    // Tested before the fetch, so at most 1000 pages are asked for. At the default size a total of
    // 1,000,000 still completes, as the last allowed page moves the offset to 1,000,000; one
    // version more would end here in an error.
    if (pages == kMaxPages) {
      co_return base::unexpected(BoxError::invalid_response(
          "version listing goes on past " + std::to_string(kMaxPages) + " pages",
          "total_count " + std::to_string(history.total_count)));
    }
    auto page = co_await walked.list_file_versions_in(file_id, page_size, offset, span.ref());
    if (!page) co_return base::unexpected(bound.failed(std::move(page.error())));
    empty_run = page->entries.empty() ? empty_run + 1 : 0;
    if (history.entries.empty()) {
      history.entries = std::move(page->entries);
    } else {
      history.entries.insert(history.entries.end(), std::make_move_iterator(page->entries.begin()),
                             std::make_move_iterator(page->entries.end()));
    }
    // Overwritten on every page, so a last page without an order leaves none in the history.
    history.order = std::move(page->order);
    history.total_count = page->total_count;
    // The offset moves by the size asked for, not by the entries received. With size 2 and total 5
    // the offsets are 0, 2 and 4, and 6 ends the walk. The total compared is the latest page's, so
    // it may change between rounds.
    offset += page_size;
    if (offset >= history.total_count) co_return history;
    // Comes after the total check, so a total of 0 returns an empty history after one page, and a
    // tenth empty page that reaches the total is still a success.
    if (empty_run == kMaxEmptyPages) {
      co_return base::unexpected(
          BoxError::invalid_response("version listing brings no entries in " +
                                         std::to_string(kMaxEmptyPages) + " pages in a row",
                                     "total_count " + std::to_string(history.total_count)));
    }
  }
}

Task<ContentStream> BoxFileVersion::open_download_version(std::string_view file_id,
                                                          std::string_view version_id) const {
  log::Fields fields = {{"file_id", std::string(file_id)}, {"version_id", std::string(version_id)}};
  log::Span span = detail::open_span(kBoxFileVersionTarget, "download_file_version", fields,
                                     log::current_span());
  auto id = detail::segment(file_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  detail::Call call;
  call.url = client_.api_base() + "/files/" + *id + "/content";
  // The version id is a query value and is sent as given, even when empty; only the file id passes
  // through segment().
  call.query.emplace_back("version", std::string(version_id));
  co_return co_await detail::content_stream(co_await detail::open(client_, call), span.ref());
}

Task<SharedBytes> BoxFileVersion::download_file_version(std::string_view file_id,
                                                        std::string_view version_id) const {
  log::Fields fields = {{"file_id", std::string(file_id)}, {"version_id", std::string(version_id)}};
  log::Span span = detail::open_span(kBoxFileVersionTarget, "download_file_version", fields,
                                     log::current_span());
  {
    log::SpanScope scope(span.ref());
    log::debug(kBoxFileVersionTarget, "download file version", std::move(fields));
  }
  auto id = detail::segment(file_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  detail::Call call;
  call.url = client_.api_base() + "/files/" + *id + "/content";
  call.query.emplace_back("version", std::string(version_id));
  call.transfer = true;
  auto answer = co_await detail::send(client_, call);
  if (!answer) co_return base::unexpected(std::move(answer.error()));
  // A failed status becomes an error here, so the body of an error answer is not handed out as
  // version content.
  if (!answer->success()) co_return base::unexpected(detail::api_failure(*answer, span.ref()));
  co_return std::make_shared<const std::string>(std::move(answer->body));
}

}  // namespace cloud::box_client
