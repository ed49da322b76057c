// A full disk for tests, by SQLite's own page limit: the connection SQLite opens on one file is
// caught as it opens, and its pages can then be capped at what the file holds (the next page it
// needs fails with SQLite's full code) and freed again, while the store is idle.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace toolkit::store_sqlite::testing {

class PageCap {
 public:
  // Catches the next connection opened on `file` (an absolute path) until caught().
  explicit PageCap(const std::filesystem::path& file) {
    watched() = file.string();
    caught_slot() = nullptr;  // a cap before this one caught another connection
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&on_open));
  }
  ~PageCap() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&on_open)); }
  PageCap(const PageCap&) = delete;
  PageCap& operator=(const PageCap&) = delete;

  // The connection caught; null while none was opened.
  sqlite3* caught() const { return caught_slot().load(); }

  // Full: no page beyond those the file holds; otherwise SQLite's largest limit. False when the
  // pragma failed or nothing was caught.
  bool set_full(bool full) const {
    sqlite3* db = caught();
    if (db == nullptr) return false;
    int64_t pages = 0;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      pages = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    const std::string sql =
        "PRAGMA max_page_count = " + std::to_string(full ? pages : int64_t{1073741823});
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  static std::string& watched() {
    static std::string path;
    return path;
  }
  static std::atomic<sqlite3*>& caught_slot() {
    static std::atomic<sqlite3*> slot{nullptr};
    return slot;
  }
  static int on_open(sqlite3* db, const char**, const sqlite3_api_routines*) {
    const char* name = sqlite3_db_filename(db, "main");
    sqlite3* none = nullptr;  // the first only: readers opened later on the file are not it
    if (name != nullptr && watched() == name) caught_slot().compare_exchange_strong(none, db);
    return SQLITE_OK;
  }
};

}  // namespace toolkit::store_sqlite::testing
