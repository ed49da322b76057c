/*
 * Exercises the configuration functions through their public interface. One test sends a table of
 * bodies through read_config_request and compares what config_json writes back. The other two work
 * on real files under the system's temporary folder, covering a save and reload, damaged content
 * and the moving aside of a file. Each of these removes its folder at the end.
 */
#include "apps/doc_similarity/config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/platform.hpp"

namespace doc_similarity {
namespace {

namespace fs = std::filesystem;

// The test name and process id keep tests and parallel runs apart. Leftovers are cleared here too,
// because a failed ASSERT leaves a test before its own clean-up. The folder is only named, not
// created.
fs::path fresh_dir(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() / ("tavu-docsim-config-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir;
}

// An accepted body is read and written again, so a single string comparison covers the values, the
// filled-in defaults and the key order.
TEST(IndexConfigReading, AcceptsTheCurrentAndLegacyFormsAndRefusesTheRest) {
  struct Case {
    const char* body;
    const char* written;  // nullptr: refused
  };
  // Accepted rows come first, refused ones after. Some mark exact limits: 4294967295 is the
  // largest uint32_t and is taken, while 4294967296 is refused. 360.0 is refused although its
  // value is whole, and "Box" because case counts. An unknown field is ignored, as `recursive` is
  // on a local source, but an extra array element is refused.
  const Case cases[] = {
      {R"({"sources":[],"enabled":false,"intervalMins":0})",
       R"({"sources":[],"enabled":false,"intervalMins":0,"extensions":[]})"},
      {R"({"folders":["C:\\a","/b"],"enabled":true,"intervalMins":60,"extensions":["md"]})",
       R"({"sources":[{"kind":"local","path":"C:\\a"},{"kind":"local","path":"/b"}],"enabled":true,"intervalMins":60,"extensions":["md"]})"},
      // both forms at once: the current one wins and folders is ignored
      {R"({"sources":[{"kind":"local","path":"/s"}],"folders":["/f"],"enabled":true,"intervalMins":1})",
       R"({"sources":[{"kind":"local","path":"/s"}],"enabled":true,"intervalMins":1,"extensions":[]})"},
      {R"({"sources":[{"boxFolderId":"7","kind":"box"}],"enabled":true,"intervalMins":5})",
       R"({"sources":[{"kind":"box","boxFolderId":"7","boxFolderName":"","recursive":true,"extensions":[],"fetchStrategy":"download"}],"enabled":true,"intervalMins":5,"extensions":[]})"},
      // integer tags, the unit-variant object form, the array forms
      {R"({"sources":[{"kind":1,"boxFolderId":"7","fetchStrategy":1},{"kind":0,"path":"/p","recursive":false}],"enabled":true,"intervalMins":5})",
       R"({"sources":[{"kind":"box","boxFolderId":"7","boxFolderName":"","recursive":true,"extensions":[],"fetchStrategy":"extractedText"},{"kind":"local","path":"/p"}],"enabled":true,"intervalMins":5,"extensions":[]})"},
      {R"({"sources":[{"kind":"box","boxFolderId":"7","fetchStrategy":{"extractedText":null}}],"enabled":true,"intervalMins":5})",
       R"({"sources":[{"kind":"box","boxFolderId":"7","boxFolderName":"","recursive":true,"extensions":[],"fetchStrategy":"extractedText"}],"enabled":true,"intervalMins":5,"extensions":[]})"},
      {R"([[["local","/a"],["box","9","N",false]],true,4294967295])",
       R"({"sources":[{"kind":"local","path":"/a"},{"kind":"box","boxFolderId":"9","boxFolderName":"N","recursive":false,"extensions":[],"fetchStrategy":"download"}],"enabled":true,"intervalMins":4294967295,"extensions":[]})"},
      {R"({"sources":[],"enabled":true})", nullptr},
      {R"({"folders":["/a"],"enabled":true})", nullptr},
      {R"({"sources":[],"enabled":true,"intervalMins":-1})", nullptr},
      {R"({"sources":[],"enabled":true,"intervalMins":4294967296})", nullptr},
      {R"({"sources":[],"enabled":true,"intervalMins":1.5})", nullptr},
      {R"({"sources":[],"enabled":true,"intervalMins":360.0})", nullptr},
      {R"({"sources":[],"enabled":true,"intervalMins":"360"})", nullptr},
      {R"({"sources":[],"enabled":true,"enabled":false,"intervalMins":1})", nullptr},
      {R"({"sources":[{"kind":"Box","boxFolderId":"7"}],"enabled":true,"intervalMins":1})",
       nullptr},
      {R"({"sources":[{"kind":"LOCAL","path":"/a"}],"enabled":true,"intervalMins":1})", nullptr},
      {R"({"sources":[{"kind":2,"path":"/a"}],"enabled":true,"intervalMins":1})", nullptr},
      {R"({"sources":[{"path":"/a"}],"enabled":true,"intervalMins":1})", nullptr},
      {R"({"sources":[{"kind":"local","kind":"local","path":"/a"}],"enabled":true,"intervalMins":1})",
       nullptr},
      {R"({"sources":[{"kind":"local","path":"/a","path":"/b"}],"enabled":true,"intervalMins":1})",
       nullptr},
      {R"({"sources":[{"kind":"box","boxFolderId":"7","recursive":null}],"enabled":true,"intervalMins":1})",
       nullptr},
      {R"({"sources":[{"kind":"box","boxFolderId":"7","fetchStrategy":"Download"}],"enabled":true,"intervalMins":1})",
       nullptr},
      {R"({"sources":[["local","/a","extra"]],"enabled":true,"intervalMins":1})", nullptr},
  };
  for (const Case& c : cases) {
    // All rows share the same assertions, so the body is added to the failure message to tell
    // which one broke.
    SCOPED_TRACE(c.body);
    auto config = read_config_request(c.body);
    if (c.written == nullptr) {
      // ASSERT rather than EXPECT, because error() below is meaningful only after a failed read.
      ASSERT_FALSE(config);
      // The text is the same for every refused row: it names the enum as a whole, not the field at
      // fault.
      EXPECT_EQ(config.error().text(),
                "data did not match any variant of untagged enum ConfigDtoIn");
    } else {
      ASSERT_TRUE(config) << config.error().text();
      EXPECT_EQ(config_json(*config), c.written);
    }
  }
  // An empty object lacks the required fields of both forms. Only the enum name differs from the
  // request's message.
  auto file = read_config_file("{}");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(),
            "data did not match any variant of untagged enum IndexConfigOnDisk");
}

TEST(IndexConfigFile, IsWrittenIndentedThroughItsTemporaryAndReadBackInEitherForm) {
  const fs::path dir = fresh_dir("file");
  // Neither the test folder nor "missing" exists yet, so the load meets an absent file and the
  // later save has two levels to create.
  const fs::path path = dir / "missing" / "config.json";
  auto missing = load_index_config(path);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, IndexConfig{});
  EXPECT_EQ(config_json(*missing),
            R"({"sources":[],"enabled":false,"intervalMins":360,"extensions":[]})");

  IndexConfig c;
  c.sources.emplace_back(LocalSource{"/docs"});
  c.enabled = true;
  ASSERT_TRUE(save_index_config(path, c));  // the missing folder is created
  // Pins the whole text: two-space indentation, empty lists as [], no newline at the end, and the
  // 360 minutes the test never set.
  EXPECT_EQ(*platform::read_file(path, 1 << 20),
            "{\n  \"sources\": [\n    {\n      \"kind\": \"local\",\n      \"path\": \"/docs\"\n"
            "    }\n  ],\n  \"enabled\": true,\n  \"intervalMins\": 360,\n  \"extensions\": []\n}");
  // A successful save leaves no temporary behind.
  EXPECT_FALSE(fs::exists(dir / "missing" / "config.json.tmp"));
  EXPECT_EQ(*load_index_config(path), c);
  // With an extension, ".json" gives way to ".json.tmp"; without one, the whole suffix is added.
  EXPECT_EQ(temporary_path("a/model.json"), fs::path("a/model.json.tmp"));
  EXPECT_EQ(temporary_path("a/config"), fs::path("a/config.json.tmp"));

  // Puts a legacy file in place directly, since save_index_config writes only the current form.
  ASSERT_TRUE(
      platform::replace_file(path, R"({"folders":["/x","/y"],"enabled":true,"intervalMins":60})"));
  auto legacy = load_index_config(path);
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->local_paths(), (std::vector<std::string>{"/x", "/y"}));
  EXPECT_TRUE(legacy->extensions.empty());

  // The file exists but breaks off after the colon, so loading must fail and not fall back to the
  // defaults.
  ASSERT_TRUE(platform::replace_file(path, "{\"sources\":"));
  auto bad = load_index_config(path);
  ASSERT_FALSE(bad);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // parser's wording open.
  EXPECT_EQ(bad.error().message().rfind("json: ", 0), 0u);

  // a file where the folder should be
  ASSERT_TRUE(platform::replace_file(dir / "blocked", "x"));
  // "blocked" is a regular file, so creating it as a folder fails before any text is written.
  auto refused = save_index_config(dir / "blocked" / "config.json", c);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("io: ", 0), 0u);
  fs::remove_all(dir);
}

TEST(IndexConfigFile, AnUnreadableFileIsKeptAsideWithoutReplacingAnEarlierCopy) {
  const fs::path dir = fresh_dir("aside");
  // fresh_dir leaves the folder uncreated, and here no save_index_config call makes it.
  fs::create_directories(dir);
  const fs::path path = dir / "c.json";
  ASSERT_TRUE(platform::replace_file(path, "first"));
  auto kept = keep_aside(path);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, dir / "c.json.corrupt");
  // The first call removed the original name, so this creates the file anew. With ".corrupt"
  // taken, the second copy must get ".corrupt.1".
  ASSERT_TRUE(platform::replace_file(path, "second"));
  kept = keep_aside(path);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, dir / "c.json.corrupt.1");
  EXPECT_FALSE(fs::exists(path));
  // Reading both copies shows that the second call left the first content alone.
  EXPECT_EQ(*platform::read_file(dir / "c.json.corrupt", 100), "first");
  EXPECT_EQ(*platform::read_file(dir / "c.json.corrupt.1", 100), "second");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace doc_similarity
