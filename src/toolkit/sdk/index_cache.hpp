// The index cache: for every source file ingested into a facade's store, the source id its
// chunks were stored under and the file's fingerprint at that time, keyed by the path text the
// caller gave. Ingestion skips a file whose fingerprint is unchanged. Implementations are
// thread-safe; each operation holds the cache's lock for its whole work.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "platform/append_file.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/store_core/uuid_hash.hpp"

namespace toolkit::sdk {

struct IndexEntry {
  base::Uuid source_id;
  std::string fingerprint;
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

class IndexCache {
 public:
  template <class T>
  using Result = boost::asio::awaitable<base::expected<T, core::Error>>;

  virtual ~IndexCache() = default;
  virtual Result<std::optional<IndexEntry>> get(const std::string& key) = 0;
  // Whether the entry of `key` holds exactly this fingerprint: the check of an unchanged file,
  // made at once, without copying the entry.
  virtual bool holds(const std::string& key, std::string_view fingerprint) = 0;
  // Inserts or replaces the entry.
  virtual Result<void> put(const std::string& key, const IndexEntry& entry) = 0;
  virtual Result<void> remove(const std::string& key) = 0;
  // Every entry whose key starts with `prefix`, in no particular order.
  virtual Result<std::vector<std::pair<std::string, IndexEntry>>> entries_with_prefix(
      const std::string& prefix) = 0;
  // The source id and key of every entry whose source id is in `sources`, in the order
  // entries_with_prefix gives them; nothing else is copied.
  virtual Result<std::vector<std::pair<base::Uuid, std::string>>> keys_of_sources(
      const store_core::UuidSet& sources) = 0;
  // Brings what put and remove recorded into the cache's lasting form; called at the end of a run.
  virtual base::expected<void, core::Error> flush() { return {}; }
};

// The entries in process memory only, for a facade without a cache file. Never fails.
class MemoryIndexCache final : public IndexCache {
 public:
  Result<std::optional<IndexEntry>> get(const std::string& key) override;
  bool holds(const std::string& key, std::string_view fingerprint) override;
  Result<void> put(const std::string& key, const IndexEntry& entry) override;
  Result<void> remove(const std::string& key) override;
  Result<std::vector<std::pair<std::string, IndexEntry>>> entries_with_prefix(
      const std::string& prefix) override;
  Result<std::vector<std::pair<base::Uuid, std::string>>> keys_of_sources(
      const store_core::UuidSet& sources) override;

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, IndexEntry> entries_;
};

// The entries loaded once from a JSON file and its journal. Each put and remove appends one line
// to the journal (index_log_path); flush folds the journal into the JSON file, written whole
// through a temporary sibling renamed over it, and empties the journal. Loading replays the
// journal over the file, so a change survives the end of the process from the moment its put
// returns; a fold also happens once the journal holds more records than the map has entries, so
// its length stays within the map's. The in-memory map is authoritative while the program runs: a
// failed write keeps the change in memory.
class JsonIndexCache final : public IndexCache {
 public:
  // A missing file gives an empty cache and creates nothing. A file that is not UTF-8 or not a
  // JSON object of entries (cut short, for example) is moved aside to "<file>.corrupt", logged at
  // WARN, and loads empty (damaged() tells); a file that cannot be read fails with
  // "read index cache: " and the reason.
  static base::expected<std::shared_ptr<JsonIndexCache>, core::Error> load(
      const std::filesystem::path& path);

  Result<std::optional<IndexEntry>> get(const std::string& key) override;
  bool holds(const std::string& key, std::string_view fingerprint) override;
  // Fails with "write index cache: " and the reason when the file cannot be replaced.
  Result<void> put(const std::string& key, const IndexEntry& entry) override;
  Result<void> remove(const std::string& key) override;
  Result<std::vector<std::pair<std::string, IndexEntry>>> entries_with_prefix(
      const std::string& prefix) override;
  Result<std::vector<std::pair<base::Uuid, std::string>>> keys_of_sources(
      const store_core::UuidSet& sources) override;
  // Folds the journal into the file when it holds anything; "write index cache: " on failure.
  base::expected<void, core::Error> flush() override;

  const std::filesystem::path& path() const { return path_; }
  // Whether the file was damaged at load and moved aside: the entries it held are lost.
  bool damaged() const { return damaged_; }

 private:
  JsonIndexCache(std::filesystem::path path, std::unordered_map<std::string, IndexEntry> entries)
      : path_(std::move(path)), entries_(std::move(entries)) {}
  base::expected<void, core::Error> write_locked();
  base::expected<void, core::Error> record_locked(const std::string& line);

  std::filesystem::path path_;
  std::mutex mutex_;
  std::unordered_map<std::string, IndexEntry> entries_;
  platform::AppendFile journal_;
  size_t journal_records_ = 0;  // not yet folded into the file
  bool damaged_ = false;
};

// The journal of a cache file: its path with ".log" appended.
std::filesystem::path index_log_path(const std::filesystem::path& cache_path);
// Applies the journal's records in order to `entries`; a line that does not parse (the last one
// cut short, for example) is passed over. The number of records applied.
size_t replay_index_log(std::string_view text,
                        std::unordered_map<std::string, IndexEntry>& entries);
// The journal lines of a put and of a remove.
std::string index_log_put(const std::string& key, const IndexEntry& entry);
std::string index_log_remove(const std::string& key);

// The file's size in bytes, ":", and its last modification in nanoseconds since 1970 (0 before),
// both in decimal: "5:3"; "unknown" when its metadata cannot be read.
std::string file_fingerprint(const std::filesystem::path& path);
// The same in a buffer of its own, for the check of many files without building a string each,
// of metadata the caller read.
class Fingerprint {
 public:
  Fingerprint();  // "unknown"
  Fingerprint(uint64_t size, uint64_t mtime_ns);
  std::string_view text() const { return {text_, size_}; }

 private:
  char text_[48];  // two 20-digit numbers and a colon at most
  size_t size_ = 0;
};

// The cache file's text: one member per key, each {"source_id", "fingerprint"}, two-space
// indented; "{}" when empty.
std::string write_index_json(const std::unordered_map<std::string, IndexEntry>& entries);
// The entries of a cache file's text, or none when it is not an object of entries.
std::optional<std::unordered_map<std::string, IndexEntry>> read_index_json(std::string_view text);

}  // namespace toolkit::sdk
