/*
 * Answers which local file a source id belongs to by inverting the index cache, which is keyed by
 * path. Each call first examines the cache file and its journal and compares their stamp with that
 * of the loaded map. On a difference it reads the file, replays the journal over it and swaps in a
 * new map. The mutex guards only loaded_ and paths_, so callers may load at the same time, and the
 * last to finish leaves its map.
 */
#include "apps/doc_similarity/source_resolver.hpp"

#include <system_error>

#include "platform/platform.hpp"
#include "toolkit/sdk/index_cache.hpp"

namespace doc_similarity {

namespace fs = std::filesystem;

namespace {

// Upper limit for reading the cache file and the journal, 1 GiB for each.
constexpr size_t kMaxCacheBytes = size_t{1} << 30;

}  // namespace

base::expected<std::optional<fs::path>, std::string> SourceResolver::resolve(const base::Uuid& id) {
  auto found = resolve_all(std::span<const base::Uuid>(&id, 1));
  if (!found) return base::unexpected(std::move(found).error());
  return std::move(found->front());
}

base::expected<std::vector<std::optional<fs::path>>, std::string> SourceResolver::resolve_all(
    std::span<const base::Uuid> ids) {
  std::error_code ec;
  const auto status = fs::status(cache_path_, ec);
  // A missing cache file is a normal state, so only other errors end the call.
  if (ec && ec != std::errc::no_such_file_or_directory) return base::unexpected(ec.message());
  const bool file_exists = !ec && fs::exists(status);
  // The journal holds what the running index run recorded since the file was last written.
  const fs::path journal = toolkit::sdk::index_log_path(cache_path_);
  // The size query doubles as the existence test: any error here counts as no journal.
  const uintmax_t journal_size = fs::file_size(journal, ec);
  const bool journal_exists = !ec;
  if (!file_exists && !journal_exists) {
    std::lock_guard lock(mutex_);
    loaded_.reset();
    paths_.clear();
    return std::vector<std::optional<fs::path>>(ids.size());
  }
  // The full-resolution time and the size: a rewrite within one second is still seen.
  Stamp stamp;
  if (file_exists) {
    stamp.modified = fs::last_write_time(cache_path_, ec);
    if (ec) return base::unexpected(ec.message());
    stamp.size = fs::file_size(cache_path_, ec);
    if (ec) return base::unexpected(ec.message());
  }
  // The stamp is taken before the contents are read. If a writer gets in between, newer contents
  // sit under an older stamp, and the next call sees a difference and loads again.
  stamp.journal_size = journal_exists ? journal_size : 0;
  bool current = false;
  {
    std::lock_guard lock(mutex_);
    // An empty map never counts as current, so it is loaded anew on each call until it names a
    // source.
    current = !paths_.empty() && loaded_ == stamp;
  }
  if (!current) {
    std::unordered_map<std::string, toolkit::sdk::IndexEntry> entries;
    if (file_exists) {
      auto text = platform::read_file(cache_path_, kMaxCacheBytes);
      if (!text) return base::unexpected(text.error());
      // Text that does not parse as a cache leaves entries empty instead of failing the lookup.
      if (auto read = toolkit::sdk::read_index_json(*text)) entries = std::move(*read);
    }
    if (journal_exists) {
      auto text = platform::read_file(journal, kMaxCacheBytes);
      // Must follow the file's entries, because the journal's puts and removals apply on top of
      // them.
      if (text) toolkit::sdk::replay_index_log(*text, entries);
    }
    std::unordered_map<base::Uuid, fs::path> fresh;
    for (auto& [key, entry] : entries) fresh.insert_or_assign(entry.source_id, fs::path(key));
    std::lock_guard lock(mutex_);
    loaded_ = stamp;
    paths_ = std::move(fresh);
  }
  std::vector<std::optional<fs::path>> out;
  out.reserve(ids.size());
  std::lock_guard lock(mutex_);
  for (const base::Uuid& id : ids) {
    auto found = paths_.find(id);
    out.push_back(found == paths_.end() ? std::optional<fs::path>{}
                                        : std::optional<fs::path>(found->second));
  }
  return out;
}

}  // namespace doc_similarity
