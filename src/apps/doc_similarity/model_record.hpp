// The record of the embedding model an index was built with, and the check that it changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "apps/doc_similarity/config.hpp"
#include "base/expected.hpp"

namespace doc_similarity {

struct ModelDescriptor {
  std::string name;
  std::string version;
  uint64_t dim = 0;
  bool operator==(const ModelDescriptor&) const = default;

  // "static-embedding-japanese", the model folder's path text, the dimension.
  static ModelDescriptor static_jp(const std::filesystem::path& model_dir, uint64_t dim);
};

struct ActiveModel {
  ModelDescriptor model;
  int64_t recorded_at = 0;
};

// The error of engine operations.
struct DocSimError {
  enum class Kind { Sdk, PolicyRejected };
  Kind kind = Kind::Sdk;
  std::string text;

  static DocSimError sdk(std::string t) { return {Kind::Sdk, std::move(t)}; }
  static DocSimError policy(std::string reason) {
    return {Kind::PolicyRejected, std::move(reason)};
  }
  // "quorvel: …" or "folder rejected by policy: …".
  std::string message() const;
};

// No record when the path names no regular file; an error when it cannot be read or parsed.
base::expected<std::optional<ActiveModel>, IndexConfigError> load_active_model(
    const std::filesystem::path& path);
// Writes the record (pretty JSON) through "<stem>.json.tmp", which then replaces the path.
base::expected<void, IndexConfigError> save_active_model(const std::filesystem::path& path,
                                                         const ModelDescriptor& descriptor);
// True when a recorded model differs from `current` in name, version or dim.
base::expected<bool, DocSimError> detect_model_bump(const std::filesystem::path& path,
                                                    const ModelDescriptor& current);

}  // namespace doc_similarity
