// The notebook registry: every notebook and its sources, held in memory by its owner under one
// mutex and persisted whole as registry.json. The operations are not thread-safe; callers hold
// the owner's mutex. RegistrySourceInfo answers source lookups under that same mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "toolkit/rag/boosts.hpp"

namespace notebook {

struct SourceMeta {
  std::string path;  // the key of the source within its notebook, compared byte for byte
  std::string title;
  uint64_t chunks = 0;
  std::optional<base::Uuid> source_id;  // sourceId
  int64_t created_at_ms = 0;            // createdAtMs; 0 means unknown
  std::optional<std::string> note;      // "no searchable text" when no chunk can be found

  friend bool operator==(const SourceMeta&, const SourceMeta&) = default;
};

struct NotebookMeta {
  base::Uuid id;
  std::string name;
  std::vector<SourceMeta> sources;

  friend bool operator==(const NotebookMeta&, const NotebookMeta&) = default;
};

class RegistryError {
 public:
  enum class Kind { Io, Json, EmptyName };

  RegistryError() = default;  // for containers that need a default
  static RegistryError io(std::string os_text) { return {Kind::Io, std::move(os_text)}; }
  static RegistryError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static RegistryError empty_name() { return {Kind::EmptyName, {}}; }

  Kind kind() const { return kind_; }
  // "io: …", "json: …" or "notebook name must not be empty".
  std::string message() const;

 private:
  RegistryError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::Io;
  std::string text_;
};

class NotebookRegistry {
 public:
  std::vector<NotebookMeta> notebooks;

  // A missing file (or a path that is no regular file) loads empty; a file that cannot be read
  // or breaks a reading rule fails the whole load.
  static base::expected<NotebookRegistry, RegistryError> load(const std::filesystem::path& path);
  // The whole registry in the file's layout.
  static base::expected<std::string, RegistryError> serialize(const NotebookRegistry& registry);
  // Writes through the sibling whose extension is replaced by "json.tmp", then renames it over
  // `path`; on failure the old file stays and the temporary may remain.
  static base::expected<void, RegistryError> save(const NotebookRegistry& registry,
                                                  const std::filesystem::path& path);
  static std::filesystem::path temporary_path(const std::filesystem::path& path);
  // Parses registry text by the file's reading rules.
  static base::expected<NotebookRegistry, RegistryError> parse(std::string_view text);

  // Trims White_Space from both ends, refuses an empty name, appends a notebook with a new
  // version-4 id and answers a copy of it.
  base::expected<NotebookMeta, RegistryError> create_notebook(std::string_view name);
  // Removes every notebook with the id; true when one was removed.
  bool delete_notebook(const base::Uuid& id);
  NotebookMeta* find_notebook(const base::Uuid& id);
  const NotebookMeta* find_notebook(const base::Uuid& id) const;
  // Replaces the source of the same path in place (keeping its sourceId when the new one has
  // none and its createdAtMs when the new one is 0) or appends it; false without the notebook.
  bool upsert_source(const base::Uuid& notebook_id, SourceMeta source);
  const SourceMeta* find_source(const base::Uuid& notebook_id, const base::Uuid& source_id) const;
  // The title and createdAtMs of the first source in any notebook with that sourceId.
  std::optional<toolkit::rag::SourceInfo> source_info(const base::Uuid& source_id) const;

  friend bool operator==(const NotebookRegistry&, const NotebookRegistry&) = default;
};

// The registry under the mutex its owner and the source lookup share.
struct SharedRegistry {
  std::mutex mutex;
  NotebookRegistry registry;
};

// The source lookup of retrieval over the live registry; each lookup takes the mutex.
class RegistrySourceInfo final : public toolkit::rag::SourceInfoProvider {
 public:
  explicit RegistrySourceInfo(std::shared_ptr<SharedRegistry> registry)
      : registry_(std::move(registry)) {}
  std::optional<toolkit::rag::SourceInfo> source_info(const base::Uuid& source_id) const override;

 private:
  std::shared_ptr<SharedRegistry> registry_;
};

}  // namespace notebook
