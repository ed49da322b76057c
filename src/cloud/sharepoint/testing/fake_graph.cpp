/*
 * Plays the three Graph hosts for tests by installing a fallback handler on each fake peer. The
 * API peer takes replies from a queue, the download peer looks bodies up by path, and the upload
 * peer checks each PUT against its session. Tests fill the queue, the downloads and the sessions
 * through the public methods, and the handlers use them under the same mutex. The static helpers
 * build the JSON texts that such replies carry.
 */
#include "cloud/sharepoint/testing/fake_graph.hpp"

#include <charconv>

namespace sharepoint::testing {

namespace {

// Accepts only a text that is a decimal number from end to end: "12x" stops early, "-1" and ""
// have no digits to start with, and a value above 64 bits reports an error. All of them give none.
std::optional<uint64_t> number(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Escapes just the quote and the backslash, so the text must hold no control characters. The
// default eTag "{E1},1", quotes included, becomes "\"{E1},1\"".
std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The handlers are set before the peers start, so no request can arrive without one. They capture
// this, which ties them to the object's address.
FakeGraph::FakeGraph() {
  api_.otherwise([this](const RecordedRequest&) {
    std::lock_guard lock(mutex_);
    if (script_.empty())
      return Reply::json(error_body("itemNotFound", "The resource could not be found."), 404);
    Reply next = std::move(script_.front());
    script_.pop_front();
    return next;
  });
  download_.otherwise([this](const RecordedRequest& r) {
    // Refuses the request before any lookup, so a client that forwards its token across the
    // redirect fails the test even when the path is right.
    if (r.header("Authorization")) return Reply::text("a token reached the download host", 400);
    std::lock_guard lock(mutex_);
    // The path excludes the query, so the key matches although the redirect target carries a query
    // parameter.
    auto it = downloads_.find(r.path);
    if (it == downloads_.end()) return Reply::text("no such download", 404);
    return Reply::text(it->second);
  });
  upload_.otherwise([this](const RecordedRequest& r) { return answer_upload(r); });
  api_.start();
  download_.start();
  upload_.start();
}

FakeGraph::~FakeGraph() = default;

std::string FakeGraph::base_url() const { return api_.url("/v1.0"); }

std::string FakeGraph::drive_path(std::string_view site_segment, std::string_view rest) {
  return "/v1.0/sites/" + std::string(site_segment) + "/drive/" + std::string(rest);
}

void FakeGraph::script(Reply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

void FakeGraph::on(std::string method, std::string path, http::testing::PeerHandler handler) {
  api_.on(std::move(method), std::move(path), std::move(handler));
}

// With hops 2, path redirects to path/hop1 and path/hop1 to the download host. With hops 1, path
// goes there directly. With 0 the body is stored but no redirect is installed.
void FakeGraph::redirect_content(const std::string& path, int hops, std::string body) {
  const std::string landing = "/download" + path;
  {
    std::lock_guard lock(mutex_);
    downloads_[landing] = std::move(body);
  }
  // path -> path/hop1 -> … -> download host; hops counts every redirect.
  for (int i = 0; i < hops; ++i) {
    const std::string from = i == 0 ? path : path + "/hop" + std::to_string(i);
    const std::string to = i + 1 == hops ? download_.url(landing + "?tempauth=dl-secret")
                                         : api_.url(path + "/hop" + std::to_string(i + 1));
    // to is captured by value, as the handler outlives this loop round.
    api_.on("GET", from, [to](const RecordedRequest&) { return Reply::redirect(to); });
  }
}

std::string FakeGraph::open_upload_session(uint64_t total, std::string item) {
  std::lock_guard lock(mutex_);
  const std::string path = "/up/session" + std::to_string(++next_session_);
  sessions_[path] = Session{total, 0, {}, std::move(item)};
  return upload_.url(path + "?tempauth=up-secret-" + std::to_string(next_session_));
}

// A refused PUT leaves the session unchanged, so the client can send the right range afterwards.
Reply FakeGraph::answer_upload(const RecordedRequest& r) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(r.path);
  if (it == sessions_.end() || r.method != "PUT") {
    return Reply::json(error_body("itemNotFound", "no such upload session"), 404);
  }
  Session& s = it->second;
  const auto range = r.header("Content-Range");
  const auto bad = [](std::string_view why) {
    return Reply::json(error_body("invalidRange", why), 400);
  };
  if (!range || !range->starts_with("bytes ")) return bad("no Content-Range");
  const std::string_view spec = range->substr(6);
  const size_t dash = spec.find('-');
  const size_t slash = spec.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return bad("malformed Content-Range");
  }
  const auto first = number(spec.substr(0, dash));
  // For "bytes 0-4/10" the spec is "0-4/10", with the dash at 1 and the slash at 3, so this takes
  // one character from position 2, "4".
  const auto last = number(spec.substr(dash + 1, slash - dash - 1));
  const auto total = number(spec.substr(slash + 1));
  // last is compared with first before the subtraction, which would wrap around otherwise.
  // "0-4/10" needs a body of 5 bytes and sets received to 5; the next range must then start at 5.
  if (!first || !last || !total || *total != s.total || *first != s.received || *last < *first ||
      *last >= s.total || r.body.size() != *last - *first + 1) {
    return bad("range does not continue the upload");
  }
  s.received = *last + 1;
  // Only the kept bytes stop at 1 MiB; received goes on counting, so large uploads still complete.
  if (s.bytes.size() < (1u << 20)) s.bytes += r.body.substr(0, (1u << 20) - s.bytes.size());
  if (s.received == s.total) return Reply::json(s.item, 201);
  return Reply::json("{\"expirationDateTime\":\"2030-01-01T00:00:00Z\",\"nextExpectedRanges\":[\"" +
                         std::to_string(s.received) + "-\"]}",
                     202);
}

uint64_t FakeGraph::upload_received(const std::string& url) const {
  std::lock_guard lock(mutex_);
  for (const auto& [path, s] : sessions_) {
    // The "?" ends the path, so session1 does not match the address of session10. An unknown
    // address gives 0, the same as a session that has received nothing.
    if (url.find(path + "?") != std::string::npos) return s.received;
  }
  return 0;
}

std::string FakeGraph::upload_bytes(const std::string& url) const {
  std::lock_guard lock(mutex_);
  for (const auto& [path, s] : sessions_) {
    if (url.find(path + "?") != std::string::npos) return s.bytes;
  }
  return {};
}

std::string FakeGraph::error_body(std::string_view code, std::string_view message) {
  return "{\"error\":{\"code\":" + json_text(code) + ",\"message\":" + json_text(message) +
         ",\"innerError\":{\"request-id\":\"r-1\",\"date\":\"2024-05-01T09:30:00\"}}}";
}

std::string FakeGraph::item(std::string_view id, std::string_view name,
                            std::optional<int64_t> child_count, std::string_view e_tag) {
  std::string out = "{\"id\":" + json_text(id) + ",\"name\":" + json_text(name) +
                    ",\"eTag\":" + json_text(e_tag) + ",\"size\":12";
  // Tests whether a count was given, not its value, so a count of 0 makes an empty folder rather
  // than a file.
  if (child_count) {
    out += ",\"folder\":{\"childCount\":" + std::to_string(*child_count) + "}";
  } else {
    out +=
        ",\"file\":{\"mimeType\":\"text/plain\"},"
        "\"@microsoft.graph.downloadUrl\":\"https://dl.example/secret-download\"";
  }
  return out + "}";
}

// The items go in verbatim and must be JSON already, such as the results of item(). An empty list
// gives "value":[].
std::string FakeGraph::page(const std::vector<std::string>& items,
                            std::optional<std::string> next_link,
                            std::optional<std::string> context) {
  std::string out = "{";
  if (context) out += "\"@odata.context\":" + json_text(*context) + ",";
  if (next_link) out += "\"@odata.nextLink\":" + json_text(*next_link) + ",";
  out += "\"value\":[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]}";
}

}  // namespace sharepoint::testing
