/*
 * Keeps a table of Box files in SQLite and turns its rows into BoxCatalogEntry values and back.
 * Opening sets the journal mode, creates the schema on a new database and hands the connection to
 * a BoxCatalog. From then on an operation takes the mutex, borrows a cached prepared statement
 * through Statement, binds its values and steps it. The lock must come before the Statement:
 * locals are destroyed in reverse order, so the statement is reset while the lock is still held.
 * Failures travel back as BoxCatalogError values, with SQLite's text copied into them.
 */
#include "apps/doc_similarity/box_source/catalog.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace doc_similarity::box_source {

namespace fs = std::filesystem;

// Both ids are unique: box_file_id as the key, source_id by its own constraint. The state CHECK
// admits the same two words that read_row and names_by_source_ids accept, so a new state has to be
// added in all three places.
const char* const kCatalogSchema = R"sql(
CREATE TABLE box_files (
    box_file_id         TEXT PRIMARY KEY,
    source_id           TEXT NOT NULL UNIQUE,
    scope_folder_id     TEXT NOT NULL,
    name                TEXT NOT NULL,
    box_file_version_id TEXT,
    box_sha1            TEXT,
    box_path            TEXT NOT NULL,
    box_owner_login     TEXT,
    size                INTEGER,
    modified_at         TEXT,
    state               TEXT NOT NULL CHECK (state IN ('pending','committed')),
    indexed_at_unix     INTEGER NOT NULL
);
CREATE INDEX idx_box_files_scope ON box_files(scope_folder_id);
)sql";

namespace {

// The order is a contract with read_row, which reads these columns by index 0 to 11. Adding or
// moving a name here means renumbering there.
constexpr const char* kColumns =
    "box_file_id, source_id, scope_folder_id, name, box_file_version_id, box_sha1, box_path, "
    "box_owner_login, size, modified_at, state, indexed_at_unix";

// Reads the connection's latest error, so call it before anything else runs on that connection.
// The text is copied into the result and outlives the statement and the connection.
BoxCatalogError sqlite_error(sqlite3* db) {
  return {BoxCatalogError::Kind::Sqlite, db ? sqlite3_errmsg(db) : "out of memory"};
}
// For a failure that left no connection to ask: the text comes from the result code alone.
BoxCatalogError sqlite_error(int code) {
  return {BoxCatalogError::Kind::Sqlite, sqlite3_errstr(code)};
}

// One prepared statement: finalised with the scope, or, when prepared through `cache`, kept there
// for the connection's next use and only reset with its values cleared.
class Statement {
 public:
  // Uncached form, used while opening, before there is a BoxCatalog to hold a cache.
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
  }
  // Statements are keyed by their exact SQL text. Two live Statements with the same text would
  // share one sqlite3_stmt and disturb each other's bindings and position, so a caller holds the
  // catalog lock and keeps one at a time.
  Statement(sqlite3* db, std::unordered_map<std::string, sqlite3_stmt*>& cache,
            const std::string& sql)
      : db_(db), cached_(true) {
    if (auto found = cache.find(sql); found != cache.end()) {
      stmt_ = found->second;
      // On a hit rc_ keeps its initial SQLITE_OK, so ok() holds without preparing again.
      return;
    }
    rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
    if (rc_ == SQLITE_OK && stmt_ != nullptr) {
      cache.emplace(sql, stmt_);
    } else {
      // A failed prepare is not stored, so the next use tries again. The destructor then finalises
      // a null statement, which SQLite defines as a no-op.
      cached_ = false;
    }
  }
  ~Statement() {
    if (!cached_) {
      sqlite3_finalize(stmt_);
      return;
    }
    // Reset ends the statement's run, including one stopped before its last row, so it no longer
    // holds a read open. Reset alone keeps bound values, hence the separate clearing.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* get() const { return stmt_; }
  // Parameter numbers start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a
  // temporary such as id.text() may be gone by the time the statement is stepped.
  bool bind_text(int i, const std::string& v) {
    return sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
  }
  // An absent value is stored as NULL; a present but empty string is stored as empty text, so the
  // two stay distinct when read back.
  bool bind_optional(int i, const std::optional<std::string>& v) {
    return v ? bind_text(i, *v) : sqlite3_bind_null(stmt_, i) == SQLITE_OK;
  }
  bool bind_int(int i, int64_t v) { return sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK; }
  int step() { return sqlite3_step(stmt_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  // Result of the prepare only; bind and step failures are reported by their own return values.
  int rc_ = SQLITE_OK;
  // True when the cache map owns stmt_, false when this object must finalise it.
  bool cached_ = false;
};

// The type is tested before the value is fetched because sqlite3_column_text converts other types:
// an integer 12 would otherwise come back as "12". The length comes from SQLite rather than from a
// terminator, so embedded zero bytes survive.
CatalogResult<std::string> required_text(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_TEXT) {
    return base::unexpected(BoxCatalogError{
        BoxCatalogError::Kind::Sqlite, "Invalid column type at index: " + std::to_string(col)});
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, col)));
}

// Only NULL means absent. A number or blob in the column is still an error, passed on from
// required_text.
CatalogResult<std::optional<std::string>> optional_text(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::optional<std::string>{};
  auto t = required_text(st, col);
  if (!t) return base::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

// Refuses NULL and text, which sqlite3_column_int64 would quietly turn into a number, 0 for NULL.
CatalogResult<int64_t> required_int(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_INTEGER) {
    return base::unexpected(BoxCatalogError{
        BoxCatalogError::Kind::Sqlite, "Invalid column type at index: " + std::to_string(col)});
  }
  return static_cast<int64_t>(sqlite3_column_int64(st, col));
}

// Turns a parse failure into an InvalidUuid error that carries the parser's own text.
CatalogResult<base::Uuid> stored_uuid(const std::string& text) {
  auto id = base::Uuid::parse(text);
  if (!id) return base::unexpected(BoxCatalogError{BoxCatalogError::Kind::InvalidUuid, id.error()});
  return *id;
}

// Expects a statement standing on a row whose columns are those of kColumns. Everything is read
// and checked before the entry is filled, so a bad column yields an error and never a half-filled
// entry.
CatalogResult<BoxCatalogEntry> read_row(sqlite3_stmt* st) {
  BoxCatalogEntry e;
// Declares var in the enclosing scope as the whole result, which is why the values are used below
// as *id, *name and so on. On failure it returns from read_row itself.
#define TAVU_TAKE(var, expr) \
  auto var = (expr);         \
  if (!var) return base::unexpected(var.error());
  TAVU_TAKE(id, required_text(st, 0));
  TAVU_TAKE(source, required_text(st, 1));
  TAVU_TAKE(scope, required_text(st, 2));
  TAVU_TAKE(name, required_text(st, 3));
  TAVU_TAKE(version, optional_text(st, 4));
  TAVU_TAKE(sha1, optional_text(st, 5));
  TAVU_TAKE(path, required_text(st, 6));
  TAVU_TAKE(owner, optional_text(st, 7));
  std::optional<uint64_t> size;
  if (sqlite3_column_type(st, 8) != SQLITE_NULL) {
    TAVU_TAKE(n, required_int(st, 8));
    // The column is signed while the entry's size is not: a stored -5 reads as 0 instead of
    // wrapping to a huge value. NULL leaves the size absent.
    size = *n < 0 ? 0 : static_cast<uint64_t>(*n);
  }
  TAVU_TAKE(modified, optional_text(st, 9));
  TAVU_TAKE(state, required_text(st, 10));
  TAVU_TAKE(indexed, required_int(st, 11));
  TAVU_TAKE(uuid, stored_uuid(*source));
#undef TAVU_TAKE
  if (*state == "pending") {
    e.state = BoxCatalogState::Pending;
  } else if (*state == "committed") {
    e.state = BoxCatalogState::Committed;
  } else {
    return base::unexpected(BoxCatalogError{BoxCatalogError::Kind::UnknownState, *state});
  }
  e.box_file_id = std::move(*id);
  e.source_id = *uuid;
  e.scope_folder_id = std::move(*scope);
  e.name = std::move(*name);
  e.box_file_version_id = std::move(*version);
  e.box_sha1 = std::move(*sha1);
  e.box_path = std::move(*path);
  e.box_owner_login = std::move(*owner);
  e.size = size;
  e.modified_at = std::move(*modified);
  e.indexed_at_unix = *indexed;
  return e;
}

// All or nothing: an unreadable row discards the rows gathered so far and returns its error. No
// rows gives an empty vector.
CatalogResult<std::vector<BoxCatalogEntry>> read_rows(sqlite3* db, Statement& st) {
  std::vector<BoxCatalogEntry> out;
  while (true) {
    const int rc = st.step();
    if (rc == SQLITE_DONE) return out;
    if (rc != SQLITE_ROW) return base::unexpected(sqlite_error(db));
    auto row = read_row(st.get());
    if (!row) return base::unexpected(row.error());
    out.push_back(std::move(*row));
  }
}

// Steps once and ignores further rows, which suits its callers: they look up by box_file_id or
// source_id, both unique. No row is an empty optional, not an error.
CatalogResult<std::optional<BoxCatalogEntry>> read_first(sqlite3* db, Statement& st) {
  const int rc = st.step();
  if (rc == SQLITE_DONE) return std::optional<BoxCatalogEntry>{};
  if (rc != SQLITE_ROW) return base::unexpected(sqlite_error(db));
  auto row = read_row(st.get());
  if (!row) return base::unexpected(row.error());
  return std::optional<BoxCatalogEntry>(std::move(*row));
}

}  // namespace

std::string BoxCatalogError::message() const {
  switch (kind) {
    case Kind::Sqlite:
      return "sqlite: " + detail;
    case Kind::InvalidUuid:
      return "invalid uuid in catalog: " + detail;
    case Kind::NotFound:
      return "record not found: box_file_id=" + detail;
    case Kind::UnknownState:
      return "unknown state value in catalog: " + detail;
  }
  // Reached only if kind holds a value outside the enumeration.
  return detail;
}

CatalogResult<std::shared_ptr<BoxCatalog>> BoxCatalog::open(const fs::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);  // the open reports what matters
  }
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's own lock on the connection, so the catalog's mutex is what keeps
  // threads apart. URI lets a path starting with "file:" be read as a URI.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.string().c_str(), &db, flags, nullptr);
  auto fail = [&](BoxCatalogError e) {
    sqlite3_close(db);
    return base::unexpected(std::move(e));
  };
  // SQLite usually supplies a handle even when opening fails, and that handle has the fuller
  // message. Without one, only the code can be described.
  if (rc != SQLITE_OK) return fail(db ? sqlite_error(db) : sqlite_error(rc));
  {
    Statement wal(db, "PRAGMA journal_mode=WAL");
    if (!wal.ok()) return fail(sqlite_error(db));
    const int step = wal.step();
    if (step != SQLITE_ROW && step != SQLITE_DONE) return fail(sqlite_error(db));
  }
  int64_t version = 0;
  {
    Statement uv(db, "PRAGMA user_version");
    if (!uv.ok() || uv.step() != SQLITE_ROW) return fail(sqlite_error(db));
    version = sqlite3_column_int64(uv.get(), 0);
  }
  // A new database reports user_version 0 and gets the schema. Setting it to 1 afterwards makes
  // later opens skip this step, which matters because the CREATE statements have no IF NOT EXISTS.
  if (version <= 0) {
    if (sqlite3_exec(db, kCatalogSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return fail(sqlite_error(db));
    }
  }
  // The constructor is private, so std::make_shared could not call it. From here the catalog owns
  // the connection.
  return std::shared_ptr<BoxCatalog>(new BoxCatalog(db));
}

BoxCatalog::~BoxCatalog() {
  // The cached statements go first: sqlite3_close refuses to close a connection that still has
  // unfinalised ones.
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

// Ids are sorted as text, so "10" comes before "9". An unknown scope gives an empty list.
CatalogResult<std::vector<BoxCatalogEntry>> BoxCatalog::list_by_scope(const std::string& scope) {
  std::lock_guard lock(mutex_);
  Statement st(db_, statements_,
               std::string("SELECT ") + kColumns +
                   " FROM box_files WHERE scope_folder_id = ?1 ORDER BY box_file_id");
  if (!st.ok() || !st.bind_text(1, scope)) return base::unexpected(sqlite_error(db_));
  return read_rows(db_, st);
}

CatalogResult<std::optional<BoxCatalogEntry>> BoxCatalog::get(const std::string& box_file_id) {
  std::lock_guard lock(mutex_);
  Statement st(db_, statements_,
               std::string("SELECT ") + kColumns + " FROM box_files WHERE box_file_id = ?1");
  if (!st.ok() || !st.bind_text(1, box_file_id)) return base::unexpected(sqlite_error(db_));
  return read_first(db_, st);
}

CatalogResult<std::optional<BoxCatalogEntry>> BoxCatalog::get_by_source_id(const base::Uuid& id) {
  std::lock_guard lock(mutex_);
  Statement st(db_, statements_,
               std::string("SELECT ") + kColumns + " FROM box_files WHERE source_id = ?1");
  if (!st.ok() || !st.bind_text(1, id.text())) return base::unexpected(sqlite_error(db_));
  return read_first(db_, st);
}

// The result has one slot per id, empty until a row fills it, so ids without a row stay empty.
// Duplicates work as well: for ids a, b, a the array keys are 0, 1 and 2, and the row of a fills
// slots 0 and 2.
CatalogResult<std::vector<std::optional<BoxFileName>>> BoxCatalog::names_by_source_ids(
    const std::vector<base::Uuid>& ids) {
  std::vector<std::optional<BoxFileName>> out(ids.size());
  if (ids.empty()) return out;
  // The ids as one JSON array; each row comes back with its place in the list.
  std::string list = "[";
  // With 36 characters per id, two quotes and a comma this is the exact final length: two ids take
  // 1 + 38 + 1 + 38 + 1 = 79, which is 2 * 39 + 1.
  list.reserve(ids.size() * 39 + 1);
  for (const base::Uuid& id : ids) {
    if (list.size() > 1) list += ',';
    list += '"';
    list += id.text();
    list += '"';
  }
  list += ']';
  // Locked only now, so building the list does not hold up other callers.
  std::lock_guard lock(mutex_);
  Statement st(db_, statements_,
               "SELECT j.key, b.box_file_id, b.name, b.box_path, b.state FROM json_each(?1) AS j "
               "JOIN box_files AS b ON b.source_id = j.value");
  // SQLITE_STATIC avoids copying a possibly long list. It requires the list to stay alive and
  // unchanged while bound, which holds because it is declared before the statement and so
  // destroyed after it.
  if (!st.ok() || sqlite3_bind_text(st.get(), 1, list.data(), static_cast<int>(list.size()),
                                    SQLITE_STATIC) != SQLITE_OK) {
    return base::unexpected(sqlite_error(db_));
  }
  while (true) {
    const int rc = st.step();
    if (rc == SQLITE_DONE) return out;
    if (rc != SQLITE_ROW) return base::unexpected(sqlite_error(db_));
    sqlite3_stmt* row = st.get();
    const int64_t at = sqlite3_column_int64(row, 0);
    for (int col = 1; col <= 4; ++col) {
      if (sqlite3_column_type(row, col) != SQLITE_TEXT) {
        return base::unexpected(BoxCatalogError{
            BoxCatalogError::Kind::Sqlite, "Invalid column type at index: " + std::to_string(col)});
      }
    }
    // These views point into SQLite's memory and end with the next step, so the values kept below
    // are copied into strings.
    auto text = [row](int col) {
      return std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(row, col)),
                              static_cast<size_t>(sqlite3_column_bytes(row, col)));
    };
    const std::string_view state = text(4);
    if (state != "pending" && state != "committed") {
      return base::unexpected(
          BoxCatalogError{BoxCatalogError::Kind::UnknownState, std::string(state)});
    }
    // The key indexes the result directly, so it is checked against the range before the write.
    if (at < 0 || static_cast<size_t>(at) >= out.size()) continue;
    out[static_cast<size_t>(at)] =
        BoxFileName{std::string(text(1)), std::string(text(2)), std::string(text(3))};
  }
}

// The entry's own state is ignored. Only a clash on box_file_id becomes an update; if a different
// row already has this source_id, the UNIQUE constraint fails the call with a Sqlite error.
CatalogResult<void> BoxCatalog::upsert_pending(const BoxCatalogEntry& e) {
  std::lock_guard lock(mutex_);
  Statement st(
      db_, statements_,
      "INSERT INTO box_files (box_file_id, source_id, scope_folder_id, name, box_file_version_id, "
      "box_sha1, box_path, box_owner_login, size, modified_at, state, indexed_at_unix) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) ON CONFLICT(box_file_id) DO UPDATE SET "
      "source_id = excluded.source_id, scope_folder_id = excluded.scope_folder_id, name = "
      "excluded.name, box_file_version_id = excluded.box_file_version_id, box_sha1 = "
      "excluded.box_sha1, box_path = excluded.box_path, box_owner_login = "
      "excluded.box_owner_login, size = excluded.size, modified_at = excluded.modified_at, state "
      "= excluded.state, indexed_at_unix = excluded.indexed_at_unix");
  // SQLite integers are signed, so larger sizes are capped at 2^63 - 1. A plain cast could turn
  // them negative, and read_row would then report 0.
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The chain stops at the first failure, and st.ok() comes first so that nothing is bound to a
  // statement that was not prepared.
  bool bound = st.ok() && st.bind_text(1, e.box_file_id) && st.bind_text(2, e.source_id.text()) &&
               st.bind_text(3, e.scope_folder_id) && st.bind_text(4, e.name) &&
               st.bind_optional(5, e.box_file_version_id) && st.bind_optional(6, e.box_sha1) &&
               st.bind_text(7, e.box_path) && st.bind_optional(8, e.box_owner_login) &&
               (e.size ? st.bind_int(9, static_cast<int64_t>(std::min(*e.size, kMax)))
                       : sqlite3_bind_null(st.get(), 9) == SQLITE_OK) &&
               st.bind_optional(10, e.modified_at) && st.bind_text(11, "pending") &&
               st.bind_int(12, e.indexed_at_unix);
  if (!bound || st.step() != SQLITE_DONE) return base::unexpected(sqlite_error(db_));
  return {};
}

CatalogResult<void> BoxCatalog::mark_committed(const std::string& box_file_id) {
  std::lock_guard lock(mutex_);
  Statement st(db_, statements_, "UPDATE box_files SET state = ?2 WHERE box_file_id = ?1");
  if (!st.ok() || !st.bind_text(1, box_file_id) || !st.bind_text(2, "committed") ||
      st.step() != SQLITE_DONE) {
    return base::unexpected(sqlite_error(db_));
  }
  // SQLite counts the rows matched, even if their values did not change, so committing a row twice
  // succeeds and 0 means there is no such row. The count belongs to the connection's last write,
  // so it must be read under the same lock.
  if (sqlite3_changes(db_) == 0) {
    return base::unexpected(BoxCatalogError{BoxCatalogError::Kind::NotFound, box_file_id});
  }
  return {};
}

// Changes these three columns only; the state, hash, size and name stay as they were. An absent
// modified_at overwrites the old value with NULL.
CatalogResult<void> BoxCatalog::update_metadata(const std::string& box_file_id,
                                                const std::string& version_id,
                                                const std::optional<std::string>& modified_at,
                                                const std::string& box_path) {
  std::lock_guard lock(mutex_);
  Statement st(db_, statements_,
               "UPDATE box_files SET box_file_version_id = ?2, modified_at = ?3, box_path = ?4 "
               "WHERE box_file_id = ?1");
  if (!st.ok() || !st.bind_text(1, box_file_id) || !st.bind_text(2, version_id) ||
      !st.bind_optional(3, modified_at) || !st.bind_text(4, box_path) || st.step() != SQLITE_DONE) {
    return base::unexpected(sqlite_error(db_));
  }
  if (sqlite3_changes(db_) == 0) {
    return base::unexpected(BoxCatalogError{BoxCatalogError::Kind::NotFound, box_file_id});
  }
  return {};
}

// Does not look at the number of rows changed, so removing an unknown id succeeds.
CatalogResult<void> BoxCatalog::remove(const std::string& box_file_id) {
  std::lock_guard lock(mutex_);
  Statement st(db_, statements_, "DELETE FROM box_files WHERE box_file_id = ?1");
  if (!st.ok() || !st.bind_text(1, box_file_id) || st.step() != SQLITE_DONE) {
    return base::unexpected(sqlite_error(db_));
  }
  return {};
}

// One stored id that does not parse fails the whole list.
CatalogResult<std::vector<base::Uuid>> BoxCatalog::list_source_ids() {
  std::lock_guard lock(mutex_);
  Statement st(db_, statements_, "SELECT source_id FROM box_files ORDER BY source_id");
  if (!st.ok()) return base::unexpected(sqlite_error(db_));
  std::vector<base::Uuid> out;
  while (true) {
    const int rc = st.step();
    if (rc == SQLITE_DONE) return out;
    if (rc != SQLITE_ROW) return base::unexpected(sqlite_error(db_));
    auto text = required_text(st.get(), 0);
    if (!text) return base::unexpected(text.error());
    auto id = stored_uuid(*text);
    if (!id) return base::unexpected(id.error());
    out.push_back(*id);
  }
}

// Empties the table but keeps the schema and user_version, so the catalog stays usable.
CatalogResult<void> BoxCatalog::delete_all() {
  std::lock_guard lock(mutex_);
  Statement st(db_, statements_, "DELETE FROM box_files");
  if (!st.ok() || st.step() != SQLITE_DONE) return base::unexpected(sqlite_error(db_));
  return {};
}

CatalogResult<uint64_t> BoxCatalog::count() {
  std::lock_guard lock(mutex_);
  Statement st(db_, statements_, "SELECT COUNT(*) FROM box_files");
  // COUNT(*) yields exactly one row even for an empty table, so anything other than a row is a
  // failure.
  if (!st.ok() || st.step() != SQLITE_ROW) return base::unexpected(sqlite_error(db_));
  const int64_t n = sqlite3_column_int64(st.get(), 0);
  return n < 0 ? uint64_t{0} : static_cast<uint64_t>(n);
}

}  // namespace doc_similarity::box_source
