#include "apps/doc_similarity/source_resolver.hpp"

#include <system_error>

#include "base/json.hpp"
#include "platform/platform.hpp"

namespace doc_similarity {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxCacheBytes = size_t{1} << 30;

struct CacheRecord {
  base::Uuid source_id;
  std::string fingerprint;
};

const base::json::Record<CacheRecord>& record_of(const CacheRecord*) {
  static const base::json::Member<CacheRecord> kMembers[] = {
      base::json::member<&CacheRecord::source_id>("source_id", base::json::Presence::kRequired),
      base::json::member<&CacheRecord::fingerprint>("fingerprint",
                                                    base::json::Presence::kRequired),
  };
  static const base::json::Record<CacheRecord> kRecord{"IndexEntry", kMembers};
  return kRecord;
}

}  // namespace

base::expected<std::optional<fs::path>, std::string> SourceResolver::resolve(
    const base::Uuid& id) {
  std::error_code ec;
  const auto status = fs::status(cache_path_, ec);
  if (ec || !fs::exists(status)) {
    if (ec && ec != std::errc::no_such_file_or_directory) return base::unexpected(ec.message());
    std::lock_guard lock(mutex_);
    loaded_.reset();
    paths_.clear();
    return std::optional<fs::path>{};
  }
  // The full-resolution time and the size: a rewrite within one second is still seen.
  Stamp stamp;
  stamp.modified = fs::last_write_time(cache_path_, ec);
  if (ec) return base::unexpected(ec.message());
  stamp.size = fs::file_size(cache_path_, ec);
  if (ec) return base::unexpected(ec.message());
  bool current = false;
  {
    std::lock_guard lock(mutex_);
    current = !paths_.empty() && loaded_ == stamp;
  }
  if (!current) {
    auto text = platform::read_file(cache_path_, kMaxCacheBytes);
    if (!text) return base::unexpected(text.error());
    std::unordered_map<base::Uuid, fs::path> fresh;
    using Entries = std::unordered_map<std::string, CacheRecord>;
    if (auto entries = base::json::read_json<Entries>(*text)) {
      for (auto& [key, record] : *entries) fresh.insert_or_assign(record.source_id, fs::path(key));
    }
    std::lock_guard lock(mutex_);
    loaded_ = stamp;
    paths_ = std::move(fresh);
  }
  std::lock_guard lock(mutex_);
  auto found = paths_.find(id);
  if (found == paths_.end()) return std::optional<fs::path>{};
  return std::optional<fs::path>(found->second);
}

}  // namespace doc_similarity
