#include "toolkit/sdk/index_cache.hpp"

#include <algorithm>
#include <charconv>

#include "base/json_reader.hpp"
#include "base/utf.hpp"
#include "platform/file_info.hpp"
#include "platform/platform.hpp"

namespace toolkit::sdk {

namespace fs = std::filesystem;
using Entries = std::unordered_map<std::string, IndexEntry>;

namespace {

// Index cache files beyond this size are refused rather than read.
constexpr size_t kMaxCacheFileBytes = size_t{1} << 30;

template <class T>
using Result = IndexCache::Result<T>;

base::expected<void, base::json::Error> read_entry(base::json::Reader& r, IndexEntry& entry) {
  if (r.peek_ws() != '{') return base::unexpected(r.invalid_type("an index entry"));
  bool have_id = false;
  bool have_fingerprint = false;
  auto member = [&](const std::string& key) -> base::expected<void, base::json::Error> {
    if (key == "source_id") {
      if (have_id) return base::unexpected(r.fix(base::json::data_error("duplicate field")));
      std::string text;
      if (auto ok = r.read_string(text, "a UUID"); !ok) return ok;
      auto id = base::Uuid::parse(text);
      if (!id) return base::unexpected(r.fix(base::json::data_error(id.error())));
      entry.source_id = *id;
      have_id = true;
      return {};
    }
    if (key == "fingerprint") {
      if (have_fingerprint) {
        return base::unexpected(r.fix(base::json::data_error("duplicate field")));
      }
      have_fingerprint = true;
      return r.read_string(entry.fingerprint, "a string");
    }
    return r.skip();
  };
  if (auto ok = base::json::read_members(r, member); !ok) return ok;
  if (!have_id || !have_fingerprint) {
    return base::unexpected(r.fix(base::json::data_error("missing field")));
  }
  return {};
}

}  // namespace

std::optional<Entries> read_index_json(std::string_view text) {
  base::json::Reader r(text);
  if (r.peek_ws() != '{') return std::nullopt;
  Entries entries;
  auto member = [&](const std::string& key) -> base::expected<void, base::json::Error> {
    IndexEntry entry;
    if (auto ok = read_entry(r, entry); !ok) return ok;
    entries[key] = std::move(entry);  // a repeated key: the later entry wins
    return {};
  };
  if (!base::json::read_members(r, member) || !r.end()) return std::nullopt;
  return entries;
}

std::string write_index_json(const Entries& entries) {
  if (entries.empty()) return "{}";
  std::vector<const Entries::value_type*> sorted;
  sorted.reserve(entries.size());
  for (const auto& e : entries) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out = "{";
  for (const auto* e : sorted) {
    out += out.size() == 1 ? "\n  " : ",\n  ";
    base::json::append_string(out, e->first);
    out += ": {\n    \"source_id\": ";
    base::json::append_string(out, e->second.source_id.text());
    out += ",\n    \"fingerprint\": ";
    base::json::append_string(out, e->second.fingerprint);
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

std::string file_fingerprint(const fs::path& path) {
  auto stamp = platform::file_stamp(path);
  const Fingerprint fingerprint = stamp ? Fingerprint(stamp->size, stamp->mtime_ns) : Fingerprint();
  return std::string(fingerprint.text());
}

Fingerprint::Fingerprint() {
  constexpr std::string_view kUnknown = "unknown";
  size_ = kUnknown.copy(text_, kUnknown.size());
}

Fingerprint::Fingerprint(uint64_t size, uint64_t mtime_ns) {
  char* const end = text_ + sizeof text_;
  char* p = std::to_chars(text_, end, size).ptr;
  *p++ = ':';
  p = std::to_chars(p, end, mtime_ns).ptr;
  size_ = static_cast<size_t>(p - text_);
}

namespace {
bool holds_in(const std::unordered_map<std::string, IndexEntry>& entries, const std::string& key,
              std::string_view fingerprint) {
  auto it = entries.find(key);
  return it != entries.end() && it->second.fingerprint == fingerprint;
}
}  // namespace

Result<std::optional<IndexEntry>> MemoryIndexCache::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) co_return std::optional<IndexEntry>{};
  co_return it->second;
}

bool MemoryIndexCache::holds(const std::string& key, std::string_view fingerprint) {
  std::lock_guard lock(mutex_);
  return holds_in(entries_, key, fingerprint);
}

Result<void> MemoryIndexCache::put(const std::string& key, const IndexEntry& entry) {
  std::lock_guard lock(mutex_);
  entries_[key] = entry;
  co_return base::expected<void, core::Error>{};
}

Result<void> MemoryIndexCache::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
  co_return base::expected<void, core::Error>{};
}

namespace {
std::vector<std::pair<std::string, IndexEntry>> with_prefix(
    const std::unordered_map<std::string, IndexEntry>& entries, const std::string& prefix) {
  std::vector<std::pair<std::string, IndexEntry>> out;
  for (const auto& [key, entry] : entries) {
    if (key.starts_with(prefix)) out.emplace_back(key, entry);
  }
  return out;
}
}  // namespace

Result<std::vector<std::pair<std::string, IndexEntry>>> MemoryIndexCache::entries_with_prefix(
    const std::string& prefix) {
  std::lock_guard lock(mutex_);
  co_return with_prefix(entries_, prefix);
}

base::expected<std::shared_ptr<JsonIndexCache>, core::Error> JsonIndexCache::load(
    const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  Entries entries;
  if (!ec && fs::exists(status)) {
    auto text = platform::read_file(path, kMaxCacheFileBytes);
    if (!text) return base::unexpected(core::Error::other("read index cache: " + text.error()));
    if (!base::utf::valid(*text)) {
      return base::unexpected(
          core::Error::other("read index cache: stream did not contain valid UTF-8"));
    }
    // A damaged file counts as no cache: its sources are ingested anew, and the first write
    // replaces it.
    entries = read_index_json(*text).value_or(Entries{});
  }
  return std::shared_ptr<JsonIndexCache>(new JsonIndexCache(path, std::move(entries)));
}

base::expected<void, core::Error> JsonIndexCache::write_locked() const {
  auto written = platform::replace_file(path_, write_index_json(entries_));
  if (!written)
    return base::unexpected(core::Error::other("write index cache: " + written.error()));
  return {};
}

Result<std::optional<IndexEntry>> JsonIndexCache::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) co_return std::optional<IndexEntry>{};
  co_return it->second;
}

bool JsonIndexCache::holds(const std::string& key, std::string_view fingerprint) {
  std::lock_guard lock(mutex_);
  return holds_in(entries_, key, fingerprint);
}

Result<void> JsonIndexCache::put(const std::string& key, const IndexEntry& entry) {
  std::lock_guard lock(mutex_);
  entries_[key] = entry;
  co_return write_locked();
}

Result<void> JsonIndexCache::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
  co_return write_locked();
}

Result<std::vector<std::pair<std::string, IndexEntry>>> JsonIndexCache::entries_with_prefix(
    const std::string& prefix) {
  std::lock_guard lock(mutex_);
  co_return with_prefix(entries_, prefix);
}

}  // namespace toolkit::sdk
