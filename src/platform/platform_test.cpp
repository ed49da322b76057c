/*
 * Exercises the OS layer against the real file system, environment and random source, with no
 * fakes in between. The file tests write through replace_file and read back through read_file,
 * InputFile, MappedFile or OpenFolder, so a break in replace_file also fails the tests of the
 * readers. They share one scratch folder for the life of the process: file names differ from test
 * to test, and a test that counts the folder's entries depends on what ran before it.
 */
#include "platform/platform.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "base/testing/scratch.hpp"

namespace platform {
namespace {

fs::path scratch(const char* name) {
  // The static is initialised on the first call, so later calls just append a name to the same
  // folder.
  static const fs::path dir = base::testing::scratch_folder("tavu-platform-test", "files");
  return dir / name;
}

TEST(Platform, EnvTreatsInvalidUtf8AsUnset) {
  ::setenv("TAVU_TEST_VALUE", "ok", 1);
  EXPECT_EQ(env("TAVU_TEST_VALUE"), "ok");
  ::setenv("TAVU_TEST_VALUE", "\xff\xfe", 1);
  // 0xff can begin no UTF-8 sequence, so the variable is set yet must read as nullopt, just as
  // after unsetenv below.
  EXPECT_FALSE(env("TAVU_TEST_VALUE"));
  ::unsetenv("TAVU_TEST_VALUE");
  EXPECT_FALSE(env("TAVU_TEST_VALUE"));
}

TEST(Platform, LocalAppDataFollowsLocalAppDataVariable) {
  ::setenv("LOCALAPPDATA", "/some/where", 1);
  EXPECT_EQ(local_app_data_dir(), fs::path("/some/where"));
  ::unsetenv("LOCALAPPDATA");
  // The fallback depends on the machine's own variables and home folder, so the test asks no more
  // than that there is one.
  EXPECT_FALSE(local_app_data_dir().empty());
}

TEST(Platform, ReplaceFileSwapsContentAndLeavesNoTemporary) {
  const fs::path target = scratch("replace.json");
  ASSERT_TRUE(replace_file(target, "first"));
  ASSERT_TRUE(replace_file(target, "second"));
  auto read = read_file(target, 100);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "second");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(target.parent_path())) ++entries;
  // Counts the whole shared folder, so it holds while replace.json is the first file put there;
  // tests that write other files stand below this one.
  EXPECT_EQ(entries, 1);
}

TEST(Platform, StreamedReplaceWritesPiecesOrNothing) {
  const fs::path target = scratch("streamed.bin");
  ASSERT_TRUE(replace_file(target, "old"));
  // The producer fails after a write has succeeded: its error text must come back unchanged, and
  // since the rename is never reached the target keeps "old".
  auto abandoned = replace_file_streamed(
      target, [](const FileWriter& write) -> base::expected<void, std::string> {
        write("partial");
        return base::unexpected(std::string("source failed"));
      });
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error(), "source failed");
  EXPECT_EQ(*read_file(target, 100), "old");
  ASSERT_TRUE(replace_file_streamed(
      target, [](const FileWriter& write) -> base::expected<void, std::string> {
        write("new ");
        write("content");
        return {};
      }));
  EXPECT_EQ(*read_file(target, 100), "new content");
  for (auto& e : fs::directory_iterator(target.parent_path())) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();  // no temporary is left either way
  }
}

TEST(Platform, NamedTemporaryIsTruncatedAndKeptWhenTheRenameFails) {
  const fs::path dir = scratch("named");
  fs::create_directories(dir);
  const fs::path target = dir / "named.json";
  const fs::path tmp = dir / "named.json.tmp";
  // The 22-byte leftover is longer than "new", so opening it without truncation would leave
  // "newuch longer leftover" in the target.
  ASSERT_TRUE(replace_file(tmp, "a much longer leftover"));
  ASSERT_TRUE(replace_file(target, "new", tmp));
  EXPECT_EQ(*read_file(target, 100), "new");
  EXPECT_FALSE(fs::exists(tmp));

  const fs::path blocked = dir / "blocked.json";
  // A regular file cannot be renamed over a folder, so the write to the temporary succeeds and the
  // rename alone fails.
  fs::create_directories(blocked / "inside");
  const fs::path blocked_tmp = dir / "blocked.json.tmp";
  auto failed = replace_file(blocked, "kept", blocked_tmp);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("cannot replace"), std::string::npos) << failed.error();
  EXPECT_EQ(*read_file(blocked_tmp, 100), "kept");
}

TEST(Platform, ReadFileCapsSizeAndRefusesFolders) {
  const fs::path target = scratch("big.txt");
  ASSERT_TRUE(replace_file(target, std::string(1000, 'x')));
  // The limit is inclusive: 1000 bytes fail at 999 and pass at 1000.
  EXPECT_FALSE(read_file(target, 999));
  EXPECT_TRUE(read_file(target, 1000));
  EXPECT_FALSE(read_file(target.parent_path(), 1000));
  EXPECT_FALSE(read_file(target.parent_path() / "missing", 1000));
}

TEST(Platform, ReadFileIntoReusesTheBufferAndGivesTheTime) {
  const fs::path target = scratch("into.txt");
  ASSERT_TRUE(replace_file(target, "short"));
  std::string buffer(5000, 'y');  // longer content from an earlier file
  // The limit of 100 applies to the file, not to the 5000 bytes already in the buffer, which must
  // come back cut to 5.
  auto time = read_file_into(target, 100, buffer);
  ASSERT_TRUE(time);
  EXPECT_EQ(buffer, "short");
  EXPECT_EQ(*time, *modified_time(target));
  ASSERT_TRUE(replace_file(target, ""));
  ASSERT_TRUE(read_file_into(target, 0, buffer));
  EXPECT_EQ(buffer, "");
  EXPECT_FALSE(modified_time(target.parent_path() / "missing"));
}

// Files around the sizes where the first read fills the buffer, read one after another into
// one buffer, then the size limit at its edge.
TEST(Platform, InputFileReadsWholeFilesIntoAReusedBuffer) {
  const fs::path target = scratch("input.bin");
  std::string buffer;
  // The small sizes after large ones matter as much as the edges: at 7 the buffer still holds
  // bytes of the 300000-byte file, which must not be counted.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537},
                      size_t{300000}, size_t{7}, size_t{131072}}) {
    std::string content(size, '\0');
    // The period of 23 does not divide 65536 (the remainder is 9), so a block put at the wrong 64
    // KiB offset would not match.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
    ASSERT_TRUE(replace_file(target, content));
    auto file = InputFile::open(target);
    ASSERT_TRUE(file) << size;
    auto n = file->read_all(buffer, 1 << 20);
    ASSERT_TRUE(n) << size;
    // The buffer never shrinks, so the content is its first *n bytes and not the whole string.
    EXPECT_EQ(std::string_view(buffer.data(), *n), content) << size;
    EXPECT_EQ(*file->modified_time(), *modified_time(target)) << size;
  }
  ASSERT_TRUE(replace_file(target, std::string(70000, 'x')));
  for (size_t limit : {size_t{69999}, size_t{70000}}) {
    std::string fresh;
    auto n = InputFile::open(target)->read_all(fresh, limit);
    EXPECT_EQ(n.has_value(), limit == 70000) << limit;
  }
  EXPECT_FALSE(InputFile::open(target.parent_path() / "missing"));
}

TEST(Platform, ListsAFolderHeldOpenWithKindsAndHiddenNames) {
  const fs::path dir = scratch("listing");
  // Clears what an earlier run left; mkfifo would fail on an existing name.
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  ASSERT_TRUE(replace_file(dir / ".hidden", "x"));
  fs::create_symlink("sub", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto open = OpenFolder::open(dir);
  ASSERT_TRUE(open) << open.error();
  std::vector<std::string> seen;  // in listing order, which must be the system's
  for (const auto& e : fs::directory_iterator(dir)) seen.push_back(e.path().filename().string());
  std::vector<std::string> names;
  for (;;) {
    auto next = open->next();
    ASSERT_TRUE(next) << next.error();
    if (!*next) break;
    // The name is a view that the following next() invalidates, so it is copied into names within
    // this turn of the loop.
    const OpenFolder::Entry e = **next;
    names.emplace_back(e.name);
    using Kind = OpenFolder::Kind;
    const Kind want = e.name == "sub"    ? Kind::Directory
                      : e.name == "link" ? Kind::Link
                      : e.name == "fifo" ? Kind::Other
                                         : Kind::Regular;
    // Some file systems list no kind; kind_of then looks it up, without following, so that the
    // link to sub stays a Link and does not become a Directory.
    EXPECT_EQ(e.kind == Kind::Unknown ? open->kind_of(e, false) : e.kind, want) << e.name;
    EXPECT_EQ(e.hidden, e.name == ".hidden") << e.name;
  }
  EXPECT_EQ(names, seen);
  EXPECT_FALSE(OpenFolder::open(dir / "missing"));

  // Listed to its end, the folder still opens its files by name.
  std::string buffer;
  auto hidden = open->open_file(".hidden", "shown");
  ASSERT_TRUE(hidden);
  // Read first: the buffer's data moves as it grows.
  const auto read = hidden->read_all(buffer, 10);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(std::string_view(buffer.data(), *read), "x");
  auto missing = open->open_file("missing", "shown");
  ASSERT_FALSE(missing);
  // Compares the start alone, because the rest is the system's own error text; the name in it is
  // the path argument, not the entry that was opened.
  EXPECT_EQ(missing.error().rfind("cannot open shown: ", 0), 0u) << missing.error();
}

TEST(Platform, MapsAFile) {
  const fs::path target = scratch("map.bin");
  ASSERT_TRUE(replace_file(target, "SVTDIC02"));
  auto m = MappedFile::open(target);
  ASSERT_TRUE(m);
  // The view points into the map, so m has to stay alive while it is compared.
  EXPECT_EQ(m->bytes(), "SVTDIC02");
}

TEST(Platform, RandomBytesDiffer) {
  uint8_t a[32], b[32];
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  // Two correct 32-byte draws agree with a chance of 1 in 2^256, so equality means the buffers
  // were not filled afresh.
  EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
}

TEST(RandomUuid, IsVersionFourOfTheVariantAndFresh) {
  auto a = random_uuid();
  auto b = random_uuid();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const auto& u : {*a, *b}) {
    const std::string t = u.text();
    // In the 8-4-4-4-12 text form, index 14 (8+1+4+1) is the version digit and index 19 opens the
    // fourth group, whose top two bits 10 leave 8, 9, a or b.
    EXPECT_EQ(t[14], '4') << t;
    EXPECT_NE(std::string_view("89ab").find(t[19]), std::string_view::npos) << t;
  }
}

}  // namespace
}  // namespace platform
