#include "platform/file_info.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("file_info_test_" + std::to_string(::getpid()));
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
}

TEST_F(FileInfoTest, StampFollowsLinksAndCountsNanoseconds) {
  const fs::path file = dir_ / "a.txt";
  std::ofstream(file) << "abc";
  struct timespec times[2] = {{5, 123}, {7, 456}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  fs::create_symlink(file, dir_ / "link");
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
  const fs::path real = fs::canonical(dir_ / "real" / "sub");
  EXPECT_EQ(canonical_path(dir_ / "alias" / "sub" / ".." / "sub").value(), real);
  EXPECT_FALSE(canonical_path(dir_ / "alias" / "missing"));
  EXPECT_EQ(canonical_path_lenient(dir_ / "alias" / "sub" / ".." / "missing" / "x" / ".."),
            real.parent_path() / "missing");
  EXPECT_EQ(canonical_path_lenient("/nowhere/a/../b"), fs::path("/nowhere/b"));
}

}  // namespace
}  // namespace platform
