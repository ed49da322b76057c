// Index runs over a real store whose disk fills up: SQLite's own page limit gives its full code.
#include "apps/doc_similarity/index_run.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>

#include "toolkit/sdk/sdk.hpp"

namespace doc_similarity::index_run_test {
namespace {

namespace fs = std::filesystem;
const fs::path kModels = STATIC_JP_FIXTURES;

// The connection SQLite opens on this file, caught as it opens, so that the test can cap the
// pages it may add and lift the cap again while the store is idle.
std::string g_watched;
std::atomic<sqlite3*> g_caught{nullptr};

int catch_connection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  const char* name = sqlite3_db_filename(db, "main");
  if (name != nullptr && g_watched == name) g_caught = db;
  return SQLITE_OK;
}

void cap_pages(sqlite3* db, bool full) {
  sqlite3_stmt* st = nullptr;
  int64_t pages = 0;
  if (sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    pages = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  const std::string sql =
      "PRAGMA max_page_count = " + std::to_string(full ? pages : int64_t{1073741823});
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
}

template <class T>
T run_here(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}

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
  g_watched = db.string();
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&catch_connection));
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
  sqlite3* connection = g_caught.exchange(nullptr);
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&catch_connection));
  ASSERT_NE(connection, nullptr);

  const auto run = [&] {
    IndexRunInput in;
    in.local_folders = {docs.string()};
    in.extensions = {"txt"};
    in.job_id = *state->jobs().try_start(IndexJobKind::Index, 1);
    in.engine = *engine;
    in.jobs = state->jobs_handle();
    in.state = state;
    run_here(run_index_job(in));
    return *state->jobs().get(in.job_id);
  };
  const auto store = (*engine)->sdk->store();
  const auto expect_one_source_per_file = [&] {
    auto entries = run_here((*engine)->sdk->index_cache()->entries_with_prefix(""));
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), size_t{kFiles});
    EXPECT_EQ(*run_here(store->count_sources(std::nullopt)), uint64_t{kFiles});
    EXPECT_TRUE(run_here(store->open_sources())->empty());
  };
  ASSERT_EQ(run().progress.ingested, uint64_t{kFiles});
  const uint64_t chunks = *run_here(store->count_chunks(std::nullopt));
  // Every file changed, and no page left to store them in.
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file = docs / ("doc" + std::to_string(i) + ".txt");
    std::ofstream(file, std::ios::app) << "第999条 本契約は日本法に準拠する。\n";
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  }
  cap_pages(connection, true);
  const IndexJob full = run();
  EXPECT_EQ(full.state, IndexJobState::Failed);
  ASSERT_FALSE(full.progress.errors.empty());
  EXPECT_EQ(full.progress.errors.back(), "disk full: " + db.string());
  // The first file met the full disk; no other was read, embedded or tried.
  EXPECT_EQ(full.progress.failed, 1u);
  EXPECT_EQ(full.progress.ingested, 0u);
  EXPECT_EQ(*run_here(store->count_chunks(std::nullopt)), chunks);
  expect_one_source_per_file();

  cap_pages(connection, false);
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
