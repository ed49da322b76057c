/*
 * Fetches one file over HTTP into a part file beside its destination and renames it into place
 * once the size agrees. download_file takes the resume offset from the part file, sends the
 * request, checks status and range, then alternates between awaiting a chunk and writing it. Its
 * file operations go through blocking(), each awaited before the next starts, so the shared
 * PartFile needs no lock. Once the chunk loop has begun, the part file is closed before the result
 * is decided.
 */
#include "apps/model_hub/hub.hpp"

#include <boost/beast/http/status.hpp>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/blocking.hpp"
#include "http/url.hpp"
#include "platform/file_info.hpp"
#include "platform/output_file.hpp"
#include "platform/platform.hpp"

namespace model_hub {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Outcome = base::expected<void, std::string>;

namespace {

bool loopback_host(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// At most 19 digits: the largest such number, just under 10^19, fits in 64 bits (about 1.8 *
// 10^19), so the sum cannot overflow. Signs, spaces and "*" give none.
std::optional<uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// The last position is checked during parsing but not kept, since completeness is judged by the
// whole file's size.
struct ContentRange {
  uint64_t first = 0;
  uint64_t complete = 0;
};

// "bytes <first>-<last>/<complete>", with first <= last < complete.
std::optional<ContentRange> content_range(std::optional<std::string_view> header) {
  if (!header || !header->starts_with("bytes ")) return std::nullopt;
  std::string_view rest = header->substr(6);
  const size_t dash = rest.find('-');
  const size_t slash = rest.find('/');
  // A slash before the dash would make the length slash - dash - 1 wrap around.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  // For "1000-299999/300000" the dash is at 4 and the slash at 11, giving 1000, 299999 and 300000.
  auto first = decimal(rest.substr(0, dash));
  auto last = decimal(rest.substr(dash + 1, slash - dash - 1));
  auto complete = decimal(rest.substr(slash + 1));
  if (!first || !last || !complete || *first > *last || *last >= *complete) return std::nullopt;
  return ContentRange{*first, *complete};
}

// Creates the destination's folder and clears a part file that an existing destination makes
// stale; the resume offset, or the operating system's error text.
base::expected<uint64_t, std::string> prepare(const fs::path& destination, const fs::path& part) {
  std::error_code ec;
  if (destination.has_parent_path()) {
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return base::unexpected(ec.message());
  }
  if (fs::is_regular_file(destination, ec)) fs::remove(part, ec);
  // No regular file there counts as offset 0, so the download starts from the first byte.
  return platform::regular_file_size(part).value_or(0);
}

// The part file open for writing; closed when the last owner goes.
struct PartFile {
  std::optional<platform::OutputFile> file;
};

// Runs `job` (returning base::expected<T, std::string>) on the blocking pool; a fault there
// becomes its text. Name the job and the task before awaiting (see base/blocking.hpp).
template <class Job, class R = std::invoke_result_t<Job>>
boost::asio::awaitable<R> blocking(Job job) {
  auto task = base::run_blocking(std::move(job), {});
  auto outcome = co_await std::move(task);
  // Two layers of failure: the outer one is a fault on the pool, the inner one is the job's own
  // result, passed on as it is.
  if (!outcome) co_return base::unexpected("blocking task failed: " + outcome.error().text);
  co_return std::move(*outcome);
}

}  // namespace

base::expected<std::string, std::string> check_hub_base(std::string_view text) {
  std::string base(text);
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto parts = http::parse_url(base);
  if (!parts) return base::unexpected("model hub address " + base + ": " + parts.error());
  if (parts->scheme != "https" && !loopback_host(parts->host)) {
    return base::unexpected("model hub address " + base +
                            ": only https, or http to this machine, is accepted");
  }
  return base;
}

// The pieces are joined without percent-encoding, so `repo` and `path` must already be in URL
// form.
std::string file_url(std::string_view hub_base, std::string_view repo, std::string_view path) {
  std::string url(hub_base);
  url += '/';
  url += repo;
  url += "/resolve/main/";
  url += path;
  url += "?download=true";
  return url;
}

// Only the last extension is replaced: "model.q4.gguf" gives "model.q4.part".
fs::path part_path(const fs::path& destination) {
  fs::path part = destination;
  return part.replace_extension("part");
}

std::string status_line(unsigned status) {
  namespace http = boost::beast::http;
  const http::status s = http::int_to_status(status);
  const std::string reason =
      s == http::status::unknown ? "<unknown status code>" : std::string(http::obsolete_reason(s));
  return std::to_string(status) + " " + reason;
}

// `client` and `job` are held by reference across suspensions, so both must outlive the awaited
// call.
boost::asio::awaitable<Outcome> download_file(http::Client& client, const FileDownload& job) {
  const fs::path destination = job.destination;
  const fs::path part = part_path(destination);

  auto prepare_job = [destination, part] { return prepare(destination, part); };
  auto prepare_task = blocking(std::move(prepare_job));
  auto prepared = co_await std::move(prepare_task);
  if (!prepared) co_return base::unexpected(std::move(prepared.error()));
  const uint64_t offset = *prepared;

  http::ClientRequest request;
  request.url = job.url;
  request.max_redirects = 10;
  request.https_only = job.url.starts_with("https:");
  request.connect_timeout = job.connect_timeout;
  request.stall_timeout = job.stall_timeout;
  request.cancel = job.cancel;
  // A part file of 1000 bytes sends "bytes=1000-", everything from the first missing byte on.
  if (offset != 0) request.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});

  http::Exchange exchange = client.start(request);
  auto head = co_await exchange.head();
  if (!head) {
    if (head.error().kind == http::ClientErrorKind::Cancelled) {
      co_return base::unexpected(std::string("cancelled"));
    }
    co_return base::unexpected(std::move(head.error().message));
  }
  auto remove_part = [part]() -> Outcome {
    std::error_code ec;
    fs::remove(part, ec);
    return {};
  };
  const unsigned status = head->status;
  // The hub has nothing from this offset on, so the same request would fail again; with the part
  // file deleted, the next attempt starts at byte 0.
  if (status == 416 && offset != 0) {
    auto removing = blocking(std::move(remove_part));
    (void)co_await std::move(removing);
    co_return base::unexpected(std::string("resume failed (416); please retry"));
  }
  if (status < 200 || status > 299) {
    co_return base::unexpected("HTTP " + status_line(status) + " — " + job.url);
  }

  // A partial answer is appended only where it continues the part file.
  bool resumed = false;
  std::optional<uint64_t> total;
  if (status == 206) {
    const auto range = content_range(head->header("content-range"));
    // With offset 1000, a range starting at 0 would append the first 1000 bytes twice. A plain
    // request has offset 0 and accepts only a range from 0.
    if (!range || range->first != offset) {
      auto removing = blocking(std::move(remove_part));
      (void)co_await std::move(removing);
      co_return base::unexpected(std::string("resume failed (Content-Range); please retry"));
    }
    resumed = offset != 0;
    total = range->complete;
  } else if (auto length = head->header("content-length")) {
    // Outside a 206 the body is the whole file, even if a range was asked for; `resumed` stays
    // false and the old prefix is overwritten. Without a length, `total` stays none and the final
    // size check does not apply.
    total = decimal(*length);
  }

  // Each job on the pool holds its own handle, which keeps the file alive for a job still running
  // if this coroutine is destroyed.
  auto file = std::make_shared<PartFile>();
  auto open_job = [file, part, resumed]() -> Outcome {
    using Mode = platform::OutputFile::Mode;
    auto opened = platform::OutputFile::open(part, resumed ? Mode::Append : Mode::Replace);
    if (!opened) return base::unexpected(std::move(opened.error()));
    file->file.emplace(std::move(*opened));
    return {};
  };
  auto open_task = blocking(std::move(open_job));
  auto opened = co_await std::move(open_task);
  if (!opened) co_return base::unexpected(std::move(opened.error()));

  uint64_t received = resumed ? offset : 0;
  // Starting at 0 makes a resume from 3 MiB report on its first chunk, as the prefix alone exceeds
  // kReportStep.
  uint64_t reported = 0;
  auto reported_at = Clock::now();
  bool cancelled = false;
  // Failures in the loop are noted and break out instead of returning, so that the close below
  // still runs.
  std::optional<std::string> failure;
  for (;;) {
    if (job.cancel.cancelled()) {
      cancelled = true;
      break;
    }
    auto chunk = co_await exchange.next_chunk();
    if (!chunk) {
      if (chunk.error().kind == http::ClientErrorKind::Cancelled) {
        cancelled = true;
      } else {
        failure = std::move(chunk.error().message);
      }
      break;
    }
    // An empty chunk marks the end of the body.
    if (chunk->empty()) break;
    received += chunk->size();
    auto write_job = [file, data = std::move(*chunk)]() -> Outcome {
      return file->file->write(data);
    };
    auto write_task = blocking(std::move(write_job));
    // The next chunk is requested only after this write, so the loop holds one chunk at a time
    // however large the file is.
    auto written = co_await std::move(write_task);
    if (!written) {
      failure = std::move(written.error());
      break;
    }
    const auto now = Clock::now();
    if (now - reported_at >= kReportInterval || received - reported >= kReportStep) {
      if (job.on_progress) job.on_progress(Progress{received, total});
      reported_at = now;
      reported = received;
    }
  }
  auto close_job = [file]() -> Outcome {
    if (!file->file) return {};
    auto closed = file->file->close();
    file->file.reset();
    return closed;
  };
  auto close_task = blocking(std::move(close_job));
  auto closed = co_await std::move(close_task);
  // The first cause wins: a cancel or a transfer failure is reported ahead of an error from
  // closing.
  if (cancelled) co_return base::unexpected(std::string("cancelled"));
  if (failure) co_return base::unexpected(std::move(*failure));
  if (!closed) co_return base::unexpected(std::move(closed.error()));
  // A prefix of 1000 bytes plus 149500 received is 150500 of 300000: an error, and the next
  // attempt resumes at 150500.
  if (total && received != *total) {
    co_return base::unexpected("incomplete download: " + std::to_string(received) + " of " +
                               std::to_string(*total) + " bytes");
  }
  auto move_job = [part, destination]() -> Outcome {
    std::error_code ec;
    fs::rename(part, destination, ec);
    if (ec) return base::unexpected(ec.message());
    return {};
  };
  auto move_task = blocking(std::move(move_job));
  auto moved = co_await std::move(move_task);
  if (!moved) co_return base::unexpected(std::move(moved.error()));
  co_return Outcome{};
}

}  // namespace model_hub
