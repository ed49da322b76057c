#include "apps/doc_similarity/source_resolver.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/append_file.hpp"
#include "platform/platform.hpp"
#include "toolkit/sdk/index_cache.hpp"

namespace doc_similarity {
namespace {

namespace fs = std::filesystem;

constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

std::string cache(const char* key, const char* id) {
  return std::string("{\"") + key + "\":{\"source_id\":\"" + id + "\",\"fingerprint\":\"1:2\"}}";
}

TEST(SourceResolver, FollowsTheCacheFileAlsoWithinOneSecond) {
  const fs::path dir =
      fs::temp_directory_path() / ("tavu-docsim-resolver-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "cache.json";
  SourceResolver r(file);
  const auto a = *base::Uuid::parse(kA);
  const auto b = *base::Uuid::parse(kB);
  EXPECT_EQ(*r.resolve(a), std::nullopt);  // no cache yet

  ASSERT_TRUE(platform::replace_file(file, cache("/docs/a.docx", kA)));
  EXPECT_EQ(*r.resolve(a), fs::path("/docs/a.docx"));
  // rewritten at once, within the same second: the next lookup sees the new entry
  ASSERT_TRUE(platform::replace_file(file, cache("/docs/bb.docx", kB)));
  EXPECT_EQ(*r.resolve(b), fs::path("/docs/bb.docx"));
  EXPECT_EQ(*r.resolve(a), std::nullopt);

  ASSERT_TRUE(platform::replace_file(file, "[1,2]"));  // not a cache: empty
  EXPECT_EQ(*r.resolve(b), std::nullopt);
  fs::remove(file);
  EXPECT_EQ(*r.resolve(b), std::nullopt);
  fs::create_directories(file);  // a folder in its place cannot be read
  EXPECT_FALSE(r.resolve(b));
  fs::remove_all(dir);
}

// A running index run records its files in the cache's journal; they resolve before the run
// folds it into the file.
TEST(SourceResolver, ReadsTheCacheJournalOverTheFile) {
  const fs::path dir =
      fs::temp_directory_path() / ("tavu-docsim-resolver-log-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "cache.json";
  const fs::path journal = toolkit::sdk::index_log_path(file);
  SourceResolver r(file);
  const auto a = *base::Uuid::parse(kA);
  const auto b = *base::Uuid::parse(kB);
  platform::AppendFile log = *platform::AppendFile::open(journal);
  ASSERT_TRUE(log.append(toolkit::sdk::index_log_put("/docs/a.docx", {a, "1:2"})));
  EXPECT_EQ(*r.resolve(a), fs::path("/docs/a.docx"));  // no file yet
  ASSERT_TRUE(platform::replace_file(file, cache("/docs/b.docx", kB)));
  ASSERT_TRUE(log.append(toolkit::sdk::index_log_remove("/docs/b.docx")));
  EXPECT_EQ(*r.resolve(b), std::nullopt);
  EXPECT_EQ(*r.resolve(a), fs::path("/docs/a.docx"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace doc_similarity
