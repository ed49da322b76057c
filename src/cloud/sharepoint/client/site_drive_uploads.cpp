// Small uploads, version uploads and upload sessions.
#include "base/log.hpp"
#include "cloud/sharepoint/client/site_drive.hpp"
#include "cloud/sharepoint/client/site_drive_internal.hpp"
#include "http/url.hpp"

namespace sharepoint::client {

namespace log = base::log;
using detail::in_span;
using site_drive::kTarget;

namespace {

// root:/{name}: or items/{id}:/{name}: followed by `tail`, the name as one segment.
Result<std::string> named_item_path(std::string_view parent_id, std::string_view file_name,
                                    std::string_view tail) {
  // Encoding the name as one segment keeps a "/" inside it from splitting the path: "a/b.txt"
  // becomes "a%2Fb.txt". A name that cannot be a segment, such as "..", is refused here, before
  // anything is sent.
  auto name = detail::segment(file_name);
  if (!name) return base::unexpected(std::move(name).error());
  // The colons switch Graph from id addressing to path addressing and back. With the name "a
  // b.txt" and the tail "/content" this gives ":/a%20b.txt:/content".
  const std::string named = ":/" + *name + ":" + std::string(tail);
  return site_drive::item_path(parent_id, named, true);
}

}  // namespace

// Sends the whole content in one PUT. The parameters are views held across co_await, so the
// caller's strings must stay alive until the operation has finished, not just until it is created.
SiteDrive::Op<DriveItem> SiteDrive::upload_small_file(std::string_view parent_id,
                                                      std::string_view file_name,
                                                      std::string_view content,
                                                      ConflictBehavior conflict_behavior) const {
  // Content of exactly kSmallUploadLimit bytes still passes. The check precedes the span and the
  // path work, so an oversized upload costs no request and opens no span.
  if (content.size() > kSmallUploadLimit) {
    co_return base::unexpected(
        SharePointError::upload_too_large(content.size(), kSmallUploadLimit));
  }
  const auto span =
      log::Span::open(log::Level::Info, kTarget, "upload_small_file",
                      {{"conflict_behavior", std::string(log_name(conflict_behavior))},
                       {"size", std::to_string(content.size())}});
  auto path = named_item_path(parent_id, file_name, "/content");
  if (!path) co_return base::unexpected(std::move(path).error());
  auto url = drive_url(*path);
  if (!url) co_return base::unexpected(std::move(url).error());
  detail::Call call;
  call.method = "PUT";
  // The body is taken up by the raw file bytes, so the conflict behavior has to travel in the
  // query. create_upload_session has a JSON body and puts the same setting there.
  call.url = http::with_query(std::move(*url), {{"@microsoft.graph.conflictBehavior",
                                                 std::string(wire_text(conflict_behavior))}});
  call.body = content;
  // Set on the calls whose body is file content; the JSON call in create_upload_session leaves it
  // alone.
  call.transfer = true;
  auto answer = co_await detail::send(connection_, detail::Profile::kPlain, call);
  // Only a request that got no response ends here. An error status still counts as an answer and
  // is left to the response reader.
  if (!answer) {
    co_return base::unexpected(in_span(span, [&] {
      return site_drive::request_failed("upload_small_file request failed", answer.error());
    }));
  }
  co_return co_await site_drive::read_drive_item_response(*answer, span);
}

// Replaces the content of an existing item, addressed by id alone. With no name involved there can
// be no name clash, hence no conflict behavior.
SiteDrive::Op<DriveItem> SiteDrive::upload_file_version(std::string_view item_id,
                                                        std::string_view content) const {
  const auto span = log::Span::open(
      log::Level::Info, kTarget, "upload_file_version",
      {{"item_id", std::string(item_id)}, {"size", std::to_string(content.size())}});
  auto path = site_drive::item_path(item_id, "/content", false);
  if (!path) co_return base::unexpected(std::move(path).error());
  auto url = drive_url(*path);
  if (!url) co_return base::unexpected(std::move(url).error());
  detail::Call call;
  call.method = "PUT";
  call.url = std::move(*url);
  call.body = content;
  call.transfer = true;
  auto answer = co_await detail::send(connection_, detail::Profile::kPlain, call);
  if (!answer) {
    co_return base::unexpected(in_span(span, [&] {
      return site_drive::request_failed("upload_file_version request failed", answer.error());
    }));
  }
  co_return co_await site_drive::read_drive_item_response(*answer, span);
}

// First step of a chunked upload: the session it returns supplies the URL that upload_chunk
// expects. No file bytes are sent here.
SiteDrive::Op<UploadSession> SiteDrive::create_upload_session(
    std::string_view parent_id, std::string_view file_name,
    ConflictBehavior conflict_behavior) const {
  const auto span =
      log::Span::open(log::Level::Info, kTarget, "create_upload_session",
                      {{"conflict_behavior", std::string(log_name(conflict_behavior))}});
  auto path = named_item_path(parent_id, file_name, "/createUploadSession");
  if (!path) co_return base::unexpected(std::move(path).error());
  auto url = drive_url(*path);
  if (!url) co_return base::unexpected(std::move(url).error());
  // For the wire text "rename" the body reads
  // {"item":{"@microsoft.graph.conflictBehavior":"rename"}}. json_string supplies the quotes
  // around the value. As a local, the text lives in the coroutine frame across the send.
  const std::string body = "{\"item\":{\"@microsoft.graph.conflictBehavior\":" +
                           detail::json_string(wire_text(conflict_behavior)) + "}}";
  detail::Call call;
  call.method = "POST";
  call.url = std::move(*url);
  call.headers.push_back({"Content-Type", "application/json"});
  call.body = body;
  auto answer = co_await detail::send(connection_, detail::Profile::kPlain, call);
  if (!answer) {
    co_return base::unexpected(in_span(span, [&] {
      return site_drive::request_failed("create_upload_session request failed", answer.error());
    }));
  }
  co_return co_await site_drive::read_record_response<UploadSession>(
      *answer, span, "Failed to parse UploadSession: ");
}

// Sends one piece of a session and reports whether more is expected. The caller drives the loop
// and must pass a range that matches the chunk, since the numbers go out unchecked. The span
// carries no fields, which keeps the upload URL out of it.
SiteDrive::Op<UploadChunkOutcome> SiteDrive::upload_chunk(std::string_view upload_url,
                                                          std::string_view chunk,
                                                          uint64_t range_start, uint64_t range_end,
                                                          uint64_t total_size) const {
  const auto span = log::Span::open(log::Level::Info, kTarget, "upload_chunk");
  detail::Call call;
  call.method = "PUT";
  call.url = std::string(upload_url);
  // The upload URL grants access by itself, so the request goes out without the user's token.
  call.authorize = false;
  // Both ends of the range are inclusive. A 25-byte file sent in tens goes as "bytes 0-9/25",
  // "bytes 10-19/25" and "bytes 20-24/25", so range_end is range_start plus the chunk size minus
  // one.
  call.headers.push_back({"Content-Range", "bytes " + std::to_string(range_start) + "-" +
                                               std::to_string(range_end) + "/" +
                                               std::to_string(total_size)});
  call.body = chunk;
  call.transfer = true;
  auto answer = co_await detail::send(connection_, detail::Profile::kPlain, call);
  if (!answer) {
    co_return base::unexpected(in_span(span, [&] {
      // Error texts from this call pass through without_address before being logged or returned,
      // because whoever holds the upload URL can write to the session.
      return site_drive::request_failed("upload_chunk request failed",
                                        detail::without_address(answer.error()));
    }));
  }
  // The body is read before the status is examined because each outcome below parses it.
  auto text = co_await detail::read_body(*answer);
  if (!text) {
    co_return base::unexpected(
        SharePointError::http(detail::without_address(text.error()).message));
  }
  const unsigned status = answer->status;
  // The last missing bytes have arrived, and the service answers with the finished item: 201 for a
  // new file, 200 for a replaced one.
  if (status == 200 || status == 201) {
    auto item = detail::read_as<DriveItem>(*text, "Failed to parse final DriveItem: ");
    if (!item) co_return base::unexpected(std::move(item).error());
    co_return UploadCompleted{std::move(*item)};
  }
  // The chunk was accepted but bytes are still missing. The returned ranges tell the caller where
  // to go on, for example "10-" after the first ten bytes.
  if (status == 202) {
    auto progress =
        detail::read_as<InProgressBody>(*text, "Failed to parse chunk in-progress body: ");
    if (!progress) co_return base::unexpected(std::move(progress).error());
    co_return UploadInProgress{std::move(progress->next_expected_ranges)};
  }
  // Other statuses are errors, even other 2xx ones. The answer is passed along with the parsed
  // body because the retry delay comes from a response header.
  co_return base::unexpected(in_span(span, [&] {
    return detail::with_retry_after(
        site_drive::parse_error_response(static_cast<uint16_t>(status), *text), *answer);
  }));
}

}  // namespace sharepoint::client
