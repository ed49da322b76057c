/*
 * Exercises the indexing of a whole folder, from the walk that picks the files to the store and
 * the index cache that hold the result. The fixture builds a facade over a memory store, a dummy
 * embedder and a cache file. A test writes files below root_, runs ingest, then compares the
 * report's counts, the progress events and what entry and chunks_of find. Several tests run ingest
 * again over the same folder, because a later run is judged against the entries the earlier one
 * left in the cache.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "toolkit/sdk/test_support.hpp"
#include "toolkit/store_memory/memory_store.hpp"

namespace toolkit::sdk {
namespace {

using namespace testing;
using Kind = FolderProgressEvent::Kind;

std::string clause(std::string_view word) {
  return "The parties agree that the " + std::string(word) +
         " shall be delivered within thirty days of the order.\n";
}

class IngestDirTest : public ::testing::Test {
 protected:
  // root_ lies one level below dir_, so the cache file and the sibling folders some tests create
  // stay out of the walk.
  void SetUp() override {
    dir_ = scratch_dir("ingest-dir");
    root_ = dir_ / "docs";
    sdk_ = *(*SdkBuilder().with_dummy_embedder(kDim).with_memory_store().with_index_cache(
                 dir_ / "cache.json"))
                .build();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A failed run is recorded without ending the test, and yields a report of default values in
  // place of reading a result that is not there.
  FolderIndexReport ingest(const FolderIndexOptions& options) {
    auto report = run(sdk_->ingest_dir(root_, options));
    EXPECT_TRUE(report) << report.error().message();
    return report ? *report : FolderIndexReport{};
  }
  // The dereference takes off the error layer only; the optional that remains is empty when the
  // cache has no entry for the path.
  std::optional<IndexEntry> entry(const fs::path& p) {
    return *run(sdk_->index_cache()->get(p.string()));
  }
  // Goes from the path to its cache entry, and from the entry's source id to the store. A count
  // above zero thus proves both the entry and its stored chunks.
  uint64_t chunks_of(const fs::path& p) {
    auto e = entry(p);
    return e ? *run(sdk_->store()->count_by_source(e->source_id)) : 0;
  }

  fs::path dir_;
  fs::path root_;
  std::shared_ptr<Sdk> sdk_;
};

TEST_F(IngestDirTest, WalkFiltersCountsAndEvents) {
  write(root_ / "a.txt", clause("goods"));
  write(root_ / "sub" / "deep" / "b.md", "# Terms\n\n" + clause("services"));
  write(root_ / "Contract.DOCX", "not a zip");  // taken by its extension, fails to parse
  write(root_ / ".env", clause("secret"));
  write(root_ / ".git" / "c.txt", clause("history"));
  write(root_ / "sub" / ".hidden.md", clause("hidden"));
  // A supported kind that the extension list leaves out counts neither as found nor as skipped.
  write(root_ / "x.pdf", "%PDF-1.4");
  write(root_ / "data.csv", "a,b\n");
  write(root_ / "noext", clause("bare"));
  write(root_ / std::string("bad\xff.txt"), clause("bytes"));
  ASSERT_EQ(::mkfifo((root_ / "pipe.txt").c_str(), 0600), 0);  // would block a reader
  fs::create_symlink(root_ / "a.txt", root_ / "link.txt");

  std::vector<FolderProgressEvent> events;
  FolderIndexOptions options;
  // Extensions are compared without regard to case on either side: "TXT" takes a.txt and "docx"
  // takes Contract.DOCX. The csv is asked for yet unsupported, which is what makes it a reported
  // skip.
  options.extensions = {{"TXT", "md", "docx", "csv"}};
  options.on_progress = std::make_shared<const FolderIndexOptions::ProgressFn>(
      [&events](const FolderProgressEvent& e) { events.push_back(e); });
  const FolderIndexReport r = ingest(options);
  // These are a.txt, b.md and Contract.DOCX; the last is found and then fails, so 3 found split
  // into 2 ingested and 1 failed.
  EXPECT_EQ(r.found, 3u);
  EXPECT_EQ(r.ingested, 2u);
  EXPECT_EQ(r.failed, 1u);
  EXPECT_EQ(r.skipped, 2u);  // the csv and the non-UTF-8 name
  EXPECT_EQ(r.unchanged, 0u);
  EXPECT_GT(r.chunks, 1u);
  EXPECT_FALSE(r.cancelled);
  EXPECT_GT(chunks_of(root_ / "a.txt"), 0u);
  EXPECT_GT(chunks_of(root_ / "sub" / "deep" / "b.md"), 0u);
  for (const char* left :
       {".env", ".git/c.txt", "sub/.hidden.md", "x.pdf", "link.txt", "pipe.txt", "Contract.DOCX"}) {
    EXPECT_FALSE(entry(root_ / left)) << left;
  }

  // Skips come from the walk, before any file starts; each file starts, then ends once.
  std::vector<std::string> skips;
  // The value events.size() stands for "no start seen yet". Until the first start it exceeds the
  // index, so a skip passes the check; afterwards it holds the position of that start, and a later
  // skip fails.
  size_t first_start = events.size();
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == Kind::Skipped) {
      EXPECT_LT(i, first_start);
      skips.push_back(events[i].text);
    } else if (first_start == events.size()) {
      first_start = i;
    }
  }
  std::sort(skips.begin(), skips.end());
  EXPECT_EQ(skips, (std::vector<std::string>{"non-utf8 path", "unsupported file type"}));
  // Three files with two events apiece. It has to be an ASSERT, since the loop below reads events
  // in pairs and would run past the end on an odd count.
  ASSERT_EQ(events.size() - first_start, 6u);
  for (size_t i = first_start; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].kind, Kind::Started);
    EXPECT_EQ(events[i + 1].path, events[i].path);
    EXPECT_NE(events[i + 1].kind, Kind::Started);
    if (events[i].path.ends_with("Contract.DOCX")) {
      EXPECT_EQ(events[i + 1].kind, Kind::Failed);
      EXPECT_FALSE(events[i + 1].text.empty());
    }
  }

  // An extension written with its dot matches nothing; no list takes every supported kind.
  options.extensions = {{".txt"}};
  options.on_progress = nullptr;
  EXPECT_EQ(ingest(options).found, 0u);
  options.extensions.reset();
  const FolderIndexReport all = ingest(options);
  EXPECT_EQ(all.found, 4u);  // x.pdf joins; noext and data.csv are unsupported
  EXPECT_EQ(all.skipped, 3u);
  // Both a.txt and b.md still have their entries, so the run just before, which found nothing, did
  // not drop them.
  EXPECT_EQ(all.unchanged, 2u);
}

// A file whose every chunk is low content is ingested, not failed, and its event says that no
// chunk of it can be found.
TEST_F(IngestDirTest, IngestedEventsCountTheSearchableChunks) {
  write(root_ / "a.txt", clause("goods"));
  write(root_ / "title.txt", "売買契約書\n\n- 1 -\n");
  std::map<std::string, std::pair<uint64_t, uint64_t>> ingested;
  FolderIndexOptions options;
  options.on_progress = std::make_shared<const FolderIndexOptions::ProgressFn>(
      [&ingested](const FolderProgressEvent& e) {
        if (e.kind == Kind::Ingested) ingested[e.path] = {e.chunks, e.searchable};
      });
  const FolderIndexReport r = ingest(options);
  EXPECT_EQ(r.ingested, 2u);
  EXPECT_EQ(r.failed, 0u);
  const auto a = ingested[(root_ / "a.txt").string()];
  EXPECT_GT(a.first, 0u);
  EXPECT_EQ(a.second, a.first);
  EXPECT_EQ(ingested[(root_ / "title.txt").string()], (std::pair<uint64_t, uint64_t>{1, 0}));
}

TEST_F(IngestDirTest, UnchangedTouchedAndDeletedFiles) {
  write(root_ / "a.txt", clause("goods"));
  write(root_ / "sub" / "b.txt", clause("services"));
  write(root_ / ".kept" / "c.txt", clause("archive"));
  // Indexed on its own earlier: the walk does not enter .kept, so it stays.
  ASSERT_TRUE(run(sdk_->ingest_file(root_ / ".kept" / "c.txt")));
  FolderIndexOptions options;
  options.extensions = {{"txt"}};
  ASSERT_EQ(ingest(options).ingested, 2u);

  const FolderIndexReport again = ingest(options);
  EXPECT_EQ(again.unchanged, 2u);
  EXPECT_EQ(again.ingested, 0u);
  EXPECT_EQ(again.chunks, 0u);
  EXPECT_EQ(again.removed, 0u);

  // Read before the next run, which replaces the entry; the old source id is needed to show that
  // its chunks are gone.
  const IndexEntry before = *entry(root_ / "a.txt");
  const auto later = fs::last_write_time(root_ / "a.txt") + std::chrono::seconds(5);
  fs::last_write_time(root_ / "a.txt", later);
  fs::remove(root_ / "sub" / "b.txt");
  const IndexEntry gone = *entry(root_ / "sub" / "b.txt");
  const FolderIndexReport changed = ingest(options);
  EXPECT_EQ(changed.ingested, 1u);
  EXPECT_EQ(changed.unchanged, 0u);
  EXPECT_EQ(changed.removed, 1u);
  const IndexEntry after = *entry(root_ / "a.txt");
  EXPECT_NE(after.source_id, before.source_id);
  EXPECT_EQ(*run(sdk_->store()->count_by_source(before.source_id)), 0u);
  EXPECT_FALSE(entry(root_ / "sub" / "b.txt"));
  EXPECT_EQ(*run(sdk_->store()->count_by_source(gone.source_id)), 0u);
  EXPECT_GT(chunks_of(root_ / ".kept" / "c.txt"), 0u);
  // A search no longer finds the deleted file's text.
  const auto hits = run(sdk_->search("services", RetrievalOptions{}));
  ASSERT_TRUE(hits);
  for (const ScoredChunk& hit : hits.value()) EXPECT_NE(hit.chunk.source_id, gone.source_id);
}

TEST_F(IngestDirTest, EachFileIsJudgedWhenItsTurnComesNotWhenTheWalkMetIt) {
  // Enough files in one folder for their stamps to be read through the folder held open.
  for (int i = 0; i < 20; ++i) write(root_ / ("f" + std::to_string(i) + ".txt"), clause("goods"));
  std::vector<std::string> walked;  // the same order on every run over the unchanged folder
  FolderIndexOptions options;
  options.on_progress = std::make_shared<const FolderIndexOptions::ProgressFn>(
      [&walked](const FolderProgressEvent& e) {
        if (e.kind == Kind::Started) walked.push_back(e.path);
      });
  ASSERT_EQ(ingest(options).ingested, 20u);
  ASSERT_EQ(walked.size(), 20u);
  const IndexEntry before = *entry(walked[6]);

  // After the walk, once the third file is under way: one file later in the list is touched,
  // another removed.
  const std::vector<std::string> order = walked;
  // The change happens inside the start event of order[2], when order[6] and order[9] are already
  // listed but have not been started.
  options.on_progress = std::make_shared<const FolderIndexOptions::ProgressFn>(
      [&order](const FolderProgressEvent& e) {
        if (e.kind != Kind::Started || e.path != order[2]) return;
        fs::last_write_time(order[6], fs::last_write_time(order[6]) + std::chrono::seconds(5));
        fs::remove(order[9]);
      });
  const FolderIndexReport changed = ingest(options);
  EXPECT_EQ(changed.found, 20u);
  // The 20 found split into 1 ingested after the touch, 1 failed because it vanished, and 18
  // unchanged.
  EXPECT_EQ(changed.ingested, 1u);
  EXPECT_EQ(changed.failed, 1u);
  EXPECT_EQ(changed.unchanged, 18u);
  EXPECT_EQ(changed.removed, 0u);  // the walk still met the removed file
  const IndexEntry after = *entry(order[6]);
  EXPECT_NE(after.source_id, before.source_id);
  // The stored fingerprint is the one the file has after the touch. With the stamp seen during the
  // walk, the next run would take the file as changed and not reach 19 unchanged.
  EXPECT_EQ(after.fingerprint, file_fingerprint(order[6]));

  options.on_progress.reset();
  const FolderIndexReport again = ingest(options);
  EXPECT_EQ(again.unchanged, 19u);
  // Only now does the walk miss the removed file, so its entry goes with this run.
  EXPECT_EQ(again.removed, 1u);
  EXPECT_FALSE(entry(order[9]));
}

TEST_F(IngestDirTest, AFolderTheCallerRefusesIsNotEnteredAndLeavesTheIndex) {
  write(root_ / "a.txt", clause("goods"));
  write(root_ / "kept" / "b.txt", clause("services"));
  write(root_ / "refused" / "deep" / "c.txt", clause("secrets"));
  EXPECT_EQ(ingest({}).ingested, 3u);
  const uint64_t before = chunks_of(root_ / "refused" / "deep" / "c.txt");
  ASSERT_GT(before, 0u);

  std::vector<std::string> asked;
  FolderIndexOptions options;
  // Asked with the full path of a folder met during the walk, before that folder is entered.
  options.may_enter = [&](const std::string& d) {
    asked.push_back(d);
    return !d.ends_with("/refused");
  };
  const FolderIndexReport r = ingest(options);
  EXPECT_EQ(r.found, 2u);
  EXPECT_EQ(r.unchanged, 2u);
  EXPECT_EQ(r.removed, 1u);
  EXPECT_FALSE(entry(root_ / "refused" / "deep" / "c.txt"));
  EXPECT_EQ(*run(sdk_->store()->count_chunks(std::nullopt)),
            chunks_of(root_ / "a.txt") + chunks_of(root_ / "kept" / "b.txt"));
  std::sort(asked.begin(), asked.end());
  // The root itself is not asked about, and neither is refused/deep, as the walk stops at its
  // refused parent.
  EXPECT_EQ(asked,
            (std::vector<std::string>{(root_ / "kept").string(), (root_ / "refused").string()}));
}

TEST_F(IngestDirTest, TheFilesOfFoldersNoLongerInUseAreForgotten) {
  write(root_ / "a.txt", clause("goods"));
  write(dir_ / "docs2" / "b.txt", clause("services"));  // shares the text "docs" with the root
  write(dir_ / "old" / "c.txt", clause("works"));
  ingest({});
  for (const char* other : {"docs2", "old"}) {
    ASSERT_TRUE(run(sdk_->ingest_dir(dir_ / other, {})));
  }
  ASSERT_GT(chunks_of(dir_ / "old" / "c.txt"), 0u);
  const uint64_t kept = chunks_of(root_ / "a.txt") + chunks_of(dir_ / "docs2" / "b.txt");

  // The empty last component gives docs2 a trailing separator, and the folder must still match its
  // files.
  auto removed = run(sdk_->forget_outside({root_, dir_ / "docs2" / ""}));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 1u);
  EXPECT_FALSE(entry(dir_ / "old" / "c.txt"));
  EXPECT_EQ(*run(sdk_->store()->count_chunks(std::nullopt)), kept);
  EXPECT_EQ(*run(sdk_->forget_outside({root_})), 1u);  // docs2 is not below docs
  EXPECT_TRUE(entry(root_ / "a.txt"));
  // With no folder in use everything lies outside, so the last file goes and the store is empty.
  EXPECT_EQ(*run(sdk_->forget_outside({})), 1u);
  EXPECT_EQ(*run(sdk_->store()->count_chunks(std::nullopt)), 0u);
}

TEST_F(IngestDirTest, CancelStopsBeforeTheNextFileAndRemovesNothing) {
  for (int i = 0; i < 4; ++i) write(root_ / ("f" + std::to_string(i) + ".txt"), clause("x"));
  FolderIndexOptions options;
  ASSERT_EQ(ingest(options).ingested, 4u);
  fs::remove(root_ / "f0.txt");
  for (int i = 4; i < 8; ++i) write(root_ / ("f" + std::to_string(i) + ".txt"), clause("y"));
  // Set once the second file has started, so the third check stops the walk.
  options.cancel = base::CancelFlag::make();
  int started = 0;
  options.on_progress =
      std::make_shared<const FolderIndexOptions::ProgressFn>([&](const FolderProgressEvent& e) {
        if (e.kind == FolderProgressEvent::Kind::Started && ++started == 2) options.cancel.cancel();
      });
  const FolderIndexReport r = ingest(options);
  EXPECT_TRUE(r.cancelled);
  // These are f1 to f7: three left from the first run and four new ones.
  EXPECT_EQ(r.found, 7u);
  // The file under way when the flag is set is still finished. Which two files come first depends
  // on the walk, so only the sum is fixed.
  EXPECT_EQ(r.ingested + r.unchanged, 2u);
  // The file f0.txt is gone from disk, but a cancelled run has not seen the folder through and so
  // keeps its entry.
  EXPECT_EQ(r.removed, 0u);
  EXPECT_TRUE(entry(root_ / "f0.txt"));
}

TEST_F(IngestDirTest, AFolderThatIsNotADirectory) {
  const auto missing = run(sdk_->ingest_dir(dir_ / "nope", {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not a directory: " + (dir_ / "nope").string());
  write(dir_ / "file.txt", "x");
  EXPECT_FALSE(run(sdk_->ingest_dir(dir_ / "file.txt", {})));
  // A link at the folder itself is followed.
  write(root_ / "a.txt", clause("goods"));
  fs::create_directory_symlink(root_, dir_ / "via-link");
  const auto linked = run(sdk_->ingest_dir(dir_ / "via-link", {}));
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->ingested, 1u);
  // The entry is kept under the path as the caller gave it, through the link, not under the link's
  // target.
  EXPECT_TRUE(*run(sdk_->index_cache()->get((dir_ / "via-link" / "a.txt").string())));
}

}  // namespace
}  // namespace toolkit::sdk
