/*
 * Wraps SQLite handles so that each is closed or finalized by the object that owns it and failures
 * come back as texts. A Connection owns the database handle and a short list of idle prepared
 * statements; a cached Statement leaves that list while in use and goes back when released, so the
 * Connection must stay alive and in place until then. Transaction guards a BEGIN and tells the
 * Connection of its own commits. The Connection uses that, with data_version and the file's size
 * and time, to know whether an earlier check of the pages still holds.
 */
#include "toolkit/store_sqlite/sqlite.hpp"

#include <sqlite3.h>

#include <limits>
#include <system_error>
#include <utility>

#include "base/utf.hpp"

namespace toolkit::store_sqlite::sqlite {
namespace {

// A page cache of 64 MiB instead of SQLite's 2 MiB: at 100k chunks the vector table's blocks and
// the three UUID indexes outgrow the default, and every miss is a read of the file. Memory
// only: the file, its journal and its synchronisation stay SQLite's defaults.
constexpr const char* kCacheSize = "PRAGMA cache_size = -65536";

}  // namespace

// The name goes to SQLite as a C string, so an embedded NUL would silently cut it short and open
// another file; SQLite also expects UTF-8.
Result<Connection> Connection::open(const std::filesystem::path& path) {
  const std::string name = path.string();
  if (!base::utf::valid(name) || name.find('\0') != std::string::npos) {
    return base::unexpected("path is not usable as a database name: " + base::utf::sanitize(name));
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      name.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that has to be closed. The message belongs to
    // that handle, so it is copied first; db is null only when SQLite could not allocate one.
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return base::unexpected(std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  if (sqlite3_exec(db, kCacheSize, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string text = sqlite3_errmsg(db);
    sqlite3_close(db);
    return base::unexpected(std::move(text));
  }
  return Connection(db);
}

// checked_ is exchanged because a moved-from optional stays engaged. Statements from
// prepare_cached hold this object's address, which a move does not update.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      checked_(std::exchange(other.checked_, std::nullopt)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    checked_ = std::exchange(other.checked_, std::nullopt);
  }
  return *this;
}

Connection::~Connection() { close(); }

// A negative cache_size counts KiB, so -2048 is 2 MiB. The destructor sets the fixed 64 MiB, not a
// remembered size: with two of these nested, the inner one's end widens the cache for the outer
// one too.
ScanCache::ScanCache(const Connection& connection) : db_(connection.handle()) {
  sqlite3_exec(db_, "PRAGMA cache_size = -2048", nullptr, nullptr, nullptr);
}

ScanCache::~ScanCache() { sqlite3_exec(db_, kCacheSize, nullptr, nullptr, nullptr); }

// Cached statements are finalized first, since they belong to the handle. If others are still out,
// sqlite3_close_v2 defers the real close until the last of them is finalized. db_ keeps its old
// value; both callers overwrite or destroy it.
void Connection::close() {
  for (auto& entry : cache_) sqlite3_finalize(entry.second);
  cache_.clear();
  sqlite3_close_v2(db_);
}

// Erasing the entry passes ownership to the caller, so two users never share one statement. The
// match is on the exact SQL text.
sqlite3_stmt* Connection::take_cached(std::string_view sql) const {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      sqlite3_stmt* stmt = it->second;
      cache_.erase(it);
      return stmt;
    }
  }
  return nullptr;
}

// The reset ends the statement's hold on the database and must come before the idle time in the
// list; clearing the bindings keeps old values out of the next use. A 17th entry pushes out the
// one returned longest ago.
void Connection::give_back(std::string sql, sqlite3_stmt* stmt) const {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  cache_.insert(cache_.begin(), {std::move(sql), stmt});
  if (cache_.size() > kCachedStatements) {
    sqlite3_finalize(cache_.back().second);
    cache_.pop_back();
  }
}

std::string Connection::error_text() const { return sqlite3_errmsg(db_); }

// SQLite allocates the message, so it is released with sqlite3_free once copied. It can be null,
// and then the connection's last error serves.
Result<void> Connection::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string text = message ? message : error_text();
  sqlite3_free(message);
  return base::unexpected(std::move(text));
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// Empty for an in-memory or temporary database, which leaves a stamp without size or time.
std::string Connection::file_name() const {
  const char* name = sqlite3_db_filename(db_, "main");
  return name ? name : "";
}

Connection::FileStamp Connection::stamp() const {
  FileStamp stamp;
  stamp.version = data_version(*this);
  const std::string name = file_name();
  if (name.empty()) return stamp;
  std::error_code ec;
  const auto size = std::filesystem::file_size(name, ec);
  if (!ec) stamp.size = size;
  const auto modified = std::filesystem::last_write_time(name, ec);
  if (!ec) stamp.modified = modified.time_since_epoch().count();
  return stamp;
}

// Version and size must be present, as two empty values would compare equal and pass for an
// unchanged file. If the size was 40960 at the check and is 45056 now, the answer is false.
bool Connection::pages_checked() const {
  if (!checked_) return false;
  const FileStamp now = stamp();
  return now.version && now.size && now == *checked_;
}

// This connection's own commits leave its data_version as it was but change the file's size and
// time, so the stamp is taken anew.
void Connection::note_own_commit() {
  if (!checked_) return;
  // Another connection's commit in between moved data_version on: that one is not ours.
  const FileStamp now = stamp();
  if (now.version == checked_->version) {
    checked_ = now;
  } else {
    checked_ = std::nullopt;
  }
}

// The length is passed along, so the view needs no terminating NUL. Only the first statement in
// the text is compiled.
Result<Statement> Statement::prepare(const Connection& connection, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()),
                                    &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return base::unexpected(connection.error_text());
  }
  return Statement(connection.handle(), stmt);
}

// Setting home_ is what makes release() return the statement instead of finalizing it; sql_ is
// kept as its key in the list.
Result<Statement> Statement::prepare_cached(const Connection& connection, std::string_view sql) {
  sqlite3_stmt* stmt = connection.take_cached(sql);
  if (!stmt) {
    const int rc = sqlite3_prepare_v3(connection.handle(), sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return base::unexpected(connection.error_text());
    }
  }
  Statement statement(connection.handle(), stmt);
  statement.home_ = &connection;
  statement.sql_ = std::string(sql);
  return statement;
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      home_(std::exchange(other.home_, nullptr)),
      sql_(std::move(other.sql_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    home_ = std::exchange(other.home_, nullptr);
    sql_ = std::move(other.sql_);
  }
  return *this;
}

Statement::~Statement() { release(); }

// After a move both pointers are null, and finalizing null does nothing, so a moved-from statement
// may be released freely.
void Statement::release() {
  if (stmt_ && home_) {
    home_->give_back(std::move(sql_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  home_ = nullptr;
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Result<void> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return base::unexpected(std::string(sqlite3_errmsg(db_)));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may die afterwards. A
// view whose data() is null binds NULL, not an empty text.
Result<void> Statement::bind(int index, std::string_view text) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_blob(int index, std::span<const uint8_t> bytes) {
  return check_bind(
      sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

// A count of 2^63 becomes 9223372036854775807. A plain cast would turn it negative, which a LIMIT
// clause reads as no limit.
Result<void> Statement::bind_count(int index, uint64_t count) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return bind(index, static_cast<int64_t>(count > kMax ? kMax : count));
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  std::string text = sqlite3_errmsg(db_);
  // A virtual table reports a damaged page in words of its own: the code's text keeps it known
  // as damage.
  const char* code = sqlite3_errstr(rc);
  // Extended codes carry the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
  // 0xff is 11, SQLITE_CORRUPT.
  if (((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB) &&
      text.find(code) == std::string::npos) {
    text += std::string(": ") + code;
  }
  return base::unexpected(std::move(text));
}

Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return base::unexpected(std::move(row).error());
    if (!*row) return {};
  }
}

int64_t Statement::changes() const { return sqlite3_changes64(db_); }

// The type is read before any conversion, and the byte count after the text, as SQLite requires.
// The view points into SQLite's memory and ends with the next step, reset or release.
std::optional<std::string_view> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!bytes) return std::nullopt;
  const std::string_view text(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  if (!base::utf::valid(text)) return std::nullopt;
  return text;
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::optional<int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_, column);
}

// Integers are taken as well, so a stored 3 reads as 3.0; integer() does not accept a float in
// return.
std::optional<double> Statement::real(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_double(stmt_, column);
}

Result<Transaction> Transaction::begin(Connection& connection) {
  auto begun = connection.exec("BEGIN DEFERRED");
  if (!begun) return base::unexpected(std::move(begun).error());
  return Transaction(&connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() { roll_back(); }

// SQLite ends a transaction by itself after some errors, and a ROLLBACK would then fail, hence the
// test. Clearing the pointer makes a second call do nothing.
void Transaction::roll_back() {
  if (connection_ && connection_->in_transaction()) (void)connection_->exec("ROLLBACK");
  connection_ = nullptr;
}

// Call it at most once, and not on a moved-from guard, as connection_ is null afterwards. A COMMIT
// refused as busy leaves the transaction open, which roll_back() then ends; after a success it
// only clears the pointer.
Result<void> Transaction::commit() {
  Connection* const connection = connection_;
  auto committed = connection->exec("COMMIT");
  roll_back();
  if (committed) connection->note_own_commit();
  return committed;
}

// The number means something only against an earlier one from the same connection.
std::optional<int64_t> data_version(const Connection& connection) {
  auto statement = Statement::prepare_cached(connection, "PRAGMA data_version");
  if (!statement) return std::nullopt;
  const auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->integer(0);
}

}  // namespace toolkit::store_sqlite::sqlite
