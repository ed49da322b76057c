/*
 * Carries out the file operations as requests to /files/{id} and its /content. An operation opens
 * a log span, turns the id into one path segment and builds a call; detail::send then brings the
 * answer with its body, while detail::open hands it over with the body unread. The changes build a
 * JSON body and meet in put_file_json, which sends the PUT and decodes the returned item. The
 * download to disk passes its chunks to the blocking pool one write at a time, so slow writes do
 * not hold up the coroutine's thread.
 */
#include "cloud/box_client/box_file.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/blocking.hpp"
#include "base/utf.hpp"
#include "cloud/box_client/request.hpp"

namespace cloud::box_client {

namespace log = base::log;

namespace {

constexpr std::string_view kBoxFileTarget = "box_client::client::box_file";
// The most one handed-over write carries.
constexpr size_t kMaxWrite = 2 * 1024 * 1024;

// The destination of a streamed download, shared with the write on the blocking pool.
struct Destination {
  // The download awaits each write before it hands over the next, so the stream needs no lock.
  std::ofstream out;
};

// Streams report a failure only through their state, so callers set errno to 0 before the
// operation and read it here right after. A zero errno becomes EIO, because an error_code of 0
// means no error and would print as success.
std::error_code last_error() {
  return std::error_code(errno != 0 ? errno : EIO, std::system_category());
}

base::expected<std::shared_ptr<Destination>, BoxError> open_destination(
    const std::filesystem::path& dest) {
  auto d = std::make_shared<Destination>();
  // Has to come before open(): libstdc++ ignores the call once the file is open. Without a buffer,
  // a full disk shows up at the write that hit it and not at a later flush.
  d->out.rdbuf()->pubsetbuf(nullptr, 0);  // the chunks go straight to the file
  errno = 0;
  d->out.open(dest, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!d->out.is_open()) return base::unexpected(BoxError::io(last_error()));
  return d;
}

// A returned value means failure and nullopt means success, so callers test it the opposite way
// from an expected.
std::optional<BoxError> write_all(Destination& d, std::string_view data) {
  errno = 0;
  d.out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!d.out) {
    // The stream can fail without errno being set, for example on a short write; the fixed text
    // then stands in for a system message.
    if (errno == 0) return BoxError::io("failed to write whole buffer");
    return BoxError::io(last_error());
  }
  return std::nullopt;
}

// Flush and close are checked one by one because some file systems report a failed write only at
// close. Leaving the close to the destructor would lose that error, and a damaged file would count
// as a complete download.
std::optional<BoxError> finish(Destination& d) {
  errno = 0;
  d.out.flush();
  if (!d.out) return BoxError::io(last_error());
  d.out.close();
  if (!d.out) return BoxError::io(last_error());
  return std::nullopt;
}

// Stands for a pool task that gave no result at all, as opposed to one that ran and returned its
// own error.
BoxError background_failed() { return BoxError::io("background task failed"); }

// Writes `data` on the blocking pool.
boost::asio::awaitable<std::optional<BoxError>> write_on_pool(std::shared_ptr<Destination> dest,
                                                              std::string data, log::SpanRef span) {
  // The job owns the bytes and a share of the destination, so both stay valid while it runs even
  // if the awaiting coroutine is destroyed first.
  auto job = [dest = std::move(dest), data = std::move(data)]() { return write_all(*dest, data); };
  auto task = base::run_blocking(std::move(job), span);
  auto done = co_await std::move(task);
  if (!done) co_return background_failed();
  co_return std::move(*done);
}

}  // namespace

std::string_view shared_link_access_text(SharedLinkAccess access) {
  switch (access) {
    case SharedLinkAccess::Open:
      return "open";
    case SharedLinkAccess::Company:
      return "company";
    case SharedLinkAccess::Collaborators:
      return "collaborators";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "open";
}

// Only settles the parent span: here it is the caller's current one, while update_file passes its
// own, so that its GET is logged as a child.
Task<BoxItemEntry> BoxFile::get_file(std::string_view file_id) const {
  const log::SpanRef parent = log::current_span();
  co_return co_await get_file_in(file_id, parent);
}

Task<BoxItemEntry> BoxFile::get_file_in(std::string_view file_id,
                                        const log::SpanRef& parent) const {
  log::Span span =
      detail::open_span(kBoxFileTarget, "get_file", {{"file_id", std::string(file_id)}}, parent);
  // Keeps the id inside a single path segment: "a/b?c" is sent as "a%2Fb%3Fc" and cannot reach
  // another path or add a query.
  auto id = detail::segment(file_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  detail::Call call;
  call.url = client_.api_base() + "/files/" + *id;
  auto answer = co_await detail::send(client_, call);
  if (!answer) co_return base::unexpected(std::move(answer.error()));
  // No status check is needed before this, since decode also turns a status outside 2xx into the
  // Api error.
  co_return detail::decode<BoxItemEntry>(*answer, span.ref());
}

Task<void> BoxFile::delete_file(std::string_view file_id) const {
  log::Span span = detail::open_span(kBoxFileTarget, "delete_file",
                                     {{"file_id", std::string(file_id)}}, log::current_span());
  auto id = detail::segment(file_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  detail::Call call;
  call.method = "DELETE";
  call.url = client_.api_base() + "/files/" + *id;
  auto opened = co_await detail::open(client_, call);
  if (!opened) co_return base::unexpected(std::move(opened.error()));
  if (opened->success()) co_return base::expected<void, BoxError>{};
  // The body is still unread at this point, so it is fetched now to fill the Api error.
  co_return base::unexpected(co_await detail::failure(*opened, span.ref()));
}

Task<ContentStream> BoxFile::open_download(std::string_view file_id) const {
  log::Span span = detail::open_span(kBoxFileTarget, "download_file",
                                     {{"file_id", std::string(file_id)}}, log::current_span());
  auto id = detail::segment(file_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  detail::Call call;
  call.url = client_.api_base() + "/files/" + *id + "/content";
  // The result of open is passed on whole, so content_stream handles a request that failed as well
  // as an answer. The span carries the same name as that of download_file.
  co_return co_await detail::content_stream(co_await detail::open(client_, call), span.ref());
}

Task<SharedBytes> BoxFile::download_file(std::string_view file_id) const {
  log::Span span = detail::open_span(kBoxFileTarget, "download_file",
                                     {{"file_id", std::string(file_id)}}, log::current_span());
  auto id = detail::segment(file_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  detail::Call call;
  call.url = client_.api_base() + "/files/" + *id + "/content";
  call.transfer = true;
  auto answer = co_await detail::send(client_, call);
  if (!answer) co_return base::unexpected(std::move(answer.error()));
  // The body is raw content and never goes through decode, so the status has to be checked here;
  // otherwise an error body would be returned as the file.
  if (!answer->success()) co_return base::unexpected(detail::api_failure(*answer, span.ref()));
  // Moves the body into shared storage, so passing the result around copies a pointer and not the
  // content.
  co_return std::make_shared<const std::string>(std::move(answer->body));
}

Task<uint64_t> BoxFile::download_file_to_path(std::string_view file_id,
                                              const std::filesystem::path& dest) const {
  using namespace boost::asio::experimental::awaitable_operators;
  log::Span span = detail::open_span(
      kBoxFileTarget, "download_file_to_path",
      {{"file_id", std::string(file_id)}, {"dest", base::utf::sanitize(dest.string())}},
      log::current_span());
  auto id = detail::segment(file_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  detail::Call call;
  call.url = client_.api_base() + "/files/" + *id + "/content";
  auto opened = co_await detail::open(client_, call);
  if (!opened) co_return base::unexpected(std::move(opened.error()));
  if (!opened->success()) co_return base::unexpected(co_await detail::failure(*opened, span.ref()));

  // The path is copied into the job, which therefore does not depend on the caller's object. The
  // status check above has to come first, because opening truncates an existing file.
  auto open_job = [dest]() { return open_destination(dest); };
  auto open_task = base::run_blocking(std::move(open_job), span.ref());
  auto destination = co_await std::move(open_task);
  // The result has two layers: the outer one fails when the task gave no result, the inner one
  // carries the error of the open itself.
  if (!destination) co_return base::unexpected(background_failed());
  if (!*destination) co_return base::unexpected(std::move(destination->error()));
  std::shared_ptr<Destination> file = std::move(**destination);

  uint64_t written = 0;
  auto first = co_await opened->exchange.next_chunk();
  if (!first) co_return base::unexpected(BoxError::http(std::move(first.error().message)));
  std::string chunk = std::move(*first);
  // An empty chunk marks the end of the body. An empty file skips the loop and still leaves a
  // destination of 0 bytes.
  while (!chunk.empty()) {
    // A chunk above the hand-over size goes in pieces; only the last one overlaps the network.
    while (chunk.size() > kMaxWrite) {
      // A 5 MiB chunk goes as two pieces of 2 MiB here and 1 MiB below. A chunk of exactly 2 MiB
      // skips this loop, so what remains is never empty.
      auto piece = write_on_pool(file, chunk.substr(0, kMaxWrite), span.ref());
      if (auto failed = co_await std::move(piece)) co_return base::unexpected(std::move(*failed));
      written += kMaxWrite;
      chunk.erase(0, kMaxWrite);
    }
    // Read before the chunk is moved into the write, after which its size is no longer reliable.
    const size_t size = chunk.size();
    auto write = write_on_pool(file, std::move(chunk), span.ref());
    auto next = opened->exchange.next_chunk();
    // Waits for both. A failed write or read comes back as an ordinary value, so it does not
    // cancel the other side. At most one chunk waits in memory while another is being written.
    auto [write_failed, arrived] = co_await (std::move(write) && std::move(next));
    // The write's result is checked first, so when both sides fail the caller sees the disk error.
    if (write_failed) co_return base::unexpected(std::move(*write_failed));
    written += size;
    if (!arrived) co_return base::unexpected(BoxError::http(std::move(arrived.error().message)));
    chunk = std::move(*arrived);
  }
  // The count is returned only after the file has closed without an error.
  auto finish_job = [file]() { return finish(*file); };
  auto finish_task = base::run_blocking(std::move(finish_job), span.ref());
  auto finished = co_await std::move(finish_task);
  if (!finished) co_return base::unexpected(background_failed());
  if (*finished) co_return base::unexpected(std::move(**finished));
  co_return written;
}

// Opens no span of its own and takes the body and span by reference, so callers must keep both
// alive until the co_await returns; they do so by holding them as locals.
Task<BoxItemEntry> BoxFile::put_file_json(std::string_view file_id, const std::string& body,
                                          const log::SpanRef& span) const {
  auto id = detail::segment(file_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  const detail::Call call = detail::json_call("PUT", client_.api_base() + "/files/" + *id, body);
  auto answer = co_await detail::send(client_, call);
  if (!answer) co_return base::unexpected(std::move(answer.error()));
  co_return detail::decode<BoxItemEntry>(*answer, span);
}

Task<BoxItemEntry> BoxFile::update_file(std::string_view file_id,
                                        std::optional<std::string_view> name,
                                        std::optional<std::string_view> parent_id) const {
  log::Span span = detail::open_span(kBoxFileTarget, "update_file",
                                     {{"file_id", std::string(file_id)}}, log::current_span());
  // With nothing to change, a PUT would carry an empty object, so the item is simply read.
  if (!name && !parent_id) co_return co_await get_file_in(file_id, span.ref());
  nlohmann::json body = nlohmann::json::object();
  // Presence decides, not content: an empty name is still sent, as {"name":""}.
  if (name) body["name"] = *name;
  if (parent_id) body["parent"] = {{"id", *parent_id}};
  auto text = detail::json_text(body);
  if (!text) co_return base::unexpected(std::move(text.error()));
  co_return co_await put_file_json(file_id, *text, span.ref());
}

Task<BoxItemEntry> BoxFile::lock_file(std::string_view file_id,
                                      std::optional<std::string_view> expires_at,
                                      std::optional<bool> is_download_prevented) const {
  // Written out by hand in the same Some/None form that expires_at gets from debug_opt.
  std::string prevented = "None";
  if (is_download_prevented) prevented = *is_download_prevented ? "Some(true)" : "Some(false)";
  log::Span span = detail::open_span(kBoxFileTarget, "lock_file",
                                     {{"expires_at", detail::debug_opt(expires_at)},
                                      {"is_download_prevented", prevented},
                                      {"file_id", std::string(file_id)}},
                                     log::current_span());
  // The access member is always sent, so a call without options gives {"lock":{"access":"lock"}}.
  nlohmann::json lock = {{"access", "lock"}};
  if (expires_at) lock["expires_at"] = *expires_at;
  if (is_download_prevented) lock["is_download_prevented"] = *is_download_prevented;
  auto text = detail::json_text({{"lock", lock}});
  if (!text) co_return base::unexpected(std::move(text.error()));
  co_return co_await put_file_json(file_id, *text, span.ref());
}

Task<BoxItemEntry> BoxFile::unlock_file(std::string_view file_id) const {
  log::Span span = detail::open_span(kBoxFileTarget, "unlock_file",
                                     {{"file_id", std::string(file_id)}}, log::current_span());
  const std::string body = R"({"lock":null})";
  co_return co_await put_file_json(file_id, body, span.ref());
}

Task<BoxItemEntry> BoxFile::set_shared_link(std::string_view file_id,
                                            const SharedLinkSettings& settings) const {
  log::Span span = detail::open_span(kBoxFileTarget, "set_shared_link",
                                     {{"file_id", std::string(file_id)}}, log::current_span());
  // Starts as an object because a default json value is null: empty settings must send
  // {"shared_link":{}}, whereas {"shared_link":null} is the body with which remove_shared_link
  // takes the link away.
  nlohmann::json link = nlohmann::json::object();
  if (settings.access) link["access"] = shared_link_access_text(*settings.access);
  if (settings.unshared_at) link["unshared_at"] = *settings.unshared_at;
  if (settings.password) link["password"] = *settings.password;
  // The flag belongs one level deeper than the other settings. A value of false is sent too, since
  // only an absent one is left out.
  if (settings.can_download) link["permissions"] = {{"can_download", *settings.can_download}};
  auto text = detail::json_text({{"shared_link", link}});
  if (!text) co_return base::unexpected(std::move(text.error()));
  co_return co_await put_file_json(file_id, *text, span.ref());
}

Task<BoxItemEntry> BoxFile::remove_shared_link(std::string_view file_id) const {
  log::Span span = detail::open_span(kBoxFileTarget, "remove_shared_link",
                                     {{"file_id", std::string(file_id)}}, log::current_span());
  const std::string body = R"({"shared_link":null})";
  co_return co_await put_file_json(file_id, body, span.ref());
}

}  // namespace cloud::box_client
