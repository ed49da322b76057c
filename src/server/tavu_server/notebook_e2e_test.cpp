// The /notebook routes against the real binary: guard, cross-origin layer, the engine's start-up
// in its three forms, the notebook routes and the registry file's failure cases.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "gguf_gen.hpp"
#include "server/tavu_server/testing/server_process.hpp"

namespace tavu_server::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Root of the embedding-model fixtures, fixed at build time; the static engine tests use its
// "flat" folder.
const fs::path kModels = STATIC_JP_FIXTURES;

// The tests pass different names, so they do not share a registry or stores.
fs::path scratch(const std::string& name) { return scratch_folder("tavu-notebook-e2e", name); }

// Binary mode keeps the bytes as written for exact comparison. A file that cannot be opened reads
// as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The model-hub download never leaves the machine: nothing listens on this port.
std::string unused_hub() {
  return "TAVU_MODEL_HUB_URL=http://127.0.0.1:" + std::to_string(ServerProcess::free_port());
}

// Client side of one server process and its data folder. The process is set up in the constructor,
// so a test has to see ready() succeed before it sends requests.
class Notebook {
 public:
  explicit Notebook(const fs::path& data, std::vector<std::string> env = {})
      : data_(data), server_({}, with_data(data, std::move(env))) {}

  bool ready() { return server_.wait_ready(); }
  ServerProcess& server() { return server_; }
  // The notebook routes accept the doc-similarity nonce; the server's own nonce is refused, as the
  // guard test shows.
  std::string auth() const { return "Authorization: Bearer " + server_.doc_similarity_nonce(); }

  HttpReply get(const std::string& path) const {
    return server_.request("GET", path, "", {auth()});
  }
  // The Content-Type is needed: the same POST without it is answered with 415.
  HttpReply create(const std::string& body) const {
    return server_.request("POST", "/notebook/notebooks", body,
                           {auth(), "Content-Type: application/json"});
  }
  // The id goes into the path as given, which lets tests send upper-case and malformed ones.
  HttpReply remove(const std::string& id) const {
    return server_.request("DELETE", "/notebook/notebooks/" + id, "", {auth()});
  }
  // GET /notebook/status once it differs from the state before the engine, or at the deadline.
  json status_after_start(int timeout_ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    json status;
    // Asks at least once, even with a timeout of 0. At the deadline the last status is returned
    // instead of an error, so the caller's comparison fails with the real content in view.
    do {
      status = json::parse(get("/notebook/status").body);
      if (status["engineReady"] == true) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return status;
  }
  // Waits until the server's log holds `text`.
  bool logged(const std::string& text, int timeout_ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Searches the log from its beginning on each round, so a line written before the call counts
    // too.
    while (server_.stderr_text().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

 private:
  // Points LOCALAPPDATA at a folder beside the data folder, away from the user's own profile.
  // Servers whose data folders have the same parent share it.
  static std::vector<std::string> with_data(const fs::path& data, std::vector<std::string> env) {
    env.push_back("NOTEBOOK_DATA_DIR=" + data.string());
    env.push_back("LOCALAPPDATA=" + (data.parent_path() / "appdata").string());
    return env;
  }
  fs::path data_;
  ServerProcess server_;
};

std::string header(const HttpReply& reply, const std::string& name) {
  auto found = reply.headers.find(name);
  return found == reply.headers.end() ? std::string() : found->second;
}

// Moves on by one character after each hit, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The status's start-up block without its time of the next try, which is checked apart.
json without_next_attempt(json status) {
  // Works on a copy, so the caller's status still has the time for its own check.
  status["startup"].erase("nextAttemptAt");
  return status;
}

// These notes are compared in full with the status, so a change of wording in the server has to be
// repeated here.
const char* const kStubNote = "the development stub answers: NOTEBOOK_LLM_GGUF_PATH is not set";
const char* const kDummyNote =
    "DOC_SIMILARITY_MODEL_DIR is not set: hashed test vectors in memory stores, lost when the "
    "server stops";
// The static engine has no stub to fall back on, so without a model its note says how to get one.
const char* const kNoModelNote =
    "no model: set NOTEBOOK_LLM_GGUF_PATH or select one under /notebook/models";

// Goes through the guard's answers first, then uses the number of logged rejections to show that
// preflights and wrong methods do not reach the guard.
TEST(NotebookRoutes, GuardAndCrossOriginLayer) {
  Notebook nb(scratch("guard") / "data");
  ASSERT_TRUE(nb.ready()) << nb.server().stderr_text();
  const std::string nonce = nb.server().doc_similarity_nonce();
  struct Case {
    std::vector<std::string> headers;
    unsigned status;
    const char* reason;
  };
  // A null reason marks an accepted request. The scheme may be "Bearer" or "bearer" but not
  // "BEARER", and spaces around the scheme and the token are tolerated.
  const Case cases[] = {
      {{"Authorization: Bearer " + nb.server().server_nonce()}, 401, "token mismatch"},
      {{"Authorization: bearer " + nonce}, 200, nullptr},
      {{"Authorization: BEARER " + nonce}, 401, "invalid scheme (expected Bearer)"},
      {{"Authorization:   Bearer " + nonce + "  "}, 200, nullptr},
      {{}, 401, "missing Authorization header"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = nb.server().request("GET", "/notebook/notebooks", "", c.headers);
    EXPECT_EQ(reply.status, c.status) << (c.headers.empty() ? "none" : c.headers[0]);
    // The header is expected on refusals as well; without it a browser page could not read the
    // 401.
    EXPECT_EQ(header(reply, "access-control-allow-origin"), "*");
    if (c.reason != nullptr) {
      // The client learns nothing beyond "unauthorized"; the precise reason goes to the log.
      EXPECT_EQ(reply.body, "unauthorized");
      EXPECT_TRUE(nb.logged(std::string("notebook auth rejected error=") + c.reason));
    }
  }
  // Taken after each of the three refusals has been seen in the log, so no late line can raise the
  // later count.
  const size_t rejections = count(nb.server().stderr_text(), "notebook auth rejected");

  // Sent without an Authorization header, as browsers send preflights, and still answered with
  // 200.
  const HttpReply preflight = nb.server().request(
      "OPTIONS", "/notebook/notebooks", "",
      {"Origin: http://elsewhere.example", "Access-Control-Request-Method: POST",
       "Access-Control-Request-Headers: authorization, content-type"});
  EXPECT_EQ(preflight.status, 200u);
  EXPECT_EQ(header(preflight, "access-control-allow-origin"), "*");
  EXPECT_EQ(header(preflight, "access-control-allow-methods"), "*");
  // The requested names come back joined by a bare comma, although the request had a comma and a
  // space.
  EXPECT_EQ(header(preflight, "access-control-allow-headers"), "authorization,content-type");
  EXPECT_EQ(header(preflight, "vary"),
            "origin, access-control-request-method, access-control-request-headers");
  // A wildcard origin cannot be combined with credentials under the CORS rules, so this header
  // must stay away.
  EXPECT_EQ(preflight.headers.count("access-control-allow-credentials"), 0u);
  EXPECT_EQ(preflight.headers.count("access-control-max-age"), 0u);

  // A well-formed id makes the path match the sources route, so DELETE fails on the method and not
  // on the path.
  const std::string sources = "/notebook/notebooks/0f8fad5b-d9cb-469f-a165-70867728950e/sources";
  // The answer is 405 with and without the token, which shows that the method is decided before
  // the guard runs.
  for (const auto& headers : {std::vector<std::string>{}, {nb.auth()}}) {
    const HttpReply wrong = nb.server().request("DELETE", sources, "", headers);
    EXPECT_EQ(wrong.status, 405u);
    EXPECT_EQ(header(wrong, "access-control-allow-origin"), "*");
  }
  EXPECT_EQ(count(nb.server().stderr_text(), "notebook auth rejected"), rejections);
  // Paths outside the family are not the notebook router's.
  EXPECT_EQ(nb.server().request("GET", "/notebook/nowhere", "", {nb.auth()}).status, 404u);
}

// Follows two notebooks through one server, so the order matters: later sizes and ids rest on what
// the earlier steps left behind.
TEST(NotebookRoutes, CreateListDeleteAndSources) {
  const fs::path data = scratch("crud") / "data";
  Notebook nb(data);
  ASSERT_TRUE(nb.ready()) << nb.server().stderr_text();
  EXPECT_TRUE(nb.logged("notebook: falling back to dummy engine (test/dev mode)"));
  // Compares the whole object, so an added or missing field fails as well. llmReady is true
  // because the stub counts as a model that answers.
  EXPECT_EQ(
      nb.status_after_start(),
      json(
          {{"engineReady", true},
           {"llmReady", true},
           {"engine",
            {{"kind", "dummy"},
             {"modelDir", nullptr},
             {"dim", 8},
             {"persistent", false},
             {"note", kDummyNote}}},
           {"llm", {{"kind", "stub"}, {"path", nullptr}, {"family", nullptr}, {"note", kStubNote}}},
           {"startup", {{"attempts", 1}, {"lastError", nullptr}, {"nextAttemptAt", nullptr}}}}));
  EXPECT_EQ(nb.get("/notebook/notebooks").body, "[]");

  const HttpReply created = nb.create(R"({"name":" \u3000契約書 A\t","extra":1})");
  ASSERT_EQ(created.status, 200u) << created.body;
  const json first = json::parse(created.body);
  EXPECT_EQ(first["name"], "契約書 A");
  EXPECT_EQ(first["sourceCount"], 0);
  const std::string id = first["id"];
  // The text comparison fixes the field order, which comparing parsed JSON would not notice.
  EXPECT_EQ(created.body, R"({"id":")" + id + R"(","name":"契約書 A","sourceCount":0})");
  // Names may repeat; the id alone tells notebooks apart.
  const json second = json::parse(nb.create(R"({"name":"契約書 A"})").body);
  EXPECT_NE(second["id"], first["id"]);

  // Nothing is left of this name after trimming, so it is refused like a missing one.
  const HttpReply blank = nb.create(R"({"name":" \u3000 "})");
  EXPECT_EQ(blank.status, 400u);
  EXPECT_EQ(blank.body, "notebook name must not be empty");
  // Any error status will do for a body of the wrong shape; the exact code is left open.
  EXPECT_GE(nb.create(R"({"title":"x"})").status, 400u);
  EXPECT_GE(nb.create("not json").status, 400u);
  // The notebook routes keep the framework's 2 MiB body limit.
  const std::string big = R"({"name":")" + std::string(2 * 1024 * 1024, 'a') + R"("})";
  // The name alone fills 2,097,152 bytes and the JSON around it adds 11, so the body is just over
  // the limit.
  EXPECT_EQ(nb.create(big).status, 413u);
  EXPECT_EQ(
      nb.server().request("POST", "/notebook/notebooks", R"({"name":"x"})", {nb.auth()}).status,
      415u);

  // The listing keeps the order of creation, and its size of 2 shows that the refused requests
  // left nothing behind.
  const json listed = json::parse(nb.get("/notebook/notebooks").body);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], first);
  EXPECT_EQ(listed[1]["id"], second["id"]);
  EXPECT_EQ(nb.get("/notebook/notebooks/" + id + "/sources").body, "[]");
  // The registry file is expected to hold the notebook once the create has been answered, with no
  // wait for a later save.
  EXPECT_NE(read(data / "registry.json").find(id), std::string::npos);

  std::string upper = id;
  // The cast matters: std::toupper is undefined for negative values, which a plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Sent in upper case and reported in lower case, so the message must come from the parsed id and
  // not from the path text.
  const std::string absent = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
  for (const std::string& path : {"/notebook/notebooks/" + absent + "/sources"}) {
    const HttpReply missing = nb.get(path);
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, "notebook not found: 7c9e6679-7425-40de-944b-e07fc1f90ae7");
  }
  EXPECT_EQ(nb.remove(absent).body, "notebook not found: 7c9e6679-7425-40de-944b-e07fc1f90ae7");
  // A malformed id is a bad request and not an unknown notebook, hence 400 where the absent id
  // gave 404.
  const HttpReply bad = nb.get("/notebook/notebooks/not-a-uuid/sources");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_NE(bad.body.find("not-a-uuid"), std::string::npos) << bad.body;
  EXPECT_EQ(nb.remove("not-a-uuid").status, 400u);

  // Deleting by the upper-case form and then getting 404 for the lower-case one shows that both
  // name the same notebook.
  EXPECT_EQ(nb.remove(upper).status, 204u);
  EXPECT_EQ(nb.remove(id).status, 404u);
  const json after = json::parse(nb.get("/notebook/notebooks").body);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["id"], second["id"]);
  EXPECT_EQ(read(data / "registry.json").find(id), std::string::npos);
  // A leftover temporary file would mean that a save did not finish its replacement.
  EXPECT_FALSE(fs::exists(data / "registry.json.tmp"));
}

TEST(NotebookRoutes, DamagedRegistryIsKeptAsideAndTheServerStartsEmpty) {
  const fs::path data = scratch("damaged") / "data";
  fs::create_directories(data);
  // JSON cut off in the middle, as a write that broke off would leave it.
  std::ofstream(data / "registry.json") << "{\"notebooks\": [";
  // Takes the first name for kept copies, so the server has to choose ".corrupt.1" and must not
  // overwrite the older copy.
  std::ofstream(data / "registry.json.corrupt") << "older";
  Notebook nb(data);
  ASSERT_TRUE(nb.ready()) << nb.server().stderr_text();
  // Read without polling, which relies on the registry being loaded before the server counts as
  // ready.
  const std::string err = nb.server().stderr_text();
  EXPECT_NE(err.find("notebook: registry の読み込みに失敗。空で開始します error=json: "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("kept=" + (data / "registry.json.corrupt.1").string()), std::string::npos);
  EXPECT_EQ(read(data / "registry.json.corrupt"), "older");
  EXPECT_EQ(read(data / "registry.json.corrupt.1"), "{\"notebooks\": [");
  EXPECT_EQ(nb.get("/notebook/notebooks").body, "[]");
  ASSERT_EQ(nb.create(R"({"name":"new"})").status, 200u);
  // The space after the colon is part of the check: the file is written in a spaced form, unlike
  // the compact reply bodies.
  EXPECT_NE(read(data / "registry.json").find("\"name\": \"new\""), std::string::npos);
}

TEST(NotebookRoutes, FailedSaveAnswers500AndKeepsTheNotebookInMemory) {
  const fs::path data = scratch("save") / "data";
  // A folder with content under the temporary file's name makes the save fail for any user, which
  // file permissions would not do for root.
  fs::create_directories(data / "registry.json.tmp" / "occupied");
  Notebook nb(data);
  ASSERT_TRUE(nb.ready()) << nb.server().stderr_text();
  const HttpReply created = nb.create(R"({"name":"kept"})");
  EXPECT_EQ(created.status, 500u);
  // Compares the beginning alone, because the rest of the message comes from the operating system.
  EXPECT_TRUE(created.body.starts_with("registry save: io: ")) << created.body;
  EXPECT_TRUE(nb.logged("notebook: registry save failed error=io: "));
  const json listed = json::parse(nb.get("/notebook/notebooks").body);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "kept");
  // The failed save must not leave a registry file under the real name either.
  EXPECT_FALSE(fs::exists(data / "registry.json"));
}

TEST(NotebookRoutes, EngineThatCannotBeBuiltLeavesTheRoutesWorking) {
  const fs::path root = scratch("not-ready");
  const fs::path data = root / "data";
  fs::create_directories(root / "empty-models");
  // Both files present, so no download is tried; the tokenizer does not read.
  std::ofstream(root / "empty-models" / "tokenizer.json") << "x";
  std::ofstream(root / "empty-models" / "model.safetensors") << "x";
  Notebook nb(data, {"DOC_SIMILARITY_MODEL_DIR=" + (root / "empty-models").string(), unused_hub()});
  ASSERT_TRUE(nb.ready()) << nb.server().stderr_text();
  // The server stores its start-up report before it logs this line, so once the line is seen, a
  // single read of the status below is enough.
  EXPECT_TRUE(
      nb.logged("notebook: engine 初期化に失敗。30秒後に再試行します error=static-jp init "
                "failed: load static-jp: embed: tokenizer.json: "))
      << nb.server().stderr_text();
  // The status names the failure and the next try, 30 seconds on.
  const json status = json::parse(nb.get("/notebook/status").body);
  // lastError is compared with itself here to keep the object complete; its text is checked by
  // prefix right after.
  EXPECT_EQ(
      without_next_attempt(status),
      json({{"engineReady", false},
            {"llmReady", false},
            {"engine", nullptr},
            {"llm", {{"kind", "none"}, {"path", nullptr}, {"family", nullptr}, {"note", nullptr}}},
            {"startup", {{"attempts", 1}, {"lastError", status["startup"]["lastError"]}}}}))
      << status;
  EXPECT_TRUE(status["startup"]["lastError"].get<std::string>().starts_with(
      "static-jp init failed: load static-jp: embed: tokenizer.json: "))
      << status;
  // Parsing stops after the seconds, so a fraction or zone mark behind them is ignored. timegm
  // then reads the fields as UTC, whatever the local zone.
  std::istringstream next(status["startup"]["nextAttemptAt"].get<std::string>());
  std::tm at{};
  next >> std::get_time(&at, "%Y-%m-%dT%H:%M:%S");
  ASSERT_FALSE(next.fail()) << status;
  const auto wait =
      std::chrono::system_clock::from_time_t(timegm(&at)) - std::chrono::system_clock::now();
  // The lower bound leaves ten seconds for a slow run between failure and check. Dropping the
  // fraction can only shorten the wait: a try due at 12:00:30.9 counts as 12:00:30, which at
  // 12:00:01 is 29 seconds away.
  EXPECT_GT(wait, std::chrono::seconds(20)) << status;
  EXPECT_LE(wait, std::chrono::seconds(30)) << status;

  const std::string id = json::parse(nb.create(R"({"name":"n"})").body)["id"];
  const std::string stem = "notebook-" + id;
  // With no engine running nothing has made these files, so they are planted by hand: the store,
  // its SQLite side files, the cache and a backup. Deletion has to find them by name.
  for (const std::string& name : {stem + ".sqlite", stem + ".sqlite-wal", stem + ".sqlite-shm",
                                  stem + "-cache.json", stem + ".sqlite.dim1024.bak"}) {
    std::ofstream(data / name) << "x";
  }
  EXPECT_EQ(nb.remove(id).status, 204u);
  // Goes through the whole folder by prefix, so one leftover of any kind fails the test.
  for (const auto& e : fs::directory_iterator(data)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(stem)) << e.path();
  }
  // A file that cannot be deleted is logged; the answer is still success.
  const std::string other = json::parse(nb.create(R"({"name":"m"})").body)["id"];
  // A folder with content cannot be removed like a file, which forces the failure while the
  // registry entry still goes away.
  fs::create_directories(data / ("notebook-" + other + ".sqlite") / "inside");
  EXPECT_EQ(nb.remove(other).status, 204u);
  EXPECT_TRUE(nb.logged("notebook: chunk DB の削除に失敗 error=quorvel: remove "));
  EXPECT_TRUE(nb.logged("id=" + other));
}

// Starts four servers, each with its own data folder, so no store or registry carries over from
// one case to the next.
TEST(NotebookRoutes, StaticEngineWithAndWithoutALanguageModel) {
  const fs::path root = scratch("static");
  std::string error;
  // A small generated model lets the real loader run without a large file in the tree.
  ASSERT_TRUE(gguf_gen::write_tiny_model(root / "tiny.gguf", {}, error)) << error;
  // Starts with the format's magic letters but has no valid header after them, so the loader must
  // refuse it.
  std::ofstream(root / "damaged.gguf") << "GGUF but not really";
  // The model folder has to stay the first entry, because the last case replaces it through
  // env[0].
  const std::vector<std::string> common = {
      "DOC_SIMILARITY_MODEL_DIR=" + (kModels / "flat").string(),
      "DOC_SIMILARITY_DIM=8",
      unused_hub(),
      "QUORVEL_LLAMA_N_THREADS=1",
      "QUORVEL_LLAMA_N_CTX=512",
      "QUORVEL_DISABLE_KV_SNAPSHOT=1"};
  {
    Notebook nb(root / "plain", common);
    ASSERT_TRUE(nb.ready()) << nb.server().stderr_text();
    // Unlike the dummy engine this one has no stub, so the engine is ready while llmReady stays
    // false.
    EXPECT_EQ(
        nb.status_after_start(),
        json({{"engineReady", true},
              {"llmReady", false},
              {"engine",
               {{"kind", "static-jp"},
                {"modelDir", (kModels / "flat").string()},
                {"dim", 8},
                {"persistent", true},
                {"note", nullptr}}},
              {"llm",
               {{"kind", "none"}, {"path", nullptr}, {"family", nullptr}, {"note", kNoModelNote}}},
              {"startup", {{"attempts", 1}, {"lastError", nullptr}, {"nextAttemptAt", nullptr}}}}))
        << nb.server().stderr_text();
    const std::string err = nb.server().stderr_text();
    // The two feature warnings are logged after the engine has been constructed, so finding them
    // shows that construction got through.
    for (const char* line :
         {"notebook: NOTEBOOK_LLM_GGUF_PATH 未設定のため ask (ローカル LLM) は無効",
          "notebook: feature local-ocr 無効ビルドのためスキャン PDF の OCR は無効",
          "notebook: feature provence 無効ビルドのため CE rerank は無効",
          "notebook: static-jp engine initialized (dim=8)",
          "notebook: engine 準備完了 (バックグラウンド初期化)"}) {
      EXPECT_NE(err.find(line), std::string::npos) << line;
    }
  }
  {
    auto env = common;
    env.push_back("NOTEBOOK_LLM_GGUF_PATH=" + (root / "tiny.gguf").string());
    Notebook nb(root / "model", env);
    ASSERT_TRUE(nb.ready()) << nb.server().stderr_text();
    // Allows twice the usual time, since the engine becomes ready only after the model has loaded.
    const json status = nb.status_after_start(60000);
    EXPECT_EQ(status["llmReady"], true) << nb.server().stderr_text();
    EXPECT_EQ(status["engine"]["dim"], 8);
    // No family is set in this environment, so the default applies, and the status spells it
    // "gemma4".
    EXPECT_EQ(status["llm"], json({{"kind", "llama.cpp"},
                                   {"path", (root / "tiny.gguf").string()},
                                   {"family", "gemma4"},
                                   {"note", nullptr}}));
    const std::string err = nb.server().stderr_text();
    EXPECT_NE(err.find("notebook: local LLM (llama.cpp) loaded"), std::string::npos);
    EXPECT_NE(err.find("notebook: static-jp engine initialized (dim=8)"), std::string::npos);
  }
  {
    auto env = common;
    env.push_back("NOTEBOOK_LLM_GGUF_PATH=" + (root / "damaged.gguf").string());
    Notebook nb(root / "damaged", env);
    ASSERT_TRUE(nb.ready()) << nb.server().stderr_text();
    // The error is put together from the bootstrap's prefix and the loader's own text. The engine
    // stays away, although its embedding model is fine.
    EXPECT_TRUE(
        nb.logged("notebook: engine 初期化に失敗。30秒後に再試行します error=load "
                  "llamacpp failed: quorvel: load llamacpp: "))
        << nb.server().stderr_text();
    const json status = json::parse(nb.get("/notebook/status").body);
    EXPECT_EQ(status["engineReady"], false);
    EXPECT_TRUE(status["startup"]["lastError"].get<std::string>().starts_with(
        "load llamacpp failed: quorvel: load llamacpp: "))
        << status;
    // A time here shows that the server has planned another try and has not given up.
    EXPECT_TRUE(status["startup"]["nextAttemptAt"].is_string()) << status;
  }
  {
    // The model loads but the embedder does not (its files are there, so no download is tried):
    // the note says why none answers.
    fs::create_directories(root / "broken-models");
    std::ofstream(root / "broken-models" / "tokenizer.json") << "x";
    std::ofstream(root / "broken-models" / "model.safetensors") << "x";
    auto env = common;
    // Swaps the working embedding folder for the broken one and keeps the remaining settings as
    // they are.
    env[0] = "DOC_SIMILARITY_MODEL_DIR=" + (root / "broken-models").string();
    env.push_back("NOTEBOOK_LLM_GGUF_PATH=" + (root / "tiny.gguf").string());
    Notebook nb(root / "no-embedder", env);
    ASSERT_TRUE(nb.ready()) << nb.server().stderr_text();
    ASSERT_TRUE(nb.logged("notebook: engine 初期化に失敗。30秒後に再試行します"))
        << nb.server().stderr_text();
    const json status = json::parse(nb.get("/notebook/status").body);
    EXPECT_EQ(status["llm"]["kind"], "none") << status;
    ASSERT_TRUE(status["llm"]["note"].is_string()) << status;
    // The note is built from the same error text as lastError, so the expected value is derived
    // from the status itself.
    EXPECT_EQ(status["llm"]["note"], "the model loaded, but the engine did not start: " +
                                         status["startup"]["lastError"].get<std::string>())
        << status;
  }
}

// Without an embedding-model folder the configured model still answers, in place of the stub;
// one that does not load leaves the stub, and the status says why.
TEST(NotebookRoutes, DummyEngineWithTheConfiguredModel) {
  const fs::path root = scratch("dummy-model");
  std::string error;
  ASSERT_TRUE(gguf_gen::write_tiny_model(root / "tiny.gguf", {}, error)) << error;
  std::ofstream(root / "damaged.gguf") << "GGUF but not really";
  // Names no embedding folder, which selects the dummy engine. The capital in "Qwen" also
  // exercises the lower-casing of the family setting.
  const std::vector<std::string> common = {unused_hub(), "NOTEBOOK_LLM_FAMILY=Qwen",
                                           "QUORVEL_LLAMA_N_THREADS=1", "QUORVEL_LLAMA_N_CTX=512",
                                           "QUORVEL_DISABLE_KV_SNAPSHOT=1"};
  {
    auto env = common;
    env.push_back("NOTEBOOK_LLM_GGUF_PATH=" + (root / "tiny.gguf").string());
    Notebook nb(root / "model", env);
    ASSERT_TRUE(nb.ready()) << nb.server().stderr_text();
    const json status = nb.status_after_start(60000);
    EXPECT_EQ(status["engine"]["kind"], "dummy") << status;
    // Matches the static case except for the family, which now comes from the environment.
    EXPECT_EQ(status["llm"], json({{"kind", "llama.cpp"},
                                   {"path", (root / "tiny.gguf").string()},
                                   {"family", "qwen"},
                                   {"note", nullptr}}));
    const std::string id = json::parse(nb.create(R"({"name":"n"})").body)["id"];
    // What a tiny generated model says is of no use to compare, so the test looks for success and
    // for the absence of the stub's marker text.
    const HttpReply asked =
        nb.server().request("POST", "/notebook/notebooks/" + id + "/ask", R"({"question":"q"})",
                            {nb.auth(), "Content-Type: application/json"});
    EXPECT_EQ(asked.status, 200u);
    EXPECT_EQ(asked.body.find("開発スタブ"), std::string::npos) << asked.body;
  }
  {
    auto env = common;
    env.push_back("NOTEBOOK_LLM_GGUF_PATH=" + (root / "damaged.gguf").string());
    Notebook nb(root / "damaged", env);
    ASSERT_TRUE(nb.ready()) << nb.server().stderr_text();
    const json status = nb.status_after_start(60000);
    // Still true after the failed load, because the stub answers; the kind below is what tells it
    // from a real model.
    EXPECT_EQ(status["llmReady"], true);
    EXPECT_EQ(status["llm"]["kind"], "stub") << status;
    // The note joins the stub's fixed beginning to the load error kept from the dummy cycle, in
    // place of the usual remark that no path is set.
    EXPECT_TRUE(status["llm"]["note"].get<std::string>().starts_with(
        "the development stub answers: load llamacpp failed: quorvel: load llamacpp: "))
        << status;
    EXPECT_TRUE(
        nb.logged("notebook: NOTEBOOK_LLM_GGUF_PATH のモデルを読み込めません。"
                  "開発スタブが応答します error=load llamacpp failed: "));
  }
}

}  // namespace
}  // namespace tavu_server::testing
