// The files that make up a store's database: the database itself, SQLite's journal, WAL and
// shared-memory companions, and the files of the views written beside it. Whoever deletes a store
// or moves a damaged one aside handles all of them, so that no companion outlives its database.
#pragma once

#include <filesystem>
#include <vector>

namespace toolkit::store_core {

// "<db>.views": the in-memory vectors as a file, mapped at the next start.
inline std::filesystem::path views_file(const std::filesystem::path& database) {
  return std::filesystem::path(database.string() + ".views");
}
// "<db>.keywords": the in-memory keyword index, read at the next start.
inline std::filesystem::path keywords_file(const std::filesystem::path& database) {
  return std::filesystem::path(database.string() + ".keywords");
}
// "<db>.facts": what the light searches keep of every row, read at the next start.
inline std::filesystem::path facts_file(const std::filesystem::path& database) {
  return std::filesystem::path(database.string() + ".facts");
}
inline std::vector<std::filesystem::path> view_files(const std::filesystem::path& database) {
  return {views_file(database), keywords_file(database), facts_file(database)};
}

// The database first, then its companions.
inline std::vector<std::filesystem::path> database_files(const std::filesystem::path& database) {
  const std::string base = database.string();
  std::vector<std::filesystem::path> files = {database, base + "-journal", base + "-wal",
                                              base + "-shm"};
  for (auto& view : view_files(database)) files.push_back(std::move(view));
  return files;
}

}  // namespace toolkit::store_core
