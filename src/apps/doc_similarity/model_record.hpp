// The record of the embedding model an index was built with, and the check that it changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.hpp"

namespace doc_similarity {

struct ModelDescriptor {
  std::string name;
  std::string version;
  uint64_t dim = 0;
  bool operator==(const ModelDescriptor&) const = default;
};

struct ActiveModel {
  ModelDescriptor model;
  int64_t recorded_at = 0;
};

struct DocSimError {
  std::string text;
  const std::string& message() const { return text; }
};

// No record when the path names no regular file; an error when it cannot be read or parsed.
base::expected<std::optional<ActiveModel>, std::string> load_active_model(
    const std::filesystem::path& path);
// Writes the record (pretty JSON) through a temporary file that then replaces the path.
base::expected<void, std::string> save_active_model(const std::filesystem::path& path,
                                                    const ModelDescriptor& descriptor);
// True when a recorded model differs from `current` in name, version or dim.
base::expected<bool, DocSimError> detect_model_bump(const std::filesystem::path& path,
                                                    const ModelDescriptor& current);

}  // namespace doc_similarity
