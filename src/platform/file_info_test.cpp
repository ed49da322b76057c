/*
 * Runs the file functions against real files, links and a pipe in a temporary folder, which the
 * fixture makes afresh for each of its tests and removes afterwards. Results are compared with
 * values the tests set themselves or with what std::filesystem reports for the same tree.
 */
#include "platform/file_info.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart. Tests within one process
    // share the folder, so they must run one after another.
    dir_ = fs::temp_directory_path() / ("file_info_test_" + std::to_string(::getpid()));
    // Clears what an aborted run with the same process id may have left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "real" / "sub");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(AvailableParallelismTest, CountsAtLeastOneThread) {
  auto n = available_parallelism();
  ASSERT_TRUE(n);
  EXPECT_GE(*n, 1u);
  // The fallback inside thread_count applies only when the affinity is unknown, which the
  // assertion above has ruled out.
  EXPECT_EQ(thread_count(), *n);
}

TEST_F(FileInfoTest, StampFollowsLinksAndCountsNanoseconds) {
  const fs::path file = dir_ / "a.txt";
  std::ofstream(file) << "abc";
  // The first entry is the access time and the second the modification time, so a stamp that took
  // the wrong one would show 5 s and 123 ns.
  struct timespec times[2] = {{5, 123}, {7, 456}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  fs::create_symlink(file, dir_ / "link");
  // Both paths must give the target's 3 bytes and its time; the link's own size would be the
  // length of the path it holds.
  for (const fs::path& p : {file, dir_ / "link"}) {
    auto stamp = file_stamp(p);
    ASSERT_TRUE(stamp) << p;
    EXPECT_EQ(stamp->mtime_ns, 7'000'000'456u);
    EXPECT_EQ(stamp->size, 3u);
  }
  struct timespec before_1970[2] = {{-5, 0}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), before_1970, 0), 0);
  EXPECT_EQ(file_stamp(file)->mtime_ns, 0u);
  EXPECT_FALSE(file_stamp(dir_ / "missing"));
}

TEST_F(FileInfoTest, CanonicalResolvesLinksAndDots) {
  fs::create_directory_symlink(dir_ / "real", dir_ / "alias");
  // The expected path is made canonical as well, because the temporary folder may itself lie
  // behind a link.
  const fs::path real = fs::canonical(dir_ / "real" / "sub");
  EXPECT_EQ(canonical_path(dir_ / "alias" / "sub" / ".." / "sub").value(), real);
  EXPECT_FALSE(canonical_path(dir_ / "alias" / "missing"));
  // alias/sub/.. resolves to real, missing does not exist, and x/.. folds away lexically. The
  // separator which that leaves at the end must be gone for the paths to compare equal.
  EXPECT_EQ(canonical_path_lenient(dir_ / "alias" / "sub" / ".." / "missing" / "x" / ".."),
            real.parent_path() / "missing");
  EXPECT_EQ(canonical_path_lenient("/nowhere/a/../b"), fs::path("/nowhere/b"));
}

TEST_F(FileInfoTest, AnOpenFolderStampsItsFilesByName) {
  const fs::path file = dir_ / "real" / "a.txt";
  std::ofstream(file) << "abcd";
  fs::create_symlink(file, dir_ / "real" / "link");
  auto folder = OpenFolder::open((dir_ / "real").c_str());
  ASSERT_TRUE(folder) << folder.error();
  for (const char* name : {"a.txt", "link"}) {
    auto stamp = folder->file_stamp(name);
    ASSERT_TRUE(stamp) << name;
    EXPECT_EQ(stamp->size, 4u);
    EXPECT_EQ(stamp->mtime_ns, file_stamp(file)->mtime_ns);
  }
  // The folder stays the one opened: a file written later is seen, a rename of the folder is not.
  std::ofstream(dir_ / "real" / "b.txt") << "xy";
  // The open descriptor stays with the folder under its new name, so b.txt is still found through
  // it, while opening the old path fails.
  fs::rename(dir_ / "real", dir_ / "moved");
  EXPECT_EQ(folder->file_stamp("b.txt")->size, 2u);
  EXPECT_FALSE(folder->file_stamp("missing"));
  EXPECT_FALSE(OpenFolder::open((dir_ / "real").c_str()));
  // An existing path that is not a folder must be refused too.
  EXPECT_FALSE(OpenFolder::open((dir_ / "moved" / "a.txt").c_str()));
}

TEST_F(FileInfoTest, AListingGivesEveryEntryOnceWithItsKind) {
  const fs::path dir = dir_ / "real";
  std::ofstream(dir / "a.txt") << "a";
  std::ofstream(dir / ".hidden") << "h";
  fs::create_symlink("a.txt", dir / "to-file");
  fs::create_symlink("sub", dir / "to-dir");
  fs::create_symlink("missing", dir / "dangling");
  // A pipe covers the kinds that are neither file, folder nor link.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  using Kind = OpenFolder::Kind;
  struct Want {
    Kind listed;                 // when the listing gives kinds
    std::optional<Kind> itself;  // kind_of without following
    std::optional<Kind> target;  // kind_of following links
  };
  // The links show the difference between the last two columns: to-dir is a Link in itself and a
  // Directory when followed, and dangling has no kind when followed because its target does not
  // exist.
  const std::map<std::string, Want> want = {
      {"a.txt", {Kind::Regular, Kind::Regular, Kind::Regular}},
      {".hidden", {Kind::Regular, Kind::Regular, Kind::Regular}},
      {"sub", {Kind::Directory, Kind::Directory, Kind::Directory}},
      {"to-file", {Kind::Link, Kind::Link, Kind::Regular}},
      {"to-dir", {Kind::Link, Kind::Link, Kind::Directory}},
      {"dangling", {Kind::Link, Kind::Link, std::nullopt}},
      {"pipe", {Kind::Other, Kind::Other, Kind::Other}},
  };
  auto listing = OpenFolder::open(dir);
  ASSERT_TRUE(listing) << listing.error();
  std::vector<std::string> names;
  for (;;) {
    auto next = listing->next();
    ASSERT_TRUE(next) << next.error();
    // An empty value marks the end of the listing, as distinct from an error.
    if (!*next) break;
    const OpenFolder::Entry e = **next;
    names.emplace_back(e.name);
    ASSERT_TRUE(want.contains(names.back())) << names.back();
    const Want& w = want.at(names.back());
    // A file system may list names without their kinds, so Unknown is accepted here, but kind_of
    // must still give the answer below.
    if (e.kind != Kind::Unknown) {
      EXPECT_EQ(e.kind, w.listed) << e.name;
    }
    EXPECT_EQ(listing->kind_of(e, false), w.itself) << e.name;
    EXPECT_EQ(listing->kind_of(e, true), w.target) << e.name;
  }
  EXPECT_FALSE(listing->next().value());  // stays at its end
  std::vector<std::string> system;        // the system's own order
  for (const auto& e : fs::directory_iterator(dir)) system.push_back(e.path().filename().string());
  // Comparing whole vectors also shows that no entry is missing or doubled and that "." and ".."
  // are left out, as directory_iterator skips them.
  EXPECT_EQ(names, system);

  auto missing = OpenFolder::open(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "cannot list " + (dir_ / "missing").string() + ": " + std::strerror(ENOENT));
  EXPECT_FALSE(OpenFolder::open(dir / "a.txt"));
}

}  // namespace
}  // namespace platform
