// The files that make up a store's database: the database itself, SQLite's journal, WAL and
// shared-memory companions, and the views file written beside it. Whoever deletes a store or
// moves a damaged one aside handles all of them, so that no companion outlives its database.
#pragma once

#include <filesystem>
#include <vector>

namespace toolkit::store_core {

// "<db>.views": the in-memory views as a file, mapped at the next start.
inline std::filesystem::path views_file(const std::filesystem::path& database) {
  return std::filesystem::path(database.string() + ".views");
}

// The database first, then its companions.
inline std::vector<std::filesystem::path> database_files(const std::filesystem::path& database) {
  const std::string base = database.string();
  return {database, base + "-journal", base + "-wal", base + "-shm", views_file(database)};
}

}  // namespace toolkit::store_core
