// Index runs over a real store whose disk fills up: SQLite's own page limit gives its full code.
#include "apps/doc_similarity/index_run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "apps/doc_similarity/box_source/token.hpp"
#include "apps/doc_similarity/index_damage.hpp"
#include "base/testing/run.hpp"
#include "cloud/box_client/refresh_gate.hpp"
#include "cloud/box_client/testing/fake_box.hpp"
#include "cloud/box_client/testing/harness.hpp"
#include "toolkit/sdk/sdk.hpp"
#include "toolkit/store_core/database_files.hpp"
#include "toolkit/store_sqlite/sqlite_store.hpp"
#include "toolkit/store_sqlite/testing/page_cap.hpp"

namespace doc_similarity::index_run_test {
namespace {

namespace fs = std::filesystem;
const fs::path kModels = STATIC_JP_FIXTURES;

// The static-jp engine over files in a folder of its own, its database's pages capped on demand.
struct CappedIndex {
  const fs::path dir = fs::temp_directory_path() / ("tavu-docsim-full-" + std::to_string(getpid()));
  const fs::path db = dir / "index.sqlite";
  const fs::path cache = dir / "cache.json";
  const toolkit::store_sqlite::testing::PageCap cap{db};
  std::shared_ptr<DocSimState> state;
  std::shared_ptr<DocSimEngine> engine;

  explicit CappedIndex(IndexConfig config) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto descriptor = ModelDescriptor::static_jp(kModels / "flat", 8);
    EngineBuilder builder =
        [this, descriptor](bool) -> base::expected<std::shared_ptr<DocSimEngine>, std::string> {
      auto built =
          build_static_jp_engine(kModels / "flat", db, 8, cache, dir / "m.json", descriptor);
      if (!built) return base::unexpected(built.error().message());
      return *built;
    };
    state = DocSimState::create(std::make_shared<const std::string>("n"), builder,
                                std::move(config), dir / "config.json", dir / "catalog.sqlite");
    auto built = builder(false);
    if (built) engine = *built;
    state->set_engine(engine);
  }
  ~CappedIndex() {
    state->set_engine(nullptr);
    engine.reset();
    state.reset();
    fs::remove_all(dir);
  }
  IndexRunInput input(IndexJobKind kind) const {
    IndexRunInput in;
    in.job_id = *state->jobs().try_start(kind, 1);
    in.engine = engine;
    in.jobs = state->jobs_handle();
    in.state = state;
    return in;
  }
  IndexJob job(const IndexRunInput& in) const { return *state->jobs().get(in.job_id); }
  uint64_t sources() const {
    return *base::testing::run(engine->sdk->store()->count_sources(std::nullopt));
  }
};

TEST(IndexRun, AFullDiskEndsTheRunAtOnceAndARunAfterSpaceIsFreedCompletes) {
  const fs::path docs =
      fs::temp_directory_path() / ("tavu-docsim-full-docs-" + std::to_string(getpid()));
  fs::remove_all(docs);
  fs::create_directories(docs);
  constexpr int kFiles = 12;
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream out(docs / ("doc" + std::to_string(i) + ".txt"));
    for (int j = 0; j < 40; ++j) out << "第" << i * 100 + j << "条 乙は甲に対し委託料を支払う。\n";
  }
  IndexConfig config;
  config.sources.push_back(LocalSource{docs.string()});
  CappedIndex index(config);
  ASSERT_NE(index.engine, nullptr);
  ASSERT_NE(index.cap.caught(), nullptr);

  const auto run = [&] {
    IndexRunInput in = index.input(IndexJobKind::Index);
    in.local_folders = {docs.string()};
    in.extensions = {"txt"};
    base::testing::run(run_index_job(in));
    return index.job(in);
  };
  const auto store = index.engine->sdk->store();
  const auto expect_one_source_per_file = [&] {
    auto entries = base::testing::run(index.engine->sdk->index_cache()->entries_with_prefix(""));
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), size_t{kFiles});
    EXPECT_EQ(index.sources(), uint64_t{kFiles});
    EXPECT_TRUE(base::testing::run(store->open_sources())->empty());
  };
  ASSERT_EQ(run().progress.ingested, uint64_t{kFiles});
  const uint64_t chunks = *base::testing::run(store->count_chunks(std::nullopt));
  // Every file changed, and no page left to store them in.
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file = docs / ("doc" + std::to_string(i) + ".txt");
    std::ofstream(file, std::ios::app) << "第999条 本契約は日本法に準拠する。\n";
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  }
  ASSERT_TRUE(index.cap.set_full(true));
  const IndexJob full = run();
  EXPECT_EQ(full.state, IndexJobState::Failed);
  ASSERT_FALSE(full.progress.errors.empty());
  EXPECT_EQ(full.progress.errors.back(), "disk full: " + index.db.string());
  // The first file met the full disk; no other was read, embedded or tried.
  EXPECT_EQ(full.progress.failed, 1u);
  EXPECT_EQ(full.progress.ingested, 0u);
  EXPECT_EQ(*base::testing::run(store->count_chunks(std::nullopt)), chunks);
  expect_one_source_per_file();

  ASSERT_TRUE(index.cap.set_full(false));
  const IndexJob freed = run();
  EXPECT_EQ(freed.state, IndexJobState::Succeeded) << freed.progress.errors.size();
  EXPECT_EQ(freed.progress.ingested, uint64_t{kFiles});
  expect_one_source_per_file();
  fs::remove_all(docs);
}

// Box sources on the same full disk: the first file's store write ends the run, before any other
// file of its source is fetched and before the next source is listed.
TEST(IndexRun, ABoxRunEndsAtItsFirstFileOnAFullDiskAndRebuildsAllAfterDamage) {
  namespace box = cloud::box_client;
  box::testing::FakeBox fake;
  const std::vector<std::string> folders{"10", "20"};
  IndexConfig config;
  const auto add_files = [&](const std::string& batch) {
    for (const std::string& folder : folders) {
      for (int i = 0; i < 3; ++i) {
        const std::string id = folder + batch + std::to_string(i);
        std::string text;
        for (int j = 0; j < 80; ++j)
          text += "第" + id + std::to_string(j) + "条 乙は甲に対し委託料を支払う。\n";
        fake.add_file(id, id + ".txt", folder, text);
      }
    }
  };
  for (const std::string& folder : folders) {
    fake.add_folder(folder, "Folder " + folder);
    BoxSource source;
    source.box_folder_id = folder;
    config.sources.push_back(source);
  }
  add_files("a");
  fake.start();
  CappedIndex index(config);
  ASSERT_NE(index.engine, nullptr);
  box::testing::Harness harness;
  index.state->set_box_runtime({fake.endpoints(), std::make_shared<box::RefreshGate>(),
                                &harness.http(), &harness.io(), std::nullopt, std::nullopt});
  size_t seen = 0;  // the requests of the runs before
  const auto run = [&] {
    seen = fake.requests().size();
    IndexRunInput in = index.input(IndexJobKind::BoxIndex);
    for (const BoxSource& source : config.box_sources()) {
      in.box_plans.push_back(*box_source::BoxSourcePlan::from_source(source, config));
    }
    in.box_api_base = fake.api_base();
    in.tokens = std::make_shared<box_source::BoxTokenProvider>(
        box::BoxCredentials{"token", std::nullopt, std::nullopt, "client", "secret"}, "",
        fake.endpoints(), *index.state->box_runtime()->refresh_gate, harness.io());
    in.box_allowed = true;
    const auto job = [](IndexRunInput in) -> boost::asio::awaitable<bool> {
      co_await run_index_job(std::move(in));
      co_return true;
    };
    harness.run(job(in));
    return index.job(in);
  };
  const auto requests = [&](std::string_view suffix) {
    const auto all = fake.requests();
    return std::count_if(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end(),
                         [&](const auto& r) { return r.path.ends_with(suffix); });
  };
  ASSERT_EQ(run().state, IndexJobState::Succeeded);
  ASSERT_EQ(index.sources(), 6u);

  // New files in both folders, and no page left to store them in.
  add_files("b");
  ASSERT_TRUE(index.cap.set_full(true));
  const IndexJob full = run();
  EXPECT_EQ(full.state, IndexJobState::Failed);
  EXPECT_EQ(full.progress.errors, std::vector<std::string>{"disk full: " + index.db.string()});
  EXPECT_EQ(requests("/content"), 1);
  EXPECT_EQ(requests("/folders/20/items"), 0);
  EXPECT_EQ(index.sources(), 6u);

  ASSERT_TRUE(index.cap.set_full(false));
  const IndexJob freed = run();
  EXPECT_EQ(freed.state, IndexJobState::Succeeded) << freed.progress.errors.size();
  EXPECT_EQ(freed.progress.box_ingested, 6u);
  EXPECT_EQ(index.sources(), 12u);
  EXPECT_EQ(*index.state->box_catalog()->count(), 12u);

  // Damage found later: the fresh index holds no Box file, and its rebuild fetches them all.
  auto handled = harness.run(handle_index_damage(index.state, index.engine, "blob read error"));
  ASSERT_TRUE(handled.second);
  index.engine = index.state->engine();
  EXPECT_EQ(index.sources(), 0u);
  EXPECT_EQ(*index.state->box_catalog()->count(), 0u);
  EXPECT_EQ(run().progress.box_ingested, 12u);
  EXPECT_EQ(index.sources(), 12u);
}

// A run that wrote leaves the views' files describing the index, though no search built the views:
// the next start maps and reads them instead of working them out of the tables. A run that wrote
// nothing leaves them as they are.
TEST(IndexRun, ARunThatChangedTheIndexLeavesTheViewsFilesForTheNextStart) {
  const fs::path docs =
      fs::temp_directory_path() / ("tavu-docsim-views-docs-" + std::to_string(getpid()));
  fs::remove_all(docs);
  fs::create_directories(docs);
  // More chunks than a views file is written for: each paragraph of 200 characters is one.
  for (int f = 0; f < 20; ++f) {
    std::ofstream out(docs / ("doc" + std::to_string(f) + ".txt"));
    for (int p = 0; p < 60; ++p) {
      out << "第" << f * 100 + p << "条 ";
      for (int s = 0; s < 8; ++s)
        out << "乙は甲に対し委託料" << (f * 7 + p * 3 + s) << "円を支払う。";
      out << "\n\n";
    }
  }
  IndexConfig config;
  config.sources.push_back(LocalSource{docs.string()});
  auto index = std::make_unique<CappedIndex>(config);
  ASSERT_NE(index->engine, nullptr);
  const auto run = [&] {
    IndexRunInput in = index->input(IndexJobKind::Index);
    in.local_folders = {docs.string()};
    in.extensions = {"txt"};
    base::testing::run(run_index_job(in));
    return index->job(in);
  };
  ASSERT_GE(run().progress.total_chunks, 1100u);
  // A normal stop: the store closes, waiting for files being written.
  index->state->set_engine(nullptr);
  index->engine.reset();
  const auto written = [&] {
    std::vector<fs::file_time_type> times;
    for (const fs::path& view : toolkit::store_core::view_files(index->db)) {
      EXPECT_TRUE(fs::exists(view)) << view;
      times.push_back(fs::exists(view) ? fs::last_write_time(view) : fs::file_time_type());
    }
    return times;
  };
  const auto first = written();
  auto store = toolkit::store_sqlite::SqliteStore::open(
      index->db, 8,
      std::make_shared<toolkit::store_core::NfkcTokenizer>(
          std::make_shared<toolkit::store_core::CjkBigramTokenizer>()));
  ASSERT_TRUE(store);
  const std::vector<float> query(8, 0.25f);
  ASSERT_TRUE(base::testing::run((*store)->search_vector_light(std::nullopt, query, 5)));
  ASSERT_TRUE(base::testing::run((*store)->search_keyword_light(std::nullopt, "委託料", 5)));
  EXPECT_TRUE((*store)->vector_view_mapped());
  EXPECT_TRUE((*store)->keyword_view_loaded());
  EXPECT_TRUE((*store)->row_facts_loaded());
  store->reset();

  // An unchanged run: the files stay as they were.
  index->engine = *index->state->engine_builder()(false);
  index->state->set_engine(index->engine);
  EXPECT_EQ(run().progress.ingested, 0u);
  index->state->set_engine(nullptr);
  index->engine.reset();
  EXPECT_EQ(written(), first);
  fs::remove_all(docs);
}

}  // namespace
}  // namespace doc_similarity::index_run_test
