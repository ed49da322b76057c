// The two upload routes. The file's bytes are the request body, read from the client as they
// arrive, after the query and the token step. upload-file sends a body of at most 4 MiB in one
// PUT and a larger one through an upload session in 10 MiB chunks, reading the next chunk from
// the client while the previous chunk's PUT is in flight; a chunked body larger than 4 MiB is
// spooled to a temporary file first, since every chunk's Content-Range names the total.
// upload-file-version takes at most 4 MiB in one PUT.
#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/blocking.hpp"
#include "base/log.hpp"
#include "http/client.hpp"
#include "platform/platform.hpp"
#include "server/api_types/query.hpp"
#include "server/tavu_server/routes/json_body.hpp"
#include "server/tavu_server/routes/sharepoint_integration.hpp"

namespace tavu_server::routes::sharepoint_integration {

namespace asio = boost::asio;
namespace client = sharepoint::client;
using api_types::Presence;
using sharepoint::SharePointError;

namespace {

using P = Presence;
using OptText = std::optional<std::string>;

struct UploadFileQuery {
  std::string site_id;
  std::string parent_id;
  std::string file_name;
  OptText conflict_behavior;
};
struct UploadFileVersionQuery {
  std::string site_id;
  std::string file_id;
};

const api_types::QueryRecord<UploadFileQuery>& query_record_of(const UploadFileQuery*) {
  static constexpr api_types::QueryMember<UploadFileQuery> kMembers[] = {
      api_types::query_member<&UploadFileQuery::site_id>("siteId", P::kRequired),
      api_types::query_member<&UploadFileQuery::parent_id>("parentId", P::kRequired),
      api_types::query_member<&UploadFileQuery::file_name>("fileName", P::kRequired),
      api_types::query_member<&UploadFileQuery::conflict_behavior>("conflictBehavior",
                                                                   P::kOptional),
  };
  static constexpr api_types::QueryRecord<UploadFileQuery> r{kMembers};
  return r;
}

const api_types::QueryRecord<UploadFileVersionQuery>& query_record_of(
    const UploadFileVersionQuery*) {
  static constexpr api_types::QueryMember<UploadFileVersionQuery> kMembers[] = {
      api_types::query_member<&UploadFileVersionQuery::site_id>("siteId", P::kRequired),
      api_types::query_member<&UploadFileVersionQuery::file_id>("fileId", P::kRequired),
  };
  static constexpr api_types::QueryRecord<UploadFileVersionQuery> r{kMembers};
  return r;
}

template <class Query>
std::variant<Query, http::Response> read_upload_query(const http::Request& request) {
  auto q = api_types::read_query<Query>(request.query);
  if (!q) return to_response(api_types::reject_query(q.error()));
  return std::move(*q);
}

constexpr uint64_t kChunkSize = 10'485'760;
constexpr uint64_t kSmallLimit = client::kSmallUploadLimit;
// What a spooled body is copied in.
constexpr size_t kSpoolPiece = size_t{1} << 20;

client::ConflictBehavior conflict_of(const OptText& text) {
  if (text == "replace") return client::ConflictBehavior::Replace;
  if (text == "rename") return client::ConflictBehavior::Rename;
  return client::ConflictBehavior::Fail;
}

// The start of the first range Graph still expects: an optional "+", digits, "-", anything.
std::optional<uint64_t> range_start(const std::vector<std::string>& ranges) {
  if (ranges.empty()) return std::nullopt;
  const std::string& first = ranges.front();
  const size_t dash = first.find('-');
  if (dash == std::string::npos) return std::nullopt;
  return read_expiry(std::string_view(first).substr(0, dash));
}

// A chunked body kept in a temporary file of the per-user temporary folder, written once and
// then read from its start. The file goes with this object (closing and removing twice is
// harmless).
class SpooledBody final : public http::BodyStream {
 public:
  SpooledBody() = default;
  SpooledBody(const SpooledBody&) = delete;
  SpooledBody& operator=(const SpooledBody&) = delete;
  ~SpooledBody() { discard(); }

  std::optional<std::string> open(const base::log::SpanRef& span) {
    span_ = span;
    auto path = platform::create_temp_file("tavu-upload-", ".part");
    if (!path) return path.error();
    path_ = std::move(*path);
    file_ = std::fopen(path_.c_str(), "w+b");
    if (file_ == nullptr) return std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }

  // Appends `bytes` on the blocking pool; the system's error text on failure.
  asio::awaitable<std::optional<std::string>> append(std::string_view bytes) {
    std::FILE* file = file_;
    auto job = [file, bytes]() -> std::optional<std::string> {
      if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        return std::error_code(errno, std::generic_category()).message();
      }
      return std::nullopt;
    };
    auto task = base::run_blocking(std::move(job), span_);
    auto done = co_await std::move(task);
    if (!done) co_return done.error().message;
    if (!*done) size_ += bytes.size();
    co_return std::move(*done);
  }

  // Ends the writing: the reads start at the file's first byte.
  std::optional<std::string> rewind() {
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
      return std::error_code(errno, std::generic_category()).message();
    }
    return std::nullopt;
  }

  std::optional<uint64_t> length() const override { return size_; }
  bool ended() const override { return read_ == size_; }

  asio::awaitable<std::optional<http::Response>> read(std::string& out, size_t up_to) override {
    if (out.size() >= up_to || read_ == size_) co_return std::nullopt;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(up_to - out.size(), size_ - read_));
    const size_t old = out.size();
    out.resize(old + n);
    std::FILE* file = file_;
    char* into = out.data() + old;
    auto job = [file, into, n]() { return std::fread(into, 1, n, file); };
    auto task = base::run_blocking(std::move(job), span_);
    auto done = co_await std::move(task);
    const size_t got = done ? *done : 0;
    out.resize(old + got);
    read_ += got;
    if (got != n) {
      co_return graph_error_reply(SharePointError::io("upload spool could not be read"));
    }
    co_return std::nullopt;
  }

  void discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
      path_.clear();
    }
  }

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  base::log::SpanRef span_;
  uint64_t size_ = 0;
  uint64_t read_ = 0;
};

// A body that could not be read: the reply made for it, with the token headers as on every
// failure after the token step.
http::Response read_failure_reply(http::Response reply, const TokenRefresh& refresh) {
  insert_token_headers(reply, refresh);
  return reply;
}

// What a session upload ended with: the stored file, a Graph failure, or a failed read of the
// body (the reply to send; the connection then closes).
using SessionOutcome = std::variant<sharepoint::DriveItem, SharePointError, http::Response>;

// The steps that run side by side: a chunk's PUT (or the session's creation) and the read of
// what follows it. Their outcomes go to the caller's variables.
asio::awaitable<void> open_session(const client::SiteDrive& drive, const UploadFileQuery& q,
                                   std::optional<client::Result<sharepoint::UploadSession>>& out) {
  out = co_await drive.create_upload_session(q.parent_id, q.file_name,
                                             conflict_of(q.conflict_behavior));
}

asio::awaitable<void> put_chunk(const client::SiteDrive& drive, const std::string& url,
                                std::string_view chunk, uint64_t start, uint64_t total,
                                std::optional<client::Result<client::UploadChunkOutcome>>& out) {
  base::log::debug("tavu_server::sharepoint_state", "uploading chunk",
                   {{"offset", std::to_string(start)},
                    {"chunk_len", std::to_string(chunk.size())},
                    {"total_size", std::to_string(total)}});
  out = co_await drive.upload_chunk(url, chunk, start, start + chunk.size() - 1, total);
}

asio::awaitable<void> read_to(http::BodyStream& source, std::string& held, size_t up_to,
                              std::optional<http::Response>& failure) {
  if (held.size() < up_to) failure = co_await source.read(held, up_to);
}

// Sends the `total` bytes of `source` through an upload session in chunks of 10 MiB, following
// the starts Graph names. Memory holds the chunk in flight and the one read behind it, both in
// one buffer that never moves while a PUT reads from it; a restart inside them is served from
// there, one before them cannot be. A session that makes no progress, or that ends in failure,
// is deleted.
asio::awaitable<SessionOutcome> session_upload(const client::SiteDrive& drive,
                                               const UploadFileQuery& q, http::BodyStream& source,
                                               uint64_t total) {
  using namespace asio::experimental::awaitable_operators;
  std::string held;  // bytes [base, base + held.size()) of the body
  held.reserve(static_cast<size_t>(std::min(total, 2 * kChunkSize)));
  uint64_t base = 0;
  std::optional<client::Result<sharepoint::UploadSession>> session;
  std::optional<http::Response> read_failure;
  {
    auto opening = open_session(drive, q, session);
    auto reading =
        read_to(source, held, static_cast<size_t>(std::min(total, kChunkSize)), read_failure);
    auto both = std::move(opening) && std::move(reading);
    co_await std::move(both);
  }
  if (!*session) co_return std::move(*session).error();
  const std::string url = (*session)->upload_url;

  const uint64_t most_requests = total / kChunkSize + 8;
  uint64_t offset = 0;
  uint64_t requests = 0;
  std::optional<uint64_t> previous_start;
  int stuck = 0;
  std::optional<sharepoint::DriveItem> final_item;
  std::optional<SharePointError> failure;
  while (!read_failure && offset < total) {
    if (++requests > most_requests) {
      failure = SharePointError::http("upload session made no progress");
      break;
    }
    if (offset < base) {
      failure = SharePointError::http("upload session asked for bytes already released");
      break;
    }
    const uint64_t held_end = base + held.size();
    if (offset <= held_end) {
      held.erase(0, static_cast<size_t>(offset - base));
    } else {
      // Graph asks for a start past what was read: the bytes before it are passed over.
      held.clear();
      uint64_t skipped = held_end;
      while (!read_failure && skipped < offset) {
        read_failure =
            co_await source.read(held, static_cast<size_t>(std::min(kChunkSize, offset - skipped)));
        if (held.empty()) break;
        skipped += held.size();
        held.clear();
      }
    }
    base = offset;
    const uint64_t end = std::min(total, offset + kChunkSize);
    if (!read_failure && held.size() < end - base) {
      read_failure = co_await source.read(held, static_cast<size_t>(end - base));
    }
    if (!read_failure && held.size() < end - base) {
      read_failure = http::Response::text(400, "failed to read request body");
    }
    if (read_failure) break;
    // The next chunk is read behind this one, within the buffer's capacity.
    const size_t ahead = static_cast<size_t>(
        std::min<uint64_t>(std::min(total, end + kChunkSize) - base, held.capacity()));
    std::optional<client::Result<client::UploadChunkOutcome>> answer;
    {
      auto put =
          put_chunk(drive, url, std::string_view(held).substr(0, static_cast<size_t>(end - base)),
                    offset, total, answer);
      auto reading = read_to(source, held, ahead, read_failure);
      auto both = std::move(put) && std::move(reading);
      co_await std::move(both);
    }
    if (*answer) {
      if (auto* done = std::get_if<client::UploadCompleted>(&**answer)) {
        final_item = std::move(done->item);
        break;
      }
    }
    if (read_failure) break;
    if (!*answer) {
      failure = std::move(*answer).error();
      break;
    }
    const auto& progress = std::get<client::UploadInProgress>(**answer);
    const uint64_t next = range_start(progress.next_expected_ranges).value_or(end);
    // A start that does not pass the previous chunk's twice in a row is no progress.
    stuck = previous_start && next <= offset ? stuck + 1 : 0;
    if (stuck >= 2) {
      failure = SharePointError::http("upload session made no progress");
      break;
    }
    previous_start = offset;
    offset = next;
  }
  if (final_item) co_return std::move(*final_item);
  // Leave no half-written session behind; the outcome does not matter.
  http::ClientRequest cancel;
  cancel.method = "DELETE";
  cancel.url = url;
  (void)co_await drive.connection().http->fetch(cancel, 4096);
  if (read_failure) co_return std::move(*read_failure);
  if (!failure) failure = SharePointError::http("upload completed without final DriveItem");
  co_return std::move(*failure);
}

http::Response reply_of(SessionOutcome& outcome, const TokenRefresh& refresh) {
  if (auto* item = std::get_if<sharepoint::DriveItem>(&outcome)) {
    return drive_item_reply(*item, refresh, 201);
  }
  if (auto* error = std::get_if<SharePointError>(&outcome)) return failure_reply(*error, refresh);
  return read_failure_reply(std::move(std::get<http::Response>(outcome)), refresh);
}

asio::awaitable<http::Response> small_upload(const client::SiteDrive& drive,
                                             const UploadFileQuery& q, const std::string& content,
                                             const TokenRefresh& refresh) {
  auto item = co_await drive.upload_small_file(q.parent_id, q.file_name, content,
                                               conflict_of(q.conflict_behavior));
  if (!item) co_return failure_reply(item.error(), refresh);
  co_return drive_item_reply(*item, refresh, 201);
}

// A chunked body: whole within the small limit, else spooled and sent through a session.
asio::awaitable<http::Response> chunked_upload(const client::SiteDrive& drive,
                                               const UploadFileQuery& q, http::BodyStream& body,
                                               const TokenRefresh& refresh,
                                               const base::log::SpanRef& span) {
  std::string head;
  if (auto failed = co_await body.read(head, kSmallLimit + 1)) {
    co_return read_failure_reply(std::move(*failed), refresh);
  }
  if (head.size() <= kSmallLimit) co_return co_await small_upload(drive, q, head, refresh);
  SpooledBody spool;
  const auto io_failure = [&refresh](const std::string& why) {
    return failure_reply(SharePointError::io("upload spool: " + why), refresh);
  };
  if (auto failed = spool.open(span)) co_return io_failure(*failed);
  if (auto failed = co_await spool.append(head)) co_return io_failure(*failed);
  head = std::string();
  std::string piece;
  piece.reserve(kSpoolPiece);
  while (!body.ended()) {
    piece.clear();
    if (auto failed = co_await body.read(piece, kSpoolPiece)) {
      co_return read_failure_reply(std::move(*failed), refresh);
    }
    if (auto failed = co_await spool.append(piece)) co_return io_failure(*failed);
  }
  piece = std::string();
  if (auto failed = spool.rewind()) co_return io_failure(*failed);
  SessionOutcome outcome = co_await session_upload(drive, q, spool, *spool.length());
  co_return reply_of(outcome, refresh);
}

asio::awaitable<http::Response> upload_file(const client::SharePointClient& c,
                                            const TokenRefresh& refresh, const UploadFileQuery& q,
                                            http::BodyStream& body,
                                            const base::log::SpanRef& span) {
  auto drive = c.site_drive(q.site_id);
  const std::optional<uint64_t> length = body.length();
  if (!length) co_return co_await chunked_upload(drive, q, body, refresh, span);
  if (*length <= kSmallLimit) {
    std::string content;
    content.reserve(static_cast<size_t>(*length));
    if (auto failed = co_await body.read(content, static_cast<size_t>(*length))) {
      co_return read_failure_reply(std::move(*failed), refresh);
    }
    co_return co_await small_upload(drive, q, content, refresh);
  }
  SessionOutcome outcome = co_await session_upload(drive, q, body, *length);
  co_return reply_of(outcome, refresh);
}

asio::awaitable<http::Response> upload_file_version(const client::SharePointClient& c,
                                                    const TokenRefresh& refresh,
                                                    const UploadFileVersionQuery& q,
                                                    http::BodyStream& body) {
  const std::optional<uint64_t> length = body.length();
  // Refused unread when announced; a chunked body is read one byte past the limit at most.
  if (length && *length > kSmallLimit) {
    co_return failure_reply(SharePointError::upload_too_large(*length, kSmallLimit), refresh);
  }
  std::string content;
  if (length) content.reserve(static_cast<size_t>(*length));
  if (auto failed = co_await body.read(content, kSmallLimit + 1)) {
    co_return read_failure_reply(std::move(*failed), refresh);
  }
  if (content.size() > kSmallLimit) {
    co_return failure_reply(SharePointError::upload_too_large(content.size(), kSmallLimit),
                            refresh);
  }
  auto drive = c.site_drive(q.site_id);
  auto item = co_await drive.upload_file_version(q.file_id, content);
  if (!item) co_return failure_reply(item.error(), refresh);
  co_return drive_item_reply(*item, refresh, 200);
}

using C = client::SharePointClient;
using R = TokenRefresh;

}  // namespace

void add_upload_routes(http::Router& r, std::shared_ptr<const SharePointState> state) {
  const http::RouteOptions streamed{.stream_body = true};
  // The body is there to be streamed, or the server is at fault.
  auto streamable = [](const http::Request& request) -> std::optional<http::Response> {
    if (request.body_stream == nullptr) return http::Response::text(500, "internal error");
    return std::nullopt;
  };
  r.route("POST", "/sharepoint/upload-file",
          graph_route<UploadFileQuery>(
              state, &read_upload_query<UploadFileQuery>,
              [streamable](http::Request& request,
                           const UploadFileQuery& q) -> std::optional<http::Response> {
                if (auto bad = dot_check({{"siteId", q.site_id},
                                          {"parentId", q.parent_id},
                                          {"fileName", q.file_name}})) {
                  return bad;
                }
                return streamable(request);
              },
              [](const C& c, const UploadFileQuery& q, const R& refresh, http::Request& request) {
                return upload_file(c, refresh, q, *request.body_stream, request.span);
              }),
          streamed);
  r.route("POST", "/sharepoint/upload-file-version",
          graph_route<UploadFileVersionQuery>(
              state, &read_upload_query<UploadFileVersionQuery>,
              [streamable](http::Request& request,
                           const UploadFileVersionQuery& q) -> std::optional<http::Response> {
                if (auto bad = dot_check({{"siteId", q.site_id}, {"fileId", q.file_id}}))
                  return bad;
                return streamable(request);
              },
              [](const C& c, const UploadFileVersionQuery& q, const R& refresh,
                 http::Request& request) {
                return upload_file_version(c, refresh, q, *request.body_stream);
              }),
          streamed);
}

}  // namespace tavu_server::routes::sharepoint_integration
