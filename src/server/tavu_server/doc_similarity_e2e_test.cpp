// The /doc-similarity routes against the real binary: the guard, the configuration routes and
// their file, the status, the not-ready answer, and the engine built in the background.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "server/tavu_server/testing/server_process.hpp"

namespace tavu_server::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kNotReady =
    "doc-similarity engine を初期化中です。準備完了までお待ちください。";
// Compared byte for byte, so the order of the keys counts as well as their values. It is expected
// both on a first start and after an unreadable configuration was set aside.
constexpr const char* kDefaultStatus =
    R"({"enabled":false,"folderCount":0,"jobRunning":false,"engineReady":false,)"
    R"("boxAuthRequired":false,"boxIndexedFiles":0,"localSourceCount":0,"boxSourceCount":0,)"
    R"("engine":null,"engineDetail":null})";

fs::path scratch(const std::string& name) { return scratch_folder("tavu-docsim-e2e", name); }

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, which then fails the caller's comparison or JSON parse.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One server process with its files below the test's root. `get` and `post` send the
// doc-similarity nonce; tests that need other headers, or none, go through `server()`. Each test
// asserts `ready()` before its first request.
class DocSim {
 public:
  // The paths are passed as environment variables, so configuration, catalog and notebook data
  // stay inside `root`, and the model hub address points at a local port instead of a public host.
  DocSim(const fs::path& root, std::vector<std::string> args = {})
      : server_(
            std::move(args),
            {"DOC_SIMILARITY_CONFIG_PATH=" + (root / "cfg" / "config.json").string(),
             "DOC_SIMILARITY_BOX_CATALOG_PATH=" + (root / "catalog.sqlite").string(),
             "NOTEBOOK_DATA_DIR=" + (root / "notebook").string(),
             "LOCALAPPDATA=" + (root / "appdata").string(),
             "TAVU_MODEL_HUB_URL=http://127.0.0.1:" + std::to_string(ServerProcess::free_port())}) {
  }

  bool ready() { return server_.wait_ready(); }
  ServerProcess& server() { return server_; }
  std::string auth() const { return "Authorization: Bearer " + server_.doc_similarity_nonce(); }
  HttpReply get(const std::string& path) const {
    return server_.request("GET", path, "", {auth()});
  }
  HttpReply post(const std::string& path, const std::string& body) const {
    return server_.request("POST", path, body, {auth(), "Content-Type: application/json"});
  }
  // The server writes its log from another process, so a line may show up after the reply it
  // belongs to; hence the polling every 50 ms. All of stderr so far is searched, so a line logged
  // before the call counts too.
  bool logged(const std::string& text, int timeout_ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (server_.stderr_text().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

 private:
  ServerProcess server_;
};

TEST(DocSimilarityRoutes, GuardConfigurationStatusAndTheNotReadyAnswer) {
  const fs::path root = scratch("routes");
  DocSim ds(root);
  ASSERT_TRUE(ds.ready()) << ds.server().stderr_text();
  const std::string nonce = ds.server().doc_similarity_nonce();
  // The guard cases below cut the nonce by position: `substr(0, 63)` must drop exactly one
  // character for the replaced last one to be tested.
  ASSERT_EQ(nonce.size(), 64u);
  EXPECT_NE(nonce, ds.server().server_nonce());
  EXPECT_TRUE(
      ds.logged("doc-similarity: disabled (start with --enable-doc-similarity to initialize)"));

  // A null `reason` marks an accepted request; otherwise it is the text expected in the log, since
  // the client is told no more than "unauthorized".
  struct Guard {
    std::vector<std::string> headers;
    unsigned status;
    const char* reason;
  };
  // "Bearer" and "bearer" pass but "BEARER" does not. Blanks around the whole header value are
  // dropped, while a second blank after the scheme becomes part of the token and gives a mismatch.
  // A value with non-ASCII bytes is reported as if the header were missing. The last case shows
  // that the server's other nonce does not open these routes.
  const Guard guards[] = {
      {{"Authorization: Bearer " + nonce}, 200, nullptr},
      {{"Authorization: bearer " + nonce}, 200, nullptr},
      {{"Authorization:   Bearer " + nonce + "  "}, 200, nullptr},
      {{}, 401, "missing Authorization header"},
      {{"Authorization: BEARER " + nonce}, 401, "invalid scheme (expected Bearer)"},
      {{"Authorization: Bearer"}, 401, "invalid scheme (expected Bearer)"},
      {{"Authorization: Bearer  " + nonce}, 401, "token mismatch"},
      {{"Authorization: Bearer " + nonce.substr(1)}, 401, "token mismatch"},
      {{"Authorization: Bearer " + nonce + "0"}, 401, "token mismatch"},
      {{"Authorization: Bearer " + nonce.substr(0, 63) + "\xc3\xa9"},
       401,
       "missing Authorization header"},
      {{"Authorization: Bearer " + ds.server().server_nonce()}, 401, "token mismatch"},
  };
  for (const Guard& g : guards) {
    SCOPED_TRACE(g.headers.empty() ? "(none)" : g.headers[0]);
    const HttpReply r = ds.server().request("GET", "/doc-similarity/status", "", g.headers);
    EXPECT_EQ(r.status, g.status);
    if (g.reason != nullptr) {
      EXPECT_EQ(r.body, "unauthorized");
      EXPECT_TRUE(ds.logged(std::string("doc-similarity auth rejected error=") + g.reason));
    } else {
      EXPECT_EQ(r.body, kDefaultStatus);
    }
  }
  // Unknown paths and methods are answered before the guard.
  EXPECT_EQ(ds.server().request("GET", "/doc-similarity/nope").status, 404u);
  // Sent without an Authorization header: had the guard run first, the answer would be 401.
  EXPECT_EQ(ds.server().request("GET", "/doc-similarity/search").status, 405u);

  for (const char* path : {"/doc-similarity/search", "/doc-similarity/similar-docs",
                           "/doc-similarity/index/run-now"}) {
    const HttpReply r = ds.post(path, R"({"query":"x","text":"x"})");
    EXPECT_EQ(r.status, 503u) << path;
    EXPECT_EQ(r.body, kNotReady);
    EXPECT_EQ(r.headers.at("content-type"), "text/plain; charset=utf-8");
  }

  // Nothing has been saved yet, so these are the built-in defaults, with an interval of 360.
  EXPECT_EQ(ds.get("/doc-similarity/config").body,
            R"({"sources":[],"enabled":false,"intervalMins":360,"extensions":[]})");
  const std::string config =
      R"({"sources":[{"kind":"local","path":"/a"},{"kind":"box","boxFolderId":"5"},)"
      R"({"kind":"local","path":"/b"}],"enabled":true,"intervalMins":0})";
  const HttpReply saved = ds.post("/doc-similarity/config", config);
  ASSERT_EQ(saved.status, 200u) << saved.body;
  // The reply is the filled-in form of what was sent: the box source gains an empty folder name,
  // `recursive` true, no extensions and the "download" strategy, and the top level gains an empty
  // `extensions`. Local sources stay as they were, and the interval 0 is kept rather than replaced
  // by the default 360.
  const std::string written =
      R"({"sources":[{"kind":"local","path":"/a"},{"kind":"box","boxFolderId":"5",)"
      R"("boxFolderName":"","recursive":true,"extensions":[],"fetchStrategy":"download"},)"
      R"({"kind":"local","path":"/b"}],"enabled":true,"intervalMins":0,"extensions":[]})";
  EXPECT_EQ(saved.body, written);
  EXPECT_EQ(ds.get("/doc-similarity/config").body, written);
  // The file is compared as parsed JSON, so its whitespace and key order are free, unlike those of
  // the HTTP replies.
  EXPECT_EQ(json::parse(read(root / "cfg" / "config.json")), json::parse(written));
  // Of the three sources two are local and one is box; `folderCount` is 2, so it leaves the box
  // source out.
  EXPECT_EQ(
      ds.get("/doc-similarity/status").body,
      R"({"enabled":true,"folderCount":2,"jobRunning":false,"engineReady":false,)"
      R"("boxAuthRequired":false,"boxIndexedFiles":0,"localSourceCount":2,"boxSourceCount":1,)"
      R"("engine":null,"engineDetail":null})");

  const HttpReply refused =
      ds.post("/doc-similarity/config", R"({"sources":[],"enabled":true,"intervalMins":-1})");
  EXPECT_EQ(refused.status, 422u);
  EXPECT_NE(refused.body.find("data did not match any variant of untagged enum ConfigDtoIn"),
            std::string::npos);

  // The file cannot be replaced: 500, and the configuration in force stays.
  fs::remove(root / "cfg" / "config.json");
  // A directory with something in it now occupies the file's name, so no regular file can be
  // written or renamed onto it.
  fs::create_directories(root / "cfg" / "config.json" / "inside");
  const HttpReply failed =
      ds.post("/doc-similarity/config", R"({"folders":[],"enabled":false,"intervalMins":1})");
  EXPECT_EQ(failed.status, 500u);
  // `rfind` with position 0 matches only at the start, so this is a prefix test; the system's own
  // error text after it may vary.
  EXPECT_EQ(failed.body.rfind("config save: io: ", 0), 0u) << failed.body;
  EXPECT_TRUE(ds.logged("config save failed error=io: "));
  // The failed request would have emptied the sources and switched the feature off; the earlier
  // settings must still be served.
  EXPECT_EQ(ds.get("/doc-similarity/config").body, written);
}

TEST(DocSimilarityRoutes, AnUnreadableConfigurationIsKeptAsideAtStart) {
  const fs::path root = scratch("corrupt");
  fs::create_directories(root / "cfg");
  // Written before the server starts, because the configuration is read at start. The text is
  // well-formed JSON, so being parseable is not enough for it to be accepted.
  std::ofstream(root / "cfg" / "config.json") << R"({"folders":["/kept"],"enabled":true})";
  DocSim ds(root);
  ASSERT_TRUE(ds.ready()) << ds.server().stderr_text();
  EXPECT_TRUE(ds.logged("doc-similarity config unreadable; using defaults"));
  EXPECT_EQ(ds.get("/doc-similarity/status").body, kDefaultStatus);
  // The set-aside copy must hold the original bytes, so the user's folders can still be recovered,
  // and no file with defaults takes the old place.
  EXPECT_EQ(read(root / "cfg" / "config.json.corrupt"), R"({"folders":["/kept"],"enabled":true})");
  EXPECT_FALSE(fs::exists(root / "cfg" / "config.json"));
}

TEST(DocSimilarityRoutes, WithTheFlagTheDummyEngineBecomesReady) {
  const fs::path root = scratch("enabled");
  DocSim ds(root, {"--enable-doc-similarity"});
  ASSERT_TRUE(ds.ready()) << ds.server().stderr_text();
  // The engine is built in the background, so the server can answer before it is there. Waiting
  // for this line keeps the status check below from seeing `engineReady` still false.
  EXPECT_TRUE(ds.logged("doc-similarity: engine 準備完了 (バックグラウンド初期化)"))
      << ds.server().stderr_text();
  EXPECT_TRUE(ds.logged("doc-similarity: falling back to dummy engine (test/dev mode)"));
  const json status = json::parse(ds.get("/doc-similarity/status").body);
  EXPECT_EQ(status["engineReady"], true);
  EXPECT_EQ(status["engine"], "dummy");
  // `DocSim` sets none of these four variables, so the detail starts by naming them all; what
  // follows the semicolon is left unchecked.
  EXPECT_EQ(status["engineDetail"].get<std::string>().rfind(
                "not set: DOC_SIMILARITY_MODEL_DIR, DOC_SIMILARITY_DB_PATH, "
                "DOC_SIMILARITY_CACHE_PATH, DOC_SIMILARITY_MODEL_META_PATH;",
                0),
            0u)
      << status.dump();
  // Shows that the catalog was created at the path given by DOC_SIMILARITY_BOX_CATALOG_PATH.
  EXPECT_TRUE(fs::exists(root / "catalog.sqlite"));
}

}  // namespace
}  // namespace tavu_server::testing
