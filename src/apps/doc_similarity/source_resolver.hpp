// From a search hit's source id back to the local file it came from: the inverse of the index
// cache file and its journal, reloaded when the file's modification time or size or the
// journal's size changes. Thread-safe; the lock
// is never held while the file is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/expected.hpp"
#include "base/uuid.hpp"

namespace doc_similarity {

class SourceResolver {
 public:
  explicit SourceResolver(std::filesystem::path cache_path) : cache_path_(std::move(cache_path)) {}

  const std::filesystem::path& cache_path() const { return cache_path_; }

  // The file path of the source, none when the cache does not name it; the I/O error's text
  // when the cache file exists but cannot be examined or read.
  base::expected<std::optional<std::filesystem::path>, std::string> resolve(const base::Uuid& id);
  // The same for each id, in order, with one look at the files for all of them.
  base::expected<std::vector<std::optional<std::filesystem::path>>, std::string> resolve_all(
      std::span<const base::Uuid> ids);

 private:
  struct Stamp {
    std::filesystem::file_time_type modified;
    uintmax_t size = 0;
    uintmax_t journal_size = 0;
    bool operator==(const Stamp&) const = default;
  };

  std::filesystem::path cache_path_;
  std::mutex mutex_;
  std::optional<Stamp> loaded_;
  std::unordered_map<base::Uuid, std::filesystem::path> paths_;
};

}  // namespace doc_similarity
