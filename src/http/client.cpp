/*
 * Sends HTTP requests through libcurl, either awaited on an io_context or blocking. Both forms
 * fill a Transfer with prepare() and share its callbacks. In the async form Client::start() only
 * builds the Transfer; the first await posts it to ClientCore, whose strand drives the curl multi
 * handle from socket and timer events. The callbacks put the head and body bytes into the Transfer
 * under its mutex and wake the awaiting side, which takes chunks and resumes a paused download.
 * finish() is the single end of an async transfer once it has started, whether complete, failed or
 * cancelled.
 */
#include "http/client.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/descriptor.hpp"
#include "platform/open_url.hpp"
#include "platform/output_file.hpp"
#include "platform/platform.hpp"

namespace http {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Bytes curl hands over per write call.
constexpr long kReceiveBuffer = 128 * 1024;
// How often a running transfer looks at its cancellation flag and its stall clock.
constexpr auto kWatchInterval = std::chrono::milliseconds(20);

struct ProcessSettings {
  std::string ca_bundle;
  std::string no_proxy;  // with this machine's names added
  std::chrono::milliseconds deadline;
};

// A service on this machine is never reached through a proxy, whatever the proxy variables say;
// other hosts follow them as curl does.
const ProcessSettings& process_settings(ClientSettings* first = nullptr) {
  // Built once, by whichever call comes first; later arguments are ignored. So init_client() with
  // real settings has to run before a client is created or a request is prepared.
  static const ProcessSettings settings = [first] {
    // Sender threads never stop before the process ends; OpenSSL must not tear itself down under
    // them from an exit handler.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ClientSettings given = first != nullptr ? std::move(*first) : ClientSettings{};
    std::string list = std::move(given.no_proxy);
    if (!list.empty()) list.push_back(',');
    return ProcessSettings{std::move(given.ca_bundle), list + "localhost,127.0.0.1,::1",
                           given.deadline};
  }();
  return settings;
}

// A line break inside a value would start another header line, and a NUL would cut the line short
// where it is passed on as a C string.
bool header_value_allowed(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0' || c == '\x7f'; });
}

bool header_name_allowed(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // The range test comes first for a reason: strchr also finds the terminating NUL, so it must
    // not be asked about that character.
    return u > 32 && u < 127 && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

ClientError error(ClientErrorKind kind, std::string message) { return {kind, std::move(message)}; }

}  // namespace

void init_client(ClientSettings settings) { process_settings(&settings); }

// The first header of that name wins. The view points into this head and is valid only as long as
// it.
std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// One transfer: its easy handle, what it sends, the answer so far, and what the awaiting side
// waits for. In the async form the curl side runs on the client's strand and the awaiting side
// anywhere; `mutex` guards what both touch.
namespace detail {

struct ClientCore;

struct Transfer : std::enable_shared_from_this<Transfer> {
  static constexpr size_t kChunkSize = Exchange::kChunkSize;

  CURL* easy = nullptr;
  // False for BlockingClient, whose handle outlives the transfer and is used again.
  bool owns_easy = true;
  curl_slist* header_list = nullptr;
  std::string url;
  std::string method;
  std::string no_proxy;
  // The body, the prefix and suffix and the pieces are views, not copies: the bytes they point at
  // must stay in place until the transfer has ended.
  std::string_view body;
  FILE* body_file = nullptr;
  curl_off_t body_file_size = 0;
  std::string_view file_prefix, file_suffix;  // around the file's bytes
  curl_off_t body_at = 0;                     // how much of prefix, file and suffix is sent
  std::vector<std::string_view> pieces;
  size_t piece = 0;         // the piece being read
  size_t piece_offset = 0;  // and how much of it is sent
  long max_redirects = 10;
  std::chrono::milliseconds stall_timeout{};
  base::CancelFlag cancel;
  std::shared_ptr<const ClientWatch> watcher;
  std::chrono::milliseconds deadline_after{};
  // Set in prepare(), and again by add() in the async form, so that time spent before the transfer
  // is started does not count.
  Clock::time_point deadline;
  // A transfer of a body, which may outlast the deadline while it moves fast enough; set by the
  // awaiting side when it reads the body in pieces.
  std::atomic<bool> moves_body{false};
  Clock::time_point window_start;  // of the rate window past the deadline
  curl_off_t window_moved = 0;     // bytes moved at its start
  char error_text[CURL_ERROR_SIZE] = {};
  // Set by our own callbacks when they end the transfer, to name the cause.
  std::optional<ClientError> cause;
  Clock::time_point last_progress = Clock::now();
  curl_off_t moved = 0;  // bytes down and up at the last progress call

  // Blocking form: the body collects here under its cap.
  std::string* sink = nullptr;
  size_t sink_cap = 0;

  // Async form.
  std::shared_ptr<ClientCore> client;
  std::unique_ptr<asio::steady_timer> watch;
  // True from the write that curl was told to hold back until resume(); meanwhile check() does not
  // count silence as a stall.
  std::atomic<bool> paused{false};
  std::mutex mutex;
  // Set by the first await. Before that nothing has been posted, so a dropped exchange has nothing
  // to cancel.
  bool started = false;
  bool in_multi = false;
  bool head_ready = false;
  // Final: once set, finish() and add() do nothing more. Bytes still in `pending` can be read
  // after it.
  bool done = false;
  std::optional<ClientError> failure;
  std::string pending;  // body bytes not yet taken
  // The suspended await, type-erased.
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void post() = 0;
  };
  template <class Handler>
  struct WaiterFor final : Waiter {
    explicit WaiterFor(Handler h) : handler(std::move(h)) {}
    // Posted, not called: wake() runs with `mutex` held, and the resumed coroutine locks it again.
    void post() override { asio::post(std::move(handler)); }
    Handler handler;
  };
  std::unique_ptr<Waiter> waiter;
  asio::cancellation_slot waiter_slot;

  // The head being read; the last one is the answer's.
  unsigned status = 0;
  std::vector<Header> headers;

  // The handle goes first, since curl only borrows the header list and the file.
  ~Transfer() {
    if (owns_easy && easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
    if (body_file != nullptr) std::fclose(body_file);
  }

  // Checks and copies `request`; an error means nothing may be sent.
  std::optional<ClientError> prepare(const ClientRequest& request) {
    // Runs before anything else because it also sets curl up for the process on first use.
    const auto& settings = process_settings();
    if (easy == nullptr) return error(ClientErrorKind::Transport, "curl is unavailable");
    for (const Header& h : request.headers) {
      if (!header_name_allowed(h.name)) {
        return error(ClientErrorKind::InvalidRequest, "header name not allowed");
      }
      if (!header_value_allowed(h.value)) {
        // The message names the header but leaves out its value, which may be a credential.
        return error(ClientErrorKind::InvalidRequest,
                     "header value not allowed in header " + h.name);
      }
    }
    url = request.url;
    method = request.method;
    body = request.body;
    max_redirects = request.max_redirects;
    stall_timeout = request.stall_timeout;
    cancel = request.cancel;
    watcher = request.client;
    deadline_after = request.deadline.value_or(settings.deadline);
    deadline = Clock::now() + deadline_after;
    moves_body = request.transfer || !request.body_file.empty() || !request.body_pieces.empty();
    no_proxy = settings.no_proxy;
    for (const Header& h : request.headers) {
      // "Name;" is curl's way to send a header with an empty value.
      const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      // curl copies the line, so the temporary string may go away.
      header_list = curl_slist_append(header_list, line.c_str());
    }
    // A name with nothing after the colon removes curl's own header. Without this curl could
    // announce "Expect: 100-continue" for larger bodies and hold the body back for an interim
    // answer.
    header_list = curl_slist_append(header_list, "Expect:");
    // curl gives a body sent by view a form content type; only a form POST keeps it.
    const bool typed = std::any_of(request.headers.begin(), request.headers.end(),
                                   [](const Header& h) { return iequals(h.name, "content-type"); });
    if (!typed && request.body_file.empty() && request.body_pieces.empty() &&
        (request.method != "POST" || request.body.empty())) {
      header_list = curl_slist_append(header_list, "Content-Type:");
    }
    if (!request.body_file.empty()) {
      // The "e" opens the file close-on-exec, so child processes do not inherit it.
      body_file = std::fopen(request.body_file.c_str(), "rbe");
      std::error_code ec;
      const auto size = std::filesystem::file_size(request.body_file, ec);
      if (body_file == nullptr || ec) {
        return error(ClientErrorKind::File,
                     "cannot read the body file: " + std::string(std::strerror(errno)));
      }
      // The size measured here is the length announced to the server; on_read() aborts if the file
      // later turns out to be shorter.
      body_file_size = static_cast<curl_off_t>(size);
      file_prefix = request.body_file_prefix;
      file_suffix = request.body_file_suffix;
    }

    CURL* c = easy;
    curl_easy_setopt(c, CURLOPT_PRIVATE, this);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &Transfer::on_socket_opened);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The same list binds redirects, so a request limited to https cannot be led on to plain http.
    const char* protocols = request.https_only ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // Keeps the path as given; curl would otherwise fold "/a/../b" into "/b".
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    // Signals are process-wide, and this code runs beside other threads, so curl must not use them
    // for its timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    if (!settings.ca_bundle.empty())
      curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_bundle.c_str());
    // With 0 redirects curl follows none and a 3xx is the answer itself; end_of_head() tests the
    // same number and has to agree.
    if (max_redirects > 0) {
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
    }
    // curl reads 0 as its own default connect timeout, not as "at once", so 0 and negative values
    // become 1 ms.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<int64_t>(1, request.connect_timeout.count())));
    if (request.timeout) {
      // Here 0 would mean no limit at all, hence the same floor of 1 ms.
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<int64_t>(1, request.timeout->count())));
    }
    if (body_file != nullptr) {
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      // A prefix of 10 bytes, a file of 100 and a suffix of 5 announce 115.
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE,
                       static_cast<curl_off_t>(file_prefix.size()) + body_file_size +
                           static_cast<curl_off_t>(file_suffix.size()));
      curl_easy_setopt(c, CURLOPT_READFUNCTION, &Transfer::on_read);
      curl_easy_setopt(c, CURLOPT_READDATA, this);
      curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &Transfer::on_seek);
      curl_easy_setopt(c, CURLOPT_SEEKDATA, this);
      // An upload is a PUT to curl; this changes only the method word and leaves the way the body
      // is sent.
      if (method != "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (!request.body_pieces.empty()) {
      pieces = request.body_pieces;
      curl_off_t total = 0;
      for (std::string_view p : pieces) total += static_cast<curl_off_t>(p.size());
      // POST without POSTFIELDS makes curl fetch the body through the read callback, so the pieces
      // need not be joined in memory.
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, total);
      curl_easy_setopt(c, CURLOPT_READFUNCTION, &Transfer::on_read_pieces);
      curl_easy_setopt(c, CURLOPT_READDATA, this);
      curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &Transfer::on_seek_pieces);
      curl_easy_setopt(c, CURLOPT_SEEKDATA, this);
      if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET" && body.empty()) {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      // Tells curl that no body follows the head; merely renaming the method would leave it
      // waiting for one.
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
      // curl's POST form carries a body for other methods as well, and the custom method renames
      // it. A DELETE without a body keeps the plain GET form and changes only the word.
      if (method == "POST" || !body.empty()) {
        // An empty view may hold a null pointer, which curl would take as a request to use the
        // read callback.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      }
      if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    return std::nullopt;
  }

  // The prefix, the file, then the suffix.
  static size_t on_read(char* out, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const auto prefix = static_cast<curl_off_t>(t->file_prefix.size());
    // body_at counts over all three parts. With a prefix of 10, a file of 100 and a suffix of 5,
    // file_end is 110 and end is 115, so position 112 is the suffix's third byte.
    const curl_off_t file_end = prefix + t->body_file_size;
    const curl_off_t end = file_end + static_cast<curl_off_t>(t->file_suffix.size());
    size_t room = size * count;
    size_t n = 0;
    while (room > 0 && t->body_at < end) {
      size_t took = 0;
      if (t->body_at < prefix) {
        took = std::min<size_t>(room, static_cast<size_t>(prefix - t->body_at));
        std::memcpy(out + n, t->file_prefix.data() + t->body_at, took);
      } else if (t->body_at < file_end) {
        const size_t want = std::min<size_t>(room, static_cast<size_t>(file_end - t->body_at));
        took = std::fread(out + n, 1, want, t->body_file);
        if (took == 0) {
          // A file that ends early after some bytes were copied in this call hands those over
          // first; the next call then copies nothing and aborts, because returning 0 would pass
          // for a normal end of the body.
          if (std::ferror(t->body_file) || n == 0) return CURL_READFUNC_ABORT;  // changed under us
          break;
        }
      } else {
        took = std::min<size_t>(room, static_cast<size_t>(end - t->body_at));
        std::memcpy(out + n, t->file_suffix.data() + (t->body_at - file_end), took);
      }
      n += took;
      room -= took;
      t->body_at += static_cast<curl_off_t>(took);
    }
    return n;
  }

  // libcurl seeks from the start only, when a redirect or an authentication step resends.
  static int on_seek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    const auto prefix = static_cast<curl_off_t>(t->file_prefix.size());
    // An offset inside the prefix puts the file at its start, one inside the suffix at its end:
    // with a prefix of 10 and a file of 100, offset 112 gives 102, clamped to 100.
    const curl_off_t in_file = std::clamp<curl_off_t>(offset - prefix, 0, t->body_file_size);
    if (fseeko(t->body_file, in_file, SEEK_SET) != 0) return CURL_SEEKFUNC_FAIL;
    t->body_at = offset;
    return CURL_SEEKFUNC_OK;
  }

  static size_t on_read_pieces(char* out, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t room = size * count;
    size_t n = 0;
    // The loop steps over an empty piece instead of returning 0 for it, which curl would take as
    // the end of the body.
    while (room > 0 && t->piece < t->pieces.size()) {
      const std::string_view p = t->pieces[t->piece];
      const size_t take = std::min(room, p.size() - t->piece_offset);
      std::memcpy(out + n, p.data() + t->piece_offset, take);
      n += take;
      room -= take;
      t->piece_offset += take;
      if (t->piece_offset == p.size()) {
        ++t->piece;
        t->piece_offset = 0;
      }
    }
    return n;
  }

  // curl rewinds to the start when a redirect or an authentication step sends the body again.
  static int on_seek_pieces(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    auto left = static_cast<size_t>(offset);
    t->piece = 0;
    // Pieces of 5, 0 and 7 bytes with offset 8: 3 are left after the first, the empty one is
    // passed, and reading goes on at byte 3 of the third.
    while (t->piece < t->pieces.size() && left >= t->pieces[t->piece].size()) {
      left -= t->pieces[t->piece].size();
      ++t->piece;
    }
    // An offset equal to the whole length is allowed and leaves nothing to read; one beyond it
    // fails.
    if (t->piece == t->pieces.size() && left > 0) return CURL_SEEKFUNC_FAIL;
    t->piece_offset = left;
    return CURL_SEEKFUNC_OK;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view raw(data, size * count);
    t->last_progress = Clock::now();
    // A status line opens a new head and drops the one before, so after redirects or interim
    // answers only the last head is left.
    if (raw.starts_with("HTTP/")) {
      const size_t sp = raw.find(' ');
      t->status = 0;
      // In "HTTP/1.1 404 Not Found" the space is at 8, so the digits at 9 to 11 are read and give
      // 404. A line without a space leaves the status at 0.
      for (size_t i = sp + 1; sp != std::string_view::npos && i < raw.size() && i < sp + 4; ++i) {
        if (raw[i] < '0' || raw[i] > '9') break;
        t->status = t->status * 10 + static_cast<unsigned>(raw[i] - '0');
      }
      t->headers.clear();
      return raw.size();
    }
    const std::string_view line = trim(raw);
    if (line.empty()) {
      t->end_of_head();
    } else if ((raw.front() == ' ' || raw.front() == '\t') && !t->headers.empty()) {
      t->headers.back().value += ' ';
      t->headers.back().value += line;
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      t->headers.push_back(
          {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
    return raw.size();
  }

  // A head that curl will follow (a 3xx with a Location) or an interim 1xx is not the answer's.
  void end_of_head() {
    if (status < 200) return;
    // A 302 with a Location is passed over while redirects are followed and is the answer when
    // max_redirects is 0; a 304 without a Location is the answer in both cases.
    const bool follows = status >= 300 && status < 400 && max_redirects > 0 &&
                         std::any_of(headers.begin(), headers.end(),
                                     [](const Header& h) { return iequals(h.name, "location"); });
    if (follows) return;
    std::lock_guard lock(mutex);
    head_ready = true;
    wake();
  }

  static size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->last_progress = Clock::now();
    if (t->sink != nullptr) {
      // A body of exactly the cap passes. Returning 0 makes curl stop with a plain write error, so
      // `cause` is set first to tell describe() the real reason.
      if (t->sink->size() + n > t->sink_cap) {
        t->cause = error(ClientErrorKind::BodyTooLarge,
                         "response body over " + std::to_string(t->sink_cap) + " bytes");
        return 0;
      }
      t->sink->append(data, n);
      return n;
    }
    std::lock_guard lock(t->mutex);
    // Nothing is taken here: curl keeps these bytes and offers them again after resume(). The test
    // looks at what is already held, so a buffer just below kChunkSize still takes one more write;
    // the reserve below leaves room for that.
    if (t->pending.size() >= kChunkSize) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t->pending.empty()) t->pending.reserve(kChunkSize + kReceiveBuffer);
    t->pending.append(data, n);
    // Body bytes come after the head, so a caller waiting for the head may go on too.
    t->head_ready = true;
    t->wake();
    return n;
  }

  // Outbound connections are not handed to child processes.
  static int on_socket_opened(void*, curl_socket_t fd, curlsocktype) {
    platform::set_close_on_exec(fd);
    return CURL_SOCKOPT_OK;
  }

  static int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                         curl_off_t ulnow) {
    (void)dltotal;
    (void)ultotal;
    auto* t = static_cast<Transfer*>(user);
    const auto now = Clock::now();
    // curl also calls this when nothing has moved, so only a changed sum counts as progress.
    if (dlnow + ulnow != t->moved) {
      t->moved = dlnow + ulnow;
      t->last_progress = now;
    }
    if (t->client == nullptr) {
      // The blocking form has no watch timer: check here.
      if (auto why = t->check(now)) {
        t->cause = std::move(why);
        // A non-zero result makes curl abort; describe() then reports `cause` instead of curl's
        // own text.
        return 1;
      }
    }
    return 0;
  }

  // Why the transfer must end now, if it must: its flag is set, its client left, nothing moved
  // for too long, or it is past its deadline and no transfer moving at the minimum rate.
  std::optional<ClientError> check(Clock::time_point now) {
    // Cancellation is tested first, so it is the reported cause even when the transfer has stalled
    // or run late as well.
    if (cancel.cancelled() || (watcher && watcher->gone())) {
      return error(ClientErrorKind::Cancelled, "request cancelled");
    }
    // A paused transfer is waiting for its reader, not for the network, so its silence does not
    // count.
    if (!paused && now - last_progress > stall_timeout) {
      return error(ClientErrorKind::Stalled,
                   "no data moved for " + std::to_string(stall_timeout.count()) + " ms");
    }
    if (now < deadline) return std::nullopt;
    if (!moves_body) {
      return error(ClientErrorKind::TimedOut,
                   "no answer within " + std::to_string(deadline_after.count()) + " ms");
    }
    // The window's start is first the clock's zero point, so the first check past the deadline
    // opens a window. A pause restarts it, since a slow reader must not count against the rate.
    if (window_start < deadline || paused) {
      window_start = now;
      window_moved = moved;
    } else if (now - window_start >= kTransferRateWindow) {
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - window_start);
      // Whole seconds only, which favours the transfer: at a minimum of 1000 bytes a second, a
      // window of 10.9 s would ask for 10000 bytes, not 10900.
      if (static_cast<uint64_t>(moved - window_moved) <
          kMinTransferRate * static_cast<uint64_t>(secs.count())) {
        return error(ClientErrorKind::Stalled, "moved less than " +
                                                   std::to_string(kMinTransferRate) +
                                                   " bytes a second past the deadline of " +
                                                   std::to_string(deadline_after.count()) + " ms");
      }
      window_start = now;
      window_moved = moved;
    }
    return std::nullopt;
  }

  ClientError describe(CURLcode code) const {
    // When a callback ended the transfer, curl's code says only that it was aborted or a write
    // failed, so the recorded cause goes first.
    if (cause) return *cause;
    std::string text = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
    switch (code) {
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT:
        return error(ClientErrorKind::InvalidRequest, std::move(text));
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
        return error(ClientErrorKind::Connect, std::move(text));
      case CURLE_OPERATION_TIMEDOUT:
        return error(ClientErrorKind::TimedOut, std::move(text));
      case CURLE_TOO_MANY_REDIRECTS:
        return error(ClientErrorKind::TooManyRedirects, std::move(text));
      default:
        return error(ClientErrorKind::Transport, std::move(text));
    }
  }

  // Hands the awaiting side its turn, on its own executor; `mutex` is held.
  void wake();

  // Copies the headers, so head() can be awaited again with the same result.
  ResponseHead take_head() { return ResponseHead{status, headers}; }
};

// The multi handle, its sockets watched by the io_context and its timer, all on one strand.
struct ClientCore : std::enable_shared_from_this<ClientCore> {
  // One socket of curl's. `reading` and `writing` are set while a wait or a posted action for that
  // direction is outstanding, so arm() does not start a second one. `removed` stops handlers that
  // were queued before curl dropped the socket; they share ownership of the Watch and can still
  // look at it.
  struct Watch {
    explicit Watch(asio::strand<asio::io_context::executor_type>& strand, curl_socket_t fd)
        : fd(fd), descriptor(strand, fd) {}
    curl_socket_t fd;
    asio::posix::stream_descriptor descriptor;
    int want = 0;
    bool reading = false;
    bool writing = false;
    bool removed = false;
  };

  explicit ClientCore(asio::io_context& io) : strand(asio::make_strand(io)), timer(strand) {
    // curl's process-wide setup has to precede the multi handle.
    init_client();
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &ClientCore::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &ClientCore::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }

  ~ClientCore() {
    // The cleanup may still report sockets to on_socket(), so it runs while the watches exist.
    curl_multi_cleanup(multi);
    // curl closes its own sockets: the io_context only forgets them.
    for (auto& [fd, watch] : watches) release(*watch);
  }

  static void release(Watch& watch) {
    watch.removed = true;
    boost::system::error_code ignored;
    watch.descriptor.cancel(ignored);
    // Destroying a descriptor that still owns its number would close a socket that belongs to
    // curl.
    watch.descriptor.release();
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<ClientCore*>(user);
    auto it = self->watches.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != self->watches.end()) {
        release(*it->second);
        self->watches.erase(it);
      }
      return 0;
    }
    if (it == self->watches.end()) {
      it = self->watches.emplace(fd, std::make_shared<Watch>(self->strand, fd)).first;
    }
    // curl passes the whole new wish, not a change to the old one, so it replaces the value.
    it->second->want = what;
    self->arm(it->second);
    return 0;
  }

  // Waits for what curl wants of the socket. The reactor reports edges only, so a socket that is
  // ready already is acted on at once rather than waited for.
  void arm(const std::shared_ptr<Watch>& w) {
    const bool in = (w->want & CURL_POLL_IN) != 0 && !w->reading;
    const bool out = (w->want & CURL_POLL_OUT) != 0 && !w->writing;
    if (!in && !out) return;
    if (const auto ready = platform::ready_now(w->fd, in, out)) {
      const bool ended = ready->hung_up || ready->failed;
      int flags = 0;
      // A hang-up or an error is reported in the directions that were asked for, even if the
      // socket is neither readable nor writable, so that curl touches the socket and finds the
      // fault.
      if (ready->readable || ended) flags |= in ? CURL_CSELECT_IN : 0;
      if (ready->writable || ended) flags |= out ? CURL_CSELECT_OUT : 0;
      if (ready->failed) flags |= CURL_CSELECT_ERR;
      if (flags != 0) {
        if (in) w->reading = true;
        if (out) w->writing = true;
        // Posted because arm() can run inside curl's socket callback, from which curl may not be
        // entered again. The direction is marked busy until then.
        asio::post(strand, [weak = weak_from_this(), w, flags, in, out] {
          if (in) w->reading = false;
          if (out) w->writing = false;
          if (auto self = weak.lock(); self && !w->removed) self->ready(w, flags);
        });
        return;
      }
    }
    auto wait = [this, w](asio::posix::descriptor_base::wait_type type, bool Watch::*busy,
                          int flag) {
      (*w).*busy = true;
      // The handler holds the Watch strongly but the core weakly, so an outstanding wait does not
      // keep the client alive.
      w->descriptor.async_wait(
          type, [weak = weak_from_this(), w, busy, flag](const boost::system::error_code& ec) {
            (*w).*busy = false;
            if (ec || w->removed) return;
            if (auto self = weak.lock()) self->ready(w, flag);
          });
    };
    if (in) wait(asio::posix::descriptor_base::wait_read, &Watch::reading, CURL_CSELECT_IN);
    if (out) wait(asio::posix::descriptor_base::wait_write, &Watch::writing, CURL_CSELECT_OUT);
  }

  void ready(const std::shared_ptr<Watch>& w, int flags) {
    // curl may drop the socket during this call, hence the test before arming again. Each wait
    // fires once, so without the new arm() later events would go unseen.
    act(w->fd, flags);
    if (!w->removed) arm(w);
  }

  static int on_timer(CURLM*, long ms, void* user) {
    auto* self = static_cast<ClientCore*>(user);
    if (ms < 0) {
      self->timer.cancel();
      return 0;
    }
    // Setting a new expiry cancels the earlier wait, whose handler sees an error and returns, so
    // one timeout is pending at a time. Even 0 ms goes through the timer, because curl may not be
    // entered from its own callback.
    self->timer.expires_after(std::chrono::milliseconds(ms));
    self->timer.async_wait([weak = self->weak_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto s = weak.lock()) s->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  // Lets curl work on one socket, or on its timeouts, and then ends every transfer that curl
  // reports as done.
  void act(curl_socket_t fd, int flags) {
    int still_running = 0;
    curl_multi_socket_action(multi, fd, flags, &still_running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = running.find(msg->easy_handle);
      if (it == running.end()) continue;
      // The copy keeps the transfer while finish() takes it out of `running`. The result is turned
      // into an error before that call, since `msg` is no longer valid once the handle is removed.
      const std::shared_ptr<Transfer> t = it->second;
      finish(*t, msg->data.result == CURLE_OK
                     ? std::nullopt
                     : std::optional<ClientError>(t->describe(msg->data.result)));
    }
  }

  // Strand: sends the transfer.
  void add(const std::shared_ptr<Transfer>& t) {
    {
      std::lock_guard lock(t->mutex);
      // A cancellation may have run on the strand before this posted step; then the handle must
      // not be added.
      if (t->done) return;
      t->in_multi = true;
    }
    t->last_progress = Clock::now();
    t->deadline = t->last_progress + t->deadline_after;
    running.emplace(t->easy, t);
    curl_multi_add_handle(multi, t->easy);
    t->watch = std::make_unique<asio::steady_timer>(strand);
    watch(t);
  }

  // Looks at the transfer every kWatchInterval and arms itself again until the transfer ends. The
  // timer holds it weakly, so a finished transfer is not kept for one more tick.
  void watch(const std::shared_ptr<Transfer>& t) {
    t->watch->expires_after(kWatchInterval);
    t->watch->async_wait([weak = std::weak_ptr<Transfer>(t)](const boost::system::error_code& ec) {
      auto t = weak.lock();
      if (ec || !t || !t->in_multi) return;
      if (auto why = t->check(Clock::now())) {
        t->client->finish(*t, std::move(why));
      } else {
        t->client->watch(t);
      }
    });
  }

  // Strand: ends the transfer (when it still runs) with `failure`, or as complete.
  void finish(Transfer& t, std::optional<ClientError> failure) {
    // Declared before the lock so that it is destroyed after it: if this is the last reference,
    // the mutex must be unlocked before it goes away with the transfer.
    std::shared_ptr<Transfer> keep;
    if (auto it = running.find(t.easy); it != running.end()) {
      keep = std::move(it->second);
      running.erase(it);
    }
    std::lock_guard lock(t.mutex);
    if (t.done) return;
    if (t.in_multi) {
      // curl forbids removing a handle from inside its callbacks; the callers here come from the
      // strand's own handlers or from act() after curl has returned.
      curl_multi_remove_handle(multi, t.easy);
      t.in_multi = false;
      if (t.watch) t.watch->cancel();
    }
    t.done = true;
    t.failure = std::move(failure);
    t.wake();
  }

  // Strand: the awaiting side took the waiting bytes.
  void resume(Transfer& t) {
    if (!t.paused || !t.in_multi) return;
    // Cleared before curl goes on, since the call below may run on_write() at once and pause
    // again. That callback locks `mutex`, so it must not be held here.
    t.paused = false;
    // The pause was the reader's time, so the stall clock starts afresh.
    t.last_progress = Clock::now();
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
  }

  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer timer;
  CURLM* multi = nullptr;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;
  // An entry keeps its transfer alive, and through `client` this core too, until finish() removes
  // it; a client dropped in mid-transfer therefore leaves the core working until then.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;
};

void Transfer::wake() {
  // With nobody waiting there is nothing to do: the next wait_until() looks at the state before it
  // suspends.
  if (!waiter) return;
  // The slot is cleared before the handler is posted, so a late cancellation does not reach an
  // await that is already over.
  if (waiter_slot.is_connected()) waiter_slot.clear();
  waiter_slot = {};
  std::unique_ptr<Waiter> w = std::move(waiter);
  w->post();
}

}  // namespace detail

namespace {

using detail::Transfer;

// Suspends until `ready(t)` holds (checked under the transfer's lock). A cancelled await ends
// the transfer as Cancelled.
template <class Ready>
asio::awaitable<void> wait_until(Transfer& t, Ready ready) {
  {
    std::unique_lock lock(t.mutex);
    if (!t.started) {
      t.started = true;
      // A request that prepare() refused is done already; it is not posted, and the waiter gets
      // the failure at once.
      if (!t.done) {
        asio::post(t.client->strand, [t = t.shared_from_this()] { t->client->add(t); });
      }
    }
    if (ready(t)) co_return;
  }
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&t, &ready](auto handler) {
        std::unique_lock lock(t.mutex);
        // Tested again because the strand may have changed the state since the lock above was
        // released; a wake in that gap found no waiter and would be missed.
        if (ready(t)) {
          lock.unlock();
          asio::post(std::move(handler));
          return;
        }
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign(
              [weak = std::weak_ptr<Transfer>(t.shared_from_this())](asio::cancellation_type) {
                auto t = weak.lock();
                if (!t) return;
                // finish() touches curl and so must run on the strand. It wakes the waiter, which
                // then sees the transfer done with a Cancelled failure.
                asio::post(t->client->strand, [t] {
                  t->client->finish(*t, error(ClientErrorKind::Cancelled, "request cancelled"));
                });
              });
          t.waiter_slot = slot;
        }
        // There is room for one waiter, so an exchange may be awaited by one coroutine at a time.
        t.waiter = std::make_unique<Transfer::WaiterFor<decltype(handler)>>(std::move(handler));
      },
      asio::use_awaitable);
}

}  // namespace

Client::Client(asio::io_context& io) : core_(std::make_shared<detail::ClientCore>(io)) {}

Client::~Client() = default;

// Sends nothing yet. A refused request gives an exchange that is already done, and its error comes
// out of the first await.
Exchange Client::start(const ClientRequest& request) {
  auto t = std::make_shared<Transfer>();
  t->easy = curl_easy_init();
  t->client = core_;
  if (auto refused = t->prepare(request)) {
    t->done = true;
    t->failure = std::move(refused);
  }
  return Exchange(std::move(t));
}

asio::awaitable<base::expected<ClientResponse, ClientError>> Client::fetch(
    const ClientRequest& request, size_t max_body) {
  Exchange exchange = start(request);
  auto head = co_await exchange.head();
  if (!head) co_return base::unexpected(std::move(head.error()));
  auto body = co_await exchange.read_body(max_body);
  if (!body) co_return base::unexpected(std::move(body.error()));
  co_return ClientResponse{std::move(*head), std::move(*body)};
}

Exchange::Exchange(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&&) noexcept = default;

Exchange::~Exchange() {
  if (!transfer_) return;
  std::unique_lock lock(transfer_->mutex);
  // An exchange that was started and is still running is ended on the strand; the posted task
  // keeps the transfer until then.
  if (transfer_->done || !transfer_->started) return;
  lock.unlock();
  asio::post(transfer_->client->strand, [t = transfer_] {
    t->client->finish(*t, error(ClientErrorKind::Cancelled, "request abandoned"));
  });
}

asio::awaitable<base::expected<ResponseHead, ClientError>> Exchange::head() {
  Transfer& t = *transfer_;
  co_await wait_until(t, [](Transfer& x) { return x.head_ready || x.done; });
  std::lock_guard lock(t.mutex);
  // A failure after the head arrived does not hide the head; it comes out when the body is read.
  if (t.failure && !t.head_ready) co_return base::unexpected(*t.failure);
  co_return t.take_head();
}

asio::awaitable<base::expected<std::string, ClientError>> Exchange::next_chunk() {
  // Reading in pieces lets the transfer outlast its deadline while it keeps the minimum rate.
  // read_body() skips this, so a plain fetch() stays bound to the deadline unless the request
  // itself is marked as a transfer.
  transfer_->moves_body = true;
  co_return co_await take_chunk();
}

asio::awaitable<base::expected<std::string, ClientError>> Exchange::take_chunk() {
  Transfer& t = *transfer_;
  co_await wait_until(t, [](Transfer& x) { return !x.pending.empty() || x.done; });
  std::string chunk;
  {
    std::lock_guard lock(t.mutex);
    // Bytes that came before a failure are handed out first, and the failure follows on the next
    // call. An empty chunk without a failure is the end of the body.
    if (t.pending.empty() && t.failure) co_return base::unexpected(*t.failure);
    chunk.swap(t.pending);
    t.pending.reserve(kChunkSize + kReceiveBuffer);
    // The buffer has just been emptied, so curl may deliver the write it held back.
    if (t.paused && !t.done) {
      asio::post(t.client->strand, [t = transfer_] { t->client->resume(*t); });
    }
  }
  co_return chunk;
}

asio::awaitable<base::expected<std::string, ClientError>> Exchange::read_body(size_t max_body) {
  std::string body;
  for (;;) {
    auto chunk = co_await take_chunk();
    if (!chunk) co_return base::unexpected(std::move(chunk.error()));
    if (chunk->empty()) co_return body;
    // With a cap of 10 and 8 bytes held, a chunk of 2 passes and one of 3 fails.
    if (body.size() + chunk->size() > max_body) {
      // Only stops the download; the error the caller sees is the one returned here.
      asio::post(transfer_->client->strand, [t = transfer_] { t->client->finish(*t, {}); });
      co_return base::unexpected(
          error(ClientErrorKind::BodyTooLarge,
                "response body over " + std::to_string(max_body) + " bytes"));
    }
    body += *chunk;
  }
}

asio::awaitable<base::expected<uint64_t, ClientError>> Exchange::save_body(
    const std::filesystem::path& path) {
  // The temporary name starts with the target's path, so the file lies in the same directory and
  // the last step is a rename, not a copy. Until then the body is written only to the temporary
  // file.
  auto file = platform::OutputFile::create_unique(path.string() + ".tmp-");
  // Shared way out: drops the temporary file if there is one and stops the transfer, which does
  // nothing if it has already ended.
  auto fail = [&](ClientError e) {
    if (file) file->discard();
    asio::post(transfer_->client->strand, [t = transfer_] { t->client->finish(*t, {}); });
    return base::unexpected(std::move(e));
  };
  if (!file) {
    co_return fail(error(
        ClientErrorKind::File,
        "cannot create a temporary file beside " + path.filename().string() + ": " + file.error()));
  }
  uint64_t written = 0;
  for (;;) {
    auto chunk = co_await next_chunk();
    if (!chunk) co_return fail(std::move(chunk.error()));
    if (chunk->empty()) break;
    if (auto wrote = file->write(*chunk); !wrote) {
      co_return fail(error(ClientErrorKind::File,
                           "cannot write " + path.filename().string() + ": " + wrote.error()));
    }
    written += chunk->size();
  }
  // The empty chunk has shown that the transfer is complete, so a failure here has nothing left to
  // stop.
  if (auto placed = file->close_and_rename(path); !placed) {
    co_return base::unexpected(error(
        ClientErrorKind::File, "cannot write " + path.filename().string() + ": " + placed.error()));
  }
  co_return written;
}

BlockingClient::BlockingClient() {
  init_client();
  curl_ = curl_easy_init();
}

BlockingClient::~BlockingClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

base::expected<ClientResponse, ClientError> BlockingClient::perform(const ClientRequest& request,
                                                                    size_t max_body) {
  CURL* curl = static_cast<CURL*>(curl_);
  // Clears the options of the last call, which pointed into a Transfer that is gone; curl keeps
  // its open connections, so the next request can use them again.
  if (curl != nullptr) curl_easy_reset(curl);
  Transfer t;
  t.easy = curl;
  t.owns_easy = false;
  ClientResponse response;
  // A sink makes on_write() collect the body here under the cap instead of pausing, and without a
  // `client` it is on_progress() that checks for cancellation, stalls and the deadline.
  t.sink = &response.body;
  t.sink_cap = max_body;
  if (auto refused = t.prepare(request)) return base::unexpected(std::move(*refused));
  const CURLcode code = curl_easy_perform(curl);
  // On failure the part of the body received so far is dropped with the response.
  if (code != CURLE_OK) return base::unexpected(t.describe(code));
  response.head = t.take_head();
  return response;
}

namespace {

class ExchangeSource final : public BodySource {
 public:
  ExchangeSource(Exchange exchange, std::optional<uint64_t> length)
      : exchange_(std::move(exchange)), length_(length) {}
  std::optional<uint64_t> length() const override { return length_; }
  boost::asio::awaitable<std::optional<std::string>> next() override {
    auto piece = co_await exchange_.next_chunk();
    // None means that the transfer failed; an empty string is the normal end of the body, so a
    // reader has to tell the two apart.
    if (!piece) co_return std::nullopt;
    co_return std::move(*piece);
  }

 private:
  Exchange exchange_;
  std::optional<uint64_t> length_;
};

}  // namespace

std::shared_ptr<BodySource> body_source(Exchange exchange, std::optional<uint64_t> length) {
  return std::make_shared<ExchangeSource>(std::move(exchange), length);
}

}  // namespace http
