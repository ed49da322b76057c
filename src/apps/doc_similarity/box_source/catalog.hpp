// The Box file catalog: which Box files are in the chunk store, under which source id, with the
// Box metadata the index run compares. One SQLite connection (WAL) behind one lock; every
// operation but the batched lookup runs one statement in autocommit mode. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/expected.hpp"
#include "base/uuid.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace doc_similarity::box_source {

enum class BoxCatalogState { Pending, Committed };

struct BoxCatalogEntry {
  std::string box_file_id;
  base::Uuid source_id;
  std::string scope_folder_id;
  std::string name;
  std::optional<std::string> box_file_version_id;
  std::optional<std::string> box_sha1;
  std::string box_path;
  std::optional<std::string> box_owner_login;
  std::optional<uint64_t> size;
  std::optional<std::string> modified_at;
  BoxCatalogState state = BoxCatalogState::Pending;
  int64_t indexed_at_unix = 0;
};

// What a search hit shows of its Box file.
struct BoxFileName {
  std::string box_file_id;
  std::string name;
  std::string box_path;
};

struct BoxCatalogError {
  enum class Kind { Sqlite, InvalidUuid, NotFound, UnknownState };
  Kind kind;
  std::string detail;
  // "sqlite: …", "invalid uuid in catalog: …", "record not found: box_file_id=…" or
  // "unknown state value in catalog: …".
  std::string message() const;
};

template <class T>
using CatalogResult = base::expected<T, BoxCatalogError>;

// The schema batch: the table, then its index.
extern const char* const kCatalogSchema;

class BoxCatalog {
 public:
  // Creates the parent folders, opens (or creates) the file, switches to WAL and applies the
  // schema when user_version is 0.
  static CatalogResult<std::shared_ptr<BoxCatalog>> open(const std::filesystem::path& path);
  ~BoxCatalog();
  BoxCatalog(const BoxCatalog&) = delete;
  BoxCatalog& operator=(const BoxCatalog&) = delete;

  CatalogResult<std::vector<BoxCatalogEntry>> list_by_scope(const std::string& scope_folder_id);
  CatalogResult<std::optional<BoxCatalogEntry>> get(const std::string& box_file_id);
  CatalogResult<std::optional<BoxCatalogEntry>> get_by_source_id(const base::Uuid& source_id);
  // The Box file of each id, in the ids' order, read by one statement. A row of an unknown state
  // or a column of the wrong type fails the whole list.
  CatalogResult<std::vector<std::optional<BoxFileName>>> names_by_source_ids(
      const std::vector<base::Uuid>& source_ids);
  // Inserts, or overwrites every column of the row; the state is always "pending".
  CatalogResult<void> upsert_pending(const BoxCatalogEntry& entry);
  CatalogResult<void> mark_committed(const std::string& box_file_id);
  CatalogResult<void> update_metadata(const std::string& box_file_id, const std::string& version_id,
                                      const std::optional<std::string>& modified_at,
                                      const std::string& box_path);
  CatalogResult<void> remove(const std::string& box_file_id);
  CatalogResult<std::vector<base::Uuid>> list_source_ids();
  CatalogResult<void> delete_all();
  CatalogResult<uint64_t> count();

 private:
  explicit BoxCatalog(sqlite3* db) : db_(db) {}
  std::mutex mutex_;
  sqlite3* db_;
  // Prepared statements by their text, kept until the catalog closes.
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace doc_similarity::box_source
