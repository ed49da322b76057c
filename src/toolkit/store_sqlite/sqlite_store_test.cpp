/*
 * Runs SqliteStore through its public calls on database files in scratch directories, while a
 * second connection reads, changes or damages the same files. Answers are held against something
 * worked out apart from the call under test: a brute-force sort of distances, FTS5's own ranking,
 * the whole search for a light one, or the same store's answers before a reopen. State that
 * matters across steps is the in-memory views and their files beside the database, so many tests
 * search, write, close and reopen in a fixed order. The close waits for the writers of those
 * files, which is why the store is reset before its files are inspected or edited. The last test
 * drives NumberIndex alone against a hash map.
 */
#include "toolkit/store_sqlite/sqlite_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <unordered_map>

#include "base/log.hpp"
#include "base/utf.hpp"
#include "toolkit/chunker/chunker.hpp"
#include "toolkit/core/caption.hpp"
#include "toolkit/store_core/database_files.hpp"
#include "toolkit/store_core/store_contract.hpp"
#include "toolkit/store_core/store_fault.hpp"
#include "toolkit/store_memory/memory_store.hpp"
#include "toolkit/store_sqlite/number_index.hpp"
#include "toolkit/store_sqlite/rows.hpp"
#include "toolkit/store_sqlite/sqlite.hpp"
#include "toolkit/store_sqlite/view_file.hpp"

namespace toolkit::store_sqlite {
namespace {

namespace fs = std::filesystem;
using namespace store_core::testing;
using store_core::Embedding;
using store_core::ScoredChunk;

// WARN records of the store's target, captured for the whole test process.
class Capture : public base::log::Sink {
 public:
  // Records of other targets are dropped, so an empty take() speaks for the store alone. The lock
  // is needed because a record can come from a pool thread while the test thread is taking.
  void on_record(const base::log::Record& r) override {
    if (r.target != "quorvel_store_sqlite") return;
    std::lock_guard lock(mutex_);
    records_.push_back({std::string(r.message), r.fields});
  }
  // Taking also empties the list. A test therefore calls this once to discard what earlier steps
  // logged, runs the step in question, and calls it again to see that step's records by
  // themselves.
  std::vector<std::pair<std::string, base::log::Fields>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(records_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, base::log::Fields>> records_;
};

// The sink is installed once per process, on the first call; later calls return the same object.
// The bare pointer stays valid only as long as the logger holds the shared_ptr that install was
// given.
Capture& capture() {
  static auto* sink = [] {
    auto s = std::make_shared<Capture>();
    base::log::install(*base::log::Filter::parse("warn"), {s});
    return s.get();
  }();
  return *sink;
}

// The process id keeps test processes that run side by side apart, and the counter keeps the
// directories of one process apart, so two fixtures do not meet in one store.db.
fs::path scratch_dir() {
  static int n = 0;
  const fs::path dir =
      fs::temp_directory_path() /
      ("tavu-store-sqlite-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  // A process id can come round again, so a directory of this name may be left from an earlier
  // run; without the removal a test could open that run's database.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// fts5_reference builds its match expression with this same tokenizer, and the expected tokens of
// the write test ("見出 出し" for 見出し) spell out its bigrams, so a change here shifts both.
std::shared_ptr<const store_core::TextTokenizer> default_tokenizer() {
  return std::make_shared<store_core::NfkcTokenizer>(
      std::make_shared<store_core::CjkBigramTokenizer>());
}

// Installs the sink before the open, so that warnings logged by the open itself are caught. It
// throws on failure because it also runs as a member initializer and returns a value, where a
// fatal gtest assertion cannot be used.
std::shared_ptr<SqliteStore> open_store(
    const fs::path& file, size_t dim,
    std::shared_ptr<const store_core::TextTokenizer> tok = default_tokenizer()) {
  capture();
  auto store = SqliteStore::open(file, dim, std::move(tok));
  if (!store) throw std::runtime_error(store.error().message());
  return *store;
}

// A second connection to the store's file, for looking at and tampering with its tables.
struct Raw {
  // The open's result is taken unchecked, so the file must be one that SQLite can open or create.
  // SQL that touches chunks_vec also needs the vector module, which opening a SqliteStore
  // registers; a Raw that uses that table comes after such an open.
  explicit Raw(const fs::path& file) : db(std::move(*sqlite::Connection::open(file))) {}
  void exec(const std::string& sql) {
    auto r = db.exec(sql);
    if (!r) throw std::runtime_error(sql + ": " + r.error());
  }
  // Every row of `sql`, each column as text ("NULL" for NULL, hex for blobs via SQL).
  std::vector<std::string> rows(const std::string& sql) {
    // Only column 0 is read, which is why callers join several columns with || into one. A failed
    // prepare or step is thrown with the SQL in its text, so a caller that expects a refusal
    // catches runtime_error.
    auto s = sqlite::Statement::prepare(db, sql);
    if (!s) throw std::runtime_error(sql + ": " + s.error());
    std::vector<std::string> out;
    while (true) {
      auto row = s->step();
      if (!row) throw std::runtime_error(sql + ": " + row.error());
      if (!*row) return out;
      if (const auto text = s->text(0)) {
        out.emplace_back(*text);
      } else if (const auto n = s->integer(0)) {
        out.push_back(std::to_string(*n));
      } else {
        out.emplace_back("NULL");
      }
    }
  }
  // No row and an empty text both come back as "". A test that must tell them apart selects a
  // count or wraps the value, as the migration test does with '[' || notebook_id || ']'.
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? "" : r.front();
  }
  sqlite::Connection db;
};

// What the shared contract suite needs from a store. The directory belongs to the maker, so a
// second open on the same maker finds the file that the first one wrote.
struct SqliteMaker {
  fs::path dir = scratch_dir();
  std::shared_ptr<store_core::ChunkStore> open(size_t dim) {
    return open_store(dir / "store.db", dim);
  }
  ~SqliteMaker() {
    std::error_code ec;  // a store still open may be writing its views file here
    // The error_code overload reports a clash with that writer instead of throwing, and an
    // exception leaving a destructor would end the process.
    fs::remove_all(dir, ec);
  }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Sqlite, StoreContract, ::testing::Types<SqliteMaker>);

// Gives each test a store of dimension 4 and a raw connection to the same file. A test may reset
// and reopen `store` while `raw` stays open, so what raw writes counts as another connection's
// commit.
class SqliteStoreTest : public ::testing::Test {
 protected:
  ~SqliteStoreTest() override {
    store.reset();  // and with it the writer of its views file, which adds files to `dir`
    fs::remove_all(dir);
  }
  // Vectors that the caller leaves out are filled from the chunk's position: three chunks with one
  // vector given get axis(1) and axis(2) for the other two. An error from the store fails the test
  // through ok.
  void put(base::Uuid notebook, const std::vector<core::Chunk>& chunks,
           std::vector<Embedding> vectors = {}) {
    for (size_t i = vectors.size(); i < chunks.size(); ++i) vectors.push_back(axis(i));
    ok(run(store->upsert_chunks(notebook, chunks, vectors)));
  }
  // The four tables, row by row, for comparing before and after.
  std::vector<std::string> tables() {
    std::vector<std::string> all;
    // In SQL, NULL joined to anything is NULL, so without the ifnull calls a chunk with no page
    // would reduce its whole line to "NULL" and hide changes in its other columns. The ORDER BY
    // clauses keep the lines comparable when rows were deleted and inserted again.
    for (const char* sql :
         {"SELECT id || notebook_id || source_id || ord || text || heading_path || "
          "ifnull(page, '-') || ifnull(bbox, '-') || ifnull(summary, '-') FROM chunks ORDER BY id",
          "SELECT rowid || ':' || tokens FROM chunks_fts ORDER BY rowid",
          "SELECT fts_rowid || ':' || chunk_id FROM chunks_fts_map ORDER BY fts_rowid",
          "SELECT chunk_id || ':' || hex(embedding) FROM chunks_vec ORDER BY chunk_id"}) {
      for (auto& r : raw.rows(sql)) all.push_back(std::move(r));
      // Marks the end of a table, so that a line missing from one table and extra in the next
      // cannot compare equal.
      all.push_back("|");
    }
    return all;
  }

  // The order of these members matters: the path is built from the directory, the store creates
  // the schema in the file, and the raw connection comes last, when the tables and the vector
  // module are there.
  fs::path dir = scratch_dir();
  fs::path file = dir / "store.db";
  std::shared_ptr<SqliteStore> store = open_store(file, 4);
  Raw raw{file};
};

// A vector's blob is its 32-bit floats in little-endian order: 1.0f is 0x3F800000 and is stored as
// 00 00 80 3F, and -2.0f is 0xC0000000 and ends in C0.
TEST(SqliteRows, BlobsAndPlaceholders) {
  const float values[] = {1.0f, -2.0f};
  EXPECT_EQ(embedding_to_blob(values),
            (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
  // The arguments are a half-open range of zero-based positions, while SQLite's parameters count
  // from one: 0 to 3 gives ?1, ?2 and ?3, and 3 to 3 gives nothing.
  EXPECT_EQ(numbered_placeholders(0, 3), (std::vector<std::string>{"?1", "?2", "?3"}));
  EXPECT_TRUE(numbered_placeholders(3, 3).empty());
  EXPECT_EQ(heading_path_json({"第1章", "a\"b"}), "[\"第1章\",\"a\\\"b\"]");
  EXPECT_EQ(heading_path_json({}), "[]");
  // JSON has no NaN, so such a coordinate is written as null; whole numbers keep a decimal part,
  // as 1.0 does.
  EXPECT_EQ(bbox_json({1.0f, 0.5f, NAN, 1e20f}), "[1.0,0.5,null,1e20]");
}

// An empty array is a valid, empty path, while malformed text gives no value at all. Refused are
// text after the array, a trailing comma, a raw line break inside a string, a non-string element,
// an unclosed string, another JSON type and an empty text.
TEST(SqliteRows, HeadingPathsReadAsTheJsonParserReadsThem) {
  using Path = std::optional<std::vector<std::string>>;
  const std::pair<std::string, Path> cases[] = {
      {"[]", std::vector<std::string>{}},
      {"[\"\"]", std::vector<std::string>{""}},
      {"[\"第1章\",\"a b\"]", std::vector<std::string>{"第1章", "a b"}},
      {"[\"a\\\"b\",\"\\u3042\\n\"]", std::vector<std::string>{"a\"b", "あ\n"}},
      {"[ \"a\" , \"b\" ]", std::vector<std::string>{"a", "b"}},
      {"[\"a\"] x", std::nullopt},
      {"[\"a\",]", std::nullopt},
      {"[\"a\"][\"b\"]", std::nullopt},
      {"[\"a\nb\"]", std::nullopt},
      {"[1]", std::nullopt},
      {"[\"a]", std::nullopt},
      {"{}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(parse_heading_path(json), expected) << json;
  // The way back: control characters, a lone backslash and quotes have to survive being written by
  // heading_path_json and read again.
  for (const auto& path : {std::vector<std::string>{"甲\x01", "\\", "\"\""},
                           std::vector<std::string>{"第2章 契約", "第3条"}}) {
    EXPECT_EQ(parse_heading_path(heading_path_json(path)), path);
  }
}

// What sqlite-vec 0.1.9 does on this SQLite, which the store relies on.
TEST_F(SqliteStoreTest, VectorTableFacts) {
  // Measured from [1, 0, 0, 0] these vectors lie at about 1.41, 2.24 and 2, so the nearest-first
  // order is chunk 1, 3, 2. There are no ties, so two ways of sorting can be compared row by row.
  put(base::Uuid::nil(), {chunk(1, 1, 0, "a"), chunk(2, 1, 1, "b"), chunk(3, 1, 2, "c")},
      {{0, 0, 0, 1}, {0, 0, 2, 0}, {3, 0, 0, 0}});
  const std::string q = "X'0000803F000000000000000000000000'";  // [1, 0, 0, 0]
  const std::string knn =
      "SELECT chunk_id || ' ' || distance FROM chunks_vec WHERE embedding "
      "MATCH " +
      q + " AND k = ";
  // k = 0 is a legal query with no rows, not an error.
  EXPECT_EQ(raw.rows(knn + "0").size(), 0u);
  // Beyond 4096 a nearest-neighbour query is refused instead of cut short, so a larger k has to be
  // answered by the full scan, whose distances must print the same as those of the index.
  try {
    raw.rows(knn + "5000");
    ADD_FAILURE() << "k = 5000 was answered";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "k value in knn query too large, provided 5000 and the limit is 4096"),
              std::string::npos)
        << e.what();
  }
  const auto scan =
      raw.rows("SELECT chunk_id || ' ' || vec_distance_l2(embedding, " + q +
               ") AS d FROM chunks_vec ORDER BY vec_distance_l2(embedding, " + q + ")");
  EXPECT_EQ(raw.rows(knn + "3 ORDER BY distance"), scan);

  const std::string id = chunk_id(1).text();
  // vec0 does not honour OR REPLACE for a key that exists. Replacing a chunk's vector therefore
  // takes a delete before the insert, or the write fails on the primary key.
  const auto replace = raw.db.exec(
      "INSERT OR REPLACE INTO chunks_vec (chunk_id, embedding) VALUES ('" + id + "', " + q + ")");
  ASSERT_FALSE(replace);
  EXPECT_NE(replace.error().find("UNIQUE constraint failed on chunks_vec primary key"),
            std::string::npos)
      << replace.error();

  // Dropping and recreating the virtual table is undone by a rollback, its declaration and its
  // three rows included, so a change of dimension can be carried out inside one transaction.
  raw.exec(
      "BEGIN; DROP TABLE chunks_vec; CREATE VIRTUAL TABLE chunks_vec USING vec0(chunk_id "
      "TEXT PRIMARY KEY, embedding float[8]); ROLLBACK");
  EXPECT_NE(raw.one("SELECT sql FROM sqlite_master WHERE name = 'chunks_vec'").find("float[4]"),
            std::string::npos);
  EXPECT_EQ(raw.one("SELECT count(*) FROM chunks_vec"), "3");

  // A VACUUM INTO copy carries the hidden tables behind both virtual tables, so in the copy the
  // vectors can still be counted and the keyword index still answers.
  const fs::path copy = dir / "copy.db";
  raw.exec("VACUUM INTO '" + copy.string() + "'");
  Raw copied(copy);
  EXPECT_EQ(copied.one("SELECT count(*) FROM chunks_vec"), "3");
  EXPECT_EQ(copied.one("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'b'"), "1");
}

// Four tables and two indexes make the six names. FTS5 and vec0 also create helper tables of their
// own, which the explicit list of names leaves out of the count.
TEST_F(SqliteStoreTest, CreatesTheSchemaAndReopensUnchanged) {
  EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name "
                     "IN ('chunks', 'chunks_fts', 'chunks_fts_map', 'chunks_vec', "
                     "'idx_chunks_source', 'idx_chunks_notebook') ORDER BY name")
                .size(),
            6u);
  EXPECT_NE(
      raw.one("SELECT sql FROM sqlite_master WHERE name = 'chunks_vec'").find("embedding float[4]"),
      std::string::npos);
  put(notebook_id(1), {chunk(1, 1, 0, "kept")});
  store.reset();
  store = open_store(file, 4);
  EXPECT_EQ(ok(run(store->count_chunks(std::nullopt))), 1u);
  // The sink is shared by the whole process, so a record that an earlier test left untaken would
  // show up here too; a test that causes a warning has to take it.
  EXPECT_TRUE(capture().take().empty());
}

// The table is made as a store without notebooks would have it, and the inner block closes that
// connection before the store opens the file. The open adds the column and its index and keeps the
// row.
TEST(SqliteOpen, MigratesAChunksTableWithoutNotebookColumn) {
  const fs::path dir = scratch_dir();
  const fs::path file = dir / "old.db";
  {
    Raw old(file);
    old.exec(
        "CREATE TABLE chunks (id TEXT PRIMARY KEY, source_id TEXT NOT NULL, ord INTEGER NOT "
        "NULL, text TEXT NOT NULL, heading_path TEXT NOT NULL, page INTEGER, bbox TEXT, "
        "summary TEXT); INSERT INTO chunks VALUES ('" +
        chunk_id(1).text() + "', '" + source_id(1).text() +
        "', 0, 'old text', '[]', NULL, "
        "NULL, NULL)");
  }
  auto store = open_store(file, 4);
  Raw raw(file);
  EXPECT_EQ(raw.one("SELECT '[' || notebook_id || ']' FROM chunks"), "[]");
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name = 'idx_chunks_notebook'"), "1");
  EXPECT_EQ(ok(run(store->count_chunks(std::nullopt))), 1u);
  // A migrated row has an empty notebook_id, which is not the text of the nil UUID. It is counted
  // without a scope and is missing from the nil notebook's scope.
  EXPECT_EQ(ok(run(store->count_chunks(base::Uuid::nil()))), 0u);
  EXPECT_EQ(ok(run(store->source_text(source_id(1)))), std::vector<std::string>{"old text"});
  fs::remove_all(dir);
}

// Goes from 768 to 384 dimensions twice: first with the backup's path blocked by a directory that
// is not empty, then with an ordinary file in its place, which the new backup replaces.
TEST(SqliteOpen, ADimensionChangeKeepsACopyAndEmptiesTheStore) {
  const fs::path dir = scratch_dir();
  const fs::path file = dir / "nb.db";
  {
    auto store = open_store(file, 768);
    const std::vector<Embedding> vectors = {Embedding(768, 0.5f), Embedding(768, 0.25f)};
    ok(upsert(*store, notebook_id(1), {chunk(1, 1, 0, "a"), chunk(2, 1, 1, "b")}, vectors));
  }
  const fs::path backup = dir / "nb.db.dim768.bak";
  // A copy that cannot be made fails the open and changes nothing.
  fs::create_directories(backup / "in the way");
  const auto blocked = SqliteStore::open(file, 384, default_tokenizer());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("store: reset on dim change: backup: "))
      << blocked.error().message();
  // The two old vectors are still there, so nothing is emptied before the backup has succeeded.
  // Reversing that order would lose the chunks whenever the copy fails.
  EXPECT_EQ(Raw(file).one("SELECT count(*) FROM chunks_vec"), "2");
  fs::remove_all(backup);

  { std::ofstream(backup) << "an older copy"; }
  // Drops what was logged up to here, so the single record expected below belongs to the open that
  // resets the store.
  capture().take();
  auto store = open_store(file, 384);
  const auto warns = capture().take();
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].first,
            "vector dim mismatch: stored=768, embedder=384; resetting chunks store "
            "(既存チャンクは消えますが、ソース自体は残るので ↻ で再インデックスしてください)");
  ASSERT_EQ(warns[0].second.size(), 1u);
  EXPECT_EQ(warns[0].second[0].name, "backup");
  EXPECT_EQ(fs::path(warns[0].second[0].value), backup);

  // The copy is a complete database of its own, holding the two chunks in the tables that were
  // emptied in the original.
  Raw copy(backup);
  EXPECT_EQ(copy.one("SELECT count(*) FROM chunks"), "2");
  EXPECT_EQ(copy.one("SELECT count(*) FROM chunks_vec"), "2");
  EXPECT_EQ(copy.one("SELECT count(*) FROM chunks_fts_map"), "2");
  Raw raw(file);
  for (const char* table : {"chunks", "chunks_fts", "chunks_fts_map", "chunks_vec"}) {
    EXPECT_EQ(raw.one(std::string("SELECT count(*) FROM ") + table), "0") << table;
  }
  EXPECT_NE(raw.one("SELECT sql FROM sqlite_master WHERE name = 'chunks_vec'").find("float[384]"),
            std::string::npos);
  // The emptied store has to take vectors of the new length at once, with no further open in
  // between.
  ok(upsert(*store, notebook_id(1), {chunk(3, 1, 0, "c")}, {Embedding(384, 1.0f)}));
  fs::remove_all(dir);
}

// The declaration names its column `vector` where the store's own says `embedding`. Although 8
// differs from the 4 asked for, it is not treated as a dimension mismatch: the store opens, keeps
// the table and logs nothing.
TEST(SqliteOpen, FailsClearlyAndLeavesAnUnknownDeclarationAlone) {
  const fs::path dir = scratch_dir();
  const fs::path file = dir / "odd.db";
  {
    auto first = open_store(dir / "first.db", 4);  // registers the vector module
    Raw odd(file);
    odd.exec(
        "CREATE VIRTUAL TABLE chunks_vec USING vec0(chunk_id TEXT PRIMARY KEY, vector "
        "float[8])");
  }
  auto store = open_store(file, 4);
  Raw raw(file);
  EXPECT_NE(
      raw.one("SELECT sql FROM sqlite_master WHERE name = 'chunks_vec'").find("vector float[8]"),
      std::string::npos);
  EXPECT_TRUE(capture().take().empty());

  // Missing parent directories are not created; the open fails with SQLite's own text after the
  // name of the step.
  const auto missing = SqliteStore::open(dir / "no" / "such" / "dir.db", 4, default_tokenizer());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "store: open: unable to open database file");
  fs::remove_all(dir);
}

// Follows one chunk id through a refused write, a replacement, a deletion with a damaged map and a
// duplicate within one call, looking at the tables after the steps.
TEST_F(SqliteStoreTest, WritesKeepTheFourTablesInStep) {
  // The bad vector is the second of three, and the count of zero afterwards shows that the good
  // chunk before it was not stored either.
  const auto dim_mismatch = upsert(*store, notebook_id(1),
                                   {chunk(1, 1, 0, "a"), chunk(2, 1, 1, "b"), chunk(3, 1, 2, "c")},
                                   {axis(0), Embedding{1, 2, 3}, axis(2)});
  ASSERT_FALSE(dim_mismatch);
  EXPECT_EQ(dim_mismatch.error().message(), "store: embedding dim mismatch: got 3 expect 4");
  EXPECT_EQ(ok(run(store->count_chunks(std::nullopt))), 0u);

  put(notebook_id(1), {chunk(1, 1, 0, "first text"), chunk(2, 1, 1, "second")});
  const std::string id = chunk_id(1).text();
  // The rowid is remembered before the replacement and used to look up the tokens after it: a
  // replaced chunk keeps its row number in the keyword index.
  const std::string rowid =
      raw.one("SELECT fts_rowid FROM chunks_fts_map WHERE chunk_id = '" + id + "'");
  put(notebook_id(2), {chunk(1, 1, 5, "replaced words", {"見出し"})}, {Embedding{0, 0, 0, 2}});
  for (const char* table :
       {"chunks WHERE id", "chunks_fts_map WHERE chunk_id", "chunks_vec WHERE chunk_id"}) {
    EXPECT_EQ(raw.one(std::string("SELECT count(*) FROM ") + table + " = '" + id + "'"), "1")
        << table;
  }
  // The heading's tokens come before those of the text, so headings can be found by keyword. 見出し
  // is cut into the overlapping pairs 見出 and 出し.
  EXPECT_EQ(raw.one("SELECT tokens FROM chunks_fts WHERE rowid = " + rowid),
            "見出 出し replaced words");
  // The replaced vector is {0, 0, 0, 2}: twelve zero bytes, then 2.0f, which is 0x40000000 and is
  // stored as 00 00 00 40.
  EXPECT_EQ(raw.one("SELECT hex(embedding) FROM chunks_vec WHERE chunk_id = '" + id + "'"),
            "00000000000000000000000000000040");
  EXPECT_EQ(raw.one("SELECT heading_path || notebook_id FROM chunks WHERE id = '" + id + "'"),
            "[\"見出し\"]" + notebook_id(2).text());
  EXPECT_EQ(raw.one("SELECT heading_path FROM chunks WHERE id = '" + chunk_id(2).text() + "'"),
            "[]");

  // A chunk whose keyword-index map row is missing is still deleted with its vector.
  raw.exec("DELETE FROM chunks_fts_map WHERE chunk_id = '" + chunk_id(2).text() + "'");
  // The answer counts chunk rows: 2, although only one of the two chunks still had its map row.
  EXPECT_EQ(ok(run(store->delete_by_source(source_id(1)))), 2u);
  EXPECT_EQ(raw.one("SELECT count(*) FROM chunks_vec"), "0");
  EXPECT_EQ(raw.one("SELECT count(*) FROM chunks_fts_map"), "0");
  EXPECT_EQ(raw.one("SELECT count(*) FROM chunks_fts"), "1");  // the orphaned keyword row stays

  // An id twice in one write: its second chunk wins in every table and in both searches.
  put(notebook_id(1),
      {chunk(7, 3, 0, "early words"), chunk(8, 3, 1, "other"), chunk(7, 3, 2, "later words")},
      {axis(0), axis(1), axis(3)});
  const std::string seven = chunk_id(7).text();
  // ord 2 joined to the text gives "2later words"; the first version of the chunk had ord 0.
  EXPECT_EQ(raw.one("SELECT ord || text FROM chunks WHERE id = '" + seven + "'"), "2later words");
  // group_concat would join the tokens of both versions with a bar if the chunk had ended up with
  // two mapped rows in the keyword index.
  EXPECT_EQ(raw.one("SELECT group_concat(tokens, '|') FROM chunks_fts WHERE rowid IN (SELECT "
                    "fts_rowid FROM chunks_fts_map WHERE chunk_id = '" +
                    seven + "')"),
            "later words");
  EXPECT_EQ(raw.one("SELECT count(*) FROM chunks_vec WHERE chunk_id = '" + seven + "'"), "1");
  // The searches have to forget the first version as well: a keyword view fed with both chunks of
  // the write would still answer "early".
  EXPECT_TRUE(ok(run(store->search_keyword(std::nullopt, "early", 5))).empty());
  EXPECT_EQ(ids_of(ok(run(store->search_keyword(std::nullopt, "later", 5)))),
            std::vector<base::Uuid>{chunk_id(7)});
  EXPECT_EQ(ids_of(ok(run(store->search_vector(std::nullopt, axis(3), 1)))),
            std::vector<base::Uuid>{chunk_id(7)});
}

// The bookkeeping of unfinished ingestions: a mark written with a source's first chunks, gone
// with its settling (at the next write) or with its rows, and kept across a reopen.
TEST_F(SqliteStoreTest, OpenSourcesAreMarkedWithTheirChunksAndSettledByTheNextWrite) {
  // Collected into a set because the order of the returned ids is not part of what is checked.
  const auto open_now = [&] {
    auto ids = ok(run(store->open_sources()));
    return std::set<base::Uuid>(ids.begin(), ids.end());
  };
  store->mark_open(source_id(1));
  EXPECT_TRUE(open_now().empty());  // nothing written yet
  put(notebook_id(1), {chunk(1, 1, 0, "a"), chunk(2, 1, 1, "b")});
  // Source 2 is written without a mark and so stays out of the open ones, whichever other sources
  // are marked at the time.
  put(notebook_id(1), {chunk(3, 2, 0, "unmarked")});
  EXPECT_EQ(open_now(), std::set<base::Uuid>{source_id(1)});
  store->settle(source_id(1));
  store->mark_open(source_id(3));
  EXPECT_EQ(open_now(), std::set<base::Uuid>{source_id(1)});  // settled with the next write
  // This one write does two things to the marks: it removes that of source 1, settled earlier, and
  // adds that of source 3, whose first chunk it carries.
  put(notebook_id(1), {chunk(4, 3, 0, "c")});
  EXPECT_EQ(open_now(), std::set<base::Uuid>{source_id(3)});
  store->mark_open(source_id(4));
  put(notebook_id(1), {chunk(5, 4, 0, "d")});
  store.reset();
  store = open_store(file, 4);
  // Sources 3 and 4 were never settled, so their marks are read back from the database by the new
  // store, which was told nothing about them.
  EXPECT_EQ(open_now(), (std::set<base::Uuid>{source_id(3), source_id(4)}));
  auto ids = ok(run(store->source_ids()));
  EXPECT_EQ(std::set<base::Uuid>(ids.begin(), ids.end()),
            (std::set<base::Uuid>{source_id(1), source_id(2), source_id(3), source_id(4)}));
  // Several sources deleted in one write, their marks with them.
  const std::vector<base::Uuid> gone = {source_id(1), source_id(3), source_id(9)};
  // Source 1 has two chunks, source 3 has one and source 9 has none, which makes 3; an id without
  // rows is not an error.
  EXPECT_EQ(ok(run(store->delete_by_sources(gone))), 3u);
  EXPECT_EQ(open_now(), std::set<base::Uuid>{source_id(4)});
  EXPECT_EQ(ok(run(store->delete_by_source(source_id(4)))), 1u);
  EXPECT_TRUE(open_now().empty());
  // Source 2 has no mark, so settling it has nothing to remove. Its chunk must survive: settling
  // ends an ingestion and does not delete rows.
  store->settle(source_id(2));
  ok(run(store->write_settled()));
  EXPECT_EQ(ok(run(store->count_chunks(std::nullopt))), 1u);
  EXPECT_EQ(raw.one("SELECT count(*) FROM chunks_vec"), "1");
  EXPECT_EQ(raw.one("SELECT count(*) FROM chunks_fts_map"), "1");
}

// 250 chunks of 800 characters: pages enough for damage in the middle of the file.
std::vector<core::Chunk> paged_chunks() {
  // 250 times 800 is 200,000 bytes of text alone, more than the 32 pages of 4096 bytes, or 131,072
  // bytes, that damage_middle_pages asks for. The ids fit in a uint8_t, and the sources run from 0
  // to 6.
  std::vector<core::Chunk> chunks;
  for (uint8_t i = 0; i < 250; ++i) {
    chunks.push_back(chunk(i, i % 7, i, std::string(800, static_cast<char>('a' + i % 26))));
  }
  return chunks;
}

// Random bytes over 16 pages in the middle of the file, as a failing disk leaves them.
void damage_middle_pages(const fs::path& file) {
  // Dividing by 8192 and multiplying by 4096 gives the middle rounded down to a page edge: a file
  // of 400,000 bytes is overwritten from byte 196,608, page 48. With more than 32 pages in the
  // file, the 16 that follow stay inside it, so its length does not change.
  const uintmax_t size = fs::file_size(file);
  ASSERT_GT(size, 32u * 4096);
  // Opened for reading as well as writing, because an output stream alone would truncate the file.
  // The generator has a fixed seed, so the damage is the same in each run.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(size / 8192 * 4096));
  std::mt19937 random(7);
  for (int i = 0; i < 16 * 4096; ++i) out.put(static_cast<char>(random()));
}

// Damaged pages: the check of every page fails with a text that store_fault takes for damage,
// while a whole store passes it.
TEST_F(SqliteStoreTest, TheIntegrityCheckFindsDamagedPages) {
  put(notebook_id(1), paged_chunks());
  EXPECT_TRUE(run(store->check_integrity()));
  // A new connection starts with no cached pages, so the second check reads the damaged bytes from
  // the file.
  store.reset();
  damage_middle_pages(file);
  store = open_store(file, 4);
  auto checked = run(store->check_integrity());
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().message().starts_with("store: integrity: "))
      << checked.error().message();
  EXPECT_EQ(store_core::store_fault(checked.error().message()), store_core::StoreFault::Damaged);
}

// Whole pages stay known as whole through the connection's own commits, and not through another
// connection's commit or a write to the file that is not SQLite's.
TEST_F(SqliteStoreTest, PagesCountAsCheckedUntilTheFileChangesFromOutside) {
  // Works on a bare connection of its own, without a store operation, so the stamp it notes can be
  // followed step by step.
  auto connection = std::move(*sqlite::Connection::open(file));
  ASSERT_TRUE(connection.exec("CREATE TABLE t (x)"));
  EXPECT_FALSE(connection.pages_checked());
  // The stamp is read at the moment of noting, so the mark covers the file as it is then; the
  // change just made before the call is included.
  const auto note = [&] { connection.note_pages_checked(connection.stamp()); };
  note();
  EXPECT_TRUE(connection.pages_checked());
  for (int i = 0; i < 3; ++i) {
    // Three commits in a row show that the mark moves on with the connection's own transactions
    // and not just past the first one.
    auto tx = sqlite::Transaction::begin(connection);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(connection.exec("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx->commit());
    EXPECT_TRUE(connection.pages_checked()) << i;
  }
  Raw other(file);
  other.exec("INSERT INTO t VALUES (2)");
  EXPECT_FALSE(connection.pages_checked());
  note();
  EXPECT_TRUE(connection.pages_checked());
  // Only the modification time moves and no byte changes, yet the pages no longer count as
  // checked: the file's time is part of what is compared.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  EXPECT_FALSE(connection.pages_checked());
}

// An open store reads every page again once another connection committed, and so finds damage
// that a failing disk left meanwhile.
TEST_F(SqliteStoreTest, TheIntegrityCheckRunsAgainAfterAnOutsideCommit) {
  put(notebook_id(1), paged_chunks());
  ASSERT_TRUE(run(store->check_integrity()));
  // The store's own write lies between two checks, and the second still passes. The damage then
  // goes into a file whose store stays open.
  put(notebook_id(1), {chunk(251, 1, 0, "one more")});
  EXPECT_TRUE(run(store->check_integrity()));
  damage_middle_pages(file);
  // A short-lived connection commits one row to a small table. The open store then has to give up
  // what it knew of the pages and find the damage in the middle of the file.
  Raw(file).exec("INSERT INTO open_sources VALUES ('outside')");
  auto checked = run(store->check_integrity());
  ASSERT_FALSE(checked);
  EXPECT_EQ(store_core::store_fault(checked.error().message()), store_core::StoreFault::Damaged);
}

// Sources removed in one write leave the in-memory keyword and vector views as well.
TEST_F(SqliteStoreTest, SourcesDeletedTogetherLeaveBothSearches) {
  // The two chunks to be deleted have exactly the query's vector and the third has another, so a
  // leftover entry would come out ahead of the one chunk that should remain.
  put(notebook_id(1), {chunk(1, 1, 0, "alpha one"), chunk(2, 2, 0, "alpha two")},
      {axis(0), axis(0)});
  put(notebook_id(1), {chunk(3, 3, 0, "alpha three")}, {axis(1)});
  using Ids = std::vector<base::Uuid>;
  // Searching before the delete has both views in memory, so the delete must change them; without
  // these searches the views could simply be built later from the tables.
  ASSERT_EQ(ok(run(store->search_keyword(std::nullopt, "alpha", 5))).size(), 3u);
  ASSERT_EQ(ok(run(store->search_vector(std::nullopt, axis(0), 5))).size(), 3u);
  const std::vector<base::Uuid> gone = {source_id(1), source_id(2)};
  EXPECT_EQ(ok(run(store->delete_by_sources(gone))), 2u);
  // A limit of 1 is the sharper case: a dead candidate that took the only place would leave chunk
  // 3 out.
  for (uint64_t limit : {1, 5}) {
    EXPECT_EQ(ids_of(ok(run(store->search_keyword(std::nullopt, "alpha", limit)))),
              Ids{chunk_id(3)});
    EXPECT_EQ(ids_of(ok(run(store->search_vector(std::nullopt, axis(0), limit)))),
              Ids{chunk_id(3)});
  }
}

TEST_F(SqliteStoreTest, AFailureHalfWayLeavesEveryTableAsItWas) {
  put(notebook_id(1), {chunk(1, 1, 0, "before", {"章"})});
  // The trigger refuses the third chunk of the write, when the replacement of chunk 1 and the
  // insert of chunk 2 may already have been made, so a rollback has to undo work in several
  // tables.
  raw.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON chunks WHEN NEW.text = 'third' BEGIN SELECT "
      "RAISE(ABORT, 'third insert refused'); END");
  const std::vector<std::string> before = tables();
  const auto r =
      upsert(*store, notebook_id(1),
             {chunk(1, 1, 0, "after"), chunk(2, 1, 1, "second"), chunk(3, 1, 2, "third")},
             {axis(1), axis(2), axis(3)});
  ASSERT_FALSE(r);
  // The message is the failed step followed by the database's own words, here those raised by the
  // trigger.
  EXPECT_EQ(r.error().message(), "store: insert chunk: third insert refused");
  EXPECT_EQ(tables(), before);
  EXPECT_FALSE(raw.db.in_transaction());
  put(notebook_id(1), {chunk(4, 1, 3, "later")});  // the store is still usable
  EXPECT_EQ(ok(run(store->count_chunks(std::nullopt))), 2u);
}

// Chunks of random vectors, chunk n of the source `source_of(n)`.
struct RandomVectors {
  // The same seed gives the same vectors. source_of is a plain function pointer, so a lambda
  // passed here cannot capture anything.
  RandomVectors(uint32_t count, uint32_t seed, uint8_t (*source_of)(uint32_t)) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1, 1);
    for (uint32_t n = 0; n < count; ++n) {
      core::Chunk c = chunk(static_cast<uint8_t>(n % 251), source_of(n), n, "t");
      // chunk takes an 8-bit number, so n is split in two to keep the ids distinct: n = 600 gives
      // 98 from n % 251 and 2 from n / 251. The whole n is kept in ord.
      c.id.bytes[2] = static_cast<uint8_t>(n / 251);
      chunks.push_back(std::move(c));
      vectors.push_back({value(random), value(random), value(random), value(random)});
    }
  }
  // (distance to `query`, id) of the chunks that `keep` takes, nearest first.
  std::vector<std::pair<float, base::Uuid>> by_distance(
      const Embedding& query, const std::function<bool(uint32_t)>& keep) const {
    // The true Euclidean distance, root included, as the store's score is 1 minus it. Sorting the
    // pairs orders equal distances by chunk id.
    std::vector<std::pair<float, base::Uuid>> out;
    for (uint32_t i = 0; i < vectors.size(); ++i) {
      if (!keep(i)) continue;
      float d = 0;
      for (size_t j = 0; j < 4; ++j) d += (vectors[i][j] - query[j]) * (vectors[i][j] - query[j]);
      out.emplace_back(std::sqrt(d), chunks[i].id);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<core::Chunk> chunks;
  std::vector<Embedding> vectors;
};

// The 250 chunks are spread over five sources of 50, and the expected list is edited along with
// the tables as rows are removed and put back.
TEST_F(SqliteStoreTest, VectorSearchMatchesBruteForce) {
  const RandomVectors table(250, 7, [](uint32_t n) { return static_cast<uint8_t>(n % 5); });
  const std::vector<core::Chunk>& chunks = table.chunks;
  const std::vector<Embedding>& vectors = table.vectors;
  put(base::Uuid::nil(), chunks, vectors);
  const Embedding query = {0.3f, -0.2f, 0.9f, 0.1f};
  auto expected = table.by_distance(query, [](uint32_t) { return true; });
  // Reads `expected` by reference, so edits to that list between the calls change what the hits
  // are held against. The ids must match in order, the scores within a small tolerance.
  const auto check = [&](const std::vector<ScoredChunk>& hits, size_t n) {
    ASSERT_EQ(hits.size(), n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(hits[i].chunk.id, expected[i].second) << i;
      EXPECT_NEAR(hits[i].score, 1.0f - expected[i].first, 1e-5f);
    }
  };
  check(ok(run(store->search_vector(std::nullopt, query, 10))), 10);
  check(ok(run(store->search_vector(base::Uuid::nil(), query, 10))), 10);
  // Past the vector table's limit of 4096 candidates the exact scan answers.
  check(ok(run(store->search_vector(std::nullopt, query, 5000))), 250);
  check(ok(run(store->search_vector(base::Uuid::nil(), query, 600))), 250);
  EXPECT_TRUE(ok(run(store->search_vector(std::nullopt, query, 0))).empty());
  // With the slots of removed vectors empty in the table's blocks, and then filled again.
  ok(run(store->delete_by_source(source_id(0))));
  // Byte 1 of the id holds n here, since n stays below 251, and the source is n % 5. This drops
  // the 50 chunks of source 0 and leaves 200.
  std::erase_if(expected, [](const auto& e) { return e.second.bytes[1] % 5 == 0; });
  check(ok(run(store->search_vector(std::nullopt, query, 5000))), 200);
  put(base::Uuid::nil(), {chunks[0]}, {vectors[0]});
  expected = table.by_distance(query, [](uint32_t i) { return i % 5 != 0 || i == 0; });
  check(ok(run(store->search_vector(std::nullopt, query, 5000))), 201);
  // 4096 is the largest k that the vector table takes and 5000 lies beyond it; both have to give
  // the same 201 hits.
  check(ok(run(store->search_vector(std::nullopt, query, 4096))), 201);
  // A vector removed through another connection is no longer found.
  raw.exec("DELETE FROM chunks_vec WHERE chunk_id = '" + expected[0].second.text() + "'");
  // The nearest vector was the one removed, so a view that missed the other connection's write
  // would fail at the very first hit.
  expected.erase(expected.begin());
  check(ok(run(store->search_vector(std::nullopt, query, 10))), 10);
  // One value too few and one too many: both are refused before any distance is taken, with the
  // same message.
  for (const Embedding& wrong : {Embedding{1, 2, 3}, Embedding{1, 2, 3, 4, 5}}) {
    const auto r = run(store->search_vector(std::nullopt, wrong, 3));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "store: query dim mismatch");
  }
}

// More vectors than one block of the view and of the vector table: the same nearest after a
// build from the table's blocks, after writes that empty and fill blocks, and when the table's
// blocks are not as the view expects and it is read row by row.
TEST_F(SqliteStoreTest, VectorsOfManyBlocksAsTheScanFindsThem) {
  // 2500 vectors in 25 sources of 100, so the source of row i is i / 100, which is how `check`
  // decides what is gone.
  const RandomVectors table(2500, 11, [](uint32_t n) { return static_cast<uint8_t>(n / 100); });
  const std::vector<core::Chunk>& chunks = table.chunks;
  const std::vector<Embedding>& vectors = table.vectors;
  put(base::Uuid::nil(), chunks, vectors);
  const Embedding query = {0.1f, 0.7f, -0.4f, 0.2f};
  // Asks for 3000 hits, more than there are, so a lost or doubled row shows up as a wrong count
  // before the order is compared.
  const auto check = [&](std::set<uint32_t> gone, const std::string& when) {
    const auto expected =
        table.by_distance(query, [&](uint32_t i) { return !gone.contains(i / 100); });
    const auto hits = ok(run(store->search_vector(std::nullopt, query, 3000)));
    ASSERT_EQ(hits.size(), expected.size()) << when;
    for (size_t i = 0; i < hits.size(); ++i) {
      ASSERT_EQ(hits[i].chunk.id, expected[i].second) << when << ", hit " << i;
      EXPECT_NEAR(hits[i].score, 1.0f - expected[i].first, 1e-5f) << when;
    }
  };
  ASSERT_NO_FATAL_FAILURE(check({}, "first"));
  // The deleted sources include the first, the last and some in the middle, which leaves gaps at
  // both ends and between: 2000 rows remain.
  for (uint8_t source : {0, 7, 12, 20, 24}) ok(run(store->delete_by_source(source_id(source))));
  ASSERT_NO_FATAL_FAILURE(check({0, 7, 12, 20, 24}, "after deletions"));
  put(base::Uuid::nil(), std::vector<core::Chunk>(chunks.begin(), chunks.begin() + 100),
      std::vector<Embedding>(vectors.begin(), vectors.begin() + 100));
  ASSERT_NO_FATAL_FAILURE(check({7, 12, 20, 24}, "after new chunks"));
  // This is also another connection's commit, so the store has to build its view again, and that
  // build meets a version it does not expect.
  Raw(file).exec("UPDATE chunks_vec_info SET value = 'v0.0.0' WHERE key = 'CREATE_VERSION'");
  ASSERT_NO_FATAL_FAILURE(check({7, 12, 20, 24}, "read row by row"));
}

// Searches of prepared queries answer as a scan does, to the bit, in both forms; a prepared
// answer serves one search, and a write in between or a query one bit apart scans again.
TEST_F(SqliteStoreTest, PreparedQueriesAnswerAsTheScan) {
  const RandomVectors table(2500, 5, [](uint32_t n) { return static_cast<uint8_t>(n / 100); });
  put(base::Uuid::nil(), table.chunks, table.vectors);
  const std::vector<Embedding> queries = {
      {0.1f, 0.7f, -0.4f, 0.2f}, {-0.3f, 0.2f, 0.9f, -0.5f}, {0.5f, -0.5f, 0.5f, -0.5f}};
  // Flips the lowest bit of the last component, the smallest change a float can have, through
  // memcpy so that the bits are reached without a pointer cast. A prepared answer must be matched
  // on the exact bits.
  Embedding apart = queries[0];
  uint32_t bits = 0;
  std::memcpy(&bits, &apart[3], sizeof(bits));
  bits ^= 1;
  std::memcpy(&apart[3], &bits, sizeof(bits));
  using Answer = std::vector<std::pair<base::Uuid, float>>;
  // The scores are compared with ==, without a tolerance: a prepared search has to give the very
  // numbers of a scan.
  const auto answer = [](const std::vector<store_core::ScoredChunk>& hits) {
    Answer out;
    for (const auto& h : hits) out.emplace_back(h.chunk.id, h.score);
    return out;
  };
  const auto whole = [&](const Embedding& q) {
    return answer(ok(run(store->search_vector(std::nullopt, q, 3000))));
  };
  // A light search that declines gives an empty answer here; the size check of 50 further down
  // keeps two declined searches from passing as equal.
  const auto light = [&](const Embedding& q) {
    const auto hits = ok(run(store->search_vector_light(std::nullopt, q, 50)));
    return hits ? answer(hits->hits) : Answer{};
  };
  // Taken before anything is prepared, so these are scans, as the count of zero prepared hits
  // confirms. They are the reference for what follows.
  const Answer scanned[] = {whole(queries[0]), light(queries[1]), whole(apart)};
  ASSERT_EQ(scanned[0].size(), 2500u);
  ASSERT_EQ(scanned[1].size(), 50u);
  EXPECT_EQ(store->vector_prepared_hits(), 0u);

  ok(run(store->prepare_vector_queries(queries)));
  EXPECT_EQ(whole(queries[0]), scanned[0]);
  EXPECT_EQ(light(queries[1]), scanned[1]);
  // Two of the three prepared queries have been used. The repeat of the first and the query one
  // bit apart leave this count where it is.
  EXPECT_EQ(store->vector_prepared_hits(), 2u);
  EXPECT_EQ(whole(queries[0]), scanned[0]) << "used once, then scanned";
  EXPECT_EQ(whole(apart), scanned[2]) << "one bit apart";
  EXPECT_EQ(store->vector_prepared_hits(), 2u);

  // A write drops what was prepared: the new row is among the answers.
  ok(run(store->prepare_vector_queries(queries)));
  // The new chunk's vector is queries[2] itself, at distance 0, so it must come first. An answer
  // prepared before this write could not contain it.
  put(base::Uuid::nil(), std::vector<core::Chunk>{chunk(251, 99, 0, "t")},
      std::vector<Embedding>{queries[2]});
  const auto after = whole(queries[2]);
  EXPECT_EQ(store->vector_prepared_hits(), 2u);
  ASSERT_EQ(after.size(), 2501u);
  EXPECT_EQ(after.front().first, chunk_id(251));
  // Prepared again after the write, the same query is served from the prepared distances, with the
  // new row in its place, and the count goes to 3.
  ok(run(store->prepare_vector_queries(queries)));
  EXPECT_EQ(whole(queries[2]), after);
  EXPECT_EQ(store->vector_prepared_hits(), 3u);
}

// Vectors longer than one round of the sixteen sums, with a remainder: every hit's score is,
// to the bit, that of the sums in their order (lane l the components i % 16 == l, then the
// remainder, then the lanes), whichever registers the processor lends them.
TEST_F(SqliteStoreTest, LongVectorsScoreAsTheSixteenSumsInOrder) {
  // 37 is two rounds of sixteen, components 0 to 31, and a remainder of five, 32 to 36, so both
  // parts of the sum take part.
  constexpr size_t kDim = 37;
  // Replaces the fixture's store by one in another file, since that one takes vectors of 4. `raw`
  // still looks at the old file and is not used here.
  store = open_store(dir / "long.db", kDim);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-1, 1);
  const auto vector = [&] {
    Embedding v(kDim);
    for (float& x : v) x = value(random);
    return v;
  };
  std::vector<core::Chunk> chunks;
  std::vector<Embedding> vectors;
  for (uint8_t n = 0; n < 200; ++n) {
    chunks.push_back(chunk(n, static_cast<uint8_t>(n / 10), n, "t"));
    vectors.push_back(vector());
  }
  ok(run(store->upsert_chunks(base::Uuid::nil(), chunks, vectors)));
  // Float addition depends on its order, so this has to add exactly as the store does: lanes 0 to
  // 15 fill up over the two rounds, the remainder starts the total, and the lanes join it from 0
  // to 15. Another order can differ in the last bit and fail the comparison.
  const auto score = [](const Embedding& a, const Embedding& b) {
    float lanes[16] = {};
    size_t i = 0;
    for (; i + 16 <= kDim; i += 16) {
      for (size_t l = 0; l < 16; ++l) lanes[l] += (a[i + l] - b[i + l]) * (a[i + l] - b[i + l]);
    }
    float sum = 0;
    for (; i < kDim; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    for (float lane : lanes) sum += lane;
    return 1.0f - std::sqrt(sum);
  };
  const std::vector<Embedding> queries = {vector(), vector()};
  // Only the second query is prepared, so the loop below checks a scan and a prepared pass against
  // the same formula.
  ok(run(store->prepare_vector_queries(std::span(queries).subspan(1))));
  for (const Embedding& query : queries) {
    const auto hits = ok(run(store->search_vector(std::nullopt, query, 200)));
    ASSERT_EQ(hits.size(), 200u);
    for (const auto& hit : hits) {
      // ord was set to the row number, so it leads back from a hit to its vector whatever the
      // order of the hits.
      const size_t n = hit.chunk.ord;
      ASSERT_EQ(hit.score, score(vectors[n], query)) << "row " << n;
    }
  }
  EXPECT_EQ(store->vector_prepared_hits(), 1u) << "the second query's distances from the pass";
}

// A view file's bytes changed by `change`.
void edit(const fs::path& path, const std::function<void(std::string&)>& change) {
  // The inner block closes the reading stream before the file is opened again with truncation. The
  // file is rewritten even when `change` leaves its bytes alone.
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  change(bytes);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Damage that any view file is checked for.
using Damages = std::vector<std::pair<std::string, std::function<void(std::string&)>>>;
// Where the first section's offset is stored: 88 bytes of header come first, then entries of 32
// bytes, each with its kind at 0, its piece size at 4, its offset at 8, its size at 16 and its
// checksum at 24.
constexpr size_t kFirstSectionOffset = 88 + 8;
// The first five entries and the damaged section leave a wrong length, field or checksum behind.
// The last two seal the header again, so its checksum holds and the range checks have to refuse
// the file by themselves.
Damages view_file_damages() {
  return {
      {"truncated", [](std::string& b) { b.resize(b.size() / 2); }},
      {"shorter than its header", [](std::string& b) { b.resize(40); }},
      {"bad magic", [](std::string& b) { b[0] = 'X'; }},
      {"bad version", [](std::string& b) { b[8] = 9; }},
      {"bad header checksum", [](std::string& b) { b[49] ^= 1; }},
      {"a damaged first section",
       [](std::string& b) {
         uint64_t offset = 0;
         std::memcpy(&offset, b.data() + kFirstSectionOffset, sizeof(offset));
         b[offset] ^= 0x20;
       }},
      {"an offset out of range",
       [](std::string& b) {
         const uint64_t far = uint64_t{1} << 40;
         std::memcpy(b.data() + kFirstSectionOffset, &far, sizeof(far));
         ASSERT_TRUE(seal_header({reinterpret_cast<uint8_t*>(b.data()), b.size()}));
       }},
      {"a section past the end",
       [](std::string& b) {
         uint64_t size = 0;
         std::memcpy(&size, b.data() + kFirstSectionOffset + 8, sizeof(size));
         size += b.size();
         std::memcpy(b.data() + kFirstSectionOffset + 8, &size, sizeof(size));
         ASSERT_TRUE(seal_header({reinterpret_cast<uint8_t*>(b.data()), b.size()}));
       }},
  };
}

// The section of `kind` changed by `change` and sealed again, checksums and all, as a file that
// passes its checksums but not its counts.
std::function<void(std::string&)> resealed(SectionKind kind,
                                           std::function<void(std::span<uint8_t>)> change) {
  // Finds the section by walking the entries, lets `change` edit its bytes in place, and then
  // mends the sums from the inside out: the section's checksum in its entry first, the header's
  // seal after it.
  return [kind, change](std::string& b) {
    uint32_t count = 0;
    std::memcpy(&count, b.data() + 12, sizeof(count));
    for (uint32_t i = 0; i < count; ++i) {
      const size_t entry = 88 + 32 * size_t{i};
      uint32_t k = 0, piece = 0;
      uint64_t offset = 0, size = 0;
      std::memcpy(&k, b.data() + entry, 4);
      std::memcpy(&piece, b.data() + entry + 4, 4);
      std::memcpy(&offset, b.data() + entry + 8, 8);
      std::memcpy(&size, b.data() + entry + 16, 8);
      if (k != static_cast<uint32_t>(kind)) continue;
      const std::span<uint8_t> section(reinterpret_cast<uint8_t*>(b.data()) + offset, size);
      change(section);
      std::vector<std::span<const uint8_t>> pieces;
      // A piece size of 0 means one checksum over the whole section, and the step is kept at 1 or
      // more so that the loop moves on. A section of 10 bytes in pieces of 4 is summed as 4, 4 and
      // 2, and an empty one as a single empty piece.
      const size_t step = piece == 0 ? std::max<size_t>(size, 1) : piece;
      for (size_t at = 0; at < size || pieces.empty(); at += step) {
        pieces.push_back(section.subspan(at, std::min(step, size - at)));
      }
      const uint64_t sum = checksum(pieces);
      std::memcpy(b.data() + entry + 24, &sum, sizeof(sum));
    }
    // Sealed last, because the entry changed above is covered too; sealed earlier, the header
    // would not match and the file would be refused for that instead.
    ASSERT_TRUE(seal_header({reinterpret_cast<uint8_t*>(b.data()), b.size()}));
  };
}

// The vectors in the views file beside the database: a reopen maps it and answers as a build
// from the tables does, also after writes to the mapped view; a file that no longer describes the
// database, or that is damaged, is passed over, and the build from the tables replaces it.
TEST_F(SqliteStoreTest, TheViewsFileAnswersAsTheTablesDo) {
  const RandomVectors table(1500, 17, [](uint32_t n) { return static_cast<uint8_t>(n / 100); });
  put(base::Uuid::nil(), table.chunks, table.vectors);
  const fs::path views = file.string() + ".views";
  const fs::path cut_short = file.string() + ".views.tmp.Ab12Cd";  // a write a crash cut short
  // A leftover from an interrupted write, planted by hand. The reopen below must remove it and
  // must not take it for the views file.
  std::ofstream(cut_short) << "part of a views file";
  const Embedding query = {0.2f, -0.5f, 0.3f, 0.6f};
  std::set<uint32_t> gone;
  // Asks whether the view was mapped only after the searches, since a search is what brings the
  // view into memory. The whole search asks for 2000 of at most 1500 rows, so it covers all that
  // are left.
  const auto check = [&](bool mapped, const std::string& when) {
    const auto expected =
        table.by_distance(query, [&](uint32_t i) { return !gone.contains(i / 100); });
    const auto hits = ok(run(store->search_vector(std::nullopt, query, 2000)));
    ASSERT_EQ(hits.size(), expected.size()) << when;
    for (size_t i = 0; i < hits.size(); ++i) {
      ASSERT_EQ(hits[i].chunk.id, expected[i].second) << when << ", hit " << i;
    }
    const auto light = ok(run(store->search_vector_light(std::nullopt, query, 50)));
    ASSERT_TRUE(light) << when;
    ASSERT_EQ(light->hits.size(), 50u) << when;
    for (size_t i = 0; i < 50; ++i) EXPECT_EQ(light->hits[i].chunk.id, expected[i].second) << when;
    EXPECT_EQ(store->vector_view_mapped(), mapped) << when;
  };
  const auto reopen = [&] {
    store.reset();  // waits for the file's writer
    store = open_store(file, 4);
  };
  ASSERT_NO_FATAL_FAILURE(check(false, "built from the tables"));
  reopen();
  ASSERT_TRUE(fs::exists(views));
  EXPECT_FALSE(fs::exists(cut_short));
  ASSERT_NO_FATAL_FAILURE(check(true, "mapped"));
  // Writes change mapped blocks and add rows to the last one; the close writes the file again.
  ok(run(store->delete_by_source(source_id(3))));
  gone = {3};
  ASSERT_NO_FATAL_FAILURE(check(true, "after a deletion"));
  // Chunks 300 to 399 are source 3 again. With source 4 deleted after them, the expected gap moves
  // from 3 to 4, and the view mapped from the file has to follow both writes.
  put(base::Uuid::nil(), {table.chunks.begin() + 300, table.chunks.begin() + 400},
      {table.vectors.begin() + 300, table.vectors.begin() + 400});
  ok(run(store->delete_by_source(source_id(4))));
  gone = {4};
  ASSERT_NO_FATAL_FAILURE(check(true, "after writes"));
  reopen();
  ASSERT_NO_FATAL_FAILURE(check(true, "mapped after writes"));
  // A write before any search: the view is mapped from its file first and kept in step.
  reopen();
  // Brings back source 4 right after a reopen, so nothing is missing any more; the write arrives
  // before any search has touched the new store's view.
  put(base::Uuid::nil(), {table.chunks.begin() + 400, table.chunks.begin() + 500},
      {table.vectors.begin() + 400, table.vectors.begin() + 500});
  gone = {};
  ASSERT_NO_FATAL_FAILURE(check(true, "a write before the first search"));
  // Another connection's write after the file was written: passed over, then written afresh.
  store.reset();
  // Chunks and vectors are removed while no store is open, so the views file still lists source 5.
  // Using it would return rows that are gone.
  Raw(file).exec("DELETE FROM chunks WHERE source_id = '" + source_id(5).text() +
                 "'; DELETE FROM chunks_vec WHERE chunk_id NOT IN (SELECT id FROM chunks)");
  gone = {5};
  store = open_store(file, 4);
  ASSERT_NO_FATAL_FAILURE(check(false, "another writer"));
  reopen();
  ASSERT_NO_FATAL_FAILURE(check(true, "written again"));
  // Damaged files: each ignored and replaced.
  auto damages = view_file_damages();
  damages.emplace_back("a damaged vector", [](std::string& b) { b[b.size() - 4096 - 5] ^= 0x40; });
  for (const auto& [what, damage] : damages) {
    // Closed before the damage is done: a store still open could write its views file afterwards
    // and undo the edit.
    store.reset();
    edit(views, damage);
    store = open_store(file, 4);
    ASSERT_NO_FATAL_FAILURE(check(false, what));
    // A second reopen that maps the file shows that the build from the tables replaced the damaged
    // one, and did not merely work around it.
    reopen();
    ASSERT_NO_FATAL_FAILURE(check(true, what + ", replaced"));
  }
  // A store as written before there was a views file or a generation: the same answers.
  store.reset();
  fs::remove(views);
  // Takes away the triggers and the table that tie a views file to the database's state. The open
  // has to cope with their absence, and the reopen after it must be able to map a file again.
  Raw(file).exec(
      "DROP TRIGGER chunks_generation_insert; DROP TRIGGER chunks_generation_update; DROP "
      "TRIGGER chunks_generation_delete; DROP TABLE store_meta");
  store = open_store(file, 4);
  ASSERT_NO_FATAL_FAILURE(check(false, "an older store"));
  reopen();
  ASSERT_NO_FATAL_FAILURE(check(true, "an older store, reopened"));
}
// A views file written piece by piece reads back as written; a write abandoned half-way leaves the
// file before it whole and no part of itself. The writer waits while store operations run, a
// newer write abandons an older one, and the close finishes the last one at once.
TEST(ViewFileWrite, PausedAndAbandonedWritesLeaveOnlyWholeFiles) {
  const fs::path dir = scratch_dir();
  const fs::path path = dir / "store.db.views";
  const StoreState state{std::string(32, 'a'), 7};
  // Five mebibytes, large enough for the writer to ask its pace function several times, which the
  // test needs in order to stop the write at different points.
  std::vector<uint8_t> bytes(5 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 >> 3);
  // Sections of a copy of `bytes` marked by its first byte, which the write holds.
  const auto sections = [&](uint8_t mark) {
    // The sections refer to bytes in this copy and do not own them, so the copy travels with them
    // in the pair. A caller that keeps the sections must keep the shared_ptr for as long as the
    // write runs.
    auto copy = std::make_shared<std::vector<uint8_t>>(bytes);
    (*copy)[0] = mark;
    return std::pair(copy, std::vector<SectionOut>{{SectionKind::Ids, in_pieces(*copy)},
                                                   {SectionKind::OddIds, {}}});
  };
  const auto reads_back = [&](uint8_t mark) {
    // Sets the first byte of the shared pattern to the expected mark before comparing, so one mark
    // tells which of several writes the file holds. A file that does not open counts as a
    // mismatch.
    const auto file = open_view_file(path, state, 4);
    if (!file) return false;
    bytes[0] = mark;
    const auto ids = file->section(SectionKind::Ids);
    return ids && std::equal(ids->begin(), ids->end(), bytes.begin(), bytes.end()) &&
           file->section(SectionKind::OddIds)->empty() && file->rows == 3;
  };
  const auto no_temporary = [&] {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().find(".tmp.") != std::string::npos) return false;
    }
    return true;
  };
  // Counts how often the writer asks to go on. The comma expression adds one and answers yes, so
  // this first write runs to its end.
  size_t paced = 0;
  ASSERT_TRUE(
      write_view_file(path, state, 4, 3, sections(1).second, [&] { return ++paced, true; }));
  EXPECT_GT(paced, 5u);
  EXPECT_TRUE(reads_back(1));
  // Stops at the first question, at the fourth, and at the last one before the write would be
  // complete.
  for (const size_t cut : {size_t{0}, size_t{3}, paced - 1}) {
    size_t left = cut;
    // With cut 3 the answers are yes, yes, yes, no. The writer must stop at that no: `left` has
    // then wrapped round to the largest value, and a further question would be answered with yes.
    EXPECT_FALSE(
        write_view_file(path, state, 4, 3, sections(2).second, [&] { return left-- > 0; }));
    EXPECT_TRUE(reads_back(1)) << cut;
    EXPECT_TRUE(no_temporary()) << cut;
  }

  // While an operation runs nothing is written; the close writes the newest file at once.
  StoreActivity::begin();
  {
    FileWriter writer;
    // Write 4 is started while 3 is still waiting, so 3 is given up. After each start the pause
    // gives the writer's thread time to do something wrong, and the file must still be the one
    // marked 1.
    for (const uint8_t mark : {3, 4}) {
      writer.start([&path, &state, out = sections(mark)](
                       const Pace& pace) { write_view_file(path, state, 4, 3, out.second, pace); },
                   true);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(reads_back(1)) << int{mark};
    }
    // finish has to write although the store activity begun above has not ended; waiting for its
    // end here would hang the test.
    writer.finish();
    EXPECT_TRUE(reads_back(4));
    EXPECT_TRUE(no_temporary());
  }
  // Balances the begin above, since otherwise writers in later tests of this process would go on
  // waiting.
  StoreActivity::end();
  fs::remove_all(dir);
}

// Both searches at a large k hand back each chunk as the plain read of its row does.
TEST_F(SqliteStoreTest, SearchHitsCarryTheStoredRows) {
  std::vector<core::Chunk> chunks;
  const std::vector<std::string> paths[] = {
      {}, {"第1章", "第2条"}, {"a\"b", "tab\there"}, {"\u00e9\\"}};
  // The optional fields come and go with different periods: n = 30 has a page, a bbox and a
  // summary, and n = 1 has none of them. The headings change with n % 4 and include quotes, a tab
  // and a backslash.
  for (uint8_t n = 1; n <= 120; ++n) {
    core::Chunk c =
        chunk(n, static_cast<uint8_t>(n % 7), n, "alpha 契約 " + std::to_string(n), paths[n % 4]);
    if (n % 3 == 0) c.page = n;
    if (n % 5 == 0) c.bbox = std::array<float, 4>{1, 2, 3, static_cast<float>(n)};
    if (n % 2 == 0) c.summary = "要約 " + std::to_string(n);
    chunks.push_back(std::move(c));
  }
  std::vector<Embedding> vectors;
  for (size_t i = 0; i < chunks.size(); ++i) vectors.push_back(axis(i % 4));
  put(notebook_id(1), chunks, vectors);
  const auto keyword = ok(run(store->search_keyword(std::nullopt, "alpha 契約", 1000)));
  const auto vector = ok(run(store->search_vector(notebook_id(1), axis(1), 1000)));
  for (const auto* hits : {&keyword, &vector}) {
    ASSERT_EQ(hits->size(), chunks.size());
    for (const ScoredChunk& hit : *hits) {
      // ord is n, which starts at 1, so the chunk stands at index ord - 1. Whole chunks are
      // compared, so a field dropped on the way out of a search fails here.
      const auto& expected = chunks[hit.chunk.ord - 1];
      EXPECT_EQ(hit.chunk, expected) << hit.chunk.ord;
      EXPECT_EQ(ok(run(store->get_chunks(std::vector<base::Uuid>{hit.chunk.id}))).at(0), hit.chunk);
    }
  }
}

TEST_F(SqliteStoreTest, SearchScopeAndOrphans) {
  put(notebook_id(1), {chunk(1, 1, 0, "alpha one"), chunk(2, 1, 1, "alpha two")},
      {axis(0), axis(0)});
  put(notebook_id(2), {chunk(3, 2, 0, "alpha three")}, {axis(0)});
  put(base::Uuid::nil(), {chunk(4, 3, 0, "alpha four")}, {axis(0)});
  // Empties the notebook column, as in a row from before there were notebooks: found without a
  // scope, but not under the nil notebook.
  raw.exec("UPDATE chunks SET notebook_id = '' WHERE id = '" + chunk_id(4).text() + "'");
  raw.exec("DELETE FROM chunks WHERE id = '" + chunk_id(2).text() + "'");  // orphans its entries
  using Ids = std::vector<base::Uuid>;
  // Chunk 2 has the same vector and notebook, but its row in chunks is gone. Its leftover vector
  // must be skipped and must not appear as an empty hit.
  EXPECT_EQ(ids_of(ok(run(store->search_vector(notebook_id(1), axis(0), 5)))), Ids{chunk_id(1)});
  EXPECT_TRUE(ok(run(store->search_vector(base::Uuid::nil(), axis(0), 5))).empty());
  EXPECT_EQ(sorted(ids_of(ok(run(store->search_vector(std::nullopt, axis(0), 5))))),
            (Ids{chunk_id(1), chunk_id(3), chunk_id(4)}));
  EXPECT_EQ(ids_of(ok(run(store->search_keyword(notebook_id(1), "alpha", 5)))), Ids{chunk_id(1)});
  EXPECT_TRUE(ok(run(store->search_keyword(base::Uuid::nil(), "alpha", 5))).empty());
  EXPECT_EQ(ok(run(store->search_keyword(std::nullopt, "alpha", 5))).size(), 3u);
}

// Rows are read in batches: hits of another notebook and orphaned entries spread over many
// batches still leave the hits of one lookup per candidate, in order, cut at k.
TEST_F(SqliteStoreTest, ScopedSearchesSkipRowsAcrossBatches) {
  std::vector<core::Chunk> mine, other;
  std::vector<Embedding> mine_vectors, other_vectors;
  // A third of the chunks go to the other notebook. The words per text vary from one to five, so
  // keyword ranks are mixed, and the second component n / 200 gives the vectors distances that
  // rise with n.
  for (uint8_t n = 1; n <= 200; ++n) {
    std::string text;
    for (int r = 0; r <= n % 5; ++r) text += "alpha ";
    core::Chunk c = chunk(n, static_cast<uint8_t>(n % 9), n, text + std::to_string(n));
    const Embedding v{1.0f, static_cast<float>(n) / 200, 0, 0};
    (n % 3 == 0 ? other : mine).push_back(std::move(c));
    (n % 3 == 0 ? other_vectors : mine_vectors).push_back(v);
  }
  put(notebook_id(1), mine, mine_vectors);
  put(notebook_id(2), other, other_vectors);
  // Removes the rows 17, 34 and so on up to 187, eleven in all, which leaves 189 of 200. Their
  // index entries stay behind.
  for (uint8_t n = 17; n <= 200; n += 17) {
    raw.exec("DELETE FROM chunks WHERE id = '" + chunk_id(n).text() + "'");
  }
  // Works out a scoped answer from the unscoped one: hits whose ord is a multiple of 3 belong to
  // the other notebook, and the rest are cut at k.
  const auto mine_only = [](const std::vector<ScoredChunk>& all, size_t k) {
    std::vector<base::Uuid> ids;
    for (const ScoredChunk& h : all) {
      if (h.chunk.ord % 3 != 0 && ids.size() < k) ids.push_back(h.chunk.id);
    }
    return ids;
  };
  const auto by_vector = ok(run(store->search_vector(std::nullopt, axis(0), 1000)));
  const auto by_keyword = ok(run(store->search_keyword(std::nullopt, "alpha", 1000)));
  ASSERT_EQ(by_vector.size(), 200u - 11);
  ASSERT_EQ(by_keyword.size(), 200u - 11);
  // The values sit around 64 and just past 128, where reading in batches could go wrong. The
  // notebook has 126 chunks left, so 129 and 200 ask for more than there is.
  for (size_t k : {1, 63, 64, 65, 70, 129, 200}) {
    EXPECT_EQ(ids_of(ok(run(store->search_vector(notebook_id(1), axis(0), k)))),
              mine_only(by_vector, k))
        << k;
    EXPECT_EQ(ids_of(ok(run(store->search_keyword(notebook_id(1), "alpha", k)))),
              mine_only(by_keyword, k))
        << k;
  }
}

// Texts of every kind the light searches tell apart: a caption in parentheses, an article
// caption, defined terms, a low-content text, a caption too long to keep, plain text.
std::string kind_of_text(uint8_t n) {
  // All six kinds contain "alpha", so one query reaches them all. The short kind leaves this tail
  // out, as its other words would make it more than a low-content text.
  const std::string tail = " alpha 本件の契約条項 " + std::to_string(n);
  switch (n % 6) {
    case 0:
      return "(秘密保持)甲は乙の秘密情報を第三者に開示してはならない。" + tail;
    case 1:
      return "第" + std::to_string(n) + "条 契約期間\n本契約の有効期間は一年とする。" + tail;
    case 2:
      return "甲が委託する業務（以下「本件業務」という。）及び「成果物」をいう。" + tail;
    case 3:
      return "alpha " + std::to_string(n);
    case 4: {
      // 120 times two characters make a caption of 240 characters.
      std::string caption;
      for (int i = 0; i < 120; ++i) caption += "定義";
      return "(" + caption + ")" + tail;
    }
    default:
      return "The licensee shall keep the licensed software confidential at all times." + tail;
  }
}

// A light search against the whole one: the same hits with the same scores and origins; a hit
// read in part has the id and source of the whole hit and the traits of its text.
void expect_light_as_whole(const std::vector<ScoredChunk>& whole,
                           const std::optional<store_core::LightHits>& light,
                           const std::string& what) {
  // The sizes are asserted first, because the loop uses one index for three lists.
  ASSERT_TRUE(light.has_value()) << what;
  ASSERT_EQ(light->hits.size(), whole.size()) << what;
  ASSERT_EQ(light->traits.size(), whole.size()) << what;
  for (size_t i = 0; i < whole.size(); ++i) {
    const ScoredChunk& w = whole[i];
    const ScoredChunk& l = light->hits[i];
    EXPECT_EQ(l.score, w.score) << what << " hit " << i;
    EXPECT_EQ(l.semantic, w.semantic) << what << " hit " << i;
    EXPECT_EQ(l.origin, w.origin) << what << " hit " << i;
    // A hit without traits carries the whole chunk and must equal the other search's hit. With
    // traits only its id and source are compared, and the traits stand in for the text.
    const std::optional<store_core::TextTraits>& traits = light->traits[i];
    if (!traits) {
      EXPECT_EQ(l.chunk, w.chunk) << what << " hit " << i;
      continue;
    }
    EXPECT_EQ(l.chunk.id, w.chunk.id) << what << " hit " << i;
    EXPECT_EQ(l.chunk.source_id, w.chunk.source_id) << what << " hit " << i;
    // The expected traits are worked out from the text of the whole hit with the same functions
    // that other code uses on full chunks, so a light hit must lead to the same decisions.
    store_core::TextTraits expected{
        is_low_content_text(w.chunk.text, w.chunk.heading_path), std::nullopt, {}};
    if (const auto caption = core::caption::extract_caption(w.chunk.text)) {
      expected.caption.emplace(*caption);
    }
    for (std::string_view term : core::caption::extract_defined_terms(w.chunk.text)) {
      expected.defined_terms.emplace_back(term);
    }
    EXPECT_EQ(*traits, expected) << what << " hit " << i;
  }
}

// The light searches stay in step with the whole ones: in two notebooks and none, with orphaned
// entries, across batch edges, after the store's own writes and after another connection's.
TEST_F(SqliteStoreTest, LightSearchesGiveTheWholeSearchesHits) {
  std::vector<core::Chunk> in[3];
  std::vector<Embedding> vectors[3];
  const base::Uuid notebooks[3] = {base::Uuid::nil(), notebook_id(1), notebook_id(2)};
  const auto vector_of = [](uint8_t n) {
    return Embedding{1.0f, static_cast<float>(n) / 200, static_cast<float>(n % 7) / 7, 0};
  };
  // Chunk n goes to notebook n % 3, where 0 is the nil notebook, and to source n % 9, so a
  // source's chunks can lie in several notebooks and a deletion by source cuts across scopes.
  for (uint8_t n = 1; n <= 200; ++n) {
    in[n % 3].push_back(chunk(n, static_cast<uint8_t>(n % 9), n, kind_of_text(n)));
    // Half the short texts stand under a clause's heading, which makes them content.
    if (n % 12 == 3) in[n % 3].back().heading_path = {"Section " + std::to_string(n)};
    vectors[n % 3].push_back(vector_of(n));
  }
  for (size_t i = 0; i < 3; ++i) put(notebooks[i], in[i], vectors[i]);
  for (uint8_t n = 17; n <= 200; n += 17) {
    raw.exec("DELETE FROM chunks WHERE id = '" + chunk_id(n).text() + "'");
  }
  const auto compare = [&](const std::string& when) {
    // Rows by id in the asked order, repeats and unknown ids included, as get_chunks reads them.
    std::vector<base::Uuid> asked;
    // Odd ids from 205 down to 1: some lie past the last chunk and some had their rows removed
    // above. Chunk 9 is then asked for three times in all.
    for (int n = 205; n >= 1; n -= 2) asked.push_back(chunk_id(static_cast<uint8_t>(n)));
    asked.push_back(chunk_id(9));
    asked.push_back(chunk_id(9));
    const auto rows = ok(run(store->chunks_by_id(asked)));
    ASSERT_EQ(rows.size(), asked.size());
    const auto listed = ok(run(store->get_chunks(asked)));
    for (size_t i = 0; i < asked.size(); ++i) {
      // chunks_by_id answers place by place with gaps for ids not found, while get_chunks lists
      // just the rows it found, so they are matched up by id.
      const auto it = std::find_if(listed.begin(), listed.end(),
                                   [&](const core::Chunk& c) { return c.id == asked[i]; });
      EXPECT_EQ(rows[i], it == listed.end() ? std::nullopt : std::optional<core::Chunk>(*it))
          << when << ", row " << i;
    }
    for (const store_core::NotebookScope& scope :
         {store_core::NotebookScope(), store_core::NotebookScope(notebook_id(1)),
          store_core::NotebookScope(base::Uuid::nil())}) {
      for (size_t k : {1, 5, 64, 65, 129, 1000}) {
        const std::string what =
            when + ", scope " + (scope ? scope->text() : "none") + ", k " + std::to_string(k);
        const Embedding q = vector_of(90);
        expect_light_as_whole(ok(run(store->search_vector(scope, q, k))),
                              ok(run(store->search_vector_light(scope, q, k))), what + ", vector");
        for (const char* query : {"alpha", "契約条項 licensed alpha"}) {
          expect_light_as_whole(ok(run(store->search_keyword(scope, query, k))),
                                ok(run(store->search_keyword_light(scope, query, k))),
                                what + ", keyword " + query);
        }
      }
    }
  };
  ASSERT_NO_FATAL_FAILURE(compare("first"));
  put(notebook_id(2),
      {chunk(3, 1, 3, "(改める)alpha 新しい本文の契約条項"), chunk(4, 1, 4, kind_of_text(2)),
       chunk(201, 2, 0, "「新用語」という。alpha licensed text of a new chunk")},
      {vector_of(3), vector_of(4), vector_of(201)});
  // The new chunks are written first and three sources go after them, by both ways of deleting,
  // before the next comparison; the light searches have to take in all of it together.
  ok(run(store->delete_by_source(source_id(4))));
  ok(run(store->delete_by_sources(std::vector<base::Uuid>{source_id(5), source_id(6)})));
  ASSERT_NO_FATAL_FAILURE(compare("after the store's writes"));
  // These changes bypass the store: one row vanishes, and chunk 9 changes both its text and its
  // notebook, so its traits and its scope have to be read anew.
  raw.exec("DELETE FROM chunks WHERE id = '" + chunk_id(7).text() + "'");
  raw.exec("UPDATE chunks SET text = '(変更)alpha 別の接続の契約条項', notebook_id = '" +
           notebook_id(1).text() + "' WHERE id = '" + chunk_id(9).text() + "'");
  ASSERT_NO_FATAL_FAILURE(compare("after another connection's write"));

  // A row that does not read fails both searches alike.
  raw.exec("UPDATE chunks SET ord = 'x' WHERE id = '" + chunk_id(10).text() + "'");
  // ord now holds text, so the row cannot be read. Both kinds of search have to fail, with the
  // same message; a light search that skipped the row would hide the damage.
  const auto whole = run(store->search_keyword(std::nullopt, "alpha", 1000));
  const auto light = run(store->search_keyword_light(std::nullopt, "alpha", 1000));
  ASSERT_FALSE(whole);
  ASSERT_FALSE(light);
  EXPECT_EQ(light.error().message(), whole.error().message());
  // An id that the text joins would not match as its UUID: the light searches decline.
  raw.exec("UPDATE chunks SET ord = 10, id = upper(id) WHERE id = '" + chunk_id(10).text() + "'");
  // Declining is a success that holds an empty optional, not an error, and the caller can then
  // turn to the whole search.
  EXPECT_FALSE(ok(run(store->search_keyword_light(std::nullopt, "alpha", 10))).has_value());
  EXPECT_FALSE(ok(run(store->search_vector_light(std::nullopt, vector_of(1), 10))).has_value());
}

// The keyword view and the row facts in their files beside the database: a reopen reads them and
// the light searches answer as after a build from the tables, scores to the bit, also after the
// store's writes; a file that no longer describes the database, whose tokenizer differs, or that
// is damaged, is passed over and replaced. A store of fewer rows writes none; every file goes
// with the database's files.
TEST_F(SqliteStoreTest, TheKeywordAndFactsFilesAnswerAsTheTablesDo) {
  std::vector<core::Chunk> chunks;
  std::vector<Embedding> vectors;
  const base::Uuid notebooks[2] = {base::Uuid::nil(), notebook_id(1)};
  // 1400 rows in 14 sources of 100. The words w0 to w28 recur with periods 13 and 29, so the
  // queries meet both frequent and rare terms.
  for (uint32_t n = 0; n < 1400; ++n) {
    core::Chunk c = chunk(static_cast<uint8_t>(n % 251), static_cast<uint8_t>(n / 100), n,
                          kind_of_text(static_cast<uint8_t>(n % 200)) + " w" +
                              std::to_string(n % 13) + " w" + std::to_string(n % 29));
    c.id.bytes[2] = static_cast<uint8_t>(n / 251);
    chunks.push_back(std::move(c));
    vectors.push_back({1.0f, static_cast<float>(n % 97) / 97, static_cast<float>(n % 7) / 7, 0});
  }
  // Even positions go to the nil notebook and odd ones to notebook 1, in two writes, so both
  // scopes get rows from each range. `from` has to be even for that.
  const auto put_range = [&](size_t from, size_t to) {
    for (size_t half = 0; half < 2; ++half) {
      std::vector<core::Chunk> some;
      std::vector<Embedding> theirs;
      for (size_t i = from + half; i < to; i += 2) {
        some.push_back(chunks[i]);
        theirs.push_back(vectors[i]);
      }
      put(notebooks[half], some, theirs);
    }
  };
  const fs::path keywords = store_core::keywords_file(file), facts = store_core::facts_file(file);
  // Every hit of the light searches, its score's bits and its traits, as text.
  const auto answers = [&] {
    // Scores are written as their bit patterns, so two runs compare equal only when the floats are
    // identical. The bar after each list keeps hits of neighbouring lists apart.
    std::vector<std::string> out;
    for (const store_core::NotebookScope& scope :
         {store_core::NotebookScope(), store_core::NotebookScope(notebook_id(1))}) {
      std::vector<std::optional<store_core::LightHits>> lists;
      for (const char* query : {"alpha", "w3 契約条項 w17", "w11"}) {
        for (size_t k : {10, 2000}) {
          lists.push_back(ok(run(store->search_keyword_light(scope, query, k))));
        }
      }
      lists.push_back(ok(run(store->search_vector_light(scope, vectors[500], 40))));
      for (const auto& list : lists) {
        EXPECT_TRUE(list.has_value());
        if (!list) continue;
        for (size_t i = 0; i < list->hits.size(); ++i) {
          const ScoredChunk& h = list->hits[i];
          uint32_t bits = 0;
          std::memcpy(&bits, &h.score, sizeof(bits));
          std::string line = h.chunk.id.text() + " " + h.chunk.source_id.text() + " " +
                             std::to_string(bits) + " " + std::to_string(h.semantic.value_or(-1));
          if (const auto& t = list->traits[i]) {
            line += " " + std::to_string(t->low_content) + " " + t->caption.value_or("-");
            for (const std::string& term : t->defined_terms) line += " " + term;
          }
          out.push_back(std::move(line));
        }
        out.emplace_back("|");
      }
    }
    return out;
  };
  const auto check = [&](const std::vector<std::string>& expected, bool loaded,
                         const std::string& when) {
    // The answers come first because searching is what loads or builds the views; the two flags
    // tell afterwards which of the two happened.
    EXPECT_EQ(answers(), expected) << when;
    EXPECT_EQ(store->keyword_view_loaded(), loaded) << when;
    EXPECT_EQ(store->row_facts_loaded(), loaded) << when;
  };
  const auto reopen = [&] {
    store.reset();  // waits for the files' writers
    store = open_store(file, 4);
  };
  // Too few rows for a file.
  put_range(0, 600);
  // The searches build both views, so the missing files below come from the small number of rows
  // and not from views that were never made.
  answers();
  reopen();
  EXPECT_FALSE(fs::exists(keywords));
  EXPECT_FALSE(fs::exists(facts));
  // Written at the close that follows the store's writes; then built afresh, which writes them.
  answers();
  // With these rows the store is large enough for files, and the close right after must leave both
  // behind without another search.
  put_range(600, chunks.size());
  store.reset();
  EXPECT_TRUE(fs::exists(keywords));
  EXPECT_TRUE(fs::exists(facts));
  fs::remove(keywords);
  fs::remove(facts);
  store = open_store(file, 4);
  // With both files removed, this is the answer of a build from the tables, and the reference for
  // the store that reads the files.
  const auto built = answers();
  ASSERT_FALSE(store->keyword_view_loaded());
  reopen();
  ASSERT_TRUE(fs::exists(keywords));
  ASSERT_TRUE(fs::exists(facts));
  ASSERT_NO_FATAL_FAILURE(check(built, true, "read from the files"));
  // The store's own writes change the views read from the files; the close writes them again.
  ok(run(store->delete_by_source(source_id(3))));
  put(notebook_id(1), {chunk(9, 2, 0, "「新用語」という。alpha w3 w11 新しい本文")}, {vectors[9]});
  const auto written = answers();
  reopen();
  ASSERT_NO_FATAL_FAILURE(check(written, true, "after the store's writes"));
  // The file holds the live rows alone, as a build of them would.
  {
    size_t dead = 0, slots = 0;
    // edit serves as a reader here; it writes the same bytes back. A slot takes 16 bytes, and its
    // byte 12 is 0 when the slot is dead.
    edit(keywords, [&](std::string& b) {
      uint32_t count = 0;
      std::memcpy(&count, b.data() + 12, sizeof(count));
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t kind = 0;
        uint64_t offset = 0, size = 0;
        std::memcpy(&kind, b.data() + 88 + 32 * size_t{i}, 4);
        std::memcpy(&offset, b.data() + 88 + 32 * size_t{i} + 8, 8);
        std::memcpy(&size, b.data() + 88 + 32 * size_t{i} + 16, 8);
        if (kind != static_cast<uint32_t>(SectionKind::Slots)) continue;
        for (uint64_t at = 0; at + 16 <= size; at += 16, ++slots) {
          dead += b[offset + at + 12] == 0 ? 1 : 0;
        }
      }
    });
    EXPECT_EQ(dead, 0u);
    // 1400 rows less the 100 of source 3 leave 1300.
    EXPECT_GE(slots, 1300u);
  }
  store.reset();
  fs::remove(keywords);
  fs::remove(facts);
  store = open_store(file, 4);
  // Built from nothing, the views give the same answers as the ones kept up to date through the
  // writes, so no error had crept in along the way.
  ASSERT_NO_FATAL_FAILURE(check(written, false, "the same from the tables"));
  // Another connection's write after the files were written: passed over, then written afresh.
  store.reset();
  // Only the chunk rows go; keywords and vectors of source 5 stay as orphans. Both files describe
  // the older state and have to be passed over.
  Raw(file).exec("DELETE FROM chunks WHERE source_id = '" + source_id(5).text() + "'");
  store = open_store(file, 4);
  const auto other = answers();
  EXPECT_NE(other, written);
  EXPECT_FALSE(store->keyword_view_loaded());
  EXPECT_FALSE(store->row_facts_loaded());
  reopen();
  ASSERT_NO_FATAL_FAILURE(check(other, true, "written again"));
  // Damaged files, and a keyword file cut by another tokenizer: each ignored and replaced.
  Damages keyword_damages = view_file_damages(), facts_damages = view_file_damages();
  // These edits are sealed again, so the checksums hold and the refusal has to come from checking
  // the content. The positions count from the start of the section, not of the file.
  keyword_damages.emplace_back(
      "another tokenizer", resealed(SectionKind::Tokenizer, [](auto s) { s[s.size() - 3] ^= 1; }));
  keyword_damages.emplace_back("postings that run past their end",
                               resealed(SectionKind::Postings, [](auto s) { s.back() |= 0x80; }));
  keyword_damages.emplace_back("a slot neither alive nor dead",
                               resealed(SectionKind::Slots, [](auto s) { s[12] = 7; }));
  facts_damages.emplace_back("a notebook past the last",
                             resealed(SectionKind::Facts, [](auto s) { s[40] = 99; }));
  facts_damages.emplace_back("a term past the section",
                             resealed(SectionKind::FactTerms, [](auto s) { s[23] = 0x7f; }));
  for (const auto& [path, damages] :
       {std::pair{keywords, &keyword_damages}, {facts, &facts_damages}}) {
    for (const auto& [what, damage] : *damages) {
      const std::string when = path.filename().string() + ": " + what;
      store.reset();
      edit(path, damage);
      store = open_store(file, 4);
      EXPECT_EQ(answers(), other) << when;
      // The two files stand alone: damage to one sends only its own view back to the tables, while
      // the other is still read from its file.
      EXPECT_EQ(store->keyword_view_loaded(), path == facts) << when;
      EXPECT_EQ(store->row_facts_loaded(), path == keywords) << when;
      reopen();
      ASSERT_NO_FATAL_FAILURE(check(other, true, when + ", replaced"));
    }
  }
  // Removed with the database, nothing of the store left behind.
  store.reset();
  // database_files has to name the side files as well as the database. A new kind of file beside
  // the database that is missing from that list would be found by the loop below.
  for (const fs::path& f : store_core::database_files(file)) fs::remove(f);
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("store.db")) << entry.path();
  }
  store = open_store(file, 4);
}

// Searches between the store's own writes, which move the facts of earlier hits and give their
// places to other chunks: each light search still gives the whole search's hits.
TEST_F(SqliteStoreTest, LightSearchesFollowTheWritesBetweenThem) {
  const auto vector_of = [](uint8_t n) {
    return Embedding{1.0f, static_cast<float>(n) / 100, static_cast<float>(n % 5) / 5, 0};
  };
  // Both ends are included. The source is n % 4, so a deletion takes every fourth chunk and leaves
  // holes throughout the range.
  const auto fill = [&](uint8_t from, uint8_t to) {
    std::vector<core::Chunk> chunks;
    std::vector<Embedding> vectors;
    for (uint8_t n = from; n <= to; ++n) {
      chunks.push_back(chunk(n, static_cast<uint8_t>(n % 4), n, kind_of_text(n)));
      vectors.push_back(vector_of(n));
    }
    put(notebook_id(1), chunks, vectors);
  };
  const auto compare = [&](const std::string& when) {
    for (size_t k : {3, 40}) {
      const std::string what = when + ", k " + std::to_string(k);
      const store_core::NotebookScope scope = notebook_id(1);
      expect_light_as_whole(ok(run(store->search_vector(scope, vector_of(30), k))),
                            ok(run(store->search_vector_light(scope, vector_of(30), k))),
                            what + ", vector");
      expect_light_as_whole(ok(run(store->search_keyword(scope, "alpha 契約", k))),
                            ok(run(store->search_keyword_light(scope, "alpha 契約", k))),
                            what + ", keyword");
    }
  };
  fill(1, 40);
  ASSERT_NO_FATAL_FAILURE(compare("first"));
  ok(run(store->delete_by_source(source_id(0))));
  ASSERT_NO_FATAL_FAILURE(compare("after a deletion"));
  fill(41, 60);
  ASSERT_NO_FATAL_FAILURE(compare("after new chunks"));
  // A deletion and new chunks with no search in between, so the next search meets both changes at
  // once, the freed places already given to other chunks.
  ok(run(store->delete_by_source(source_id(1))));
  fill(61, 70);
  ASSERT_NO_FATAL_FAILURE(compare("after both"));
}

// Splits at blanks only, so that FTS5 syntax reaches the store's match expression.
class BlankTokenizer final : public store_core::TextTokenizer {
 public:
  void each(std::string_view text, const Take& take) const override {
    size_t at = 0;
    while (at < text.size()) {
      // find gives npos when no blank is left, and min turns that into the end of the text. "a  b"
      // yields a, then an empty stretch that is skipped, then b. The view handed to take points
      // into `text` and copies nothing.
      const size_t end = std::min(text.find(' ', at), text.size());
      if (end > at) take(text.substr(at, end - at));
      at = end + 1;
    }
  }
};

// With this tokenizer operators and punctuation arrive in the store's query as they were typed, so
// each row of the table fails with a syntax error or a wrong hit if tokens are not quoted.
TEST(SqliteKeyword, TokensAreLiteralPhrases) {
  const fs::path dir = scratch_dir();
  auto store = open_store(dir / "k.db", 4, std::make_shared<BlankTokenizer>());
  const std::vector<core::Chunk> chunks = {chunk(1, 1, 0, "AND or NOT near"),
                                           chunk(2, 1, 1, "tokens alpha"),
                                           chunk(3, 1, 2, "alph"),
                                           chunk(4, 1, 3, "ab"),
                                           chunk(5, 1, 4, "beta"),
                                           chunk(6, 1, 5, "zeta")};
  ok(upsert(*store, base::Uuid::nil(), chunks, std::vector<Embedding>(chunks.size(), axis(0))));
  using Ids = std::vector<base::Uuid>;
  // Quoted, AND is an ordinary word, found regardless of case. alph* must not find "alpha", as a
  // prefix query would. tokens:alpha is the phrase "tokens alpha" and not a column filter, a"b
  // loses its quote and finds "ab", and two tokens are joined by OR.
  const std::pair<std::string_view, Ids> rows[] = {
      {"AND", {chunk_id(1)}},
      {"OR", {chunk_id(1)}},
      {"NOT", {chunk_id(1)}},
      {"NEAR", {chunk_id(1)}},
      {"tokens:alpha", {chunk_id(2)}},
      {"alph*", {chunk_id(3)}},
      {"^beta", {chunk_id(5)}},
      {"a\"b", {chunk_id(4)}},
      {"NEAR(zeta", {}},
      {"beta zeta", {chunk_id(5), chunk_id(6)}},
  };
  for (const auto& [query, expected] : rows) {
    const auto hits = run(store->search_keyword(std::nullopt, query, 10));
    ASSERT_TRUE(hits) << query << ": " << hits.error().message();
    EXPECT_EQ(sorted(ids_of(*hits)), expected) << query;
  }
  fs::remove_all(dir);
}

// Chunk 2 repeats 契約 in a short text and comes first; chunk 3 shares no term with the query and is
// left out.
TEST_F(SqliteStoreTest, KeywordHitsComeInBm25Order) {
  put(base::Uuid::nil(), {chunk(1, 1, 0, "契約 の 話 と 別 の 話 と 他 の 話"),
                          chunk(2, 1, 1, "契約書 契約 契約 解除"),
                          chunk(3, 1, 2, "関係 の ない 文"), chunk(4, 1, 3, "契約 解除 と 契約")});
  const auto hits = ok(run(store->search_keyword(std::nullopt, "契約の解除", 10)));
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].chunk.id, chunk_id(2));
  for (size_t i = 0; i < hits.size(); ++i) {
    // FTS5's bm25 is lower for a better match, so the store's score has the opposite sign:
    // positive and falling from hit to hit. A keyword hit has no semantic score.
    EXPECT_GT(hits[i].score, 0.0f);
    EXPECT_FALSE(hits[i].semantic);
    if (i > 0) {
      EXPECT_LE(hits[i].score, hits[i - 1].score);
    }
  }
  // A query of separators only never reaches the database.
  raw.exec("DROP TABLE chunks_fts");
  // The text gives no tokens, so the answer is empty although the index table is gone. The next
  // query, which has tokens, fails on the missing table and shows that the drop took effect.
  EXPECT_TRUE(ok(run(store->search_keyword(std::nullopt, "、。！ ", 10))).empty());
  const auto broken = run(store->search_keyword(std::nullopt, "契約", 10));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().ends_with(": no such table: chunks_fts"))
      << broken.error().message();
}

// Generated contract text: clauses over a small vocabulary, with English words, numbers, a
// katakana middle dot and accents, so that many chunks share terms and bm25 values tie.
class ContractText {
 public:
  explicit ContractText(uint32_t seed) : random_(seed) {}
  std::string clause() {
    switch (random_() % 5) {
      case 0:
        return term() + "は、" + term() + "について" + term() + "をもって" + term() +
               "しなければならない。";
      case 1:
        return "前項の規定にかかわらず、" + term() + "の" + term() + "による" + term() +
               "を得た場合はこの限りでない。";
      case 2:
        return term() + "は、" + term() + "の日から" + std::to_string(random_() % 90 + 1) +
               "日以内に行うものとする。";
      case 3:
        return "The " + term() + " and " + term() + " survive TERMINATION of this Agreement. ";
      default:
        return "（" + term() + "・" + term() + "）";
    }
  }
  // Adds whole clauses until the text has one and a half times `chars` bytes. These are bytes, not
  // characters: a kanji takes three, so text(100) stops at 150 bytes or soon after, about 50
  // kanji.
  std::string text(size_t chars) {
    std::string out;
    while (out.size() < chars * 3 / 2) out += clause();
    return out;
  }
  std::mt19937& random() { return random_; }

 private:
  std::string term() {
    // Some terms need more than a cut into pairs: half-width katakana that NFKC turns into
    // full-width, accented letters, a term of separators alone, and e-mail with its hyphen.
    static const char* const kTerms[] = {
        "甲",   "乙",     "委託業務",     "秘密情報",     "損害賠償",     "契約期間", "解除",
        "通知", "書面",   "承諾",         "第三者",       "知的財産権",   "対価",     "支払",
        "検収", "再委託", "善管注意義務", "不可抗力",     "反社会的勢力", "個人情報", "監査",
        "返還", "保証",   "責任",         "期限の利益",   "相殺",         "譲渡",     "遅延損害金",
        "協議", "準拠法", "成果物",       "confidential", "indemnity",    "warranty", "liability",
        "Café", "naïve",  "ｶﾀｶﾅ",         "ソフトウェア", "・・",         "e-mail"};
    return kTerms[random_() % (sizeof(kTerms) / sizeof(kTerms[0]))];
  }
  std::mt19937 random_;
};

// Random text of `chars` code points: a cut of contract text, or characters drawn at random.
std::string random_query(ContractText& text, size_t chars) {
  // The generator is the one that writes the chunks' texts, so one query more or less changes all
  // texts drawn after it.
  auto& random = text.random();
  std::u32string drawn;
  // One query in four is drawn from single characters that include FTS5's quotes, star, colon,
  // caret and brackets; the rest are cuts of contract text that may begin in the middle of a term.
  if (random() % 4 == 0) {
    static const std::u32string kPool = U"契約解除損害賠償甲乙・ー。、 abcXYZ-\"*:^()0123ｱｲｳéÉ";
    for (size_t i = 0; i < chars; ++i) drawn.push_back(kPool[random() % kPool.size()]);
  } else {
    const std::u32string source = base::utf::to_u32(text.text(chars + 20));
    const size_t from = random() % 20;
    drawn = source.substr(from, chars);
  }
  return base::utf::from_u32(drawn);
}

// FTS5's ranking of the store's match expression on another connection, equal values by rowid.
std::vector<std::pair<std::string, float>> fts5_reference(Raw& raw, const std::string& query,
                                                          size_t k) {
  // Each token becomes a quoted phrase with its own quotes removed, joined by OR: 契約 and 約解 give
  // "契約" OR "約解". It has to follow the store's way of building its query, or the comparison means
  // nothing.
  std::string match;
  for (const std::string& token : default_tokenizer()->tokenize(query)) {
    if (!match.empty()) match += " OR ";
    match += '"';
    for (char c : token) {
      if (c != '"') match.push_back(c);
    }
    match += '"';
  }
  std::vector<std::pair<std::string, float>> out;
  if (match.empty()) return out;
  // bm25 sorts ascending because lower is better, and the rowid settles ties so that the order is
  // fixed. The value is negated below to match the store's scores.
  auto s = sqlite::Statement::prepare(
      raw.db,
      "SELECT m.chunk_id, bm25(chunks_fts) AS score FROM chunks_fts JOIN chunks_fts_map m ON "
      "m.fts_rowid = chunks_fts.rowid WHERE chunks_fts MATCH ?1 ORDER BY score, m.fts_rowid "
      "LIMIT ?2");
  EXPECT_TRUE(s && s->bind(1, std::string_view(match)) && s->bind_count(2, k));
  while (*s->step()) out.emplace_back(std::string(*s->text(0)), -static_cast<float>(*s->real(1)));
  return out;
}

// The order must be the same, ties included, while scores may differ by a millionth of their size,
// since the two sides compute them separately.
void expect_same_hits(SqliteStore& store, Raw& raw, const std::string& query, size_t k) {
  const auto expected = fts5_reference(raw, query, k);
  const auto hits = run(store.search_keyword(std::nullopt, query, k));
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), expected.size()) << query;
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ((*hits)[i].chunk.id.text(), expected[i].first) << query << " hit " << i;
    const float want = expected[i].second, got = (*hits)[i].score;
    ASSERT_LE(std::fabs(got - want), 1e-6f * std::fabs(want)) << query << " hit " << i;
  }
}

// The keyword road gives FTS5's hits, order and scores: on a store of 3,000 chunks, through
// replacements and removals of its own, and after another connection changed the file.
TEST(SqliteKeyword, SameHitsAsFts5) {
  const fs::path dir = scratch_dir();
  const fs::path file = dir / "k.db";
  auto store = open_store(file, 4);
  Raw raw(file);
  ContractText text(62);
  const auto make = [&](uint32_t n) {
    core::Chunk c;
    c.id = id(0xC1, static_cast<uint8_t>(n % 251));
    c.id.bytes[2] = static_cast<uint8_t>(n / 251);
    // n / 10 is cut to 8 bits, so source 7 holds n = 70 to 79 and also 2630 to 2639. The deletion
    // further down removes both groups.
    c.source_id = source_id(static_cast<uint8_t>(n / 10));
    c.ord = n % 10;
    if (n % 3 == 0) c.heading_path = {"第" + std::to_string(n % 10 + 1) + "条"};
    c.text = text.text(50 + text.random()() % 450);
    return c;
  };
  constexpr uint32_t kChunks = 3000;
  for (uint32_t at = 0; at < kChunks; at += 500) {
    std::vector<core::Chunk> batch;
    for (uint32_t n = at; n < at + 500; ++n) batch.push_back(make(n));
    ok(upsert(*store, base::Uuid::nil(), batch, std::vector<Embedding>(batch.size(), axis(0))));
  }
  const auto queries = [&](size_t count) {
    for (size_t q = 0; q < count; ++q) {
      const size_t chars = 1 + text.random()() % 500;
      const std::string query = random_query(text, chars);
      // Every tenth query asks for 3000 hits, enough for the complete ranking; the others stop at
      // 1 to 60, where leaving out a candidate too early would show.
      const size_t k = q % 10 == 0 ? 3000 : 1 + text.random()() % 60;
      ASSERT_NO_FATAL_FAILURE(expect_same_hits(*store, raw, query, k));
    }
  };
  queries(120);
  // Replacements of the same ids, and a source removed, then searched again.
  std::vector<core::Chunk> again;
  // One hundred ids, 0 to 297 in steps of 3, get new texts under the same ids, so the old terms of
  // these rows must stop counting.
  for (uint32_t n = 0; n < 300; n += 3) again.push_back(make(n));
  ok(upsert(*store, base::Uuid::nil(), again, std::vector<Embedding>(again.size(), axis(0))));
  ok(run(store->delete_by_source(source_id(7))));
  queries(60);
  // While rows are dead, more removed and then added: every term's count of rows follows.
  ok(run(store->delete_by_source(source_id(11))));
  queries(20);
  std::vector<core::Chunk> more;
  for (uint32_t n = kChunks; n < kChunks + 200; ++n) more.push_back(make(n));
  ok(upsert(*store, base::Uuid::nil(), more, std::vector<Embedding>(more.size(), axis(0))));
  queries(20);
  // Another connection writes; the view follows the file.
  raw.exec("DELETE FROM chunks_fts WHERE rowid IN (SELECT rowid FROM chunks_fts LIMIT 40)");
  queries(20);
  fs::remove_all(dir);
}

// A token that FTS5 cuts into several terms is a phrase of consecutive terms: answered by FTS5.
TEST(SqliteKeyword, PhrasesOfSeveralTermsAsFts5) {
  const fs::path dir = scratch_dir();
  auto store = open_store(dir / "k.db", 4, std::make_shared<BlankTokenizer>());
  const std::vector<core::Chunk> chunks = {chunk(1, 1, 0, "e-mail notice"),
                                           chunk(2, 1, 1, "mail e notice"),
                                           chunk(3, 1, 2, "e mail"), chunk(4, 1, 3, "notice")};
  ok(upsert(*store, base::Uuid::nil(), chunks, std::vector<Embedding>(chunks.size(), axis(0))));
  using Ids = std::vector<base::Uuid>;
  // FTS5 splits at the hyphen and looks for e directly followed by mail. Chunk 2 has both words in
  // the other order and is not found; chunk 3 is shorter than chunk 1 and ranks higher.
  EXPECT_EQ(ids_of(ok(run(store->search_keyword(std::nullopt, "e-mail", 10)))),
            (Ids{chunk_id(3), chunk_id(1)}));
  const auto both = ok(run(store->search_keyword(std::nullopt, "notice e-mail", 10)));
  // "notice" brings chunks 1, 2 and 4 and the phrase adds chunk 3, so an ordinary token and a
  // phrase can be combined in one query.
  EXPECT_EQ(both.size(), 4u);
  fs::remove_all(dir);
}

// Writes values that the store itself would not write and shows which are forgiven and which fail
// a read. Optional or decorative fields are dropped, while a bad ord is an error.
TEST_F(SqliteStoreTest, RowsReadBackAsTheTableSays) {
  put(notebook_id(1), {chunk(1, 1, 0, "one"), chunk(2, 1, 1, "two"), chunk(3, 1, 2, "three")});
  raw.exec(
      "UPDATE chunks SET bbox = '[1,2,3]', heading_path = '[\"a\"] x', page = -1 WHERE id = '" +
      chunk_id(1).text() + "'");
  raw.exec("UPDATE chunks SET bbox = '[1, 2.5, 3e2, 4]', page = 7, summary = X'35' WHERE id = '" +
           chunk_id(2).text() + "'");
  // Chunk 3 gets an id that is no UUID, in both tables, so that the vector search below finds it.
  // Its vector is 1 in the third component, the same as axis(2).
  raw.exec("UPDATE chunks SET id = 'not-a-uuid' WHERE id = '" + chunk_id(3).text() +
           "'; DELETE FROM chunks_vec WHERE chunk_id = '" + chunk_id(3).text() +
           "'; INSERT INTO chunks_vec VALUES ('not-a-uuid', X'00000000000000000000803F00000000')");
  auto found = ok(run(store->sample_per_source(std::nullopt, 5)));
  ASSERT_EQ(found.size(), 3u);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.ord < b.ord; });
  // Three numbers are not a box, text after the array spoils the heading path, and a negative page
  // is no page: each comes back empty and the row is still returned.
  EXPECT_FALSE(found[0].bbox);
  EXPECT_TRUE(found[0].heading_path.empty());
  EXPECT_FALSE(found[0].page);
  EXPECT_EQ(found[1].bbox, (std::array<float, 4>{1, 2.5f, 300, 4}));
  EXPECT_EQ(found[1].page, 7u);
  // The summary was stored as a blob, not as text, so it reads as missing even though its byte is
  // a printable character.
  EXPECT_FALSE(found[1].summary);
  // Sampling turns an id that does not parse into the nil UUID, whereas the search below fails on
  // the same row.
  EXPECT_TRUE(found[2].id.is_nil());
  EXPECT_EQ(ok(run(store->list_captions(std::nullopt))).size(), 0u);

  // The lookup behind the searches refuses an id that is not a UUID.
  const auto hits = run(store->search_vector(std::nullopt, axis(2), 3));
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().message(), "store: " + base::Uuid::parse("not-a-uuid").error());
  EXPECT_TRUE(ok(run(store->list_heading_paths(std::nullopt))).empty());

  // Unlike a page of -1, an ord of -1 is not dropped: the whole read fails, and the message names
  // the column.
  raw.exec("UPDATE chunks SET ord = -1 WHERE id = '" + chunk_id(2).text() + "'");
  const auto bad = run(store->get_chunks(std::vector<base::Uuid>{chunk_id(2)}));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("store: row: ord")) << bad.error().message();
}

// The listings read the table a batch of rows at a time: rows of several batches come back whole,
// in row order, the placed ones as the three listings give them.
TEST_F(SqliteStoreTest, ListingsOfManyRowsComeWholeInRowOrder) {
  constexpr size_t kRows = 40000;
  // Fills the chunks table alone, in one statement. The listings read just that table, so the
  // missing keyword and vector rows do not matter here.
  raw.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
           std::to_string(kRows) +
           ") INSERT INTO chunks (id, source_id, ord, text, heading_path) SELECT "
           "printf('%08x-0000-4000-8000-000000000000', i), "
           "printf('%08x-0000-4000-8000-000000000001', i / 7), i, "
           "printf('(題%d)本文「語%d」という', i, i), printf('[\"第%d条\"]', i) FROM n");
  // Builds the same ids as the printf calls in the SQL: the row number as eight hex digits, and a
  // last digit of 0 for a chunk and 1 for a source.
  const auto id = [](size_t i, int last) {
    char text[40];
    std::snprintf(text, sizeof text, "%08zx-0000-4000-8000-00000000000%d", i, last);
    return *base::Uuid::parse(text);
  };
  const std::vector<store_core::CaptionItem> lists[] = {
      ok(run(store->list_captions(std::nullopt))), ok(run(store->list_heading_paths(std::nullopt))),
      ok(run(store->list_defined_terms(std::nullopt)))};
  const auto placed = ok(run(store->list_placed_items(std::nullopt, std::nullopt)));
  ASSERT_TRUE(placed);
  const std::vector<store_core::PlacedItem>* placed_lists[] = {
      &placed->captions, &placed->heading_paths, &placed->defined_terms};
  for (size_t l = 0; l < 3; ++l) {
    ASSERT_EQ(lists[l].size(), kRows);
    ASSERT_EQ(placed_lists[l]->size(), kRows);
    for (size_t i = 0; i < kRows; ++i) {
      const std::string n = std::to_string(i);
      const std::string text = l == 0 ? "題" + n : l == 1 ? "第" + n + "条" : "語" + n;
      ASSERT_EQ(lists[l][i], (store_core::CaptionItem{id(i, 0), text})) << l << " " << i;
      const store_core::PlacedItem& item = (*placed_lists[l])[i];
      ASSERT_EQ(item.item, lists[l][i]);
      ASSERT_EQ(item.source_id, id(i / 7, 1));
      // Places count from 1 in the order of insertion, so row 0 has place 1; the source changes
      // with every seventh row.
      ASSERT_EQ(item.place, static_cast<int64_t>(i) + 1);
    }
  }
}

TEST_F(SqliteStoreTest, PreviewWindowsAndTheParameterLimit) {
  const auto spaces = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "\u3000";
    return s;
  };
  // The windows count characters, not bytes, as the blanks take three bytes each. A caption ending
  // at character 194 is found and one ending at 202 is not; a defined term ending at 400 is found
  // and one ending at 402 is not.
  put(notebook_id(1),
      {chunk(1, 1, 0, spaces(190) + "(目的)"), chunk(2, 1, 1, spaces(198) + "(目的)"),
       chunk(3, 1, 2, spaces(394) + "「甲」という"), chunk(4, 1, 3, spaces(396) + "「乙」という")});
  EXPECT_EQ(ok(run(store->list_captions(std::nullopt))),
            (std::vector<store_core::CaptionItem>{{chunk_id(1), "目的"}}));
  EXPECT_EQ(ok(run(store->list_defined_terms(std::nullopt))),
            (std::vector<store_core::CaptionItem>{{chunk_id(3), "甲"}}));
  // The placed listing cuts the same windows.
  const auto placed = ok(run(store->list_placed_items(std::nullopt, std::nullopt)));
  ASSERT_TRUE(placed);
  const auto items = [](const std::vector<store_core::PlacedItem>& list) {
    std::vector<store_core::CaptionItem> out;
    for (const auto& p : list) out.push_back(p.item);
    return out;
  };
  EXPECT_EQ(items(placed->captions), ok(run(store->list_captions(std::nullopt))));
  EXPECT_EQ(items(placed->defined_terms), ok(run(store->list_defined_terms(std::nullopt))));

  // Debian builds SQLite with 250000 parameters per statement, not the default 32766.
  const int limit = sqlite3_limit(raw.db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  // One id more than a statement may have parameters, so preparing it fails, and the error comes
  // back in place of a shortened answer.
  std::vector<base::Uuid> many(static_cast<size_t>(limit) + 1, chunk_id(1));
  const auto r = run(store->get_chunks(many));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("store: prepare: ")) << r.error().message();
  many.resize(1000);
  // The same id a thousand times matches one row, which is returned once.
  EXPECT_EQ(ok(run(store->get_chunks(many))).size(), 1u);
}

constexpr int kBatches = 10, kBatch = 5;

// One writer: batches under its own notebook, each followed by a count and two searches.
boost::asio::awaitable<bool> write_and_search(std::shared_ptr<SqliteStore> store, uint8_t t) {
  // The store is held by value, so the coroutine keeps it alive across its suspensions. Each
  // writer has its own notebook, id prefix and direction, so it can predict its counts while
  // others write.
  const float angle = 0.2f * t;
  const Embedding direction = {std::cos(angle), std::sin(angle), 0, 0};
  for (int b = 0; b < kBatches; ++b) {
    std::vector<core::Chunk> chunks;
    for (int i = 0; i < kBatch; ++i) {
      const auto ord = static_cast<uint32_t>(b * kBatch + i);
      core::Chunk c = chunk(0, t, ord, "word " + std::to_string(t));
      c.id = id(static_cast<uint8_t>(0xD0 + t), static_cast<uint8_t>(ord));
      chunks.push_back(std::move(c));
    }
    const std::vector<Embedding> vectors(chunks.size(), direction);
    auto write = store->upsert_chunks(notebook_id(t), chunks, vectors);
    if (!co_await std::move(write)) co_return false;
    auto count = store->count_chunks(notebook_id(t));
    const auto counted = co_await std::move(count);
    // Read right after its own write, the count must be exactly 5, 10, 15 and so on up to 50. A
    // lower number would mean that a finished write was not yet visible.
    if (!counted || *counted != static_cast<uint64_t>((b + 1) * kBatch)) co_return false;
    auto search = store->search_keyword(std::nullopt, "word", 10);
    if (!co_await std::move(search)) co_return false;
    auto near = store->search_vector(notebook_id(t), direction, 3);
    const auto hits = co_await std::move(near);
    // From the first batch on the notebook holds at least five rows, so three hits must be found
    // whatever the other writers are doing.
    if (!hits || hits->size() != 3) co_return false;
  }
  co_return true;
}

TEST_F(SqliteStoreTest, ConcurrentWritersAndSearchersSeeWholeCalls) {
  constexpr int kTasks = 8;
  // Eight coroutines share four threads, so their operations overlap. The completion handlers may
  // run on different threads, which is why both counters are atomic.
  boost::asio::thread_pool io(4);
  std::atomic<int> done = 0, failures = 0;
  for (int t = 0; t < kTasks; ++t) {
    boost::asio::co_spawn(io, write_and_search(store, static_cast<uint8_t>(t)),
                          [&](std::exception_ptr e, bool good) {
                            if (e || !good) ++failures;
                            ++done;
                          });
  }
  // Waits for all the coroutines before the counters are read; they live on this stack, and the
  // handlers refer to them.
  io.join();
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ok(run(store->count_chunks(std::nullopt))),
            static_cast<uint64_t>(kTasks * kBatches * kBatch));
  EXPECT_EQ(ok(run(store->count_sources(std::nullopt))), static_cast<uint64_t>(kTasks));
}

}  // namespace
}  // namespace toolkit::store_sqlite

// Keys hashed into a few long runs that wrap past the table's end, so that removals shift slots
// across the end and past other keys' homes.
struct ClusteringHash {
  size_t operator()(int64_t key) const noexcept {
    // Keys 0 to 299 have just five hashes: the largest size_t and the values 7, 14, 21 and 28
    // below it.
    return ~size_t{0} - static_cast<size_t>(key % 5) * 7;
  }
};

TEST(NumberIndex, AnswersAsAHashMapThroughInsertsRemovalsAndMoves) {
  // Entries in an array, removed by moving the last one into the hole.
  std::vector<int64_t> keys;
  // The index stores positions in `keys`, not the keys themselves, so its calls take key_of to
  // look a key up. key_of reads the live array, so array and index have to change in step.
  toolkit::store_sqlite::NumberIndex<int64_t, ClusteringHash> index;
  const auto key_of = [&](uint32_t at) { return keys[at]; };
  constexpr uint32_t kNone = decltype(index)::kNone;
  std::unordered_map<int64_t, uint32_t> expected;
  std::mt19937 random(11);
  for (int step = 0; step < 20000; ++step) {
    const int64_t key = static_cast<int64_t>(random() % 300);
    const uint32_t at = index.find(key, key_of);
    const auto it = expected.find(key);
    ASSERT_EQ(at, it == expected.end() ? kNone : it->second) << "step " << step;
    // An absent key is added two times in three and a present one is always removed, so the number
    // of entries settles near 120 of the 300 keys, with steady traffic in both directions.
    if (at == kNone && random() % 3 != 0) {
      // The key goes into the array first, because insert reads it back through key_of at the
      // position it is given.
      keys.push_back(key);
      index.insert(static_cast<uint32_t>(keys.size() - 1), key_of);
      expected[key] = static_cast<uint32_t>(keys.size() - 1);
    } else if (at != kNone) {
      expected.erase(key);
      // Also shrinks `keys`: removing position 0 from 5, 9, 2 leaves 2, 9, and the expected place
      // of 2 becomes 0. When the removed entry was the last one, `at` equals the new size and
      // nothing has moved.
      index.erase_moving_last(keys, at, key_of);
      if (at < keys.size()) expected[keys[at]] = at;
    }
    ASSERT_EQ(index.size(), expected.size());
  }
  // A last look at the whole table, since the steps above check just the one key that each of them
  // drew.
  for (const auto& [key, at] : expected) EXPECT_EQ(index.find(key, key_of), at);
}
