// Index runs over a real store whose disk fills up: SQLite's own page limit gives its full code.
#include "apps/doc_similarity/index_run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "base/testing/run.hpp"
#include "toolkit/sdk/sdk.hpp"
#include "toolkit/store_sqlite/testing/page_cap.hpp"

namespace doc_similarity::index_run_test {
namespace {

namespace fs = std::filesystem;
const fs::path kModels = STATIC_JP_FIXTURES;

TEST(IndexRun, AFullDiskEndsTheRunAtOnceAndARunAfterSpaceIsFreedCompletes) {
  const fs::path dir = fs::temp_directory_path() / ("tavu-docsim-full-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path docs = dir / "docs";
  fs::create_directories(docs);
  constexpr int kFiles = 12;
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream out(docs / ("doc" + std::to_string(i) + ".txt"));
    for (int j = 0; j < 40; ++j) out << "第" << i * 100 + j << "条 乙は甲に対し委託料を支払う。\n";
  }
  const fs::path db = dir / "index.sqlite";
  const fs::path cache = dir / "cache.json";
  const toolkit::store_sqlite::testing::PageCap cap(db);
  const auto descriptor = ModelDescriptor::static_jp(kModels / "flat", 8);
  EngineBuilder builder = [&](bool) -> base::expected<std::shared_ptr<DocSimEngine>, std::string> {
    auto built = build_static_jp_engine(kModels / "flat", db, 8, cache, dir / "m.json", descriptor);
    if (!built) return base::unexpected(built.error().message());
    return *built;
  };
  IndexConfig config;
  config.sources.push_back(LocalSource{docs.string()});
  auto state = DocSimState::create(std::make_shared<const std::string>("n"), builder, config,
                                   dir / "config.json", dir / "catalog.sqlite");
  auto engine = builder(false);
  ASSERT_TRUE(engine) << engine.error();
  state->set_engine(*engine);
  ASSERT_NE(cap.caught(), nullptr);

  const auto run = [&] {
    IndexRunInput in;
    in.local_folders = {docs.string()};
    in.extensions = {"txt"};
    in.job_id = *state->jobs().try_start(IndexJobKind::Index, 1);
    in.engine = *engine;
    in.jobs = state->jobs_handle();
    in.state = state;
    base::testing::run(run_index_job(in));
    return *state->jobs().get(in.job_id);
  };
  const auto store = (*engine)->sdk->store();
  const auto expect_one_source_per_file = [&] {
    auto entries = base::testing::run((*engine)->sdk->index_cache()->entries_with_prefix(""));
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), size_t{kFiles});
    EXPECT_EQ(*base::testing::run(store->count_sources(std::nullopt)), uint64_t{kFiles});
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
  ASSERT_TRUE(cap.set_full(true));
  const IndexJob full = run();
  EXPECT_EQ(full.state, IndexJobState::Failed);
  ASSERT_FALSE(full.progress.errors.empty());
  EXPECT_EQ(full.progress.errors.back(), "disk full: " + db.string());
  // The first file met the full disk; no other was read, embedded or tried.
  EXPECT_EQ(full.progress.failed, 1u);
  EXPECT_EQ(full.progress.ingested, 0u);
  EXPECT_EQ(*base::testing::run(store->count_chunks(std::nullopt)), chunks);
  expect_one_source_per_file();

  ASSERT_TRUE(cap.set_full(false));
  const IndexJob freed = run();
  EXPECT_EQ(freed.state, IndexJobState::Succeeded) << freed.progress.errors.size();
  EXPECT_EQ(freed.progress.ingested, uint64_t{kFiles});
  expect_one_source_per_file();
  state->set_engine(nullptr);
  engine->reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace doc_similarity::index_run_test
