/*
 * Brings a SQLite store to the tables, indexes and triggers that the rest of the store works on,
 * and makes the vector table fit the embedder's dimension. init_schema is the entry point: it
 * creates what is absent, adds the notebook column to an older chunks table, then compares the
 * dimension declared in chunks_vec with the one asked for. On a mismatch the database is first
 * copied to a backup file, and only then are the chunks and their indexes emptied and the vector
 * table made anew. Errors come back as store errors whose prefix names the step.
 */
#include <charconv>
#include <system_error>

#include "base/log.hpp"
#include "base/regex.hpp"
#include "toolkit/store_sqlite/blocking_tasks.hpp"

namespace toolkit::store_sqlite {
namespace {

using core::Error;

// Opens no transaction of its own: `sql` may hold several statements, and the caller decides
// whether they must succeed together.
Outcome<void> run(sqlite::Connection& connection, const std::string& sql, const char* prefix) {
  if (auto done = connection.exec(sql); !done) {
    return base::unexpected(Error::store(prefix + done.error()));
  }
  return {};
}

// IF NOT EXISTS leaves a table of another dimension as it is, so init_schema has to compare
// dimensions first. stored_dim reads this text back: its pattern must keep matching the `embedding
// float[384]` written here for a dim of 384.
std::string vec_table_sql(size_t dim) {
  return "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_vec USING vec0(chunk_id TEXT PRIMARY KEY, "
         "embedding float[" +
         std::to_string(dim) + "])";
}

// A failed query also gives false; init_schema then tries to add the column, and SQLite refuses if
// it is already there.
bool has_notebook_column(const sqlite::Connection& connection) {
  auto statement = sqlite::Statement::prepare(
      connection, "SELECT 1 FROM pragma_table_info('chunks') WHERE name = 'notebook_id'");
  if (!statement) return false;
  const auto row = statement->step();
  return row && *row;
}

// The dimension in the stored declaration of chunks_vec; nullopt when it cannot be read.
std::optional<size_t> stored_dim(const sqlite::Connection& connection) {
  auto statement = sqlite::Statement::prepare(
      connection, "SELECT sql FROM sqlite_master WHERE type='table' AND name='chunks_vec'");
  if (!statement) return std::nullopt;
  const auto row = statement->step();
  // No row means that chunks_vec has not been created yet, as in a new database.
  if (!row || !*row) return std::nullopt;
  const auto declaration = statement->text(0);
  if (!declaration) return std::nullopt;
  static const base::Regex pattern = base::Regex::must(R"(embedding\s+float\[(\d+)\])");
  const auto match = pattern.search(*declaration);
  if (!match) return std::nullopt;
  const std::string_view digits = match->group(1);
  size_t dim = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), dim);
  // A number too large for size_t counts as unreadable instead of being cut short.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return dim;
}

// Copies the database beside itself before a reset, replacing an older copy of that name.
Outcome<std::string> back_up(const sqlite::Connection& connection, size_t stored) {
  const std::string file = connection.file_name();
  const auto fail = [](const std::string& text) {
    return base::unexpected(Error::store("reset on dim change: backup: " + text));
  };
  // Without a file there is nowhere to put the copy, so the reset is refused and the chunks stay.
  if (file.empty()) return fail("the database has no file");
  // The old dimension is in the name: `store.db` holding 384 floats per vector goes to
  // `store.db.dim384.bak`, and backups of different dimensions do not replace each other.
  const std::string backup = file + ".dim" + std::to_string(stored) + ".bak";
  std::error_code ec;
  // VACUUM INTO refuses a target that already has content. Removing a file that does not exist
  // sets no error, so `ec` reports real failures only.
  std::filesystem::remove(backup, ec);
  if (ec) return fail(backup + ": " + ec.message());
  auto statement = sqlite::Statement::prepare(connection, "VACUUM INTO ?1");
  if (!statement) return fail(statement.error());
  if (auto bound = statement->bind(1, backup); !bound) return fail(bound.error());
  if (auto done = statement->run(); !done) return fail(done.error());
  return backup;
}

// The backup comes before the transaction because SQLite cannot run VACUUM inside one; if it
// fails, nothing has been deleted yet.
Outcome<void> reset(sqlite::Connection& connection, size_t stored, size_t dim) {
  auto backup = back_up(connection, stored);
  if (!backup) return base::unexpected(std::move(backup).error());
  base::log::warn("quorvel_store_sqlite",
                  "vector dim mismatch: stored=" + std::to_string(stored) +
                      ", embedder=" + std::to_string(dim) +
                      "; resetting chunks store (既存チャンクは消えますが、ソース自体は残るので ↻ "
                      "で再インデックスしてください)",
                  {{"backup", *backup}});
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return base::unexpected(Error::store("reset on dim change: " + tx.error()));
  // The delete trigger moves the generation once per chunk, but not at all when chunks is empty;
  // the explicit update moves it in that case too. With three chunks it rises by four.
  if (auto r = run(connection,
                   "DROP TABLE IF EXISTS chunks_vec; DELETE FROM chunks; DELETE FROM chunks_fts; "
                   "DELETE FROM open_sources; "
                   "UPDATE store_meta SET value = value + 1 WHERE key = 'generation'; "
                   "DELETE FROM chunks_fts_map",
                   "reset on dim change: ");
      !r) {
    return r;
  }
  // Still inside the transaction, so the emptied tables and the new vector table are committed
  // together.
  if (auto r = run(connection, vec_table_sql(dim), "vec table: "); !r) return r;
  if (auto committed = tx->commit(); !committed) {
    return base::unexpected(Error::store("reset on dim change: " + committed.error()));
  }
  return {};
}

}  // namespace

// Can be run on every opening: what exists is kept, including the generation and store_id rows,
// which INSERT OR IGNORE does not overwrite.
Outcome<void> init_schema(sqlite::Connection& connection, size_t dim) {
  // Sources whose ingestion began and was not seen to end (ChunkStore::mark_open).
  if (auto r =
          run(connection, "CREATE TABLE IF NOT EXISTS open_sources (source_id TEXT PRIMARY KEY)",
              "schema: ");
      !r) {
    return r;
  }
  if (auto r = run(connection,
                   "CREATE TABLE IF NOT EXISTS chunks (id TEXT PRIMARY KEY, notebook_id TEXT NOT "
                   "NULL DEFAULT '', source_id TEXT NOT NULL, ord INTEGER NOT NULL, text TEXT NOT "
                   "NULL, heading_path TEXT NOT NULL, page INTEGER, bbox TEXT, summary TEXT);"
                   "CREATE INDEX IF NOT EXISTS idx_chunks_source ON chunks(source_id);"
                   "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(tokens, "
                   "tokenize='unicode61 remove_diacritics 2');"
                   "CREATE TABLE IF NOT EXISTS chunks_fts_map (fts_rowid INTEGER PRIMARY KEY, "
                   "chunk_id TEXT UNIQUE NOT NULL)",
                   "schema: ");
      !r) {
    return r;
  }
  // Kept apart from the statements above because an older chunks table may lack notebook_id, and
  // indexing it before the column is added would fail.
  constexpr const char* kNotebookIndex =
      "CREATE INDEX IF NOT EXISTS idx_chunks_notebook ON chunks(notebook_id)";
  if (has_notebook_column(connection)) {
    if (auto r = run(connection, kNotebookIndex, "schema: "); !r) return r;
  } else if (auto r = run(connection,
                          std::string("ALTER TABLE chunks ADD COLUMN notebook_id TEXT NOT NULL "
                                      "DEFAULT '';") +
                              kNotebookIndex,
                          "migrate notebook_id: ");
             !r) {
    // Rows from before the migration hold the default '', which is read back as no notebook id.
    return r;
  }
  // A generation that every committed change of the chunks moves on, whichever connection or
  // process made it, and an id of this database: a views file is used only while both match.
  if (auto r = run(connection,
                   "CREATE TABLE IF NOT EXISTS store_meta (key TEXT PRIMARY KEY, value NOT NULL);"
                   "INSERT OR IGNORE INTO store_meta VALUES ('generation', 0), "
                   "('store_id', lower(hex(randomblob(16))));"
                   "CREATE TRIGGER IF NOT EXISTS chunks_generation_insert AFTER INSERT ON chunks "
                   "BEGIN UPDATE store_meta SET value = value + 1 WHERE key = 'generation'; END;"
                   "CREATE TRIGGER IF NOT EXISTS chunks_generation_update AFTER UPDATE ON chunks "
                   "BEGIN UPDATE store_meta SET value = value + 1 WHERE key = 'generation'; END;"
                   "CREATE TRIGGER IF NOT EXISTS chunks_generation_delete AFTER DELETE ON chunks "
                   "BEGIN UPDATE store_meta SET value = value + 1 WHERE key = 'generation'; END",
                   "schema: ");
      !r) {
    return r;
  }
  // Comes after the steps above because the reset empties open_sources and updates store_meta,
  // which must exist by then. A stored 384 against a dim of 768 resets; equal or unreadable
  // dimensions go on to the plain create below.
  if (const auto stored = stored_dim(connection); stored && *stored != dim) {
    return reset(connection, *stored, dim);
  }
  return run(connection, vec_table_sql(dim), "vec table: ");
}

}  // namespace toolkit::store_sqlite
