// The /notebook/models routes against the real binary and a fake model hub: the list, downloads
// with progress, failure, cancel and resume, select, and the start-up's restore of the choice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "apps/model_hub/testing/fake_hub.hpp"
#include "gguf_gen.hpp"
#include "server/tavu_server/testing/server_process.hpp"

namespace tavu_server::testing {
namespace {

namespace fs = std::filesystem;
using http::testing::RecordedRequest;
using http::testing::Reply;
using model_hub::testing::FakeHub;
using model_hub::testing::range_reply;
using nlohmann::json;
using namespace std::chrono_literals;

// The restart tests use the "flat" folder below this path as the static engine's model directory.
const fs::path kModels = STATIC_JP_FIXTURES;

// These three names follow the order in which the server lists its catalog. The list test compares
// them with the entries by position and adds a fourth name in place, so reordering them here
// breaks that test.
constexpr const char* kFirst = "gemma-4-E2B-it-IQ4_XS.gguf";
constexpr const char* kFirstRepo = "unsloth/gemma-4-E2B-it-GGUF";
constexpr const char* kSecond = "gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf";
constexpr const char* kSecondRepo = "unsloth/gemma-4-E2B-it-qat-GGUF";
constexpr const char* kThird = "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf";
constexpr const char* kThirdRepo = "unsloth/gemma-4-E4B-it-qat-GGUF";

fs::path scratch(const std::string& name) { return scratch_folder("tavu-models-e2e", name); }

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The model file is generated on the first call and its bytes are shared by the tests of the
// process. A failed generation gives an empty string, which the size assertion of the download
// test turns into a failure.
const std::string& tiny_model() {
  static const std::string bytes = [] {
    const fs::path p = scratch("gguf") / "tiny.gguf";
    std::string error;
    if (!gguf_gen::write_tiny_model(p, {}, error)) return std::string();
    return read(p);
  }();
  return bytes;
}

// A slow answer, so that a test sees the download under way.
FakeHub::Script drip(std::chrono::milliseconds gap, bool chunked = false) {
  // The pacing is laid over what range_reply makes of the request, so the same script can answer a
  // plain or a Range request. A file just above 64 KiB needs at least nine pieces of 8192 bytes.
  // With a 30 ms gap between pieces that is about 240 ms, long enough for several 20 ms polls.
  return [gap, chunked](const RecordedRequest& r, const std::string& c) {
    Reply reply = range_reply(r, c);
    reply.slow_piece = 8192;
    reply.slow_gap = gap;
    reply.chunked = chunked;
    return reply;
  };
}

// One server process on a given data folder, with the fake hub as its model source. Tests that
// restart the server put each instance in its own block, so the earlier one is destroyed before
// the next opens the same folder.
class Models {
 public:
  Models(const fs::path& data, FakeHub& hub, std::vector<std::string> env = {})
      : data_(data), server_({}, with(data, hub, std::move(env))) {}

  bool ready() { return server_.wait_ready(); }
  ServerProcess& server() { return server_; }

  // The body is taken as raw text, not as JSON, so a test can also send a body without the
  // expected member.
  HttpReply post(const std::string& route, const std::string& body) const {
    return server_.request("POST", "/notebook/models/" + route, body,
                           {auth(), "Content-Type: application/json"});
  }
  HttpReply file(const std::string& route, const std::string& name) const {
    return post(route, json{{"file", name}}.dump());
  }
  json list() const {
    return json::parse(server_.request("GET", "/notebook/models", "", {auth()}).body);
  }
  // Gives JSON null when the list has no entry of that name.
  json entry(const std::string& name) const {
    // The list is held in a local because the loop runs over a reference into it. Looping over
    // list()["models"] directly would leave that reference pointing into a destroyed temporary.
    const json all = list();
    for (const json& m : all["models"]) {
      if (m["file"] == name) return m;
    }
    return nullptr;
  }
  json status() const {
    return json::parse(server_.request("GET", "/notebook/status", "", {auth()}).body);
  }
  // Polls the model's entry until `done` holds; the last entry seen.
  json wait_entry(const std::string& name, const std::function<bool(const json&)>& done,
                  std::chrono::milliseconds timeout = 20s) const {
    // The predicate gets a const entry, and on a const json operator[] with an absent key is
    // undefined behaviour. A predicate that reads "download" therefore needs an entry that still
    // has it, or must ask has_download first.
    const auto end = std::chrono::steady_clock::now() + timeout;
    json e;
    // The entry is fetched before the clock is looked at, so even a zero timeout gives one real
    // answer.
    do {
      e = entry(name);
      if (done(e)) break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    // A timeout is not reported here: the caller gets the last entry and has to check it, which
    // also puts the unexpected state into the failure message.
    return e;
  }
  // Searches the whole of stderr_text(), so a line printed before the call counts as well. The
  // text is looked for before the deadline is checked.
  bool logged(const std::string& text, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (server_.stderr_text().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // Distinct from ready(): the server answers requests while its engine is still being set up, and
  // select gives 503 until then. A status without the member reads as null, which counts as not
  // ready.
  bool engine_ready(std::chrono::milliseconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (status()["engineReady"] != true) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  std::string auth() const { return "Authorization: Bearer " + server_.doc_similarity_nonce(); }
  // Adds the settings common to these tests behind those of the caller.
  static std::vector<std::string> with(const fs::path& data, FakeHub& hub,
                                       std::vector<std::string> env) {
    env.push_back("NOTEBOOK_DATA_DIR=" + data.string());
    // The servers of the program share one dictionary cache.
    static const fs::path appdata = scratch("appdata");
    env.push_back("LOCALAPPDATA=" + appdata.string());
    // A caller's own hub address replaces the default, so the variable is set once. The test of
    // the refused address depends on this.
    const bool own_hub = std::any_of(env.begin(), env.end(), [](const std::string& e) {
      return e.starts_with("TAVU_MODEL_HUB_URL=");
    });
    // The address is passed with a trailing slash, while the tests expect a single slash between
    // hub.base() and the repository. The server has to join the two without doubling it.
    if (!own_hub) env.push_back("TAVU_MODEL_HUB_URL=" + hub.base() + "/");
    env.push_back("QUORVEL_LLAMA_N_THREADS=1");
    env.push_back("QUORVEL_LLAMA_N_CTX=512");
    env.push_back("QUORVEL_DISABLE_KV_SNAPSHOT=1");
    return env;
  }
  fs::path data_;
  ServerProcess server_;
};

// An entry carries "download" while a download runs and after it failed. The member is gone once
// the file is in place, so its absence together with "downloaded" tells success from failure.
bool has_download(const json& e) { return e.contains("download"); }

TEST(NotebookModels, ListAndTheActiveModelFile) {
  FakeHub hub;
  hub.start();
  const fs::path root = scratch("list");
  {
    // A non-empty folder takes the name of the second model. A check for mere existence would
    // report it as downloaded.
    fs::create_directories(root / "empty" / "models" / kSecond / "inside");
    Models m(root / "empty", hub);
    ASSERT_TRUE(m.ready()) << m.server().stderr_text();
    // The request is made by hand instead of through list(), because the raw body is needed below.
    const HttpReply reply =
        m.server().request("GET", "/notebook/models", "",
                           {"Authorization: Bearer " + m.server().doc_similarity_nonce()});
    EXPECT_EQ(reply.status, 200u);
    const json list = json::parse(reply.body);
    const char* files[] = {kFirst, kSecond, kThird, "gemma-4-12B-it-qat-UD-Q4_K_XL.gguf"};
    ASSERT_EQ(list["models"].size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(list["models"][i]["file"], files[i]);
      EXPECT_EQ(list["models"][i]["downloaded"], false);  // the second is a folder
      EXPECT_EQ(list["models"][i]["active"], false);
      EXPECT_FALSE(has_download(list["models"][i]));
    }
    EXPECT_EQ(list["selectSupported"], true);
    // Compared as text because parsing into nlohmann::json sorts the keys, which would hide a
    // change in the order or spacing of the members.
    EXPECT_TRUE(reply.body.starts_with(
        R"j({"models":[{"file":"gemma-4-E2B-it-IQ4_XS.gguf","label":"Gemma 4 E2B (IQ4_XS)",)j"
        R"j("sizeMb":2100,"family":"gemma4","downloaded":false,"active":false},)j"))
        << reply.body;
    EXPECT_TRUE(reply.body.ends_with(R"(],"selectSupported":true})")) << reply.body;
  }
  struct Case {
    const char* name;
    std::string text;
    const char* active;  // nullptr: none shown active
  };
  const std::string first = kFirst;
  // The first two forms are accepted: an object with further members around "file", and an array
  // holding just the name. Text after the object, a repeated "file" and a name the catalog lacks
  // each leave no model active, and the server still starts.
  const Case cases[] = {
      {"further member", R"({"x": {"file": 1}, "file": ")" + first + R"(", "y": [1]})", kFirst},
      {"array form", R"([")" + first + R"("])", kFirst},
      {"trailing text", R"({"file": ")" + first + R"("} {})", nullptr},
      {"file twice", R"({"file": ")" + first + R"(", "file": ")" + first + R"("})", nullptr},
      {"outside the catalog", R"({"file": "other.gguf"})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the folder name, so these data paths contain spaces.
    const fs::path data = root / c.name;
    fs::create_directories(data);
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the server starts.
    std::ofstream(data / "active-model.json") << c.text;
    Models m(data, hub);
    ASSERT_TRUE(m.ready()) << m.server().stderr_text();
    const json all = m.list();
    for (const json& e : all["models"]) {
      // The null check must come first, since a null pointer cannot be compared as a string. A
      // model can be active without being downloaded: no case puts a model file in its folder.
      EXPECT_EQ(e["active"], c.active != nullptr && e["file"] == c.active) << e;
      EXPECT_EQ(e["downloaded"], false);
    }
  }
}

TEST(NotebookModels, DownloadProgressCancelAndResume) {
  const std::string& model = tiny_model();
  // The body has to outlast several polls, or the progress and cancel steps below would find the
  // download already finished.
  ASSERT_GT(model.size(), 64u * 1024);
  FakeHub hub;
  hub.serve(kFirstRepo, kFirst, model, drip(30ms));
  hub.serve(kSecondRepo, kSecond, model, [](const RecordedRequest&, const std::string&) {
    return Reply::text("Entry not found", 404);
  });
  hub.serve(kThirdRepo, kThird, model, drip(5ms, true));
  const fs::path data = scratch("download") / "data";
  // The server receives hub.base() here, before the hub is started, so the address must already be
  // final at this point.
  Models m(data, hub);
  hub.start();
  ASSERT_TRUE(m.ready()) << m.server().stderr_text();

  EXPECT_EQ(m.file("download", "unknown.gguf").status, 404u);
  EXPECT_EQ(m.file("download", "unknown.gguf").body, "unknown model: unknown.gguf");
  // A body without "file" is refused as malformed, before any name is looked up.
  EXPECT_EQ(m.post("download", R"({"name": "x"})").status, 422u);
  // Cancel answers 204 for a name outside the catalog too, where download answers 404.
  EXPECT_EQ(m.file("cancel", "unknown.gguf").status, 204u);
  EXPECT_EQ(m.file("cancel", kFirst).status, 204u);  // nothing runs

  // Progress: received grows toward the total; a second request starts nothing.
  EXPECT_EQ(m.file("download", kFirst).status, 202u);
  // Read once, without polling: the download must be recorded by the time the 202 goes out.
  EXPECT_EQ(m.entry(kFirst)["download"]["stage"], "downloading");
  EXPECT_EQ(m.file("download", kFirst).status, 202u);
  const json early = m.wait_entry(
      kFirst, [](const json& e) { return e["download"]["received"].get<uint64_t>() > 0; });
  EXPECT_EQ(early["download"]["total"], model.size());
  // Two samples are needed, the second strictly larger, because a single non-zero count would not
  // show that it moves.
  const json later = m.wait_entry(kFirst, [&](const json& e) {
    return e["download"]["received"].get<uint64_t>() >
           early["download"]["received"].get<uint64_t>();
  });
  EXPECT_EQ(later["download"]["stage"], "downloading");
  // Two download requests were accepted, yet the hub saw one.
  EXPECT_EQ(hub.requests().size(), 1u);

  // Cancel mid-body: Failed "cancelled", the part file kept.
  EXPECT_EQ(m.file("cancel", kFirst).status, 204u);
  const json cancelled =
      m.wait_entry(kFirst, [](const json& e) { return e["download"]["stage"] == "failed"; });
  // The whole object is compared, so a failed entry must no longer carry "received" or "total".
  EXPECT_EQ(cancelled["download"], json::parse(R"({"stage":"failed","error":"cancelled"})"));
  // The part file's name replaces the .gguf extension instead of being appended to it.
  const fs::path part = data / "models" / "gemma-4-E2B-it-IQ4_XS.part";
  ASSERT_TRUE(fs::exists(part));
  // Measured after the stage became "failed". The size must lie strictly between zero and the full
  // length, otherwise the next download would have nothing to resume.
  const uint64_t kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, model.size());

  // The next download resumes with Range and puts the whole file in place.
  hub.serve(kFirstRepo, kFirst, model);
  EXPECT_EQ(m.file("download", kFirst).status, 202u);
  const json done = m.wait_entry(kFirst, [](const json& e) { return !has_download(e); });
  EXPECT_EQ(done["downloaded"], true) << done;
  ASSERT_EQ(hub.requests().size(), 2u);
  // The range starts at the first byte not yet held: with 16384 bytes kept the header is
  // "bytes=16384-".
  EXPECT_EQ(hub.requests()[1].header("range").value_or(""), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(hub.requests()[1].target,
            "/" + std::string(kFirstRepo) + "/resolve/main/" + kFirst + "?download=true");
  // Compared inside EXPECT_TRUE, so a mismatch does not print two whole binary files.
  EXPECT_TRUE(read(data / "models" / kFirst) == model);
  EXPECT_FALSE(fs::exists(part));
  // With the file in place the answer is 204 instead of 202, and the hub is not asked again.
  EXPECT_EQ(m.file("download", kFirst).status, 204u);
  EXPECT_EQ(hub.requests().size(), 2u);

  // A refused file records the status line and the address.
  EXPECT_EQ(m.file("download", kSecond).status, 202u);
  const json refused =
      m.wait_entry(kSecond, [](const json& e) { return e["download"]["stage"] == "failed"; });
  EXPECT_EQ(refused["download"]["error"], "HTTP 404 Not Found — " + hub.base() + "/" + kSecondRepo +
                                              "/resolve/main/" + kSecond + "?download=true");
  EXPECT_EQ(refused["downloaded"], false);

  // Without a declared length the total stays null throughout.
  EXPECT_EQ(m.file("download", kThird).status, 202u);
  bool saw_progress = false;
  const json chunked = m.wait_entry(kThird, [&](const json& e) {
    // The guard is needed because the last poll sees an entry without "download". The checks sit
    // in the predicate so that they hold for each entry polled, not just for the final one.
    if (has_download(e)) {
      EXPECT_TRUE(e["download"]["total"].is_null()) << e;
      saw_progress = saw_progress || e["download"]["received"].get<uint64_t>() > 0;
    }
    return !has_download(e);
  });
  EXPECT_TRUE(saw_progress);
  EXPECT_EQ(chunked["downloaded"], true);
}

TEST(NotebookModels, HubAddressOutsideThisMachineMustBeHttps) {
  FakeHub hub;
  hub.start();
  Models m(scratch("refused-hub") / "data", hub, {"TAVU_MODEL_HUB_URL=http://hub.example/"});
  ASSERT_TRUE(m.ready()) << m.server().stderr_text();
  // The refused address does not keep the server from starting. It is logged, and a download is
  // still accepted with 202 and then fails through its entry.
  EXPECT_TRUE(m.logged("notebook: model hub address refused"));
  EXPECT_EQ(m.file("download", kFirst).status, 202u);
  const json e =
      m.wait_entry(kFirst, [](const json& e) { return e["download"]["stage"] == "failed"; });
  // The address is shown without the trailing slash it was configured with.
  EXPECT_EQ(e["download"]["error"],
            "model hub address http://hub.example: only https, or http to this machine, is "
            "accepted");
}

TEST(NotebookModels, CancelEndsAStalledDownload) {
  const std::string& model = tiny_model();
  FakeHub hub;
  hub.serve(kFirstRepo, kFirst, model, [](const RecordedRequest& r, const std::string& c) {
    Reply reply = range_reply(r, c);
    // The hub sends 4096 bytes and then holds the connection for 30 s. The wait after the cancel
    // is limited to 5 s, so a cancel that takes effect only when the next bytes arrive fails the
    // test.
    reply.stall_at = 4096;
    reply.stall_for = 30s;
    return reply;
  });
  Models m(scratch("stall") / "data", hub);
  hub.start();
  ASSERT_TRUE(m.ready()) << m.server().stderr_text();
  EXPECT_EQ(m.file("download", kFirst).status, 202u);
  // The hub must have the request before the pause starts, so that the cancel meets a transfer
  // that is waiting for data and not one still connecting.
  ASSERT_EQ(hub.peer().wait_for(1, 5s).size(), 1u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(m.file("download", kFirst).status, 202u);  // still running
  EXPECT_EQ(m.file("cancel", kFirst).status, 204u);
  const json e = m.wait_entry(
      kFirst, [](const json& e) { return e["download"]["stage"] == "failed"; }, 5s);
  EXPECT_EQ(e["download"]["error"], "cancelled");
}

TEST(NotebookModels, SelectAndRestore) {
  const std::string& model = tiny_model();
  FakeHub hub;
  hub.start();
  const fs::path root = scratch("select");
  fs::create_directories(root / "empty-models");
  // Both files present, so no download is tried; the tokenizer does not read.
  std::ofstream(root / "empty-models" / "tokenizer.json") << "x";
  std::ofstream(root / "empty-models" / "model.safetensors") << "x";

  // Before the engine exists: 404, 412, then 503 once the file is there.
  {
    Models m(root / "not-ready", hub,
             {"DOC_SIMILARITY_MODEL_DIR=" + (root / "empty-models").string()});
    ASSERT_TRUE(m.ready()) << m.server().stderr_text();
    // The same name in capitals is unknown: file names are matched case-sensitively. The catalog
    // is checked before the disk, and the disk before the engine.
    EXPECT_EQ(m.file("select", "GEMMA-4-E2B-IT-IQ4_XS.GGUF").status, 404u);
    const HttpReply missing = m.file("select", kFirst);
    EXPECT_EQ(missing.status, 412u);
    EXPECT_EQ(missing.body, "モデルが未ダウンロードです。先にダウンロードしてください。");
    fs::create_directories(root / "not-ready" / "models");
    // Written while the server runs, so the next select must look at the disk again.
    std::ofstream(root / "not-ready" / "models" / kFirst) << model;
    const HttpReply not_ready = m.file("select", kFirst);
    EXPECT_EQ(not_ready.status, 503u);
    EXPECT_EQ(not_ready.body, "notebook engine を初期化中です。準備完了までお待ちください。");
  }

  // A static engine without a model: select installs it and remembers it.
  const std::vector<std::string> static_env = {"DOC_SIMILARITY_MODEL_DIR=" +
                                               (kModels / "flat").string()};
  // The servers below share this folder, and each block builds on the active-model.json that the
  // one before it left.
  const fs::path data = root / "static";
  fs::create_directories(data / "models");
  std::ofstream(data / "models" / kFirst, std::ios::binary) << model;
  // The first third of a valid model: the file exists, so select gets past the download check and
  // fails in the loader.
  std::ofstream(data / "models" / kSecond, std::ios::binary) << model.substr(0, model.size() / 3);
  {
    Models m(data, hub, static_env);
    ASSERT_TRUE(m.ready()) << m.server().stderr_text();
    ASSERT_TRUE(m.engine_ready()) << m.server().stderr_text();
    // No choice has been stored yet, so the engine comes up without a model.
    EXPECT_EQ(m.status()["llmReady"], false);
    EXPECT_EQ(m.file("select", kFirst).status, 204u) << m.server().stderr_text();
    EXPECT_EQ(m.status()["llmReady"], true);
    const json selected = {{"kind", "llama.cpp"},
                           {"path", (data / "models" / kFirst).string()},
                           {"family", "gemma4"},
                           {"note", nullptr}};
    EXPECT_EQ(m.status()["llm"], selected);
    // The exact text is fixed: two spaces of indentation and no newline at the end.
    EXPECT_EQ(read(data / "active-model.json"),
              "{\n  \"file\": \"" + std::string(kFirst) + "\"\n}");
    EXPECT_FALSE(fs::exists(data / "active-model.json.tmp"));
    EXPECT_EQ(m.entry(kFirst)["active"], true);
    EXPECT_EQ(m.entry(kSecond)["active"], false);

    // A damaged file: the loader's error, the choice unchanged.
    const HttpReply damaged = m.file("select", kSecond);
    EXPECT_EQ(damaged.status, 500u);
    EXPECT_TRUE(damaged.body.starts_with("モデルのロードに失敗しました: quorvel: load llamacpp: "))
        << damaged.body;
    // The failed load must leave the earlier model as the active one.
    EXPECT_EQ(m.entry(kFirst)["active"], true);

    // The file cannot be written: still 204, logged, the old file kept.
    fs::create_directories(data / "active-model.json.tmp" / "inside");
    // A non-empty folder sits where the temporary file goes, so it can be neither opened for
    // writing nor removed as a file. The model is installed all the same; what is lost is the
    // record for the next start.
    EXPECT_EQ(m.file("select", kFirst).status, 204u);
    EXPECT_TRUE(m.logged("notebook: active-model.json write failed"));
    fs::remove_all(data / "active-model.json.tmp");
  }
  {
    Models m(data, hub, static_env);
    ASSERT_TRUE(m.ready()) << m.server().stderr_text();
    ASSERT_TRUE(m.engine_ready()) << m.server().stderr_text();
    EXPECT_EQ(m.status()["llmReady"], true);
    EXPECT_EQ(m.status()["llm"]["path"], (data / "models" / kFirst).string());
    EXPECT_TRUE(m.logged("notebook: 前回選択のモデルを復元しました (" + std::string(kFirst) + ")"));
    const std::string err = m.server().stderr_text();
    // The restore is logged before the engine is announced ready, so a client that waits for
    // readiness does not see a state without the chosen model.
    EXPECT_LT(err.find("notebook: 前回選択のモデルを復元しました"),
              err.find("notebook: engine 準備完了 (バックグラウンド初期化)"));
  }
  // The dummy engine restores too; a selection that no longer loads is logged and skipped.
  {
    // Without static_env the server runs the dummy engine, and the stored choice is the same as
    // before.
    Models m(data, hub);
    ASSERT_TRUE(m.ready()) << m.server().stderr_text();
    EXPECT_TRUE(m.logged("notebook: 前回選択のモデルを復元しました (" + std::string(kFirst) + ")"));
  }
  // The stored choice now names the truncated file.
  std::ofstream(data / "active-model.json") << json{{"file", kSecond}}.dump();
  {
    Models m(data, hub, static_env);
    ASSERT_TRUE(m.ready()) << m.server().stderr_text();
    // A failed restore must not hold up the engine: it becomes ready without a model, and the
    // reason is kept in the status note.
    ASSERT_TRUE(m.engine_ready()) << m.server().stderr_text();
    EXPECT_TRUE(m.logged("notebook: モデル復元に失敗 (" + std::string(kSecond) +
                         ") error=quorvel: load llamacpp: "));
    const json status = m.status();
    EXPECT_EQ(status["llmReady"], false);
    EXPECT_EQ(status["llm"]["kind"], "none");
    EXPECT_TRUE(status["llm"]["note"].get<std::string>().starts_with(
        "restore " + std::string(kSecond) + ": quorvel: load llamacpp: "))
        << status;
  }
}

}  // namespace
}  // namespace tavu_server::testing
