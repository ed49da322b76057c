/*
 * Checks the job table by itself, with no index run behind it. One test races threads for the
 * single running slot; the others start a job, feed it through the recording calls, and read back
 * the copy from get and its JSON. They pin which messages are capped, which are counted and the
 * exact JSON fragments, so a renamed or reordered key fails here.
 */
#include "apps/doc_similarity/job_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace doc_similarity {
namespace {

TEST(IndexJobTable, OneJobRunsAtATimeWhateverItsKind) {
  IndexJobTable table;
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      // No thread ends the job it started, so one success is right however the threads interleave.
      if (table.try_start(i % 2 ? IndexJobKind::Wipe : IndexJobKind::Index, 3)) ++started;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_TRUE(table.any_running());
}

TEST(IndexJobTable, RecordsProgressAndCapsBoxFileMessagesOnly) {
  IndexJobTable table;
  const auto id = table.try_start(IndexJobKind::Index, 2);
  ASSERT_TRUE(id);
  ASSERT_EQ(id->size(), 36u);
  // Index 14 follows 8 digits, a hyphen, 4 digits and a hyphen: it is the version digit of a UUID,
  // 4 for a random one.
  EXPECT_EQ((*id)[14], '4');
  for (int i = 0; i < 25; ++i) table.record_box_file_failure(*id, "f" + std::to_string(i));
  table.record_folder_failure(*id, "/a", "quorvel: io: gone");
  table.record_box_source_failure(*id, "12", "catalog: x");
  table.record_folder_done(*id, 1, 2, 3, 4);
  table.mark_succeeded("no-such-job");  // unknown ids change nothing
  auto job = table.get(*id);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->progress.box_failed, 25u);
  // 20 of the 25 file messages are kept, then the folder and the Box source add one each despite
  // the full list.
  ASSERT_EQ(job->progress.errors.size(), 22u);
  EXPECT_EQ(job->progress.errors[19], "f19");
  EXPECT_EQ(job->progress.errors[20], "/a: quorvel: io: gone");
  EXPECT_EQ(job->progress.errors[21], "box folder 12: catalog: x");
  // One each from the failed folder, the failed Box source and the finished folder. The count is
  // not held to the total of 2.
  EXPECT_EQ(job->progress.folder_done, 3u);

  EXPECT_TRUE(table.request_cancel(*id));
  table.mark_cancelled(*id);
  // Refused because the job has ended, although cancelRequested stays true in the JSON below.
  EXPECT_FALSE(table.request_cancel(*id));
  EXPECT_FALSE(table.any_running());
  job = table.get(*id);
  EXPECT_TRUE(job_json(*job).starts_with("{\"id\":\"" + *id + "\",\"kind\":\"index\",\"state\""));
  EXPECT_NE(job_json(*job).find("\"state\":\"cancelled\""), std::string::npos);
  EXPECT_NE(job_json(*job).find(
                "\"cancelRequested\":true,\"progress\":{\"folderDone\":3,\"folderTotal\":2,"
                "\"ingested\":1,\"unchanged\":2,\"failed\":3,\"totalChunks\":4,\"errors\":["),
            std::string::npos);
  EXPECT_TRUE(job_json(*job).ends_with(
      "\"boxListed\":0,\"boxIngested\":0,\"boxMetaUpdated\":0,\"boxDeleted\":0,\"boxFailed\":25,"
      "\"boxSkipped\":0}}"));
  EXPECT_TRUE(table.try_start(IndexJobKind::BoxIndex, 0));
}

TEST(IndexJobTable, FileFailuresAreListedUpToACapThenCounted) {
  IndexJobTable table;
  const auto id = table.try_start(IndexJobKind::Index, 1);
  ASSERT_TRUE(id);
  for (int i = 0; i < 30; ++i) {
    table.record_file_failure(*id, "/d/f" + std::to_string(i), "io: No space left on device");
    // By now 25 files have failed and entry 20 says 5 more. The folder takes entry 21, so the last
    // five files must update an entry that is no longer the last.
    if (i == 24) table.record_folder_failure(*id, "/e", "quorvel: not a directory: /e");
  }
  const auto job = table.get(*id);
  ASSERT_TRUE(job);
  const auto& errors = job->progress.errors;
  ASSERT_EQ(errors.size(), 22u);
  EXPECT_EQ(errors[0], "/d/f0: io: No space left on device");
  EXPECT_EQ(errors[19], "/d/f19: io: No space left on device");
  EXPECT_EQ(errors[20], "10 more files failed");  // counted in place as more come
  EXPECT_EQ(errors[21], "/e: quorvel: not a directory: /e");
  // The counters behind the cap are bookkeeping and stay out of the JSON.
  EXPECT_EQ(job_json(*job).find("unlisted"), std::string::npos);
}

// Files no search can find are named, up to the same cap, and fail nothing.
TEST(IndexJobTable, FilesWithoutSearchableTextAreNamedNotFailed) {
  IndexJobTable table;
  const auto id = table.try_start(IndexJobKind::Index, 1);
  ASSERT_TRUE(id);
  for (int i = 0; i < 25; ++i) table.note_unsearchable_file(*id, "/d/t" + std::to_string(i));
  table.record_folder_done(*id, 25, 0, 0, 25);
  table.mark_succeeded(*id);
  const auto job = table.get(*id);
  ASSERT_TRUE(job);
  const auto& errors = job->progress.errors;
  // The 5 files past the cap leave no "more files" entry, unlike failures.
  ASSERT_EQ(errors.size(), 20u);
  EXPECT_EQ(errors[0], "/d/t0: no searchable text");
  EXPECT_EQ(errors[19], "/d/t19: no searchable text");
  EXPECT_EQ(job->progress.failed, 0u);
  EXPECT_NE(job_json(*job).find("\"state\":\"succeeded\""), std::string::npos) << job_json(*job);
}

}  // namespace
}  // namespace doc_similarity
