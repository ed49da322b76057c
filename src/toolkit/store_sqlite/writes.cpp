/*
 * Carries out the store's writes, its counts and its page check as blocking calls on one SQLite
 * connection. A chunk is spread over a row in chunks, a vector in chunks_vec, a keyword row in
 * chunks_fts and an entry in chunks_fts_map that ties the keyword row to the chunk id. The chunk
 * writes load the view files, change the tables in a transaction and touch the in-memory views
 * only after the commit, so a failed transaction leaves the views as they were. Rows in
 * open_sources mark unfinished sources; OpenMarks holds the matching sets in memory under its own
 * mutex.
 */
#include "toolkit/store_core/store_fault.hpp"
#include "toolkit/store_sqlite/blocking_tasks.hpp"
#include "toolkit/store_sqlite/rows.hpp"

namespace toolkit::store_sqlite {
namespace {

using core::Error;

// SQLite's text must stay in the message behind the prefix, because delete_by_source_blocking
// tells a full disk from other errors by that message.
base::unexpected<Error> fail(const char* prefix, const std::string& text) {
  return base::unexpected(Error::store(prefix + text));
}

sqlite::Result<void> bind_value(sqlite::Statement& s, int i, std::string_view text) {
  return s.bind(i, text);
}
sqlite::Result<void> bind_value(sqlite::Statement& s, int i, int64_t value) {
  return s.bind(i, value);
}
// Widened to 64 bits, so that values above the signed 32-bit range, such as 3000000000, stay
// positive in the database.
sqlite::Result<void> bind_value(sqlite::Statement& s, int i, uint32_t value) {
  return s.bind(i, int64_t{value});
}
sqlite::Result<void> bind_value(sqlite::Statement& s, int i, const std::vector<uint8_t>& blob) {
  return s.bind_blob(i, blob);
}
template <class T>
sqlite::Result<void> bind_value(sqlite::Statement& s, int i, const std::optional<T>& value) {
  // An absent value becomes SQL NULL, not an empty text or a zero.
  if (!value) return s.bind_null(i);
  return bind_value(s, i, *value);
}

// Prepares `sql`, binds the values to ?1, ?2, … and runs it to its end.
template <class... Values>
sqlite::Result<void> execute(const sqlite::Connection& connection, std::string_view sql,
                             const Values&... values) {
  // The arguments are taken by reference and stay alive until run returns, even temporaries such
  // as a freshly made blob, because those last to the end of the calling expression.
  auto statement = sqlite::Statement::prepare_cached(connection, sql);
  if (!statement) return base::unexpected(std::move(statement).error());
  // The values are bound from left to right, the first to ?1. After a failed bind the rest are
  // skipped and the first error is returned without running the statement.
  int index = 0;
  sqlite::Result<void> bound;
  ((bound = bound ? bind_value(*statement, ++index, values) : bound), ...);
  if (!bound) return bound;
  return statement->run();
}

// The chunks_fts rowid of a chunk; nullopt for "no entry", whatever the reason.
std::optional<int64_t> fts_rowid(const sqlite::Connection& connection, const std::string& id) {
  auto statement = sqlite::Statement::prepare_cached(
      connection, "SELECT fts_rowid FROM chunks_fts_map WHERE chunk_id = ?1");
  // A failed lookup looks the same as a missing entry: write_keyword_row then inserts a new
  // keyword row, and delete_rows passes the id over.
  if (!statement || !statement->bind(1, std::string_view(id))) return std::nullopt;
  const auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->integer(0);
}

// The chunk's row and its vector. A write's statements that may touch several rows (the vector
// table's delete by key) make FTS5 write out what it holds pending, so they all come before the
// keyword rows of the write: FTS5 then writes the whole batch at once.
Outcome<void> write_chunk_row(sqlite::Connection& connection, const std::string& notebook_id,
                              const core::Chunk& chunk, const store_core::Embedding& vector,
                              size_t dim, int64_t& rowid) {
  // Checked before the first statement for this chunk. The error makes the upsert return without a
  // commit, so chunks already written in the same batch are not kept either.
  if (vector.size() != dim) {
    return base::unexpected(Error::store("embedding dim mismatch: got " +
                                         std::to_string(vector.size()) + " expect " +
                                         std::to_string(dim)));
  }
  const std::string id = chunk.id.text();
  // Kept optional, so that a chunk without a box stores NULL in the column.
  const std::optional<std::string> bbox =
      chunk.bbox ? std::optional<std::string>(bbox_json(*chunk.bbox)) : std::nullopt;
  if (auto r = execute(connection,
                       "INSERT OR REPLACE INTO chunks (id, notebook_id, source_id, ord, text, "
                       "heading_path, page, bbox, summary) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                       "?9)",
                       id, notebook_id, chunk.source_id.text(), chunk.ord, chunk.text,
                       heading_path_json(chunk.heading_path), chunk.page, bbox, chunk.summary);
      !r) {
    return fail("insert chunk: ", r.error());
  }
  // Read at once, since the insert into the vector table below can change the connection's last
  // rowid. It is taken after every write because replacing a row may give it a new one.
  rowid = connection.last_insert_rowid();
  // vec0 does not carry out OR REPLACE itself: the old row goes first.
  if (auto r = execute(connection, "DELETE FROM chunks_vec WHERE chunk_id = ?1", id); !r) {
    return fail("vec insert: ", r.error());
  }
  if (auto r = execute(connection,
                       "INSERT OR REPLACE INTO chunks_vec (chunk_id, embedding) VALUES (?1, ?2)",
                       id, embedding_to_blob(vector));
      !r) {
    return fail("vec insert: ", r.error());
  }
  return {};
}

// The chunk's keyword row and its map entry, after every chunk row and vector of the write.
Outcome<void> write_keyword_row(sqlite::Connection& connection, const core::Chunk& chunk,
                                const std::string& keyword_text,
                                std::vector<KeywordChange>& changes) {
  const std::string id = chunk.id.text();
  // A chunk that already has a keyword row keeps its rowid: the row is deleted and inserted again
  // under the same number, so the map entry stays right and needs no write.
  if (const auto rowid = fts_rowid(connection, id)) {
    if (auto r = execute(connection, "DELETE FROM chunks_fts WHERE rowid = ?1", *rowid); !r) {
      return fail("fts del: ", r.error());
    }
    if (auto r = execute(connection, "INSERT INTO chunks_fts (rowid, tokens) VALUES (?1, ?2)",
                         *rowid, keyword_text);
        !r) {
      return fail("fts ins: ", r.error());
    }
    // No chunk id goes with this change, which tells the upsert that the facts view has no new
    // mapping to learn.
    changes.push_back({*rowid, keyword_text, std::nullopt});
    return {};
  }
  if (auto r = execute(connection, "INSERT INTO chunks_fts (tokens) VALUES (?1)", keyword_text);
      !r) {
    return fail("fts ins: ", r.error());
  }
  // Must be read before the insert into the map, which would put its own rowid in its place.
  const int64_t inserted = connection.last_insert_rowid();
  if (auto r =
          execute(connection, "INSERT INTO chunks_fts_map (fts_rowid, chunk_id) VALUES (?1, ?2)",
                  inserted, id);
      !r) {
    return fail("fts map: ", r.error());
  }
  changes.push_back({inserted, keyword_text, chunk.id});
  return {};
}

// What the views drop once a removal has committed.
struct Removed {
  // One entry for each keyword row that was deleted, without a text.
  std::vector<KeywordChange> changes;
  std::vector<std::string> ids;
  std::vector<int64_t> unmapped;  // keyword rows whose map entry went
  bool unsure = false;            // a map entry may have stayed
};

// The rows of one key, inside the caller's transaction.
Outcome<uint64_t> delete_rows(sqlite::Connection& connection, const char* select_sql,
                              const char* delete_sql, const std::string& key,
                              const char* unmark_sql, Removed& removed_rows) {
  auto select = sqlite::Statement::prepare(connection, select_sql);
  if (!select) return fail("prep: ", select.error());
  if (auto bound = select->bind(1, std::string_view(key)); !bound) {
    return fail("query: ", bound.error());
  }
  // All ids are gathered before anything is deleted: the chunk rows are where the keys for the
  // other tables come from, and they go last.
  const std::vector<std::string> found = collect_first_column_texts(*select);
  // The vectors first, as in an upsert: FTS5 then writes its deletions out once.
  for (const std::string& id : found) {
    if (auto r = execute(connection, "DELETE FROM chunks_vec WHERE chunk_id = ?1", id); !r) {
      return fail("vec del: ", r.error());
    }
  }
  for (const std::string& id : found) {
    if (const auto rowid = fts_rowid(connection, id)) {
      // Unlike a failed vector delete, a failure here or at the map entry does not end the
      // removal. Only deletions that succeeded are recorded, and a map entry that could not be
      // deleted sets unsure, which later invalidates the whole facts view.
      if (execute(connection, "DELETE FROM chunks_fts WHERE rowid = ?1", *rowid)) {
        removed_rows.changes.push_back({*rowid, std::nullopt, std::nullopt});
      }
      if (execute(connection, "DELETE FROM chunks_fts_map WHERE chunk_id = ?1", id)) {
        removed_rows.unmapped.push_back(*rowid);
      } else {
        removed_rows.unsure = true;
      }
    }
  }
  auto remove = sqlite::Statement::prepare(connection, delete_sql);
  if (!remove) return fail("chunk del: ", remove.error());
  if (auto bound = remove->bind(1, std::string_view(key)); !bound) {
    return fail("chunk del: ", bound.error());
  }
  if (auto done = remove->run(); !done) return fail("chunk del: ", done.error());
  // Taken before the unmark statement runs, since SQLite keeps one count of changed rows per
  // connection.
  const auto removed = static_cast<uint64_t>(remove->changes());
  // Null when the key is not a source id, or when the caller removes the mark itself later.
  if (unmark_sql != nullptr) {
    if (auto r = execute(connection, unmark_sql, key); !r) return fail("unmark: ", r.error());
  }
  // Appended, not assigned, because delete_by_sources_blocking gathers several sources in one
  // Removed.
  removed_rows.ids.insert(removed_rows.ids.end(), found.begin(), found.end());
  return removed;
}

// After a commit that removed them: the views drop the rows.
void removed_from_views(const sqlite::Connection& connection, Views views, const Removed& removed) {
  views.keyword.apply(connection, removed.changes);
  // The removals come before committed(), which checks whether another connection changed the file
  // in between and drops the view if so.
  for (const std::string& id : removed.ids) views.vector.remove(id);
  views.vector.committed(connection);
  if (removed.unsure) views.facts.invalidate();
  for (const std::string& id : removed.ids) {
    // An id that canonical_uuid does not accept is passed over here; the vector view above was
    // given every id as text.
    if (const auto uuid = canonical_uuid(id)) views.facts.remove(*uuid);
  }
  for (int64_t rowid : removed.unmapped) views.facts.unmap(rowid);
  views.facts.committed(connection);
}

// Both statements take the key as ?1 and must pick the same chunks: the select decides which
// vectors and keyword rows go, the delete which chunk rows do. If they differed, one table would
// keep rows whose counterpart is gone.
Outcome<uint64_t> delete_where(sqlite::Connection& connection, Views views, const char* select_sql,
                               const char* delete_sql, const std::string& key,
                               const char* unmark_sql = nullptr) {
  // Comes before the write because a vector view that is not built yet ignores the removals
  // reported to it after the commit.
  load_view_files(connection, views);
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return fail("tx: ", tx.error());
  Removed removed_rows;
  auto removed = delete_rows(connection, select_sql, delete_sql, key, unmark_sql, removed_rows);
  if (!removed) return removed;
  if (auto committed = tx->commit(); !committed) return fail("commit: ", committed.error());
  removed_from_views(connection, views, removed_rows);
  return removed;
}

Outcome<uint64_t> count(const sqlite::Connection& connection, const char* sql,
                        const NotebookText& key, const char* prefix) {
  auto statement = sqlite::Statement::prepare(connection, sql);
  if (!statement) return fail(prefix, statement.error());
  // The SQL must contain ?1 exactly when a key is given; the callers choose their statement by the
  // same optional.
  if (key) {
    if (auto bound = statement->bind(1, std::string_view(*key)); !bound) {
      return fail(prefix, bound.error());
    }
  }
  auto row = statement->step();
  if (!row) return fail(prefix, row.error());
  // A missing row, a NULL and a negative number all end in the same error, so the cast below never
  // sees a negative value.
  const auto n = *row ? statement->integer(0) : std::nullopt;
  if (!n || *n < 0) return fail(prefix, "no count");
  return static_cast<uint64_t>(*n);
}

}  // namespace

namespace {

// Takes the settled sources whose records the transaction removes; given back when it fails.
class Settling {
 public:
  explicit Settling(OpenMarks& marks) : marks_(marks) {
    std::lock_guard lock(marks_.mutex);
    // Swapped out under the lock, which is then released. Sources settled while the transaction
    // runs gather in the emptied list and wait for the next write.
    ids_.swap(marks_.settling);
  }
  ~Settling() {
    // Without a commit the records are still in the table, so the ids go back for a later try.
    // They are appended because others may have arrived in the meantime.
    if (committed_ || ids_.empty()) return;
    std::lock_guard lock(marks_.mutex);
    marks_.settling.insert(marks_.settling.end(), ids_.begin(), ids_.end());
  }
  Outcome<void> write(const sqlite::Connection& connection) const {
    // A source without a record matches no row, which is not an error, so an id may be listed
    // twice.
    for (const std::string& id : ids_) {
      if (auto r = execute(connection, "DELETE FROM open_sources WHERE source_id = ?1", id); !r) {
        return fail("settle: ", r.error());
      }
    }
    return {};
  }
  // To be called only after the commit succeeded; called earlier, a failed commit would lose the
  // ids while their records stayed in the table.
  void committed() { committed_ = true; }

 private:
  // Held by reference, so the marks must outlive this object.
  OpenMarks& marks_;
  std::vector<std::string> ids_;
  bool committed_ = false;
};

bool is_opening(OpenMarks& marks, const std::string& id) {
  std::lock_guard lock(marks.mutex);
  return marks.opening.contains(id);
}

}  // namespace

Outcome<void> upsert_chunks_blocking(sqlite::Connection& connection, Views views,
                                     const std::string& notebook_id,
                                     std::span<const core::Chunk> chunks,
                                     std::span<const store_core::Embedding> embeddings,
                                     std::span<const std::string> keyword_texts, size_t dim,
                                     OpenMarks& marks) {
  load_view_files(connection, views);
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return fail("tx: ", tx.error());
  Settling settling(marks);
  // Settled records go before new marks are made. In the other order, a source that was settled
  // and then opened again would lose its fresh mark in the same transaction.
  if (auto r = settling.write(connection); !r) return r;
  // Only positions present in all three spans are written: 5 chunks with 5 embeddings and 4
  // keyword texts write 4 chunks, and the fifth is dropped without an error.
  const size_t n = std::min({chunks.size(), embeddings.size(), keyword_texts.size()});
  std::vector<KeywordChange> changes;
  std::vector<int64_t> rowids(n, RowFacts::kNoRowid);
  // The source marked last, so that a run of chunks of one source runs the insert once. With
  // chunks of sources a, a, b, a, all opening, the insert runs for a, b and a again, and OR IGNORE
  // lets the repeat pass.
  std::string marked;
  for (size_t i = 0; i < n; ++i) {
    std::string source = chunks[i].source_id.text();
    if (source != marked && is_opening(marks, source)) {
      // The mark commits with the source's first chunks, or not at all.
      if (auto r = execute(connection, "INSERT OR IGNORE INTO open_sources (source_id) VALUES (?1)",
                           source);
          !r) {
        return fail("mark open: ", r.error());
      }
      marked = std::move(source);
    }
    if (auto r = write_chunk_row(connection, notebook_id, chunks[i], embeddings[i], dim, rowids[i]);
        !r) {
      return r;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    // If an id occurs twice in the batch, the second pass finds the map entry the first one made
    // and replaces its tokens, so the later text stands.
    if (auto r = write_keyword_row(connection, chunks[i], keyword_texts[i], changes); !r) return r;
  }
  if (auto committed = tx->commit(); !committed) return fail("commit: ", committed.error());
  // From here the destructor no longer gives the ids back.
  settling.committed();
  views.keyword.apply(connection, changes);
  // The view takes each vector under the same id text as the table; committed() follows once all
  // of them are in.
  for (size_t i = 0; i < n; ++i) views.vector.put(chunks[i].id.text(), embeddings[i]);
  views.vector.committed(connection);
  for (size_t i = 0; i < n; ++i) views.facts.put(notebook_id, chunks[i], rowids[i]);
  // Only keyword rows inserted for the first time carry a chunk id; replaced rows keep the mapping
  // they had.
  for (const KeywordChange& change : changes) {
    if (change.mapped) views.facts.map(change.rowid, *change.mapped);
  }
  views.facts.committed(connection);
  return {};
}

namespace {

// The source's chunks one by one, each in a transaction of its own, and its open mark last: on a
// full disk the journal of the whole removal finds no room, that of one chunk needs a few pages
// and gives them back at its commit. Until the mark goes, a later recover finishes the work.
Outcome<uint64_t> delete_by_source_in_steps(sqlite::Connection& connection, Views views,
                                            const std::string& source_id) {
  auto select =
      sqlite::Statement::prepare(connection, "SELECT id FROM chunks WHERE source_id = ?1");
  if (!select) return fail("prep: ", select.error());
  if (auto bound = select->bind(1, std::string_view(source_id)); !bound) {
    return fail("query: ", bound.error());
  }
  // Read to the end before the first step, since each step deletes from the table the select walks
  // over.
  const std::vector<std::string> ids = collect_first_column_texts(*select);
  uint64_t removed = 0;
  for (const std::string& id : ids) {
    // The id serves as the key of both statements, so a step takes a single chunk with its vector
    // and keyword row. If a step fails, the error is returned in place of the count, while chunks
    // of earlier steps stay removed.
    auto one = delete_where(connection, views, "SELECT id FROM chunks WHERE id = ?1",
                            "DELETE FROM chunks WHERE id = ?1", id);
    if (!one) return one;
    removed += *one;
  }
  // Runs even when no chunks were found, so that a source with only a mark left is cleared too.
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return fail("tx: ", tx.error());
  if (auto r = execute(connection, "DELETE FROM open_sources WHERE source_id = ?1", source_id);
      !r) {
    return fail("unmark: ", r.error());
  }
  if (auto committed = tx->commit(); !committed) return fail("commit: ", committed.error());
  return removed;
}

}  // namespace

Outcome<uint64_t> delete_by_source_blocking(sqlite::Connection& connection, Views views,
                                            const std::string& source_id, OpenMarks& marks) {
  {
    // The source stops counting as opening before the tables are touched, and stays so even if the
    // removal fails. The lock ends with the block and is not held during the database work.
    std::lock_guard lock(marks.mutex);
    marks.opening.erase(source_id);
  }
  auto removed = delete_where(connection, views, "SELECT id FROM chunks WHERE source_id = ?1",
                              "DELETE FROM chunks WHERE source_id = ?1", source_id,
                              "DELETE FROM open_sources WHERE source_id = ?1");
  // Only a full disk leads to the removal in steps; success and every other error are returned as
  // they are. The first attempt did not commit, so the steps start from the full set of chunks.
  if (removed ||
      store_core::store_fault(removed.error().message()) != store_core::StoreFault::DiskFull) {
    return removed;
  }
  return delete_by_source_in_steps(connection, views, source_id);
}

// Removes the records of settled sources without waiting for a chunk write to carry them. The
// views are not involved, since only open_sources changes.
Outcome<void> write_settled_blocking(sqlite::Connection& connection, OpenMarks& marks) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return fail("tx: ", tx.error());
  Settling settling(marks);
  if (auto r = settling.write(connection); !r) return r;
  if (auto committed = tx->commit(); !committed) return fail("commit: ", committed.error());
  settling.committed();
  return {};
}

Outcome<uint64_t> delete_by_sources_blocking(sqlite::Connection& connection, Views views,
                                             std::span<const std::string> source_ids,
                                             OpenMarks& marks) {
  {
    std::lock_guard lock(marks.mutex);
    for (const std::string& id : source_ids) marks.opening.erase(id);
  }
  load_view_files(connection, views);
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return fail("tx: ", tx.error());
  uint64_t removed = 0;
  // Shared by all the sources, so the views are updated once, after the single commit. An error at
  // any source returns before that commit, and then none of the sources is removed.
  Removed removed_rows;
  for (const std::string& id : source_ids) {
    auto done = delete_rows(connection, "SELECT id FROM chunks WHERE source_id = ?1",
                            "DELETE FROM chunks WHERE source_id = ?1", id,
                            "DELETE FROM open_sources WHERE source_id = ?1", removed_rows);
    if (!done) return done;
    // Sources with 4, 0 and 2 chunks give 6. A source listed twice adds nothing the second time,
    // as its chunks are already gone within the transaction.
    removed += *done;
  }
  if (auto committed = tx->commit(); !committed) return fail("commit: ", committed.error());
  removed_from_views(connection, views, removed_rows);
  return removed;
}

Outcome<std::vector<base::Uuid>> source_list_blocking(sqlite::Connection& connection,
                                                      const char* sql) {
  auto statement = sqlite::Statement::prepare(connection, sql);
  if (!statement) return fail("source list: ", statement.error());
  std::vector<base::Uuid> out;
  // A list cut short by a damaged page would pass for the whole one.
  for (;;) {
    auto row = statement->step();
    if (!row) return fail("source list: ", row.error());
    if (!*row) break;
    if (const auto text = statement->text(0)) {
      // Text that does not parse as a UUID is left out of the list without an error, unlike a
      // failed step, which fails the whole call.
      if (auto id = base::Uuid::parse(*text)) out.push_back(*id);
    }
  }
  return out;
}

Outcome<void> check_integrity_blocking(sqlite::Connection& connection) {
  // Reading every page is slow on a large database, so a connection that already has a good result
  // noted skips it.
  if (connection.pages_checked()) return {};
  // Taken before the check reads anything, so the result is noted for the file as it stood at the
  // start and not for a change made meanwhile.
  const sqlite::Connection::FileStamp before = connection.stamp();
  // With the argument 1 SQLite stops at the first problem: the single row holds either "ok" or
  // that problem.
  auto statement = sqlite::Statement::prepare(connection, "PRAGMA quick_check(1)");
  if (!statement) return fail("integrity: ", statement.error());
  auto row = statement->step();
  if (!row) return fail("integrity: ", row.error());
  const std::string finding(*row ? statement->text(0).value_or("") : "");
  if (finding == "ok") {
    connection.note_pages_checked(before);
    return {};
  }
  // Uses SQLite's own wording for a corrupt file, so the message reads alike whether this check or
  // an ordinary statement found the damage.
  return fail("integrity: ", "database disk image is malformed: " + finding);
}

// No unmark statement is passed, because open_sources is keyed by source and not by notebook;
// marks of the notebook's sources are left as they are.
Outcome<uint64_t> delete_by_notebook_blocking(sqlite::Connection& connection, Views views,
                                              const std::string& notebook_id) {
  return delete_where(connection, views, "SELECT id FROM chunks WHERE notebook_id = ?1",
                      "DELETE FROM chunks WHERE notebook_id = ?1", notebook_id);
}

Outcome<uint64_t> count_by_source_blocking(sqlite::Connection& connection,
                                           const std::string& source_id) {
  return count(connection, "SELECT COUNT(*) FROM chunks WHERE source_id = ?1", source_id,
               "count: ");
}

Outcome<uint64_t> count_chunks_blocking(sqlite::Connection& connection,
                                        const NotebookText& notebook_id) {
  const sqlite::ScanCache scan(connection);  // a walk of a whole index
  // The statement is chosen by the same optional that count binds, so ?1 is there exactly when
  // there is a value for it.
  return count(connection,
               notebook_id ? "SELECT COUNT(*) FROM chunks WHERE notebook_id = ?1"
                           : "SELECT COUNT(*) FROM chunks",
               notebook_id, "count: ");
}

Outcome<uint64_t> count_sources_blocking(sqlite::Connection& connection,
                                         const NotebookText& notebook_id) {
  // A walk of a whole index, and with a notebook of every row of the table.
  const sqlite::ScanCache scan(connection);
  // Counts sources through their chunks: three chunks of one source and two of another give 2, and
  // a source without chunks is not counted.
  return count(connection,
               notebook_id ? "SELECT COUNT(DISTINCT source_id) FROM chunks WHERE notebook_id = ?1"
                           : "SELECT COUNT(DISTINCT source_id) FROM chunks",
               notebook_id, "count sources: ");
}

}  // namespace toolkit::store_sqlite
