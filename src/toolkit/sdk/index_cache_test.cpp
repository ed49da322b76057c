/*
 * Checks the persistent index cache, its in-memory counterpart and the file fingerprints they
 * store. The persistent cache keeps a JSON file with a journal beside it: a put or remove appends
 * a record, and a flush, a load or a long journal folds the records into the file. The tests drive
 * the cache through run, then compare the bytes on disk with what index_log_put, index_log_remove
 * and write_index_json give. Failures are provoked with folders in the file's place, an immutable
 * folder and a killed child process. The last tests run one table over both cache kinds, so that
 * the two answer alike.
 */
#include "toolkit/sdk/index_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <tuple>
#include <vector>

#include "platform/platform.hpp"
#include "toolkit/sdk/test_support.hpp"

namespace toolkit::sdk {
namespace {

using namespace testing;

// A file that cannot be opened reads as an empty string, so comparing with "" holds for an emptied
// journal and for an absent one.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Two different ids, so that a test can tell which of two writes to a key survived.
const base::Uuid kA = *base::Uuid::parse("11111111-2222-4333-8444-555555555555");
const base::Uuid kB = *base::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");

TEST(JsonIndexCacheTest, PutsGoToTheJournalAndFlushWritesTheFile) {
  const fs::path dir = scratch_dir("cache");
  // The two inner folders are not made here: loading must succeed without them, and the first put
  // must find or make a place for its journal.
  const fs::path file = dir / "sub" / "deeper" / "cache.json";
  const fs::path journal = index_log_path(file);
  EXPECT_EQ(journal.filename(), "cache.json.log");
  auto cache = JsonIndexCache::load(file);
  ASSERT_TRUE(cache);
  // Two layers: the outer result tells whether the lookup worked, the inner optional whether the
  // key exists. A missing key is a success without a value.
  EXPECT_FALSE(run((*cache)->get("x"))->has_value());
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE((*cache)->flush());  // nothing recorded: nothing written
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(run((*cache)->put("x", {kA, "5:3"})));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read(journal), index_log_put("x", {kA, "5:3"}));
  ASSERT_TRUE((*cache)->flush());
  // The exact bytes are fixed: two-space indents, source_id before fingerprint, no newline at the
  // end.
  EXPECT_EQ(read(file),
            "{\n  \"x\": {\n    \"source_id\": \"11111111-2222-4333-8444-555555555555\",\n"
            "    \"fingerprint\": \"5:3\"\n  }\n}");
  EXPECT_EQ(read(journal), "");
  ASSERT_TRUE(run((*cache)->remove("x")));
  ASSERT_TRUE(run((*cache)->remove("x")));  // absent: nothing to record
  EXPECT_EQ(read(journal), index_log_remove("x"));
  ASSERT_TRUE((*cache)->flush());
  // An empty map is still written out as an object. Leaving the old file would bring "x" back at
  // the next load.
  EXPECT_EQ(read(file), "{}");
  fs::remove_all(dir);
}

TEST(JsonIndexCacheTest, LoadingReplaysTheJournalOverTheFileAndFoldsIt) {
  const fs::path dir = scratch_dir("cache");
  const fs::path file = dir / "cache.json";
  // Each entry meets a different fate in the replay: "kept" has no record, "gone" is removed,
  // "moved" gets another source and fingerprint.
  write(file,
        write_index_json({{"kept", {kA, "1:1"}}, {"gone", {kA, "2:2"}}, {"moved", {kA, "3:3"}}}));
  // The records of a run that ended without its flush, the last one cut short by the end.
  const std::string torn = index_log_put("torn", {kB, "9:9"});
  // The unreadable line stands in the middle on purpose: "new" comes after it and must still be
  // loaded, so a bad record is skipped and does not end the replay. The torn record lacks its last
  // four bytes and must not count.
  write(index_log_path(file), index_log_remove("gone") + index_log_put("moved", {kB, "4:4"}) +
                                  "not a record\n" + index_log_put("new", {kB, "5:5"}) +
                                  torn.substr(0, torn.size() - 4));
  auto cache = *JsonIndexCache::load(file);
  const std::unordered_map<std::string, IndexEntry> expected = {
      {"kept", {kA, "1:1"}}, {"moved", {kB, "4:4"}}, {"new", {kB, "5:5"}}};
  for (const auto& [key, entry] : expected) {
    EXPECT_EQ(*run(cache->get(key)), std::optional<IndexEntry>(entry)) << key;
  }
  EXPECT_FALSE(run(cache->get("gone"))->has_value());
  EXPECT_FALSE(run(cache->get("torn"))->has_value());
  // No flush was called, so the load itself wrote the merged map and emptied the journal.
  EXPECT_EQ(read_index_json(read(file)), std::optional(expected));
  EXPECT_EQ(read(index_log_path(file)), "");
  fs::remove_all(dir);
}

TEST(JsonIndexCacheTest, TheJournalIsFoldedOnceItOutgrowsTheMap) {
  const fs::path dir = scratch_dir("cache");
  const fs::path file = dir / "cache.json";
  auto cache = *JsonIndexCache::load(file);
  // One key rewritten again and again: the journal never holds more than its floor of records.
  size_t longest = 0;
  for (int i = 0; i < 10000; ++i) {
    ASSERT_TRUE(run(cache->put("k", {kA, std::to_string(i)})));
    // file_size throws for a missing file, so the journal must still exist after a put that folded
    // it.
    longest = std::max<size_t>(longest, fs::file_size(index_log_path(file)));
  }
  // The map holds one key, so the limit comes from the floor and not from the map's size. The
  // record measured has a five-digit fingerprint while the longest one written is "9999", which
  // makes this a slight overestimate. Without folding, 10000 records would go far beyond it.
  EXPECT_LE(longest, 4097 * index_log_put("k", {kA, "10000"}).size());
  // Nothing here calls flush, so the file can only come from a fold made by a put.
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(*run((*JsonIndexCache::load(file))->get("k")),
            std::optional<IndexEntry>(IndexEntry{kA, "9999"}));
  fs::remove_all(dir);
}

TEST(JsonIndexCacheTest, KeysRoundTripAndReplace) {
  const fs::path dir = scratch_dir("cache");
  const fs::path file = dir / "cache.json";
  // Backslashes, quotes and non-ASCII letters must survive the escaping both in the journal and in
  // the JSON file.
  const std::string windows = "C:\\契約\\\"甲\"\\a.docx";
  {
    auto cache = *JsonIndexCache::load(file);
    ASSERT_TRUE(run(cache->put(windows, {kA, "1:2"})));
    ASSERT_TRUE(run(cache->put("/tmp/b.txt", {kA, "unknown"})));
    ASSERT_TRUE(run(cache->put(windows, {kB, "3:4"})));
  }
  auto reloaded = *JsonIndexCache::load(file);
  EXPECT_EQ(*run(reloaded->get(windows)), std::optional<IndexEntry>(IndexEntry{kB, "3:4"}));
  EXPECT_EQ(*run(reloaded->get("/tmp/b.txt")),
            std::optional<IndexEntry>(IndexEntry{kA, "unknown"}));
  // Three puts but two keys: the second put of the Windows path replaced the first.
  EXPECT_EQ(read_index_json(read(file))->size(), 2u);
  fs::remove_all(dir);
}

TEST(JsonIndexCacheTest, DamagedFilesAreMovedAsideAndLoadEmpty) {
  const fs::path dir = scratch_dir("cache");
  const fs::path file = dir / "cache.json";
  const fs::path aside = dir / "cache.json.corrupt";
  const std::string good = write_index_json({{"k", {kA, "1:1"}}});
  const std::string cases[] = {
      "[]",
      "",
      good.substr(0, good.size() - 3),                                       // cut short
      "{\"k\": {\"source_id\": \"11111111-2222-4333-8444-555555555555\"}}",  // no fingerprint
      "{\"k\": {\"source_id\": \"not-a-uuid\", \"fingerprint\": \"1\"}}",
      "{\"k\": {\"fingerprint\": \"1\", \"fingerprint\": \"2\", "
      "\"source_id\": \"11111111-2222-4333-8444-555555555555\"}}",
      "{\"k\xff\": {}}",  // not UTF-8
  };
  for (const std::string& text : cases) {
    write(file, text);
    auto cache = JsonIndexCache::load(file);
    ASSERT_TRUE(cache) << text;
    // Damage is no error of the load. The caller gets a usable empty cache and learns of the
    // damage from this flag alone.
    EXPECT_TRUE((*cache)->damaged());
    EXPECT_FALSE(run((*cache)->get("k"))->has_value()) << text;
    EXPECT_FALSE(fs::exists(file));
    // The same name is used in each round, so a later damaged file replaces the one set aside
    // before it.
    EXPECT_EQ(read(aside), text);
  }
  // Unknown members are skipped, any UUID form is read, and a repeated key takes the later entry.
  write(file,
        "{\"k\": {\"extra\": [1, {}], \"source_id\": \"{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}\", "
        "\"fingerprint\": \"9\"}, \"k\": {\"source_id\": \"11111111222243338444555555555555\", "
        "\"fingerprint\": \"10\"}}");
  auto loaded = *JsonIndexCache::load(file);
  EXPECT_FALSE(loaded->damaged());
  // The first "k" names kB in braces and capitals, the second kA without dashes, and the second
  // wins. A key repeated at the top level is accepted, while a member repeated inside an entry
  // counts as damage above.
  EXPECT_EQ(*run(loaded->get("k")), std::optional<IndexEntry>(IndexEntry{kA, "10"}));

  // A file that cannot be read at all fails.
  fs::remove(file);
  fs::create_directories(file);
  auto unreadable = JsonIndexCache::load(file);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message().starts_with("read index cache: "));
  fs::remove_all(dir);
}

TEST(JsonIndexCacheTest, AFailedFoldKeepsTheJournalAndTheChangeInMemory) {
  const fs::path dir = scratch_dir("cache");
  const fs::path file = dir / "cache.json";
  auto cache = *JsonIndexCache::load(file);
  ASSERT_TRUE(run(cache->put("a", {kA, "1:1"})));
  ASSERT_TRUE(cache->flush());
  // The temporary sibling cannot be created in a folder without write permission. Root writes
  // anyway, so a folder standing where the file goes makes the rename fail instead.
  fs::remove(file);
  fs::create_directories(file / "occupied");
  // This succeeds although the file's place is blocked, because a put only needs the journal.
  ASSERT_TRUE(run(cache->put("b", {kB, "2:2"})));
  auto failed = cache->flush();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("write index cache: "))
      << failed.error().message();
  EXPECT_TRUE(fs::is_directory(file / "occupied"));
  EXPECT_EQ(*run(cache->get("b")), std::optional<IndexEntry>(IndexEntry{kB, "2:2"}));
  // Only "b" is there: "a" left the journal with the first flush. Losing this record now would
  // lose the change if the process ended.
  EXPECT_EQ(read(index_log_path(file)), index_log_put("b", {kB, "2:2"}));
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();  // no temporary left behind
  }
  fs::remove_all(file);
  ASSERT_TRUE(run(cache->put("c", {kA, "3:3"})));
  ASSERT_TRUE(cache->flush());
  // "a" was in neither the deleted file nor the journal, so it comes from memory: a flush writes
  // the whole map, not just the latest records.
  EXPECT_EQ(read_index_json(read(file))->size(), 3u);
  fs::remove_all(dir);
}

// Sets or clears the immutable flag of a folder, in which not even root creates a file.
bool set_immutable(const fs::path& dir, bool on) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  // The present flags are read first so that only the immutable bit changes. If the read fails,
  // nothing is set and the caller gets false.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// "cache.json" in a fresh folder, holding the entry "a" written to the file.
fs::path cache_file_of_a() {
  // The folder outlives this function, and the caller removes it. The checks are EXPECT because
  // gtest's ASSERT can only return from a void function.
  const fs::path file = scratch_dir("cache") / "cache.json";
  auto cache = *JsonIndexCache::load(file);
  EXPECT_TRUE(run(cache->put("a", {kA, "1:1"})));
  EXPECT_TRUE(cache->flush());
  return file;
}

TEST(JsonIndexCacheTest, AWriteThatCannotStartLeavesTheFileAsItWas) {
  const fs::path file = cache_file_of_a();
  const fs::path dir = file.parent_path();
  // An immutable folder still allows writes to files already in it, so a journal left there could
  // take the record and the put would succeed.
  fs::remove(index_log_path(file));
  const std::string before = read(file);
  auto cache = *JsonIndexCache::load(file);
  if (!set_immutable(dir, true)) GTEST_SKIP() << "no immutable folders here";
  // Neither a journal nor a temporary file can be made.
  auto failed = run(cache->put("b", {kB, "2:2"}));
  // Cleared before any ASSERT can leave the test, as an immutable folder could not be deleted.
  set_immutable(dir, false);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("write index cache: "));
  EXPECT_EQ(read(file), before);
  EXPECT_FALSE(run((*JsonIndexCache::load(file))->get("b"))->has_value());
  fs::remove_all(dir);
}

// A process killed while it writes the file leaves the write's temporary beside it; the next
// load removes it, and only it.
TEST(JsonIndexCacheTest, ALoadRemovesTheTemporaryOfAWriteCutShortByAKill) {
  const fs::path file = cache_file_of_a();
  const fs::path dir = file.parent_path();
  const std::string before = read(file);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    (void)platform::replace_file_streamed(file, [](const platform::FileWriter& write) {
      // Some data is written before the kill. SIGKILL cannot be caught, so no cleanup runs in the
      // child and the temporary stays.
      write(std::string(64 * 1024, '{'));
      ::kill(::getpid(), SIGKILL);
      return base::expected<void, std::string>{};
    });
    // Reached only if the write returned without the kill. _Exit ends the child without running
    // the parent's exit handlers, and the WIFSIGNALED check then fails.
    std::_Exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const auto temporaries = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".tmp")) out.push_back(name);
    }
    // Directory order is unspecified; sorting lets the result be compared with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_EQ(temporaries().size(), 1u);
  EXPECT_TRUE(temporaries()[0].starts_with("cache.json."));
  // Other writers' temporaries, and names that only look alike, stay.
  const std::vector<std::string> others = {"cache.json.0123456789abcdeg.tmp", "cache.json.tmp",
                                           "other.json.0123456789abcdef.tmp"};
  // One name has a "g" where the others have hexadecimal digits, one has no middle part, and one
  // belongs to another file. A looser match would delete them.
  for (const std::string& name : others) write(dir / name, "x");
  auto cache = JsonIndexCache::load(file);
  ASSERT_TRUE(cache);
  EXPECT_EQ(*run((*cache)->get("a")), std::optional<IndexEntry>(IndexEntry{kA, "1:1"}));
  EXPECT_EQ(read(file), before);
  EXPECT_EQ(temporaries(), others);
  fs::remove_all(dir);
}

TEST(FileFingerprintTest, SizeAndNanosecondsOrUnknown) {
  const fs::path dir = scratch_dir("cache");
  const fs::path file = dir / "five.txt";
  write(file, "12345");
  // The first element is the access time, the second the modification time. Five bytes and 3 ns
  // after the epoch give "5:3".
  const timespec times[2] = {{0, 3}, {0, 3}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(file_fingerprint(file), "5:3");
  const timespec before_epoch[2] = {{-10, 0}, {-10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), before_epoch, 0), 0);
  // A time before the epoch becomes 0 and does not wrap round to a huge unsigned number.
  EXPECT_EQ(file_fingerprint(file), "5:0");
  EXPECT_EQ(file_fingerprint(dir / "missing"), "unknown");
  // Missing files all share one text, so ingest_file, which compares the texts, sees no change
  // between two failed stamps.
  EXPECT_EQ(file_fingerprint(dir / "missing"), file_fingerprint(dir / "missing2"));
  fs::remove_all(dir);
}

TEST(FileFingerprintTest, TheBufferedFormHoldsTheLargestNumbers) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(Fingerprint().text(), "unknown");
  EXPECT_EQ(Fingerprint(0, 0).text(), "0:0");
  // Each number has 20 digits, so with the colon the buffer must hold 41 characters.
  EXPECT_EQ(Fingerprint(kMax, kMax).text(), "18446744073709551615:18446744073709551615");
}

TEST(IndexCacheTest, HoldsOnlyTheExactFingerprintOfTheKey) {
  const fs::path dir = scratch_dir("cache");
  auto json = *JsonIndexCache::load(dir / "cache.json");
  auto memory = std::make_shared<MemoryIndexCache>();
  for (IndexCache* cache : std::initializer_list<IndexCache*>{json.get(), memory.get()}) {
    ASSERT_TRUE(run(cache->put("/d/a.txt", {kA, "5:3"})));
    ASSERT_TRUE(run(cache->put("/d/b.txt", {kB, "unknown"})));
    // "5:30" extends the stored text and "5:" is a part of it, so a prefix comparison would fail
    // here. Keys are case-sensitive, and a missing key does not match even "unknown".
    const std::tuple<const char*, const char*, bool> rows[] = {
        {"/d/a.txt", "5:3", true},        {"/d/a.txt", "5:30", false},
        {"/d/a.txt", "5:", false},        {"/d/a.txt", "", false},
        {"/d/A.txt", "5:3", false},       {"/d/b.txt", "unknown", true},
        {"/d/missing", "unknown", false}, {"/d/missing", "", false},
    };
    for (const auto& [key, fingerprint, holds] : rows) {
      EXPECT_EQ(cache->holds(key, fingerprint), holds) << key << " " << fingerprint;
    }
    ASSERT_TRUE(run(cache->remove("/d/a.txt")));
    EXPECT_FALSE(cache->holds("/d/a.txt", "5:3"));
  }
  fs::remove_all(dir);
}

TEST(IndexCacheTest, KeysOfSourcesGiveTheEntriesOfTheWantedSourcesOnly) {
  const fs::path dir = scratch_dir("cache");
  auto json = *JsonIndexCache::load(dir / "cache.json");
  auto memory = std::make_shared<MemoryIndexCache>();
  const base::Uuid unknown = *base::Uuid::parse("99999999-2222-4333-8444-555555555555");
  using Keys = std::vector<std::pair<base::Uuid, std::string>>;
  const std::tuple<std::vector<base::Uuid>, Keys> rows[] = {
      {{}, {}},
      {{unknown}, {}},
      {{kA}, {{kA, "/d/a.txt"}, {kA, "/d/a2.txt"}}},
      {{kB, unknown}, {{kB, "/d/b.txt"}}},
      {{kA, kB}, {{kA, "/d/a.txt"}, {kA, "/d/a2.txt"}, {kB, "/d/b.txt"}}},
  };
  for (IndexCache* cache : std::initializer_list<IndexCache*>{json.get(), memory.get()}) {
    ASSERT_TRUE(run(cache->put("/d/a.txt", {kA, "5:3"})));
    ASSERT_TRUE(run(cache->put("/d/a2.txt", {kA, "5:4"})));
    ASSERT_TRUE(run(cache->put("/d/b.txt", {kB, "unknown"})));
    // Put and removed again under kB: the rows that ask for kB expect "/d/b.txt" alone, so a
    // removal must also reach the lookup by source.
    ASSERT_TRUE(run(cache->put("/d/gone.txt", {kB, "1:1"})));
    ASSERT_TRUE(run(cache->remove("/d/gone.txt")));
    for (const auto& [wanted, expected] : rows) {
      auto keys = run(cache->keys_of_sources(store_core::UuidSet(wanted.begin(), wanted.end())));
      ASSERT_TRUE(keys);
      // The rows check only which keys come back; the order is checked separately below.
      std::sort(keys->begin(), keys->end());
      Keys sorted = expected;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(*keys, sorted) << wanted.size();
    }
    // The order of the entries, as a source named by two keys resolves to the last of them.
    auto all = run(cache->entries_with_prefix(""));
    // kA and kB own all the entries left, so this must list the same keys as the empty prefix,
    // which matches every key.
    auto keys = run(cache->keys_of_sources({kA, kB}));
    ASSERT_TRUE(all && keys);
    Keys in_order;
    for (const auto& [key, entry] : *all) in_order.emplace_back(entry.source_id, key);
    EXPECT_EQ(*keys, in_order);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace toolkit::sdk
