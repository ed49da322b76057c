/*
 * Builds responses, looks up headers and reports a client's departure to the callbacks waiting for
 * it. Lookups scan the header list in order through iequals, so the first match wins. ClientWatch
 * sets its flag and changes its callback list under one mutex, so a callback registered while the
 * client leaves is either queued in time for mark_gone or run by on_gone itself.
 */
#include "http/message.hpp"

#include <charconv>

namespace http {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<uint64_t> retry_after_seconds(const std::vector<Header>& headers) {
  const Header* first = nullptr;
  for (const Header& h : headers) {
    if (iequals(h.name, "Retry-After")) {
      first = &h;
      break;
    }
  }
  if (first == nullptr) return std::nullopt;
  std::string_view v = first->value;
  for (char c : v) {
    // Where char is signed, bytes above 127 would be negative; the cast makes them compare as
    // above 126.
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 32 || u > 126)) return std::nullopt;
  }
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  // Drops a single plus, which from_chars does not accept: "+5" gives 5, "++5" gives none.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t seconds = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
  // Parsing "12 3" stops after 12, short of the end, and gives none; a number past 64 bits sets
  // ec.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return seconds;
}

void ClientWatch::on_gone(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    if (!gone()) {
      callbacks_.push_back(std::move(callback));
      return;
    }
  }
  // Called with the mutex free, so the callback may itself use this watch.
  callback();
}

void ClientWatch::mark_gone() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    // A second call finds the flag already set and returns, so no callback runs twice.
    if (gone_.exchange(true)) return;
    callbacks.swap(callbacks_);
  }
  for (auto& cb : callbacks) cb();
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

Response Response::json(unsigned status, std::string body) {
  return bytes(status, "application/json", std::move(body));
}

Response Response::event_stream(std::shared_ptr<EventChannel> channel,
                                std::chrono::steady_clock::duration keep_alive) {
  Response r;
  r.status = 200;
  r.headers.push_back({"Content-Type", "text/event-stream"});
  r.headers.push_back({"Cache-Control", "no-cache"});
  r.events = std::move(channel);
  r.keep_alive = keep_alive;
  return r;
}

Response Response::text(unsigned status, std::string body) {
  return bytes(status, "text/plain; charset=utf-8", std::move(body));
}

Response Response::bytes(unsigned status, std::string content_type, std::string body) {
  Response r;
  r.status = status;
  r.headers.push_back({"content-type", std::move(content_type)});
  r.body = std::move(body);
  return r;
}

// Appends without replacing: after a second header of the same name, header() still finds the
// first.
Response& Response::with_header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

}  // namespace http
