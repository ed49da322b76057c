/*
 * Tests the start-up code inside one process, with environment variables as its input. A test sets
 * variables, takes a fresh settings snapshot with current(), and runs the builder, the download or
 * the whole task over a temporary folder. A fake clock records the pauses and a fake hub serves
 * the model files. Because variables belong to the whole process, the fixture clears them before
 * and after each test.
 */
#include "server/tavu_server/doc_similarity_init.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <mutex>

#include "apps/model_hub/testing/fake_hub.hpp"
#include "http/client.hpp"
#include "server/tavu_server/settings.hpp"

namespace tavu_server {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace ds = doc_similarity;
using namespace std::chrono_literals;

// The location comes from a build macro. Its "flat" folder holds a model with 8-dimension vectors,
// hence the dimension of 8 in the tests that build it.
const fs::path kModels = STATIC_JP_FIXTURES;
// A variable that a test sets must be listed here, or its value carries over into the next test.
constexpr const char* kVars[] = {"DOC_SIMILARITY_MODEL_DIR",  "DOC_SIMILARITY_DB_PATH",
                                 "DOC_SIMILARITY_CACHE_PATH", "DOC_SIMILARITY_MODEL_META_PATH",
                                 "DOC_SIMILARITY_DIM",        "TAVU_MODEL_HUB_URL",
                                 "DOC_SIMILARITY_MODEL_REPO"};

// Records the waits instead of waiting.
class FakeClock final : public platform::Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
  // wait_on calls this directly, since the fake is not the system clock object, so a 30-second
  // pause returns at once.
  void sleep_for(std::chrono::milliseconds d) const override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(d);
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  // Mutable because the clock interface makes sleep_for const.
  mutable std::vector<std::chrono::milliseconds> sleeps_;
};

class DocSimInit : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) ::unsetenv(v);
    // The process id and the test name keep runs that overlap out of each other's folder.
    dir_ = fs::temp_directory_path() /
           ("tavu-docsim-init-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (const char* v : kVars) ::unsetenv(v);
    fs::remove_all(dir_);
  }
  // Runs one coroutine to its end. An exception from it is rethrown in the handler, leaves
  // io_.run() and fails the test.
  void run(asio::awaitable<void> task) {
    bool done = false;
    asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e) {
      done = true;
      if (e) std::rethrow_exception(e);
    });
    io_.run();
    ASSERT_TRUE(done);
    // An io_context that has run out of work stays stopped; without the restart, a second run() in
    // the same test would return without running its task.
    io_.restart();
  }
  void set(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }
  // The settings of the environment as the test has set it.
  static std::shared_ptr<const settings::Settings> current() {
    // A snapshot: variables set afterwards show only in the next call.
    return std::make_shared<const settings::Settings>(settings::read());
  }

  fs::path dir_;
  // Declared before the client, which is constructed from it; members are built in this order.
  asio::io_context io_;
  http::Client client_{io_};
  FakeClock clock_;
};

TEST_F(DocSimInit, TheTaskRetriesOnTheClockAndEmptiesAStaleCatalog) {
  int calls = 0;
  // The builder needs the state, which is itself created from the builder. The raw pointer is
  // filled in after creation and adds no ownership cycle.
  ds::DocSimState* seen = nullptr;
  auto builder = [&](bool force) -> base::expected<std::shared_ptr<ds::DocSimEngine>, std::string> {
    EXPECT_FALSE(force);
    // The status names the last failure while no engine is installed.
    if (calls > 0) {
      // On call 2 this must read "not yet 1", on call 3 "not yet 2". No model folder is set, so no
      // model problem is put in front of the text.
      EXPECT_EQ(seen->engine_failure(), "not yet " + std::to_string(calls));
    }
    // Calls 1 and 2 fail and call 3 succeeds, which gives the two 30-second waits checked below.
    if (++calls < 3) return base::unexpected("not yet " + std::to_string(calls));
    return init_doc_similarity_engine(*current(), false);  // the dummy engine: no paths are set
  };
  auto state = ds::DocSimState::create(std::make_shared<const std::string>("n"), builder, {},
                                       dir_ / "config.json", dir_ / "catalog.sqlite");
  seen = state.get();
  ASSERT_TRUE(state->box_catalog());
  ds::box_source::BoxCatalogEntry row;
  row.box_file_id = "1";
  row.source_id = *base::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  row.scope_folder_id = "s";
  row.name = "a.docx";
  row.box_path = "/a.docx";
  // A row for a file that the new engine's store does not know, so the catalog check has something
  // to remove.
  ASSERT_TRUE(state->box_catalog()->upsert_pending(row));

  run(doc_similarity_init_task(state, client_, clock_, current()));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{30s, 30s}));
  ASSERT_TRUE(state->engine());
  EXPECT_FALSE(state->engine()->resolver);
  EXPECT_FALSE(state->engine_failure());
  EXPECT_EQ(*state->box_catalog()->count(), 0u);  // the memory store holds no chunks
}

TEST_F(DocSimInit, TheModelFilesComeFromTheHubOnlyWhenOneIsMissing) {
  model_hub::testing::FakeHub hub;
  hub.serve(kDefaultModelRepo, "0_StaticEmbedding/tokenizer.json", "tok");
  hub.serve(kDefaultModelRepo, "0_StaticEmbedding/model.safetensors", "weights");
  hub.start();
  ::setenv("TAVU_MODEL_HUB_URL", hub.base().c_str(), 1);
  const fs::path models = dir_ / "a" / "models";
  set("DOC_SIMILARITY_MODEL_DIR", models);
  fs::create_directories(models);
  // Only the tokenizer is there, with other content, to show that one missing file causes both to
  // be fetched.
  std::ofstream(models / "tokenizer.json") << "old";

  run(ensure_static_jp_model(client_, clock_, current()));
  std::ifstream tok(models / "tokenizer.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(tok), {}), "tok");  // fetched again
  EXPECT_TRUE(fs::exists(models / "model.safetensors"));
  EXPECT_EQ(hub.requests().size(), 2u);
  run(ensure_static_jp_model(client_, clock_, current()));  // both present: no contact
  EXPECT_EQ(hub.requests().size(), 2u);

  // A repository the hub does not have: six attempts, the five pauses between them.
  ::setenv("DOC_SIMILARITY_MODEL_REPO", "someone/absent", 1);
  set("DOC_SIMILARITY_MODEL_DIR", dir_ / "b");
  run(ensure_static_jp_model(client_, clock_, current()));
  // The 2 requests from before plus 6: each attempt stops at its first file, the tokenizer, so the
  // weights are not asked for.
  EXPECT_EQ(hub.requests().size(), 8u);
  // The first download succeeded without a pause, so the list holds only the waits of the failing
  // one.
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 32s}));
  EXPECT_FALSE(fs::exists(dir_ / "b" / "tokenizer.json"));
}

TEST_F(DocSimInit, WhyThisEngineOrNoneIsNamed) {
  const std::string memory_only =
      "; the model-free engine keeps its index in memory only, until the process ends";
  auto dummy = init_doc_similarity_engine(*current(), false);
  ASSERT_TRUE(dummy && *dummy);
  EXPECT_EQ((*dummy)->name, "dummy");
  EXPECT_EQ((*dummy)->detail,
            "not set: DOC_SIMILARITY_MODEL_DIR, DOC_SIMILARITY_DB_PATH, DOC_SIMILARITY_CACHE_PATH, "
            "DOC_SIMILARITY_MODEL_META_PATH" +
                memory_only);
  set("DOC_SIMILARITY_DB_PATH", dir_ / "index.sqlite");
  set("DOC_SIMILARITY_MODEL_META_PATH", dir_ / "model.json");
  // Only the variables still unset are named, in the builder's order.
  EXPECT_EQ((*init_doc_similarity_engine(*current(), false))->detail,
            "not set: DOC_SIMILARITY_MODEL_DIR, DOC_SIMILARITY_CACHE_PATH" + memory_only);

  EXPECT_FALSE(static_jp_model_problem(*current()));
  const fs::path models = dir_ / "models";
  set("DOC_SIMILARITY_MODEL_DIR", models);
  EXPECT_EQ(static_jp_model_problem(*current()), "model folder missing: " + models.string());
  fs::create_directories(models / "0_StaticEmbedding");
  EXPECT_EQ(static_jp_model_problem(*current()),
            "model file missing: " + (models / "tokenizer.json").string());
  std::ofstream(models / "tokenizer.json") << "{}";
  EXPECT_EQ(static_jp_model_problem(*current()),
            "model file missing: " + (models / "model.safetensors").string());
  // The weights in the subfolder satisfy the check although the flat file it named before is still
  // absent.
  std::ofstream(models / "0_StaticEmbedding" / "model.safetensors") << "w";
  EXPECT_FALSE(static_jp_model_problem(*current()));

  set("DOC_SIMILARITY_MODEL_DIR", kModels / "flat");
  set("DOC_SIMILARITY_CACHE_PATH", dir_ / "cache.json");
  ::setenv("DOC_SIMILARITY_DIM", "8", 1);
  // The database and record paths set earlier in this test still apply, so all four paths are now
  // present.
  auto built = init_doc_similarity_engine(*current(), false);
  ASSERT_TRUE(built && *built) << (built ? "" : built.error());
  EXPECT_EQ((*built)->name, "static-jp");
  EXPECT_EQ((*built)->detail, "");
}

TEST_F(DocSimInit, TheBuilderFollowsTheSettings) {
  auto none = init_doc_similarity_engine(*current(), true);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);  // nothing to wipe without the paths
  auto dummy = init_doc_similarity_engine(*current(), false);
  ASSERT_TRUE(dummy && *dummy);
  EXPECT_FALSE((*dummy)->resolver);

  set("DOC_SIMILARITY_MODEL_DIR", kModels / "flat");
  set("DOC_SIMILARITY_DB_PATH", dir_ / "index.sqlite");
  set("DOC_SIMILARITY_CACHE_PATH", dir_ / "cache.json");
  set("DOC_SIMILARITY_MODEL_META_PATH", dir_ / "model.json");
  ::setenv("DOC_SIMILARITY_DIM", "+8", 1);
  // A dimension written as "+8" is read as 8, the width of the fixture's vectors.
  auto built = init_doc_similarity_engine(*current(), false);
  ASSERT_TRUE(built) << built.error();
  ASSERT_TRUE(*built && (*built)->resolver);
  // The engine owns the locks on the index files; it has to go before the next build asks for the
  // same ones.
  built->reset();
  EXPECT_TRUE(fs::exists(dir_ / "index.sqlite"));

  // Another dimension is a new model: the index goes, and the build names both widths.
  ::setenv("DOC_SIMILARITY_DIM", "16", 1);
  auto bumped = init_doc_similarity_engine(*current(), false);
  ASSERT_FALSE(bumped);
  EXPECT_EQ(bumped.error(),
            "static-jp init failed: quorvel: embed: the model's vectors have 8 dimensions but "
            "DOC_SIMILARITY_DIM is 16");
  // The wipe ran before the build that failed, so the old index is gone although no engine came
  // out.
  EXPECT_FALSE(fs::exists(dir_ / "index.sqlite"));

  // A damaged record cannot say which model built the index: it goes aside, the index is
  // wiped as for a new model, and the build records the model anew.
  ::setenv("DOC_SIMILARITY_DIM", "8", 1);
  // The temporary result, and the engine with its locks, ends with this statement, which leaves
  // the files free for the build below.
  ASSERT_TRUE(init_doc_similarity_engine(*current(), false));
  // An unfinished object is a JSON error, the kind that moves the record aside and forces the
  // wipe.
  std::ofstream(dir_ / "model.json") << "{";
  std::ofstream(dir_ / "index.sqlite", std::ios::app) << "";
  auto damaged = init_doc_similarity_engine(*current(), false);
  ASSERT_TRUE(damaged) << damaged.error();
  std::ifstream aside(dir_ / "model.json.corrupt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), "{");
  // The result must hold false: the rebuild wrote a record that matches the model again.
  EXPECT_TRUE(*ds::detect_model_bump(dir_ / "model.json",
                                     ds::ModelDescriptor::static_jp(kModels / "flat", 8)) == false);
}

TEST_F(DocSimInit, AnUnreadableConfigurationIsKeptAside) {
  const fs::path path = dir_ / "config.json";
  // Well-formed JSON, so what is refused is the content and not the syntax.
  std::ofstream(path) << R"({"sources":[{"kind":"nope"}],"enabled":true,"intervalMins":1})";
  // Occupies the first aside name, so the file must go to the next free one, ".corrupt.1", and the
  // earlier copy stays.
  std::ofstream(dir_ / "config.json.corrupt") << "earlier";
  EXPECT_EQ(load_startup_config(path), ds::IndexConfig{});
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(dir_ / "config.json.corrupt.1"));
  EXPECT_EQ(load_startup_config(path), ds::IndexConfig{});  // missing now: the default, quietly
}

}  // namespace
}  // namespace tavu_server
