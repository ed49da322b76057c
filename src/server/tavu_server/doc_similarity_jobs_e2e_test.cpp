// The index jobs of /doc-similarity against the real binary: runs over the fixture folders with
// the static Japanese engine of the tiny test model, Box sources through FakeBox with the token
// hand-back, cancels, failures, and both wipes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "cloud/box_client/testing/fake_box.hpp"
#include "cloud/box_client/testing/fake_box_oauth.hpp"
#include "server/tavu_server/testing/server_process.hpp"

namespace tavu_server::testing {
namespace {

namespace fs = std::filesystem;
using cloud::box_client::testing::FakeBox;
using cloud::box_client::testing::FakeBoxApp;
using cloud::box_client::testing::FakeBoxOAuth;
using cloud::box_client::testing::Reply;
using nlohmann::json;

// The tests compare whole response bodies and error entries with these texts, so a change of
// wording in the server has to be made here as well.
constexpr const char* kNotReady =
    "doc-similarity engine を初期化中です。準備完了までお待ちください。";
constexpr const char* kBusy = "another index/wipe job is running — wait for it to finish";
constexpr const char* kSignInMissing =
    "Box 未ログインのため Box ソースをスキップしました (ローカルフォルダのみ処理)";
constexpr const char* kCatalogMissing = "Box カタログ DB を開けないため Box ソースを処理できません";
constexpr const char* kNoPaths =
    "wipe is only supported on static-jp engine (set DOC_SIMILARITY_MODEL_DIR / DB_PATH / "
    "CACHE_PATH / MODEL_META_PATH and enable feature embed-static-jp)";

fs::path scratch(const std::string& name) { return scratch_folder("tavu-docsim-jobs", name); }

// Reads in binary, so comparisons are byte for byte. A file that cannot be opened gives an empty
// string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A copy of the fixture folder, to change at will.
fs::path fixture_docs(const fs::path& root) {
  // The tests touch and delete files, which must not reach the shared fixture.
  const fs::path docs = root / "docs";
  fs::copy(fs::path(DOC_SIM_FOLDERS) / "docs", docs, fs::copy_options::recursive);
  return docs;
}

// The supported files of the fixture under the default extensions.
std::set<std::string> fixture_sources(const fs::path& docs) {
  // Kept by hand. A supported file added to the fixture must be added here too, or the key
  // comparison in the first test fails. Names the fixture does not have are left out by the check
  // below.
  std::set<std::string> out;
  for (const char* rel : {"nda.docx", "Contract.DOCX", "notes/terms.md", "slides/overview.pptx",
                          "sheets/prices.xlsx", "memo.txt"}) {
    if (fs::exists(docs / rel)) out.insert((docs / rel).string());
  }
  return out;
}

int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Chunk rows of the index database (all, or of one source id).
uint64_t chunk_rows(const fs::path& db, const std::string& source_id = "") {
  // Reads the database through a connection of its own, read-only, while the server may have it
  // open. Returns 0 when the file or the table cannot be read, just as it does for an empty table.
  sqlite3* conn = nullptr;
  uint64_t n = 0;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    const char* sql = source_id.empty() ? "SELECT count(*) FROM chunks"
                                        : "SELECT count(*) FROM chunks WHERE source_id = ?1";
    if (sqlite3_prepare_v2(conn, sql, -1, &st, nullptr) == SQLITE_OK) {
      if (!source_id.empty()) sqlite3_bind_text(st, 1, source_id.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) n = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
    }
    sqlite3_finalize(st);
  }
  // SQLite usually hands back a handle even when opening fails, so the close runs on both paths;
  // closing a null handle does nothing.
  sqlite3_close(conn);
  return n;
}

// The two pointers are borrowed. Only their URLs are read, once, while the environment is built.
struct Options {
  bool flag = true;          // --enable-doc-similarity
  bool static_jp = false;    // the tiny static model instead of the dummy engine
  bool bad_catalog = false;  // a catalog path that cannot be opened
  FakeBox* box = nullptr;
  FakeBoxOAuth* oauth = nullptr;
};

// One server process with its files under `root`. Two objects on the same root compete for the
// same index, and tests put an object in a block where the files must be free again before they
// are altered or another server opens them.
class DocSim {
 public:
  DocSim(const fs::path& root, const Options& o)
      : root_(root),
        server_(o.flag ? std::vector<std::string>{"--enable-doc-similarity"}
                       : std::vector<std::string>{},
                env(root, o)) {}

  // Static because the constructor calls it while server_ is still being initialised.
  static std::vector<std::string> env(const fs::path& root, const Options& o) {
    // A directory that is not empty takes the place of the catalog file, so it cannot be opened as
    // a database.
    if (o.bad_catalog) fs::create_directories(root / "catalog.sqlite" / "inside");
    // The hub address is a local port picked as free, which keeps a stray model download from
    // reaching the public hub.
    std::vector<std::string> e = {
        "DOC_SIMILARITY_CONFIG_PATH=" + (root / "config.json").string(),
        "DOC_SIMILARITY_BOX_CATALOG_PATH=" + (root / "catalog.sqlite").string(),
        "NOTEBOOK_DATA_DIR=" + (root / "notebook").string(),
        "LOCALAPPDATA=" + (root / "appdata").string(),
        "TAVU_MODEL_HUB_URL=http://127.0.0.1:" + std::to_string(ServerProcess::free_port()),
        // Nothing reaches Box's own hosts, even without the run's overrides.
        "TAVU_BOX_DEFAULT_API_BASE=http://127.0.0.1:" + std::to_string(ServerProcess::free_port()) +
            "/2.0",
        "TAVU_BOX_TOKEN_URL=http://127.0.0.1:" + std::to_string(ServerProcess::free_port()) +
            "/oauth2/token"};
    // The four paths go together: with one of them unset the server would use the dummy engine.
    // The dimension has to be 8, the width of the tiny model's vectors.
    if (o.static_jp) {
      e.push_back("DOC_SIMILARITY_MODEL_DIR=" + (fs::path(STATIC_JP_FIXTURES) / "flat").string());
      e.push_back("DOC_SIMILARITY_DB_PATH=" + (root / "index.sqlite").string());
      e.push_back("DOC_SIMILARITY_CACHE_PATH=" + (root / "cache.json").string());
      e.push_back("DOC_SIMILARITY_MODEL_META_PATH=" + (root / "model.json").string());
      e.push_back("DOC_SIMILARITY_DIM=8");
    }
    if (o.box != nullptr) e.push_back("TAVU_BOX_API_BASE=" + o.box->api_base());
    if (o.oauth != nullptr) e.push_back("TAVU_BOX_OAUTH_TOKEN_URL=" + o.oauth->token_url());
    return e;
  }

  // Waits for the server and then, if asked, for the engine, which is installed later by a
  // background task. Pass false where no engine is expected, as with the flag off or the index
  // locked. The 600 polls of 50 ms allow at least 30 seconds.
  bool ready(bool engine) {
    if (!server_.wait_ready()) return false;
    if (!engine) return true;
    for (int i = 0; i < 600; ++i) {
      if (status()["engineReady"] == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  ServerProcess& server() { return server_; }
  std::string auth() const { return "Authorization: Bearer " + server_.doc_similarity_nonce(); }
  HttpReply get(const std::string& path) const {
    return server_.request("GET", path, "", {auth()});
  }
  HttpReply post(const std::string& path, const std::string& body = "",
                 std::vector<std::string> headers = {}) const {
    headers.push_back(auth());
    if (!body.empty()) headers.push_back("Content-Type: application/json");
    return server_.request("POST", path, body, headers);
  }
  json status() const { return json::parse(get("/doc-similarity/status").body); }
  // Replaces the whole configuration with the schedule on. Tests that need it off write their own
  // configuration instead.
  void configure(const json& sources) {
    const json config = {{"sources", sources}, {"enabled", true}, {"intervalMins", 0}};
    ASSERT_EQ(post("/doc-similarity/config", config.dump()).status, 200u);
  }
  // Starts a run; its id.
  std::string run_now(std::vector<std::string> headers = {}) {
    const HttpReply r = post("/doc-similarity/index/run-now", "", std::move(headers));
    EXPECT_EQ(r.status, 200u) << r.body;
    const json body = json::parse(r.body);
    // A second run during a first one answers with an empty id and alreadyRunning true; tests of
    // that overlap post the request directly and do not use this helper.
    EXPECT_EQ(body["alreadyRunning"], false);
    return body["jobId"];
  }
  json job(const std::string& id) const {
    const HttpReply r = get("/doc-similarity/index/jobs/" + id);
    EXPECT_EQ(r.status, 200u) << r.body;
    return json::parse(r.body);
  }
  // The job once it has ended.
  json finished(const std::string& id) const {
    // Gives up after 1200 polls of 50 ms, at least 60 seconds.
    for (int i = 0; i < 1200; ++i) {
      json j = job(id);
      if (j["state"] != "running") return j;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Records the failure without throwing and returns the job as it stands, so the caller's own
    // checks still run and show its state.
    ADD_FAILURE() << "job still running: " << id;
    return job(id);
  }
  json run(std::vector<std::string> headers = {}) { return finished(run_now(std::move(headers))); }

 private:
  fs::path root_;
  ServerProcess server_;
};

// Refers into the job passed in. A temporary from ds.run() lasts only to the end of the full
// expression, so keep the job in a variable before holding on to the reference.
const json& progress(const json& job) { return job["progress"]; }

// Maps each indexed file's path to the source id its chunks are stored under. A missing cache file
// gives an empty map, the state after a wipe.
std::map<std::string, std::string> cache_ids(const fs::path& cache) {
  std::map<std::string, std::string> out;
  if (!fs::exists(cache)) return out;
  const json entries = json::parse(read(cache));
  for (const auto& [key, entry] : entries.items()) out[key] = entry["source_id"];
  return out;
}

TEST(DocSimilarityJobs, LocalRunsUnchangedTouchedDeletedAndTheEngineWipe) {
  const fs::path root = scratch("local");
  const fs::path docs = fixture_docs(root);
  const fs::path cache = root / "cache.json";
  const fs::path db = root / "index.sqlite";
  DocSim ds(root, {.static_jp = true});
  ASSERT_TRUE(ds.ready(true)) << ds.server().stderr_text();
  // Braces with two key-value pairs become a JSON object, and the braces around them the array of
  // sources.
  ds.configure({{{"kind", "local"}, {"path", docs.string()}}});
  const std::set<std::string> sources = fixture_sources(docs);

  // First run: every supported file under the default extensions, nothing hidden, no PDF.
  const json first = ds.run();
  EXPECT_EQ(first["state"], "succeeded") << first.dump();
  EXPECT_EQ(first["kind"], "index");
  EXPECT_TRUE(first["finishedAtUnix"].is_number());
  EXPECT_EQ(first["cancelRequested"], false);
  const json& p1 = progress(first);
  EXPECT_EQ(p1["folderDone"], 1);
  EXPECT_EQ(p1["folderTotal"], 1);
  EXPECT_EQ(p1["ingested"], sources.size());
  EXPECT_EQ(p1["unchanged"], 0);
  EXPECT_EQ(p1["failed"], 0);
  EXPECT_EQ(p1["errors"], json::array());
  // Serves as the reference for later: the database must hold this many rows now and still after
  // the unchanged run.
  const uint64_t chunks = p1["totalChunks"];
  EXPECT_GE(chunks, sources.size());
  EXPECT_EQ(chunk_rows(db), chunks);
  auto ids = cache_ids(cache);
  std::set<std::string> keys;
  for (const auto& [key, id] : ids) {
    keys.insert(key);
    EXPECT_GT(chunk_rows(db, id), 0u) << key;
  }
  EXPECT_EQ(keys, sources);  // Contract.DOCX in; .git, .env, manual.pdf, table.csv out

  // Second run: nothing changed, nothing written.
  const std::string cache_text = read(cache);
  // Equal text alone would not reveal a cache that was rewritten with the same content, so the
  // modification time is compared as well.
  const auto cache_time = fs::last_write_time(cache);
  const json second = ds.run();
  EXPECT_EQ(progress(second)["unchanged"], sources.size());
  EXPECT_EQ(progress(second)["ingested"], 0);
  // Counts the chunks written by this run, not those in the index, so an unchanged run reports 0.
  EXPECT_EQ(progress(second)["totalChunks"], 0);
  EXPECT_EQ(read(cache), cache_text);
  EXPECT_EQ(fs::last_write_time(cache), cache_time);
  EXPECT_EQ(chunk_rows(db), chunks);

  // A touched file comes back under a new source id, its old chunks gone; a deleted file's
  // entry and chunks go.
  const std::string memo = (docs / "memo.txt").string();
  const std::string terms = (docs / "notes" / "terms.md").string();
  // Only the time moves, by 10 seconds; the content stays the same. The file must still be indexed
  // again.
  fs::last_write_time(memo, fs::last_write_time(memo) + std::chrono::seconds(10));
  fs::remove(terms);
  const json third = ds.run();
  EXPECT_EQ(third["state"], "succeeded");
  EXPECT_EQ(progress(third)["ingested"], 1);
  // Two fewer than before: memo.txt was ingested again and terms.md is gone.
  EXPECT_EQ(progress(third)["unchanged"], sources.size() - 2);
  const auto after = cache_ids(cache);
  ASSERT_TRUE(after.count(memo));
  EXPECT_NE(after.at(memo), ids.at(memo));
  EXPECT_EQ(chunk_rows(db, ids.at(memo)), 0u);
  EXPECT_GT(chunk_rows(db, after.at(memo)), 0u);
  EXPECT_FALSE(after.count(terms));
  EXPECT_EQ(chunk_rows(db, ids.at(terms)), 0u);

  // The engine wipe: new empty files, the new engine swapped in, and the next run indexes all.
  const HttpReply wiped = ds.post("/doc-similarity/index/wipe", "{}");
  ASSERT_EQ(wiped.status, 200u) << wiped.body;
  EXPECT_EQ(
      wiped.body,
      R"({"rebuilt":true,"message":"engine を再構築しました。次回 index 実行で再ビルドされます。"})");
  // The cache file stays absent until the next run writes it.
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(chunk_rows(db), 0u);
  EXPECT_EQ(ds.status()["engineReady"], true);
  const json rebuilt = ds.run();
  // One fewer than the fixture list, because terms.md was deleted above.
  EXPECT_EQ(progress(rebuilt)["ingested"], sources.size() - 1);
  EXPECT_EQ(cache_ids(cache).size(), sources.size() - 1);
}

// A second server on the same index files refuses them and says why in its status, while it
// serves the rest; a damaged database, cache or model record goes aside and is rebuilt.
TEST(DocSimilarityJobs, ASecondServerOnTheIndexAndDamagedIndexFiles) {
  const fs::path root = scratch("locked");
  const fs::path docs = fixture_docs(root);
  const fs::path db = root / "index.sqlite";
  const std::set<std::string> sources = fixture_sources(docs);
  {
    DocSim first(root, {.static_jp = true});
    ASSERT_TRUE(first.ready(true)) << first.server().stderr_text();
    first.configure({{{"kind", "local"}, {"path", docs.string()}}});
    const json indexed = first.run();
    ASSERT_EQ(progress(indexed)["ingested"], sources.size()) << indexed.dump();
    const uint64_t chunks = chunk_rows(db);

    // The same root means the same index files, which the first server keeps locked while its
    // engine lives.
    DocSim second(root, {.static_jp = true});
    ASSERT_TRUE(second.ready(false)) << second.server().stderr_text();
    json status;
    // The error appears only after the background task's first build has failed, so the status is
    // polled, for at least 20 seconds.
    for (int i = 0; i < 400 && !status.contains("engineError"); ++i) {
      status = second.status();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status["engineReady"], false);
    EXPECT_EQ(status["engineError"],
              "index locked: in use by another process: " + (root / "index.sqlite.lock").string());
    // Run-now and search name the lock, not the start-up.
    for (const auto& [route, body] :
         {std::pair{"/doc-similarity/index/run-now", ""},
          std::pair{"/doc-similarity/search", R"({"query":"委託料"})"}}) {
      const HttpReply refused = second.post(route, body);
      EXPECT_EQ(refused.status, 503u) << route;
      EXPECT_EQ(status["engineError"], refused.body) << route;
    }
    EXPECT_EQ(second.get("/doc-similarity/config").status, 200u);
    const HttpReply wipe = second.post("/doc-similarity/index/wipe", "{}");
    EXPECT_EQ(wipe.status, 500u);
    // The wipe goes through the engine builder, which asks for the locks before it removes
    // anything. The unchanged row count below confirms that nothing was deleted.
    EXPECT_TRUE(wipe.body.starts_with("engine rebuild failed: index locked: ")) << wipe.body;
    EXPECT_EQ(chunk_rows(db), chunks);
    EXPECT_EQ(first.status()["engineReady"], true);
  }
  // With the schedule on, a damaged index rebuilds at once; with it off, it is told until a run
  // has rebuilt it. A new model rebuilds by design, at the next run.
  struct Row {
    const char* name;
    fs::path file;
    bool scheduled;
  };
  // The rows run in order on one root: each ends with a rebuilt index, which the next row damages
  // in another file.
  for (const Row& row : {Row{"database", db, false}, Row{"cache", root / "cache.json", true},
                         Row{"model record", root / "model.json", true}}) {
    SCOPED_TRACE(row.name);
    // Clears the first aside name, so that finding it below shows that this row's file was moved.
    fs::remove(row.file.string() + ".corrupt");
    // The repeated byte forms neither valid JSON nor an SQLite header, so the same filler damages
    // all three kinds of file.
    std::ofstream(row.file, std::ios::binary | std::ios::trunc) << std::string(3000, '\xa7');
    const json local = {{{"kind", "local"}, {"path", docs.string()}}};
    // Written before the server starts, because the schedule setting decides whether the rebuild
    // begins as soon as the engine is installed.
    std::ofstream(root / "config.json")
        << json{{"sources", local}, {"enabled", row.scheduled}, {"intervalMins", 0}}.dump();
    DocSim ds(root, {.static_jp = true});
    ASSERT_TRUE(ds.ready(true)) << ds.server().stderr_text();
    EXPECT_TRUE(fs::exists(row.file.string() + ".corrupt"));
    // Covers the two rows that need a run started by hand: the database, with the schedule off,
    // and the model record, which counts as a new model and carries no damage note. The cache row
    // goes to the other branch and rebuilds itself.
    if (row.file == root / "model.json" || !row.scheduled) {
      if (row.file != root / "model.json") {
        const json status = ds.status();
        EXPECT_TRUE(status["engineDetail"].is_string() &&
                    status["engineDetail"].get<std::string>().starts_with("index damaged: "))
            << status;
        EXPECT_EQ(ds.post("/doc-similarity/search", R"({"query":"秘密保持"})").status, 503u);
      }
      const json rebuilt = ds.run();
      EXPECT_EQ(progress(rebuilt)["ingested"], sources.size()) << rebuilt.dump();
      EXPECT_EQ(chunk_rows(db), progress(rebuilt)["totalChunks"]);
    } else {
      json status = ds.status();
      // Waits for both signs, the note gone and no job running, since either alone could be seen
      // while the rebuild is still under way.
      for (int i = 0; i < 1200 && (!status["engineDetail"].is_null() || status["jobRunning"]);
           ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = ds.status();
      }
      EXPECT_EQ(cache_ids(root / "cache.json").size(), sources.size());
      EXPECT_GT(chunk_rows(db), 0u);
    }
    EXPECT_EQ(ds.status()["engineDetail"], nullptr);
  }
}

// Overwrites 64 pages from the middle of the file with random bytes, as
// dd if=/dev/urandom bs=4096 seek=$((size/8192)) count=64 conv=notrunc does.
void damage_middle(const fs::path& file) {
  // Dividing by 8192 before multiplying by 4096 lands on a page boundary at about half the file:
  // 2,000,000 bytes give 244 * 4096 = 999,424. The write covers 262,144 bytes, so a file smaller
  // than 524,288 bytes would grow, which is why the test indexes many documents first.
  const uintmax_t size = fs::file_size(file);
  std::string bytes(64 * 4096, '\0');
  std::ifstream("/dev/urandom", std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
  // Opened for reading as well as writing: with out alone, the stream would truncate the file.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(size / 8192 * 4096));
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Contracts enough for an index of some hundred pages.
fs::path many_docs(const fs::path& root, int files) {
  const fs::path docs = root / "docs";
  fs::create_directories(docs);
  for (int i = 0; i < files; ++i) {
    std::ofstream out(docs / ("contract-" + std::to_string(i) + ".txt"));
    for (int j = 0; j < 60; ++j) {
      // The numbers keep the clauses distinct. The second one is i * 100 + j with j below 60, so
      // file 3 uses 300 to 359 and no other file repeats them.
      out << "第" << j + 1 << "条 乙は甲に対し、第" << i << "号契約に基づく委託料を支払う。"
          << "The Supplier shall deliver item " << i * 100 + j << " within thirty days.\n\n";
    }
  }
  return docs;
}

// The distinct source ids of the index database's chunks.
std::set<std::string> stored_sources(const fs::path& db) {
  // An unreadable database gives an empty set, which cannot match a cache that names files.
  std::set<std::string> out;
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn, "SELECT DISTINCT source_id FROM chunks", -1, &st, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(conn);
  return out;
}

// The store holds exactly the sources the cache names, one per file.
void expect_one_source_per_file(const fs::path& root, size_t files) {
  std::set<std::string> named;
  for (const auto& [key, id] : cache_ids(root / "cache.json")) named.insert(id);
  // Fewer distinct ids than files would mean that two files share one. The comparison after it
  // works both ways: no stored source is unknown to the cache, and no cached one is missing from
  // the store.
  EXPECT_EQ(named.size(), files);
  EXPECT_EQ(stored_sources(root / "index.sqlite"), named);
}

// Damage inside the database, found by a search or by a run after the index opened: the files go
// aside, the status and the searches say so until a run has rebuilt the index, and with the
// schedule on that run starts at once.
TEST(DocSimilarityJobs, DamageFoundAfterOpeningGoesAsideUntilARunRebuilds) {
  const fs::path root = scratch("damage");
  constexpr int kFiles = 24;
  const fs::path docs = many_docs(root, kFiles);
  const fs::path db = root / "index.sqlite";
  const json local = {{{"kind", "local"}, {"path", docs.string()}}};
  {
    // Builds the healthy index. The block ends this server before the file under it is
    // overwritten.
    DocSim first(root, {.static_jp = true});
    ASSERT_TRUE(first.ready(true)) << first.server().stderr_text();
    first.configure(local);
    ASSERT_EQ(progress(first.run())["ingested"], kFiles);
  }
  const std::string query = R"({"query":"委託料の支払","limit":5})";
  for (const bool scheduled : {false, true}) {
    SCOPED_TRACE(scheduled ? "schedule on" : "schedule off");
    // Hits pages in the middle and leaves the header at the start intact, so the engine still
    // opens and the damage shows only once those pages are read. On the second pass this damages
    // the index rebuilt by the first.
    damage_middle(db);
    DocSim ds(root, {.static_jp = true});
    ASSERT_TRUE(ds.ready(true)) << ds.server().stderr_text();
    const json config = {{"sources", local}, {"enabled", scheduled}, {"intervalMins", 0}};
    ASSERT_EQ(ds.post("/doc-similarity/config", config.dump()).status, 200u);
    if (!scheduled) {
      // Found by the search that reads a damaged page.
      const HttpReply searched = ds.post("/doc-similarity/search", query);
      // The search that meets the damage is itself refused, rather than answered with partial
      // results.
      EXPECT_EQ(searched.status, 503u) << searched.body;
      EXPECT_TRUE(searched.body.starts_with("index damaged: ")) << searched.body;
    } else {
      // Found by the run's check of every page, before any file is looked at.
      const json failed = ds.run();
      EXPECT_EQ(failed["state"], "failed");
      // A file counted as unchanged would mean that the run trusted the old cache before it had
      // checked the database.
      EXPECT_EQ(progress(failed)["unchanged"], 0) << failed.dump();
      ASSERT_FALSE(progress(failed)["errors"].empty()) << failed.dump();
      EXPECT_TRUE(
          progress(failed)["errors"].back().get<std::string>().starts_with("index damaged: "))
          << failed.dump();
    }
    EXPECT_TRUE(fs::exists(db.string() + ".corrupt"));
    // The cache leaves together with the database; the rebuild then ingests all 24 files instead
    // of taking them as unchanged.
    EXPECT_TRUE(fs::exists(root / "cache.json.corrupt"));
    if (scheduled) {
      // The rebuild runs at once; the note stays until it has ended.
      json status = ds.status();
      // Polls for at least 60 seconds until the note is gone and the rebuild job has ended.
      for (int i = 0; i < 1200 && (!status["engineDetail"].is_null() || status["jobRunning"]);
           ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = ds.status();
      }
      EXPECT_EQ(status["engineDetail"], nullptr) << status.dump();
    } else {
      const json status = ds.status();
      ASSERT_TRUE(status["engineDetail"].is_string()) << status.dump();
      const std::string note = status["engineDetail"];
      EXPECT_TRUE(note.starts_with("index damaged: ")) << note;
      for (const auto& [route, body] :
           {std::pair{"/doc-similarity/search", query},
            std::pair{"/doc-similarity/similar-docs", std::string(R"({"text":"委託料の支払"})")}}) {
        const HttpReply refused = ds.post(route, body);
        EXPECT_EQ(refused.status, 503u) << route;
        // Both routes must answer with the status note word for word.
        EXPECT_EQ(refused.body, note) << route;
      }
      const json rebuilt = ds.run();
      EXPECT_EQ(rebuilt["state"], "succeeded") << rebuilt.dump();
      EXPECT_EQ(progress(rebuilt)["ingested"], kFiles);
      EXPECT_EQ(ds.status()["engineDetail"], nullptr);
    }
    const HttpReply found = ds.post("/doc-similarity/search", query);
    // Either way of rebuilding, by hand or by the schedule, must end with a search that finds
    // something and one source for each file.
    EXPECT_EQ(found.status, 200u) << found.body;
    EXPECT_FALSE(json::parse(found.body)["results"].empty());
    expect_one_source_per_file(root, kFiles);
  }
}

// A lost index cache: the status says so even beside an empty journal, and the next run leaves
// each file indexed once, under the id the new cache names.
TEST(DocSimilarityJobs, ALostCacheLeavesEachFileIndexedOnce) {
  const fs::path root = scratch("lost-cache");
  const fs::path docs = fixture_docs(root);
  const size_t files = fixture_sources(docs).size();
  {
    DocSim first(root, {.static_jp = true});
    ASSERT_TRUE(first.ready(true)) << first.server().stderr_text();
    first.configure({{{"kind", "local"}, {"path", docs.string()}}});
    ASSERT_EQ(progress(first.run())["ingested"], files);
  }
  fs::remove(root / "cache.json");
  fs::remove(root / "cache.json.log");
  // Constructing the stream creates the file; nothing is written, so the journal exists but is
  // empty.
  std::ofstream(root / "cache.json.log").flush();
  DocSim ds(root, {.static_jp = true});
  ASSERT_TRUE(ds.ready(true)) << ds.server().stderr_text();
  const json status = ds.status();
  ASSERT_TRUE(status["engineDetail"].is_string()) << status.dump();
  EXPECT_TRUE(status["engineDetail"].get<std::string>().starts_with(
      "index cache file missing: " + (root / "cache.json").string()));
  const json again = ds.run();
  EXPECT_EQ(again["state"], "succeeded") << again.dump();
  // Without the cache no file can be recognised as unchanged, so all of them are ingested again.
  EXPECT_EQ(progress(again)["ingested"], files);
  // The row count equals what this run wrote, so the chunks stored under the earlier ids are gone.
  EXPECT_EQ(chunk_rows(root / "index.sqlite"), progress(again)["totalChunks"]);
  expect_one_source_per_file(root, files);
  const json search =
      json::parse(ds.post("/doc-similarity/search", R"({"query":"秘密保持","limit":10})").body);
  for (const json& hit : search["results"]) EXPECT_TRUE(hit["sourcePath"].is_string()) << hit;
}

TEST(DocSimilarityJobs, FailedFoldersCancelsAndTheDummyEngine) {
  const fs::path root = scratch("failures");
  const fs::path docs = fixture_docs(root);
  // No paths are set, so this server runs the dummy engine, which counts as ready like the real
  // one.
  DocSim ds(root, {});
  ASSERT_TRUE(ds.ready(true)) << ds.server().stderr_text();

  // No sources: a job with nothing to do.
  const json empty = ds.run();
  EXPECT_EQ(empty["state"], "succeeded");
  EXPECT_EQ(progress(empty)["folderTotal"], 0);
  EXPECT_EQ(progress(empty)["errors"], json::array());

  // A refused or missing folder fails the job; the others are still indexed.
  const std::string missing = (root / "nope").string();
  // Three sources fail, each for its own reason, and stand before the good one, so its files are
  // indexed only if the run goes on after a failure.
  ds.configure({{{"kind", "local"}, {"path", "rel/dir"}},
                {{"kind", "local"}, {"path", "/etc"}},
                {{"kind", "local"}, {"path", missing}},
                {{"kind", "local"}, {"path", docs.string()}}});
  const json failed = ds.run();
  EXPECT_EQ(failed["state"], "failed");
  // A folder that failed still counts as done: 4 of 4, three of them with an error.
  EXPECT_EQ(progress(failed)["folderDone"], 4);
  EXPECT_EQ(progress(failed)["folderTotal"], 4);
  EXPECT_EQ(progress(failed)["ingested"], fixture_sources(docs).size());
  // The errors keep the order of the sources in the configuration.
  EXPECT_EQ(progress(failed)["errors"],
            json({"rel/dir: folder rejected by policy: relative paths are not allowed",
                  "/etc: folder rejected by policy: system directory is not indexable",
                  missing + ": quorvel: not a directory: " + missing}));

  // Box sources without Box credentials: an index job over the local folders, which succeeds.
  ds.configure(
      {{{"kind", "local"}, {"path", docs.string()}}, {{"kind", "box"}, {"boxFolderId", "7"}}});
  const json unsigned_box = ds.run();
  EXPECT_EQ(unsigned_box["kind"], "index");
  EXPECT_EQ(unsigned_box["state"], "succeeded");
  // The skipped Box folder is left out of the total. The job succeeds even though its error list
  // holds the notice about the missing sign-in.
  EXPECT_EQ(progress(unsigned_box)["folderTotal"], 1);
  EXPECT_EQ(progress(unsigned_box)["errors"], json({kSignInMissing}));
  EXPECT_EQ(ds.status()["boxAuthRequired"], true);

  // A cancel during the local phase ends the job cancelled before every file is done.
  const fs::path many = root / "many";
  fs::create_directories(many);
  // Enough files that the run is still busy when the cancel arrives right after its start.
  for (int i = 0; i < 4000; ++i) {
    std::ofstream(many / ("n" + std::to_string(i) + ".txt")) << "clause " << i << " of the deed\n";
  }
  ds.configure(
      {{{"kind", "local"}, {"path", many.string()}}, {{"kind", "local"}, {"path", docs.string()}}});
  const std::string id = ds.run_now();
  const HttpReply cancel = ds.post("/doc-similarity/index/jobs/" + id + "/cancel");
  // Accepted means only that the request was noted; the job ends later, so the final state is read
  // through finished().
  EXPECT_EQ(cancel.body, R"({"accepted":true})");
  const json cancelled = ds.finished(id);
  EXPECT_EQ(cancelled["state"], "cancelled") << cancelled.dump();
  EXPECT_EQ(cancelled["cancelRequested"], true);
  EXPECT_LT(progress(cancelled)["ingested"].get<uint64_t>(), 4000u);
  // At most the first folder can be done: the cancel falls inside it, before the second.
  EXPECT_LE(progress(cancelled)["folderDone"].get<uint64_t>(), 1u);
  // The earlier run had set this flag. A run without Box sources clears it.
  EXPECT_EQ(ds.status()["boxAuthRequired"], false);

  // Finished and unknown jobs.
  EXPECT_EQ(ds.post("/doc-similarity/index/jobs/" + id + "/cancel").body, R"({"accepted":false})");
  EXPECT_TRUE(ds.job(id)["finishedAtUnix"].is_number());
  for (const char* path :
       {"/doc-similarity/index/jobs/nope", "/doc-similarity/index/jobs/nope/cancel"}) {
    // The same unknown id is tried on both routes, by POST for the cancel and by GET for the job.
    const HttpReply r = std::string(path).ends_with("cancel") ? ds.post(path) : ds.get(path);
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.body, "job not found: nope");
  }

  // The dummy engine has no files to wipe, whatever selects the engine scope.
  for (const char* body :
       {"", "{}", R"({"scope":"BOX"})", "not json", R"({"scope":"box"} x)", R"({"scope":1})"}) {
    // None of these bodies selects the Box scope: "BOX" differs in case, two are not valid JSON,
    // and 1 is not a string. They all fall back to the engine scope, which answers 412 here
    // because no paths are set.
    const HttpReply r = ds.post("/doc-similarity/index/wipe", body);
    EXPECT_EQ(r.status, 412u) << body;
    EXPECT_EQ(r.body, kNoPaths);
  }
  EXPECT_EQ(ds.status()["jobRunning"], false);
  EXPECT_EQ(ds.status()["engineReady"], true);
}

TEST(DocSimilarityJobs, FailedFilesAreListedAndRemovedSourcesLeaveTheIndex) {
  const fs::path root = scratch("listed");
  const fs::path docs = fixture_docs(root);
  const fs::path bad = root / "bad";
  fs::create_directories(bad);
  // 23 failing files are 3 more than the 20 listed by name, so the summary line has something to
  // count.
  for (int i = 0; i < 23; ++i) {
    // The length is explicit because the NUL bytes would end a C string. 11 bytes are written out
    // and the twelfth is the literal's own terminator. The literal is split after \x7f because the
    // E that follows is a hex digit and would be taken into the escape.
    std::ofstream(bad / ("b" + std::to_string(i) + ".txt"), std::ios::binary)
        << std::string(
               "\x7f"
               "ELF\x02\x01\x01\0\0\0\0",
               12)
        << "binary " << i;
  }
  std::ofstream(bad / "good.txt") << "The seller shall deliver the goods within thirty days.\n";
  const fs::path cache = root / "cache.json";
  const fs::path db = root / "index.sqlite";
  DocSim ds(root, {.static_jp = true});
  ASSERT_TRUE(ds.ready(true)) << ds.server().stderr_text();
  ds.configure(
      {{{"kind", "local"}, {"path", bad.string()}}, {{"kind", "local"}, {"path", docs.string()}}});

  // Every failed file says why, 20 of them by name and the rest by count, in the log as well.
  const json first = ds.run();
  // Files that fail to parse leave the job succeeded, unlike a folder that fails.
  EXPECT_EQ(first["state"], "succeeded") << first.dump();
  EXPECT_EQ(progress(first)["failed"], 23);
  const json& errors = progress(first)["errors"];
  // 20 named files and one line for the remaining 3.
  ASSERT_EQ(errors.size(), 21u) << errors.dump();
  for (size_t i = 0; i < 20; ++i) {
    const std::string e = errors[i];
    EXPECT_TRUE(e.starts_with(bad.string() + "/b")) << e;
    EXPECT_TRUE(e.ends_with(".txt: not a text file: it holds NUL bytes")) << e;
    EXPECT_NE(e.find(": parse: "), std::string::npos) << e;
  }
  EXPECT_EQ(errors[20], "3 more files failed");
  const std::string log = ds.server().stderr_text();
  EXPECT_NE(log.find("index: file failed"), std::string::npos) << log;
  EXPECT_NE(log.find("index: files of the folder failed"), std::string::npos);
  const auto before = cache_ids(cache);
  // The fixture's files plus good.txt; the 23 failed files get no cache entry.
  ASSERT_EQ(before.size(), fixture_sources(docs).size() + 1);

  // The folder taken out of the configuration takes its documents out of the index.
  ds.configure({{{"kind", "local"}, {"path", bad.string()}}});
  const json second = ds.run();
  EXPECT_EQ(second["state"], "succeeded") << second.dump();
  const auto after = cache_ids(cache);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.begin()->first, (bad / "good.txt").string());
  // All the rows belong to the one source that is left, so nothing of the removed folder remains
  // under any id.
  EXPECT_EQ(chunk_rows(db), chunk_rows(db, after.begin()->second));
  for (const auto& [key, id] : before) {
    if (!key.starts_with(bad.string())) {
      EXPECT_EQ(chunk_rows(db, id), 0u) << key;
    }
  }
}

TEST(DocSimilarityJobs, WithoutAnEngineOrACatalog) {
  {
    const fs::path root = scratch("no-engine");
    // The server is started without the feature's flag, so no engine is ever installed and only
    // the server itself is waited for.
    DocSim ds(root, {.flag = false});
    ASSERT_TRUE(ds.ready(false));
    const HttpReply box = ds.post("/doc-similarity/index/wipe", R"({"scope":"box"})");
    EXPECT_EQ(box.status, 503u);
    EXPECT_EQ(box.body, kNotReady);
    // The engine scope needs no engine: here it has no paths either.
    EXPECT_EQ(ds.post("/doc-similarity/index/wipe").status, 412u);
  }
  const fs::path root = scratch("no-catalog");
  DocSim ds(root, {.bad_catalog = true});
  // The engine becomes ready without the catalog; only the Box parts depend on it.
  ASSERT_TRUE(ds.ready(true)) << ds.server().stderr_text();
  const HttpReply box = ds.post("/doc-similarity/index/wipe", R"({"scope":"box"})");
  EXPECT_EQ(box.status, 500u);
  EXPECT_EQ(box.body, "box catalog is unavailable");
  ds.configure({{{"kind", "box"}, {"boxFolderId", "7"}}});
  // The credentials are there so that the run gets past the sign-in check and meets the missing
  // catalog. Without them the Box source would only be skipped.
  const json job =
      ds.run({"x-box-access-token: t", "x-box-client-id: c", "x-box-client-secret: s"});
  EXPECT_EQ(job["kind"], "box-index");
  EXPECT_EQ(job["state"], "failed");
  // The failure comes before the source is worked on, so it is not counted as done.
  EXPECT_EQ(progress(job)["folderDone"], 0);
  EXPECT_EQ(progress(job)["folderTotal"], 1);
  EXPECT_EQ(progress(job)["errors"], json({kCatalogMissing}));
}

TEST(DocSimilarityJobs, BoxSourcesTheTokenHandBackAndTheBoxWipe) {
  FakeBox box;
  FakeBoxOAuth oauth(box, FakeBoxApp{"fake-client", "fake-secret", ""});
  box.add_folder("10", "Contracts");
  box.add_file("f1", "nda.txt", "10",
               "The Receiving Party shall hold the information in confidence.");
  box.add_file("f2", "terms.md", "10", "# Terms\n\n本契約の有効期間は一年間とする。");
  // A PDF is listed but not ingested, hence 3 listed and 2 ingested below.
  box.add_file("f3", "scan.pdf", "10", "%PDF-1.4");
  box.start();
  const fs::path root = scratch("box");
  DocSim ds(root, {.box = &box, .oauth = &oauth});
  ASSERT_TRUE(ds.ready(true)) << ds.server().stderr_text();
  ds.configure({{{"kind", "box"}, {"boxFolderId", "10"}}});

  // A token near its expiry is refreshed at the start of the source.
  const std::vector<std::string> credentials = {
      "x-box-access-token: old-token", "x-box-client-id: fake-client",
      "x-box-client-secret: fake-secret", "x-box-refresh-token: " + oauth.issue_refresh_token(),
      "x-box-token-expires-at: " + std::to_string(now_secs() + 100)};
  // The token is said to expire in 100 seconds, which is close enough to be refreshed before the
  // folder is read.
  const std::string id = ds.run_now(credentials);
  std::optional<HttpReply> handed;
  for (int i = 0; i < 1200 && !handed; ++i) {
    HttpReply r = ds.get("/doc-similarity/index/jobs/" + id);
    // The new tokens travel in the headers of a job reply and are handed out once, so the first
    // reply that has them is kept. A job that ends without them breaks the loop and fails the
    // assertion below.
    if (r.headers.count("x-box-new-access-token")) {
      handed = r;
    } else if (json::parse(r.body)["state"] != "running") {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_TRUE(handed) << "no refreshed tokens handed back";
  const std::string fresh = handed->headers["x-box-new-access-token"];
  EXPECT_NE(fresh, "old-token");
  EXPECT_TRUE(handed->headers.count("x-box-new-refresh-token"));
  const int expires_in = std::stoi(handed->headers["x-box-new-expires-in"]);
  // The lifetime is 3600 seconds less the time since the refresh, so a range is checked and not an
  // exact value.
  EXPECT_GT(expires_in, 3500);
  EXPECT_LE(expires_in, 3600);
  const json done = ds.finished(id);
  for (const char* h :
       {"x-box-new-access-token", "x-box-new-refresh-token", "x-box-new-expires-in"}) {
    // The tokens were already handed over, so later replies must not repeat them.
    EXPECT_EQ(ds.get("/doc-similarity/index/jobs/" + id).headers.count(h), 0u) << h;
  }
  EXPECT_EQ(done["kind"], "box-index");
  EXPECT_EQ(done["state"], "succeeded") << done.dump();
  EXPECT_EQ(progress(done)["folderDone"], 1);
  EXPECT_EQ(progress(done)["folderTotal"], 1);
  EXPECT_EQ(progress(done)["boxListed"], 3);
  EXPECT_EQ(progress(done)["boxIngested"], 2);
  // The last request to Box carried the refreshed token, not the one the run started with.
  EXPECT_EQ(box.requests().back().header("authorization").value_or(""), "Bearer " + fresh);
  EXPECT_EQ(ds.status()["boxIndexedFiles"], 2);
  EXPECT_EQ(ds.status()["boxAuthRequired"], false);

  // A Box source that fails fails the job; the other sources are still indexed.
  ds.configure(
      {{{"kind", "box"}, {"boxFolderId", "999"}}, {{"kind", "box"}, {"boxFolderId", "10"}}});
  // Keeps the access token, client id and client secret, and drops the refresh token and the
  // expiry, so these runs cannot refresh.
  std::vector<std::string> plain(credentials.begin(), credentials.begin() + 3);
  plain[0] = "x-box-access-token: " + fresh;
  const json failed = ds.run(plain);
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(progress(failed)["folderDone"], 2);
  // The two files indexed before are unchanged on Box and are skipped, although the other source
  // failed.
  EXPECT_EQ(progress(failed)["boxSkipped"], 2);
  ASSERT_EQ(progress(failed)["errors"].size(), 1u);
  // rfind with position 0 looks only at the start, so a result of 0 means that the text begins
  // with this prefix.
  EXPECT_EQ(progress(failed)["errors"][0].get<std::string>().rfind("box folder 999: box api: ", 0),
            0u)
      << failed.dump();

  // While a run waits on Box: no second run, no wipe; then the cancel.
  box.script("GET", "/2.0/folders/10/items", [](const auto&) {
    Reply r = Reply::json(
        R"({"entries":[{"type":"file","id":"f9","name":"late.txt","sha1":"s",)"
        R"("file_version":{"type":"file_version","id":"v9","sha1":"s"}}],"limit":1000})");
    // Holds the folder listing back for 1.5 seconds, which keeps the job running while the
    // requests below meet it.
    r.head_delay = std::chrono::milliseconds(1500);
    return r;
  });
  ds.configure({{{"kind", "box"}, {"boxFolderId", "10"}}});
  const std::string slow = ds.run_now(plain);
  const HttpReply again = ds.post("/doc-similarity/index/run-now", "", plain);
  EXPECT_EQ(again.body, R"({"jobId":"","alreadyRunning":true})");
  for (const char* body : {"", R"({"scope":"box"})"}) {
    const HttpReply w = ds.post("/doc-similarity/index/wipe", body);
    // Both wipe scopes are refused during a run, with the same text.
    EXPECT_EQ(w.status, 409u) << body;
    EXPECT_EQ(w.body, kBusy);
  }
  EXPECT_EQ(ds.status()["jobRunning"], true);
  // Cancelling twice is accepted both times, as the job is still waiting for the delayed listing.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ds.post("/doc-similarity/index/jobs/" + slow + "/cancel").body,
              R"({"accepted":true})");
  }
  const json cancelled = ds.finished(slow);
  EXPECT_EQ(cancelled["state"], "cancelled") << cancelled.dump();
  // The listing named late.txt, but the cancel must take effect before the file is ingested.
  EXPECT_EQ(progress(cancelled)["boxIngested"], 0);

  // A token Box refuses, with nothing to refresh it: the source fails and sign-in is required.
  box.reject_token("refused-token");
  // Built from the list without a refresh token, so the refusal cannot be recovered from and the
  // source fails.
  std::vector<std::string> refused = plain;
  refused[0] = "x-box-access-token: refused-token";
  const json unauthorized = ds.run(refused);
  EXPECT_EQ(unauthorized["state"], "failed");
  EXPECT_EQ(progress(unauthorized)["errors"],
            json({"box folder 10: token: refresh token is not available"}));
  EXPECT_EQ(ds.status()["boxAuthRequired"], true);

  // The Box wipe removes what came from Box, and says how much.
  const HttpReply wiped = ds.post("/doc-similarity/index/wipe", R"({"scope":"box"})");
  ASSERT_EQ(wiped.status, 200u) << wiped.body;
  // The two files indexed at the beginning are still counted: neither the failed runs nor the
  // cancelled one took them out.
  EXPECT_EQ(
      wiped.body,
      R"({"rebuilt":false,"message":"Box 由来の 2 ファイルを index から削除しました。","deletedBoxFiles":2})");
  EXPECT_EQ(ds.status()["boxIndexedFiles"], 0);
  // A repeated wipe is not an error; it finds nothing and reports 0 files.
  EXPECT_EQ(
      ds.post("/doc-similarity/index/wipe", R"({"scope":"box"})").body,
      R"({"rebuilt":false,"message":"Box 由来の 0 ファイルを index から削除しました。","deletedBoxFiles":0})");
}

}  // namespace
}  // namespace tavu_server::testing
