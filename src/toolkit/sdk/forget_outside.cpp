// Removal of the files of folders that are no longer sources.
#include <algorithm>

#include "toolkit/sdk/sdk_impl.hpp"

namespace toolkit::sdk {

namespace fs = std::filesystem;

Sdk::Result<uint64_t> Sdk::forget_outside(const std::vector<fs::path>& folders) {
  const std::shared_ptr<Sdk> self = shared_from_this();
  Impl& s = *impl_;
  std::vector<std::string> prefixes;
  prefixes.reserve(folders.size());
  for (const fs::path& f : folders) prefixes.push_back((f / "").string());
  auto entries = co_await s.index_cache->entries_with_prefix("");
  if (!entries) co_return base::unexpected(entries.error());
  std::vector<base::Uuid> removed;
  std::optional<core::Error> failed;
  for (const auto& [key, entry] : *entries) {
    if (std::any_of(prefixes.begin(), prefixes.end(),
                    [&key](const std::string& p) { return key.starts_with(p); })) {
      continue;
    }
    KeyLocks::Held held = co_await s.key_locks.acquire(key);
    if (!held.owned()) continue;
    // An ingestion of the key meanwhile has the last word.
    auto now = co_await s.index_cache->get(key);
    if (!now) {
      failed = now.error();
      break;
    }
    if (!*now || (*now)->source_id != entry.source_id) continue;
    auto deleted = co_await s.store->delete_by_source(entry.source_id);
    if (!deleted) {
      failed = deleted.error();
      break;
    }
    removed.push_back(entry.source_id);
    auto gone = co_await s.index_cache->remove(key);
    if (!gone) {
      failed = gone.error();
      break;
    }
  }
  // What was removed before a failure leaves the caches too.
  auto refreshing = refresh_caches(removed);
  co_await std::move(refreshing);
  if (failed) co_return base::unexpected(std::move(*failed));
  if (!removed.empty()) {
    // The removals reach the cache file, not only its journal.
    auto finishing = finish_run();
    co_await std::move(finishing);
  }
  co_return uint64_t{removed.size()};
}

}  // namespace toolkit::sdk
