// A thin RAII layer over the SQLite C API: a connection, prepared statements and a transaction
// guard. Errors are SQLite's own texts (sqlite3_errmsg). Not thread-safe: a connection and its
// statements are used by one thread at a time (the store's mutex sees to that).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace toolkit::store_sqlite::sqlite {

template <class T>
using Result = base::expected<T, std::string>;

class Connection {
 public:
  // Read-write, create, URI names, no SQLite mutex; extended result codes; busy timeout 5000 ms.
  static Result<Connection> open(const std::filesystem::path& path);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }
  std::string error_text() const;
  // Runs the statements of `sql` one after another, stopping at the first failure.
  Result<void> exec(const std::string& sql);
  bool in_transaction() const;
  int64_t last_insert_rowid() const;
  // The file name of the main database.
  std::string file_name() const;
  // Whether every page was found whole since the file last changed other than by this
  // connection's own commits (another connection's commit, or a write that is not SQLite's).
  bool pages_checked() const;
  // After a check of every page that found them whole; `before` taken before it began.
  struct FileStamp {
    std::optional<int64_t> version;  // data_version
    std::optional<uint64_t> size;
    std::optional<int64_t> modified;  // the file's change time, in the clock's own ticks
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };
  FileStamp stamp() const;
  void note_pages_checked(const FileStamp& before) { checked_ = before; }

 private:
  friend class Statement;
  friend class Transaction;
  explicit Connection(sqlite3* db) : db_(db) {}
  // After a commit of this connection: the file as it now is counts as checked when it was
  // checked up to the commit.
  void note_own_commit();
  void close();
  // Prepared statements kept for reuse, most recently returned first; a statement in use is
  // out of the list, so the same SQL may be prepared twice while both run.
  static constexpr size_t kCachedStatements = 16;
  sqlite3_stmt* take_cached(std::string_view sql) const;
  void give_back(std::string sql, sqlite3_stmt* stmt) const;

  sqlite3* db_ = nullptr;
  mutable std::vector<std::pair<std::string, sqlite3_stmt*>> cache_;
  std::optional<FileStamp> checked_;
};

// The connection's page cache held small while a whole table or index is walked, or rows scattered
// over it are read, then given its size back: those pages, each read once, would push out the
// pages that are read again and then keep the cache full for good.
class ScanCache {
 public:
  explicit ScanCache(const Connection& connection);
  ScanCache(const ScanCache&) = delete;
  ~ScanCache();

 private:
  sqlite3* db_;
};

class Statement {
 public:
  static Result<Statement> prepare(const Connection& connection, std::string_view sql);
  // The same, reusing a statement of the connection's cache; reset and returned to it when done.
  // For statements run once per row; the connection must not move while one is out.
  static Result<Statement> prepare_cached(const Connection& connection, std::string_view sql);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* handle() const { return stmt_; }
  int parameter_count() const;
  // Parameters count from 1.
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, int64_t value);
  Result<void> bind_blob(int index, std::span<const uint8_t> bytes);
  Result<void> bind_null(int index);
  // Binds `count` as an integer, saturating at the largest SQLite integer.
  Result<void> bind_count(int index, uint64_t count);

  // True with a row, false when done.
  Result<bool> step();
  // step() to the end; for statements that yield no rows.
  Result<void> run();
  // Rows changed by the last run of this statement's connection.
  int64_t changes() const;

  // Column values by position. Texts come only from text values that are valid UTF-8.
  std::optional<std::string_view> text(int column) const;
  std::optional<int64_t> integer(int column) const;
  std::optional<double> real(int column) const;
  bool is_null(int column) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Result<void> check_bind(int rc) const;
  void release();
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  const Connection* home_ = nullptr;  // set for a statement of the cache
  std::string sql_;
};

// Rolls back the transaction it began unless commit() succeeded.
class Transaction {
 public:
  // "BEGIN DEFERRED"
  static Result<Transaction> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  // "COMMIT"; a failed commit is rolled back.
  Result<void> commit();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  void roll_back();
  Connection* connection_ = nullptr;
};

// "PRAGMA data_version": changes when another connection commits to the file; nullopt on a fault.
std::optional<int64_t> data_version(const Connection& connection);

}  // namespace toolkit::store_sqlite::sqlite
