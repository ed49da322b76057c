/*
 * Exercises the glob dialect through GlobSet, first with a table of patterns, paths and expected
 * results, then with patterns that must be refused. Each table row builds a set of its own, so a
 * match can come only from the pattern in that row.
 */
#include "apps/rgo/glob.hpp"

#include <gtest/gtest.h>

namespace rgo {
namespace {

TEST(Glob, DialectTable) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"**/*.docx", "a/b/c.DOCX", true},
      {"**/*.docx", "c.docx", true},
      {"**/*.docx", "c.docx.bak", false},
      {"**/~$*", "root/~$lock.docx", true},
      {"**/~$*", "root/~$dir/sub/file.txt", true},  // `*` crosses separators
      {"**/backup", "x/Backup", true},
      {"backup", "x/backup", false},
      {"backup", "backup", true},
      {"**/.~*", "C:\\work\\.~lock.x#", true},  // backslashes read as slashes
      {"**/file?.txt", "d/file1.txt", true},
      {"**/[!a]*.txt", "d/b.txt", true},
      {"**/[!a]*.txt", "a.txt", false},
      {"**/[!a]*.txt", "d/a.txt", true},  // `[!a]` takes the d, `*` the rest
      {"**/*.{txt,md}", "d/x.md", true},
      {"a\\b", "a\\b", false},  // backslash is literal in patterns, the path's is a slash
  };
  for (const auto& c : cases) {
    auto set = GlobSet::build({c.pattern});
    ASSERT_TRUE(set) << c.pattern;
    EXPECT_EQ(set->matches(c.path), c.match) << c.pattern << " vs " << c.path;
  }
}

// The valid pattern comes first, so the test fails if build() blames the first pattern of the list
// instead of the one at fault. A set without patterns must build and match nothing.
TEST(Glob, RefusedPatternsNameThemselves) {
  for (const char* bad : {"**/[abc", "**/{a,b"}) {
    auto set = GlobSet::build({"**/*.txt", bad});
    ASSERT_FALSE(set) << bad;
    EXPECT_EQ(set.error().pattern, bad);
  }
  auto empty = GlobSet::build({});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->matches("anything"));
}

}  // namespace
}  // namespace rgo
