/*
 * Checks BoxCatalog, an SQLite table of Box files, on real database files in a temporary directory
 * for each test. Rows go in through the catalog's own calls, and exec then alters them through a
 * second connection to leave values such as a negative size, an upper-case id or an unknown state.
 * The tests pin down which of these are tolerated and which make a read fail as a whole. fresh_dir
 * clears what an earlier run may have left, and a test that reaches its end removes its directory.
 */
#include "apps/doc_similarity/box_source/catalog.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace doc_similarity::box_source {
namespace {

namespace fs = std::filesystem;

// The name keeps the tests of one run apart and the process id keeps parallel runs apart. The
// directory is removed but not created, which leaves that to BoxCatalog::open.
fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() /
                 ("tavu-docsim-catalog-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir;
}

// The result is dereferenced unchecked, so text must be a valid UUID.
base::Uuid uuid(const char* text) { return *base::Uuid::parse(text); }

// The name and path follow from the id: "9" gives 9.docx and /9.docx. The optional columns are
// left unset.
BoxCatalogEntry entry(const std::string& id, const char* source, const std::string& scope = "s") {
  BoxCatalogEntry e;
  e.box_file_id = id;
  e.source_id = uuid(source);
  e.scope_folder_id = scope;
  e.name = id + ".docx";
  e.box_path = "/" + e.name;
  e.state = BoxCatalogState::Committed;  // the upsert always writes pending
  e.indexed_at_unix = 5;
  return e;
}

// Runs SQL on the file through a second connection, as a damaged or older file would hold it.
void exec(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
  // on.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Gives the first column of the first row, or an empty string when there is no row. The query must
// not yield NULL there, since a std::string cannot be assigned from a null pointer.
std::string query_text(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  std::string out;
  if (sqlite3_step(st) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kC = "16fd2706-8baf-433b-82eb-8c7fada847da";

TEST(BoxCatalog, OpensAFreshFileInWalModeWithTheSchema) {
  const fs::path dir = fresh_dir("open");
  // Neither dir nor sub exists yet, so opening has to create both levels.
  const fs::path path = dir / "sub" / "box-catalog.sqlite";
  auto catalog = BoxCatalog::open(path);
  ASSERT_TRUE(catalog) << catalog.error().message();
  EXPECT_EQ(query_text(path, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_text(path, "PRAGMA user_version"), "1");
  const std::string schema = kCatalogSchema;
  // SQLite keeps the CREATE statement without its semicolon. With the first ");" at position p,
  // the p characters from index 1 on end exactly at the closing parenthesis, so the schema's first
  // character and everything after the table are left out.
  EXPECT_EQ(query_text(path, "SELECT sql FROM sqlite_master WHERE name = 'box_files'"),
            schema.substr(1, schema.find(");")));
  EXPECT_EQ(query_text(path,
                       "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                       "name = 'idx_box_files_scope'"),
            "idx_box_files_scope");
  EXPECT_EQ(*(*catalog)->count(), 0u);
  // The arrow reaches through the result to the pointer inside, so the catalog is let go before
  // the directory is removed.
  catalog->reset();

  // version 0 with the table already there: the schema batch fails and nothing opens
  const fs::path old = dir / "old.sqlite";
  exec(old, "CREATE TABLE box_files (x TEXT);");
  auto refused = BoxCatalog::open(old);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "sqlite: table box_files already exists");
  fs::remove_all(dir);
}

TEST(BoxCatalog, StoresReadsAndRefusesRowsAsTheirRulesSay) {
  const fs::path dir = fresh_dir("rows");
  const fs::path path = dir / "c.sqlite";
  auto opened = BoxCatalog::open(path);
  ASSERT_TRUE(opened);
  BoxCatalog& c = **opened;

  auto big = entry("9", kA);
  big.size = UINT64_MAX;
  ASSERT_TRUE(c.upsert_pending(big));
  ASSERT_TRUE(c.upsert_pending(entry("10", kB)));
  auto got = c.get("9");
  ASSERT_TRUE(got && *got);
  // SQLite integers are signed 64-bit, so a larger size is held at INT64_MAX instead of wrapping
  // to a negative number.
  EXPECT_EQ((*got)->size, uint64_t{INT64_MAX});
  EXPECT_EQ((*got)->state, BoxCatalogState::Pending);
  EXPECT_FALSE((*got)->box_sha1);
  auto scoped = c.list_by_scope("s");
  ASSERT_TRUE(scoped);
  ASSERT_EQ(scoped->size(), 2u);
  EXPECT_EQ((*scoped)[0].box_file_id, "10");  // text order

  ASSERT_TRUE(c.mark_committed("9"));
  EXPECT_EQ((*c.get("9"))->state, BoxCatalogState::Committed);
  ASSERT_TRUE(c.upsert_pending(entry("9", kC, "t")));  // back to pending, every column replaced
  EXPECT_EQ((*c.get("9"))->state, BoxCatalogState::Pending);
  EXPECT_EQ((*c.get("9"))->scope_folder_id, "t");
  EXPECT_FALSE(c.upsert_pending(entry("11", kB)));  // kB belongs to "10"

  EXPECT_EQ(c.mark_committed("404").error().message(), "record not found: box_file_id=404");
  EXPECT_EQ(c.update_metadata("404", "v", std::nullopt, "/p").error().message(),
            "record not found: box_file_id=404");
  // Removing a row that is not there succeeds, unlike the two updates above.
  EXPECT_TRUE(c.remove("404"));
  // Found because the second upsert of "9" replaced its source id kA with kC.
  EXPECT_TRUE(c.get_by_source_id(uuid(kC)).value());

  // rows as another writer left them
  exec(path, "UPDATE box_files SET size = -4 WHERE box_file_id = '10';");
  // A negative size has no unsigned counterpart and reads as 0.
  EXPECT_EQ((*c.get("10"))->size, 0u);
  exec(path, "UPDATE box_files SET source_id = upper(source_id) WHERE box_file_id = '10';");
  EXPECT_FALSE(*c.get_by_source_id(uuid(kB)));  // looked up by the lower-case text
  fs::remove_all(dir);
}

TEST(BoxCatalog, TheNamesOfManyIdsAnswerAsOneLookupPerId) {
  const fs::path dir = fresh_dir("batch");
  const fs::path path = dir / "c.sqlite";
  auto opened = BoxCatalog::open(path);
  ASSERT_TRUE(opened);
  BoxCatalog& c = **opened;
  // 150 rows among 200 ids: more than two statements' worth, the last one short.
  std::vector<base::Uuid> ids;
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) {
    char text[40];
    // The text is 36 characters long and needs 37 bytes with its terminator, which fits the
    // buffer.
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", i);
    texts.push_back(text);
    ids.push_back(uuid(texts.back().c_str()));
    // Skips 3, 7, 11 and so on, which leaves 50 of the 200 ids without a row.
    if (i % 4 != 3) {
      ASSERT_TRUE(c.upsert_pending(entry(std::to_string(i), text)));
    }
  }
  // asked out of order, with repeats, ids without a row, and a row only upper-case text finds
  exec(path, "UPDATE box_files SET source_id = upper(source_id) WHERE box_file_id = '10';");
  std::vector<base::Uuid> asked;
  // Asks for the 100 odd indexes from 199 down, then the 67 multiples of 3 from 0 up; odd
  // multiples of 3, such as 9, come twice.
  for (int i = 199; i >= 0; i -= 2) asked.push_back(ids[static_cast<size_t>(i)]);
  for (int i = 0; i < 200; i += 3) asked.push_back(ids[static_cast<size_t>(i)]);
  auto names = c.names_by_source_ids(asked);
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), asked.size());
  size_t found = 0;
  for (size_t k = 0; k < asked.size(); ++k) {
    // The single lookup is the reference: at each position the batch must agree on whether there
    // is a row and on the three values it returns.
    auto one = c.get_by_source_id(asked[k]);
    ASSERT_TRUE(one);
    ASSERT_EQ((*names)[k].has_value(), one->has_value()) << asked[k].text();
    if (!*one) continue;
    ++found;
    EXPECT_EQ((*names)[k]->box_file_id, (*one)->box_file_id);
    EXPECT_EQ((*names)[k]->name, (*one)->name);
    EXPECT_EQ((*names)[k]->box_path, (*one)->box_path);
  }
  // The count is exactly 100: 50 of the odd indexes and 50 of the multiples of 3 have a row, so
  // losing one would fail here.
  EXPECT_GE(found, 100u);
  EXPECT_TRUE(c.names_by_source_ids({})->empty());
  // the statement is reset: writes still go through and are seen
  ASSERT_TRUE(c.remove("0"));
  // Id 0 had a row until the remove above, so an answer here would be a stale one.
  EXPECT_FALSE((*c.names_by_source_ids({ids[0]}))[0]);

  // a damaged column the names do not show leaves them readable
  exec(path, "UPDATE box_files SET indexed_at_unix = 'x' WHERE box_file_id = '1';");
  // Answers come in the order asked, so the damaged row "1" is at position 1.
  auto names_of_two = c.names_by_source_ids({ids[2], ids[1]});
  ASSERT_TRUE(names_of_two);
  EXPECT_EQ((*names_of_two)[1]->box_file_id, "1");
  ASSERT_TRUE(c.remove("2"));
  fs::remove_all(dir);
}

TEST(BoxCatalog, AnUnknownStateOrABadUuidFailsTheWholeList) {
  const fs::path dir = fresh_dir("bad");
  const fs::path path = dir / "c.sqlite";
  ASSERT_TRUE(BoxCatalog::open(path));  // schema made, then a table without the CHECK
  exec(path,
       "DROP TABLE box_files; CREATE TABLE box_files (box_file_id TEXT PRIMARY KEY, source_id "
       "TEXT NOT NULL UNIQUE, scope_folder_id TEXT NOT NULL, name TEXT NOT NULL, "
       "box_file_version_id TEXT, box_sha1 TEXT, box_path TEXT NOT NULL, box_owner_login TEXT, "
       "size INTEGER, modified_at TEXT, state TEXT NOT NULL, indexed_at_unix INTEGER NOT NULL);"
       "INSERT INTO box_files VALUES ('1', '" +
           std::string(kA) +
           "', 's', 'n', NULL, NULL, '/n', NULL, NULL, NULL, 'pending', 1);"
           "INSERT INTO box_files VALUES ('2', '" +
           kB + "', 's', 'n', NULL, NULL, '/n', NULL, NULL, NULL, 'Committed', 1);");
  // user_version is still 1 from the first open, so the replaced table is accepted and the schema
  // batch is not run again.
  auto c = BoxCatalog::open(path);
  ASSERT_TRUE(c);
  auto list = (*c)->list_by_scope("s");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "unknown state value in catalog: Committed");
  // Row "1" is sound and can still be read alone, although the list that contains it fails.
  EXPECT_TRUE((*c)->get("1"));
  auto names = (*c)->names_by_source_ids({uuid(kA), uuid(kB)});
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().message(), "unknown state value in catalog: Committed");
  // The same batch call succeeds once the row with the unknown state is no longer asked for.
  EXPECT_TRUE((*(*c)->names_by_source_ids({uuid(kA)}))[0]);
  // A blob stays a blob in a TEXT column, and the batch read refuses a name that is not stored as
  // text.
  exec(path, "UPDATE box_files SET name = x'6e' WHERE box_file_id = '1';");
  EXPECT_FALSE((*c)->names_by_source_ids({uuid(kA)}));
  exec(path, "UPDATE box_files SET name = 'n' WHERE box_file_id = '1';");
  // The state is set to a known value as well, so the bad UUID is the one thing left for the read
  // to fail on.
  exec(path,
       "UPDATE box_files SET source_id = 'not-a-uuid', state = 'pending' WHERE box_file_id = '2';");
  auto ids = (*c)->list_source_ids();
  ASSERT_FALSE(ids);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(ids.error().message().rfind("invalid uuid in catalog: ", 0), 0u);
  // Counting and deleting work despite the id that does not parse, so a damaged catalog can still
  // be emptied.
  EXPECT_EQ(*(*c)->count(), 2u);
  ASSERT_TRUE((*c)->delete_all());
  EXPECT_EQ(*(*c)->count(), 0u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace doc_similarity::box_source
