/*
 * Keeps a map from path text to source id and fingerprint, either in memory alone or backed by a
 * JSON file with a line journal beside it. Loading reads the file, replays the journal over it and
 * folds the result back. From then on lookups are answered from the map, while a put or remove
 * changes the map first and then appends a journal line. If the journal cannot take the line or
 * has outgrown its limit, the whole file is rewritten. The file is replaced before the journal is
 * emptied, because until then the journal may be the only lasting copy of recent changes.
 */
#include "toolkit/sdk/index_cache.hpp"

#include <algorithm>
#include <charconv>

#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "platform/file_info.hpp"
#include "platform/platform.hpp"

namespace toolkit::sdk {

namespace fs = std::filesystem;
using Entries = std::unordered_map<std::string, IndexEntry>;

namespace {

// Index cache files beyond this size are refused rather than read.
constexpr size_t kMaxCacheFileBytes = size_t{1} << 30;
// The journal is folded into the file once it holds more records than this and than the map has
// entries.
constexpr size_t kMinJournalRecords = 4096;

template <class T>
using Result = IndexCache::Result<T>;

// Takes the two fields in either order and refuses a repeated or missing one. On failure `entry`
// may be half filled, so the caller has to discard it.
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
    // Unknown members are passed over, so a file with extra fields still loads; the next rewrite
    // drops them, since write_index_json writes just the two known fields.
    return r.skip();
  };
  if (auto ok = base::json::read_members(r, member); !ok) return ok;
  if (!have_id || !have_fingerprint) {
    return base::unexpected(r.fix(base::json::data_error("missing field")));
  }
  return {};
}

}  // namespace

// All or nothing: one bad entry, or text left after the object, rejects everything read so far.
// This is stricter than replay_index_log, which passes over a bad line and keeps the rest.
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
  // Sorting by key makes equal maps give identical text, whatever order the hash map iterates in.
  // Pointers are sorted so that no entry is copied; they stay valid because the map is not changed
  // here.
  std::vector<const Entries::value_type*> sorted;
  sorted.reserve(entries.size());
  for (const auto& e : entries) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out = "{";
  for (const auto* e : sorted) {
    // A length of 1 means that only the opening brace has been written, so the first member gets
    // no comma before it.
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

// Two 64-bit numbers need at most 20 digits each, so with the colon 41 of the 48 bytes are used
// and the conversions cannot run out of room. Size 1200 and time 7 give "1200:7" with size_ 6. No
// terminating zero is written, so the text must be read through its length.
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

// The body runs when the result is awaited, not when it is called, and `key` is a reference, so
// the caller's string must live until then. Nothing is awaited while the lock is held; keep it so,
// since a suspended coroutine would block other users of the cache and might resume on another
// thread.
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
// The pairs are copies, so a caller may remove keys while going through them, as
// Sdk::forget_outside does. An empty prefix matches every key.
std::vector<std::pair<std::string, IndexEntry>> with_prefix(
    const std::unordered_map<std::string, IndexEntry>& entries, const std::string& prefix) {
  std::vector<std::pair<std::string, IndexEntry>> out;
  for (const auto& [key, entry] : entries) {
    if (key.starts_with(prefix)) out.emplace_back(key, entry);
  }
  return out;
}
std::vector<std::pair<base::Uuid, std::string>> keys_of(
    const std::unordered_map<std::string, IndexEntry>& entries,
    const store_core::UuidSet& sources) {
  std::vector<std::pair<base::Uuid, std::string>> out;
  // With no sources asked for, the scan of the whole map is saved. Otherwise a source recorded
  // under two keys yields two pairs.
  if (sources.empty()) return out;
  for (const auto& [key, entry] : entries) {
    if (sources.contains(entry.source_id)) out.emplace_back(entry.source_id, key);
  }
  return out;
}
}  // namespace

Result<std::vector<std::pair<std::string, IndexEntry>>> MemoryIndexCache::entries_with_prefix(
    const std::string& prefix) {
  std::lock_guard lock(mutex_);
  co_return with_prefix(entries_, prefix);
}

Result<std::vector<std::pair<base::Uuid, std::string>>> MemoryIndexCache::keys_of_sources(
    const store_core::UuidSet& sources) {
  std::lock_guard lock(mutex_);
  co_return keys_of(entries_, sources);
}

fs::path index_log_path(const fs::path& cache_path) {
  fs::path log = cache_path;
  log += ".log";
  return log;
}

std::string index_log_put(const std::string& key, const IndexEntry& entry) {
  std::string line = "{\"key\":";
  base::json::append_string(line, key);
  line += ",\"source_id\":";
  base::json::append_string(line, entry.source_id.text());
  line += ",\"fingerprint\":";
  base::json::append_string(line, entry.fingerprint);
  line += "}\n";
  return line;
}

// The line carries the key alone; the absence of both other fields is what replay_index_log takes
// as a removal.
std::string index_log_remove(const std::string& key) {
  std::string line = "{\"key\":";
  base::json::append_string(line, key);
  line += "}\n";
  return line;
}

// Later records override earlier ones, so two puts of one key followed by a remove of another
// count as 3 applied and leave the second put's entry. Replaying the same journal onto a map that
// already holds its changes ends in the same state, which lets a journal outlive a fold.
size_t replay_index_log(std::string_view text, Entries& entries) {
  size_t applied = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // A last line without its end was cut short.
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!base::utf::valid(line)) continue;
    base::json::Reader r(line);
    if (r.peek_ws() != '{') continue;
    std::optional<std::string> key;
    std::optional<std::string> id_text;
    std::optional<std::string> fingerprint;
    auto member = [&](const std::string& name) -> base::expected<void, base::json::Error> {
      std::optional<std::string>* slot = name == "key"           ? &key
                                         : name == "source_id"   ? &id_text
                                         : name == "fingerprint" ? &fingerprint
                                                                 : nullptr;
      if (slot == nullptr) return r.skip();
      // emplace starts the slot afresh, so of a repeated name the last value wins, whereas
      // read_entry refuses duplicates.
      return r.read_string(slot->emplace(), "a string");
    };
    if (!base::json::read_members(r, member) || !r.end() || !key) continue;
    if (!id_text && !fingerprint) {
      entries.erase(*key);
    } else {
      // One field without the other is neither a put nor a remove, so the line is passed over and
      // the key keeps its earlier state.
      if (!id_text || !fingerprint) continue;
      auto id = base::Uuid::parse(*id_text);
      if (!id) continue;
      entries[*key] = IndexEntry{*id, std::move(*fingerprint)};
    }
    ++applied;
  }
  return applied;
}

namespace {

// Moves a damaged file aside to "<file>.corrupt", replacing an older one.
void move_aside(const fs::path& path, const std::string& reason) {
  // A failed rename is only logged: loading goes on regardless, and the next full write replaces
  // the file left in place.
  fs::path aside = path;
  aside += ".corrupt";
  std::error_code ec;
  fs::rename(path, aside, ec);
  base::log::warn("quorvel_sdk", "index cache " + path.string() + " is damaged (" + reason + "); " +
                                     (ec ? "could not move it aside: " + ec.message()
                                         : "moved aside to " + aside.string()) +
                                     "; starting empty");
}

}  // namespace

base::expected<std::shared_ptr<JsonIndexCache>, core::Error> JsonIndexCache::load(
    const fs::path& path) {
  // A write cut short by a crash left its temporary beside the file.
  platform::remove_replace_temporaries(path);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  Entries entries;
  bool damaged = false;
  if (!ec && fs::exists(status)) {
    auto text = platform::read_file(path, kMaxCacheFileBytes);
    if (!text) return base::unexpected(core::Error::other("read index cache: " + text.error()));
    std::optional<Entries> read;
    if (base::utf::valid(*text)) read = read_index_json(*text);
    if (read) {
      entries = std::move(*read);
    } else {
      // Its sources are ingested anew; the file is kept for a look.
      move_aside(path, base::utf::valid(*text) ? "not an object of entries" : "not UTF-8");
      damaged = true;
    }
  }
  // The journal is replayed even if the file was missing or damaged, so changes recorded since the
  // last fold are still recovered.
  const fs::path log_path = index_log_path(path);
  size_t replayed = 0;
  if (fs::exists(fs::status(log_path, ec))) {
    auto log = platform::read_file(log_path, kMaxCacheFileBytes);
    if (!log) return base::unexpected(core::Error::other("read index cache: " + log.error()));
    replayed = replay_index_log(*log, entries);
  }
  std::shared_ptr<JsonIndexCache> cache(new JsonIndexCache(path, std::move(entries)));
  cache->damaged_ = damaged;
  if (replayed > 0) {
    // Folded at once; should that fail, the journal stays and keeps being appended to.
    cache->journal_records_ = replayed;
    (void)cache->flush();
  }
  return cache;
}

// The caller holds mutex_, except that nothing else can reach the cache yet during load's flush,
// which takes it anyway. If replacing the file fails, the journal and its count are left as they
// were, so its records can still be replayed and a later flush tries again.
base::expected<void, core::Error> JsonIndexCache::write_locked() {
  auto written = platform::replace_file(path_, write_index_json(entries_));
  if (!written)
    return base::unexpected(core::Error::other("write index cache: " + written.error()));
  // The file now holds every record: the journal starts again. Should emptying it fail, its
  // records replay onto the file's equal entries.
  if (journal_.is_open() || fs::exists(index_log_path(path_))) {
    // A journal left by an earlier process can exist without being open here. It is opened just to
    // be emptied, as old records would otherwise be replayed over the file at the next load.
    if (!journal_.is_open()) {
      if (auto opened = platform::AppendFile::open(index_log_path(path_)))
        journal_ = std::move(*opened);
    }
    if (journal_.is_open()) (void)journal_.clear();
  }
  journal_records_ = 0;
  return {};
}

// The caller holds mutex_ and has already changed entries_: the fallback writes the map and
// ignores `line`, so a change not yet in the map would be lost.
base::expected<void, core::Error> JsonIndexCache::record_locked(const std::string& line) {
  if (!journal_.is_open()) {
    std::error_code ec;
    if (path_.has_parent_path()) fs::create_directories(path_.parent_path(), ec);
    if (auto opened = platform::AppendFile::open(index_log_path(path_))) {
      journal_ = std::move(*opened);
    }
  }
  // Without a journal the file is written whole, as it is when it outgrows the map.
  if (journal_.is_open() && journal_.append(line)) {
    ++journal_records_;
    // With 10 entries the limit is 4096, so record 4097 triggers the rewrite; with 10000 entries
    // it is record 10001. Rewrites thus become rarer as the file they write grows.
    if (journal_records_ <= std::max(kMinJournalRecords, entries_.size())) return {};
  }
  return write_locked();
}

base::expected<void, core::Error> JsonIndexCache::flush() {
  std::lock_guard lock(mutex_);
  // A run that journalled nothing leaves the file untouched.
  if (journal_records_ == 0) return {};
  return write_locked();
}

Result<std::optional<IndexEntry>> JsonIndexCache::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) co_return std::optional<IndexEntry>{};
  co_return it->second;
}

// A plain function rather than a coroutine, so an unchanged file is recognised without an await.
bool JsonIndexCache::holds(const std::string& key, std::string_view fingerprint) {
  std::lock_guard lock(mutex_);
  return holds_in(entries_, key, fingerprint);
}

Result<void> JsonIndexCache::put(const std::string& key, const IndexEntry& entry) {
  std::lock_guard lock(mutex_);
  entries_[key] = entry;
  co_return record_locked(index_log_put(key, entry));
}

Result<void> JsonIndexCache::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Removing an absent key succeeds without adding a journal line.
  if (entries_.erase(key) == 0) co_return base::expected<void, core::Error>{};
  co_return record_locked(index_log_remove(key));
}

Result<std::vector<std::pair<std::string, IndexEntry>>> JsonIndexCache::entries_with_prefix(
    const std::string& prefix) {
  std::lock_guard lock(mutex_);
  co_return with_prefix(entries_, prefix);
}

Result<std::vector<std::pair<base::Uuid, std::string>>> JsonIndexCache::keys_of_sources(
    const store_core::UuidSet& sources) {
  std::lock_guard lock(mutex_);
  co_return keys_of(entries_, sources);
}

}  // namespace toolkit::sdk
