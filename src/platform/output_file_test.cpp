/*
 * Exercises file writing on real scratch folders, and also the file size and descriptor readiness
 * helpers. The OutputFile tests follow a file from opening to its end by close, rename or discard,
 * and check both the contents and what is left in the folder. The readiness test takes one pipe
 * through its states in order, so its steps depend on each other.
 */
#include "platform/output_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include "base/testing/scratch.hpp"
#include "platform/descriptor.hpp"
#include "platform/file_info.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
std::string contents_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(OutputFile, ReplaceEmptiesAppendAddsAndNeedsAnExistingFile) {
  using Mode = OutputFile::Mode;
  const fs::path dir = base::testing::scratch_folder("tavu-output-file", "modes");
  const fs::path f = dir / "part";
  // Append does not create the file, so this must run before the first Replace does.
  EXPECT_EQ(OutputFile::open(f, Mode::Append).error(), "No such file or directory");
  // The rows build on each other: "abc" is created, "de" makes it "abcde", and the last Replace
  // empties it before writing "x".
  for (const auto& [mode, bytes, expected] :
       {std::tuple{Mode::Replace, "abc", "abc"}, std::tuple{Mode::Append, "de", "abcde"},
        std::tuple{Mode::Replace, "x", "x"}}) {
    auto file = OutputFile::open(f, mode);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write(bytes));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(contents_of(f), expected);
  }
  // Replace creates the file but not a missing folder above it.
  EXPECT_FALSE(OutputFile::open(dir / "no" / "part", Mode::Replace));
}

TEST(OutputFile, AUniqueFileIsRenamedInPlaceOrRemoved) {
  const fs::path dir = base::testing::scratch_folder("tavu-output-file", "unique");
  const fs::path target = dir / "model.bin";
  std::ofstream(target) << "old";
  // The same prefix twice must still give two files, since each name is completed at random.
  auto a = OutputFile::create_unique(target.string() + ".tmp-");
  auto b = OutputFile::create_unique(target.string() + ".tmp-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
  EXPECT_TRUE(a->path().starts_with(target.string() + ".tmp-"));
  ASSERT_TRUE(a->write("new"));
  ASSERT_TRUE(a->close_and_rename(target));
  EXPECT_EQ(contents_of(target), "new");
  // The rename moved the temporary, so its old name is gone.
  EXPECT_FALSE(fs::exists(a->path()));
  // A rename that fails leaves the target alone and the temporary gone.
  ASSERT_TRUE(b->write("lost"));
  // The folder "no" does not exist, so the close succeeds and the rename is what fails.
  EXPECT_EQ(b->close_and_rename(dir / "no" / "model.bin").error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(b->path()));
  auto c = OutputFile::create_unique(target.string() + ".tmp-");
  ASSERT_TRUE(c);
  c->discard();
  EXPECT_FALSE(fs::exists(c->path()));
  // One entry is left, the target: the first temporary became it, and the other two were removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_FALSE(OutputFile::create_unique((dir / "no" / "x").string()));
}

TEST(RegularFileSize, OnlyRegularFilesLinksFollowed) {
  const fs::path dir = base::testing::scratch_folder("tavu-output-file", "size");
  std::ofstream(dir / "f") << "12345";
  fs::create_symlink(dir / "f", dir / "link");
  fs::create_directory(dir / "d");
  // Five bytes were written; the temporary stream closes at the end of that statement, so they are
  // on file by now.
  EXPECT_EQ(regular_file_size(dir / "f"), 5u);
  EXPECT_EQ(regular_file_size(dir / "link"), 5u);
  EXPECT_EQ(regular_file_size(dir / "d"), std::nullopt);
  // A folder and a missing path give the same empty answer, not a size of 0.
  EXPECT_EQ(regular_file_size(dir / "missing"), std::nullopt);
}

TEST(ReadyNow, ReportsWhatAPipeIsReadyFor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(ready_now(fds[0], true, false));  // nothing to read yet
  // An empty pipe has room, so its write end is ready at once.
  auto out = ready_now(fds[1], false, true);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->writable);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  auto in = ready_now(fds[0], true, false);
  ASSERT_TRUE(in);
  EXPECT_TRUE(in->readable);
  EXPECT_FALSE(in->hung_up);
  // Closing the last write end is what makes the read end report a hang-up, even though the byte
  // written above is still unread.
  close_descriptor(fds[1]);
  in = ready_now(fds[0], true, false);
  ASSERT_TRUE(in);
  EXPECT_TRUE(in->hung_up);
  close_descriptor(fds[0]);
}

}  // namespace
}  // namespace platform
