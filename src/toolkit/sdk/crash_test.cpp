// Ingestion killed at each step of a file: the child process is this test program run again with
// TAVU_INGEST_CRASH set, and it kills itself with SIGKILL at the chosen store call. The next
// facade over the same files must hold each file once, under the source its cache entry names,
// and ingest only what was not recorded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/platform.hpp"
#include "toolkit/sdk/test_support.hpp"
#include "toolkit/store_core/tokenizer.hpp"
#include "toolkit/store_sqlite/sqlite_store.hpp"

namespace toolkit::sdk {
namespace {

using namespace testing;

constexpr const char* kCrashVariable = "TAVU_INGEST_CRASH";

std::string clauses(int n, std::string_view word) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += "第" + std::to_string(i + 1) + "条 The " + std::string(word) +
            " shall be delivered within thirty days of the order, and the buyer shall inspect "
            "the delivered " +
            std::string(word) + " without delay and give notice of any defect in writing.\n\n";
  }
  return text;
}

std::vector<fs::path> files_of(const fs::path& dir) {
  return {dir / "docs" / "a.txt", dir / "docs" / "b.txt", dir / "docs" / "c.txt"};
}

std::shared_ptr<store_core::ChunkStore> open_store(const fs::path& dir) {
  auto tokenizer = std::make_shared<store_core::NfkcTokenizer>(
      std::make_shared<store_core::CjkBigramTokenizer>());
  auto store = store_sqlite::SqliteStore::open(dir / "index.sqlite", kDim, tokenizer);
  EXPECT_TRUE(store) << store.error().message();
  return *store;
}

std::shared_ptr<Sdk> open_facade(const fs::path& dir,
                                 std::shared_ptr<store_core::ChunkStore> store) {
  auto built = (*SdkBuilder()
                     .with_dummy_embedder(kDim)
                     .with_store(std::move(store))
                     .with_index_cache(dir / "cache.json"))
                   .build();
  EXPECT_TRUE(built);
  return *built;
}

// The child's part: ingest the three files and die at the named call.
TEST(IngestCrashChild, IngestsUntilTheInjectedKill) {
  const char* plan = std::getenv(kCrashVariable);
  if (plan == nullptr) GTEST_SKIP() << "run by IngestCrashTest only";
  const std::string text(plan);
  const size_t bar1 = text.find('|');
  const size_t bar2 = text.find('|', bar1 + 1);
  const fs::path dir = text.substr(0, bar1);
  const std::string op = text.substr(bar1 + 1, bar2 - bar1 - 1);
  const int nth = std::stoi(text.substr(bar2 + 1));
  auto store = std::make_shared<CountingStore>(open_store(dir));
  store->on_call = [op, nth](const std::string& called, int n) {
    if (called == op && n == nth) ::kill(::getpid(), SIGKILL);
  };
  auto sdk = open_facade(dir, store);
  (void)run(sdk->ingest_files(files_of(dir), 1));
  std::_Exit(3);  // the kill did not come
}

struct Counts {
  uint64_t ingested = 0;
  uint64_t unchanged = 0;
};

Counts tally(const std::vector<FileOutcome>& outcomes) {
  Counts c;
  for (const FileOutcome& o : outcomes) {
    if (std::holds_alternative<Indexed>(o.result)) ++c.ingested;
    if (std::holds_alternative<Unchanged>(o.result)) ++c.unchanged;
    EXPECT_FALSE(std::holds_alternative<Failed>(o.result)) << o.path;
  }
  return c;
}

class IngestCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_dir("ingest-crash");
    const std::vector<fs::path> files = files_of(dir_);
    write(files[0], clauses(1, "goods"));      // one batch
    write(files[1], clauses(40, "services"));  // three batches
    write(files[2], clauses(2, "software"));
    // The chunks of each file ingested once, from a run of its own.
    const fs::path reference = dir_ / "reference";
    fs::create_directories(reference);
    auto sdk = open_facade(reference, open_store(reference));
    for (const fs::path& f : files) {
      auto outcome = run(sdk->ingest_file(f));
      ASSERT_TRUE(outcome && std::holds_alternative<Indexed>(*outcome));
      expected_.push_back(std::get<Indexed>(*outcome).report.chunks);
    }
    ASSERT_GT(expected_[1], 32u);  // three batches of 16
    ASSERT_LE(expected_[1], 48u);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the child until its kill; false when it did not die by SIGKILL.
  bool crash_at(const std::string& op, int nth) {
    const std::string plan = dir_.string() + "|" + op + "|" + std::to_string(nth);
    const auto self = platform::executable_path();
    if (!self) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv(kCrashVariable, plan.c_str(), 1);
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::execl(self->c_str(), self->c_str(), "--gtest_filter=IngestCrashChild.*", nullptr);
      std::_Exit(4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // Each file once, under the source its entry names, and nothing else in the store.
  void expect_one_copy_each(Sdk& sdk) {
    std::set<base::Uuid> owned;
    const std::vector<fs::path> files = files_of(dir_);
    for (size_t i = 0; i < files.size(); ++i) {
      auto entry = *run(sdk.index_cache()->get(files[i].string()));
      ASSERT_TRUE(entry) << files[i];
      owned.insert(entry->source_id);
      EXPECT_EQ(*run(sdk.store()->count_by_source(entry->source_id)), expected_[i]) << files[i];
    }
    auto stored = *run(sdk.store()->source_ids());
    EXPECT_EQ(std::set<base::Uuid>(stored.begin(), stored.end()), owned);
    EXPECT_TRUE(run(sdk.store()->open_sources())->empty());
  }

  fs::path dir_;
  std::vector<uint64_t> expected_;
};

TEST_F(IngestCrashTest, AKillAtEachStepLeavesNoOrphanAndNoDuplicate) {
  struct Row {
    const char* name;
    bool changed_b;  // b was ingested whole before and changed since
    const char* op;  // the call at which the child dies
    int nth;
    uint64_t reingested;  // files the run after the restart ingests
  };
  // a: upsert 1; b: upserts 2-4; c: upsert 5 (one more each with b's old copy deleted first).
  const Row rows[] = {
      {"before the first commit", false, "upsert_chunks", 1, 3},
      {"between the store's commit and the cache record", false, "after upsert_chunks", 1, 3},
      {"after the cache record", false, "settle", 1, 2},
      {"between two batches of a file", false, "upsert_chunks", 3, 2},
      {"after a file's last batch", false, "after upsert_chunks", 4, 2},
      {"after the second file's record", false, "settle", 2, 1},
      {"a changed file, before its old copy goes", true, "delete_by_source", 1, 1},
      {"a changed file, after its record", true, "settle", 1, 0},
      {"a changed file, while its run ends", true, "write_settled", 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* name :
         {"index.sqlite", "index.sqlite-journal", "cache.json", "cache.json.log"}) {
      fs::remove(dir_ / name);
    }
    const fs::path b = files_of(dir_)[1];
    if (row.changed_b) {
      auto sdk = open_facade(dir_, open_store(dir_));
      ASSERT_EQ(tally(*run(sdk->ingest_files(files_of(dir_), 1))).ingested, 3u);
      fs::last_write_time(b, fs::last_write_time(b) + std::chrono::seconds(5));
    }
    ASSERT_TRUE(crash_at(row.op, row.nth));

    auto store = open_store(dir_);
    auto sdk = open_facade(dir_, store);
    // Before any ingestion the store already answers only for recorded files.
    ASSERT_TRUE(run(sdk->recover()));
    uint64_t owned_chunks = 0;
    const std::vector<fs::path> files = files_of(dir_);
    for (size_t i = 0; i < files.size(); ++i) {
      if (auto entry = *run(sdk->index_cache()->get(files[i].string()))) {
        owned_chunks += *run(store->count_by_source(entry->source_id));
      }
    }
    EXPECT_EQ(*run(store->count_chunks(std::nullopt)), owned_chunks);

    const Counts restart = tally(*run(sdk->ingest_files(files, 1)));
    EXPECT_EQ(restart.ingested, row.reingested);
    expect_one_copy_each(*sdk);
    EXPECT_EQ(tally(*run(sdk->ingest_files(files, 1))).unchanged, 3u);
    // A fresh facade reads the same from the folded file.
    auto reopened = open_facade(dir_, open_store(dir_));
    EXPECT_EQ(tally(*run(reopened->ingest_files(files, 1))).unchanged, 3u);
  }
}

}  // namespace
}  // namespace toolkit::sdk
