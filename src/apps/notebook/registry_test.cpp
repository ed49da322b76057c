/*
 * Checks the registry at three levels: which JSON texts parse accepts, what load and save do with
 * real files, and how the in-memory edits and lookups behave. The reading rules run from one table
 * of texts, with small helpers that wrap a source object in a complete registry so that each case
 * shows only what it varies. File tests work in scratch folders and compare whole file contents,
 * which makes a change in layout or key order fail. The last test also goes through
 * RegistrySourceInfo and its shared mutex.
 */
#include "apps/notebook/registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/testing/scratch.hpp"
#include "platform/platform.hpp"

namespace notebook {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kSourceId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

fs::path scratch(const std::string& name) {
  return base::testing::scratch_folder("tavu-notebook-registry", name);
}

// Binary mode keeps line ends unconverted, which the byte-for-byte comparisons rely on.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Dereferences the result unchecked, so it is meant for well-formed constants only.
base::Uuid uuid(const char* text) { return *base::Uuid::parse(text); }

// Wraps the source text in a registry with one notebook; an empty string would give an empty
// source list.
std::string notebook_with(const std::string& source) {
  return std::string(R"({"notebooks":[{"id":")") + kId + R"(","name":"n","sources":[)" + source +
         "]}]}";
}

// One source object with the given tail after its three required members.
std::string source_with(const std::string& tail) {
  return R"({"path":"p","title":"t","chunks":1)" + tail + "}";
}

TEST(NotebookRegistryRead, EachReadingRule) {
  struct Case {
    const char* what;
    std::string text;
    bool loads;
  };
  // The number cases mark the edges of chunks: 18446744073709551615 is the largest uint64_t and
  // loads, while one more fails. 3.0 and 1e2 are refused for their notation although their values
  // are whole. A null is accepted for sourceId but not for createdAtMs, and an id may come in
  // upper case, in braces, as a urn or as 32 bare digits.
  const Case cases[] = {
      {"empty registry", R"({"notebooks":[]})", true},
      {"whitespace around", " \t\r\n{\"notebooks\":[]}\n ", true},
      {"byte-order mark", "\xEF\xBB\xBF{\"notebooks\":[]}", false},
      {"second value", R"({"notebooks":[]} {})", false},
      {"trailing character", R"({"notebooks":[]}x)", false},
      {"notebooks twice", R"({"notebooks":[],"notebooks":[]})", false},
      {"notebooks missing", R"({})", false},
      {"not json", "{notebooks", false},
      {"sources missing", std::string(R"({"notebooks":[{"id":")") + kId + R"(","name":"n"}]})",
       false},
      {"chunks missing", notebook_with(R"({"path":"p","title":"t"})"), false},
      {"chunks -1", notebook_with(R"({"path":"p","title":"t","chunks":-1})"), false},
      {"chunks 3.0", notebook_with(R"({"path":"p","title":"t","chunks":3.0})"), false},
      {"chunks 1e2", notebook_with(R"({"path":"p","title":"t","chunks":1e2})"), false},
      {"chunks 2^64", notebook_with(R"({"path":"p","title":"t","chunks":18446744073709551616})"),
       false},
      {"chunks 2^64-1", notebook_with(R"({"path":"p","title":"t","chunks":18446744073709551615})"),
       true},
      {"createdAtMs -5", notebook_with(source_with(R"(,"createdAtMs":-5)")), true},
      {"createdAtMs null", notebook_with(source_with(R"(,"createdAtMs":null)")), false},
      {"createdAtMs 1.5", notebook_with(source_with(R"(,"createdAtMs":1.5)")), false},
      {"sourceId null", notebook_with(source_with(R"(,"sourceId":null)")), true},
      {"sourceId number", notebook_with(source_with(R"(,"sourceId":5)")), false},
      {"sourceId not a uuid", notebook_with(source_with(R"(,"sourceId":"abc")")), false},
      {"id upper case",
       R"({"notebooks":[{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n","sources":[]}]})",
       true},
      {"id in braces",
       R"({"notebooks":[{"id":"{0f8fad5b-d9cb-469f-a165-70867728950e}","name":"n","sources":[]}]})",
       true},
      {"id urn",
       R"({"notebooks":[{"id":"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e","name":"n","sources":[]}]})",
       true},
      {"id 32 digits",
       R"({"notebooks":[{"id":"0f8fad5bd9cb469fa16570867728950e","name":"n","sources":[]}]})",
       true},
      {"name not a string",
       std::string(R"({"notebooks":[{"id":")") + kId + R"(","name":1,"sources":[]}]})", false},
      {"empty name",
       std::string(R"({"notebooks":[{"id":")") + kId + R"(","name":"","sources":[]}]})", true},
      {"unknown keys at every level",
       std::string(R"({"v":{"a":[1]},"notebooks":[{"x":null,"id":")") + kId +
           R"(","name":"n","sources":[{"path":"p","y":[{}],"title":"t","chunks":1}]}]})",
       true},
  };
  for (const Case& c : cases) {
    auto loaded = NotebookRegistry::parse(c.text);
    // The name of the case is printed, along with the reader's message when a text that should
    // load does not.
    EXPECT_EQ(loaded.has_value(), c.loads)
        << c.what << ": " << (loaded ? "" : loaded.error().message());
    if (!loaded) {
      EXPECT_TRUE(loaded.error().message().starts_with("json: ")) << loaded.error().message();
    }
  }
}

// The key and the position must survive into the message, since they let a user find the damaged
// spot in the file.
TEST(NotebookRegistryRead, MessagesNameTheKeyAndPlace) {
  auto dup = NotebookRegistry::parse(R"({"notebooks":[],"notebooks":[]})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().message().find("duplicate field `notebooks`"), std::string::npos)
      << dup.error().message();
  auto missing = NotebookRegistry::parse(notebook_with(R"({"path":"p","title":"t"})"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing field `chunks`"), std::string::npos);
  EXPECT_NE(missing.error().message().find("line 1 column"), std::string::npos);
}

TEST(NotebookRegistryRead, AbsentAndNullValuesAndIdForms) {
  // The three sources cover a key that is absent, an explicit null and a bare upper-case id, in
  // that order.
  auto loaded = NotebookRegistry::parse(
      R"({"notebooks":[{"id":"{0F8FAD5B-D9CB-469F-A165-70867728950E}","name":"n","sources":[)"
      R"({"path":"a","title":"A","chunks":2},)"
      R"({"path":"b","title":"B","chunks":3,"sourceId":null,"createdAtMs":-5},)"
      R"({"path":"c","title":"C","chunks":4,"sourceId":"7C9E6679742540DE944BE07FC1F90AE7"}]}]})");
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->notebooks.size(), 1u);
  const NotebookMeta& nb = loaded->notebooks[0];
  EXPECT_EQ(nb.id, uuid(kId));
  ASSERT_EQ(nb.sources.size(), 3u);
  EXPECT_FALSE(nb.sources[0].source_id);
  EXPECT_EQ(nb.sources[0].created_at_ms, 0);
  EXPECT_FALSE(nb.sources[1].source_id);
  // Negative times are kept as they are; only an absent key gives 0.
  EXPECT_EQ(nb.sources[1].created_at_ms, -5);
  EXPECT_EQ(nb.sources[2].source_id, uuid(kSourceId));
  auto written = NotebookRegistry::serialize(*loaded);
  ASSERT_TRUE(written);
  EXPECT_NE(written->find(std::string("\"id\": \"") + kId + "\""), std::string::npos);
  // The first source had neither key, yet both are written out: null for the id and 0 for the
  // time.
  EXPECT_NE(written->find("\"sourceId\": null,\n          \"createdAtMs\": 0"), std::string::npos)
      << *written;
  EXPECT_NE(written->find(std::string("\"sourceId\": \"") + kSourceId + "\""), std::string::npos);
}

TEST(NotebookRegistryFile, LayoutByteForByte) {
  // Neither data nor deeper is created here, so the first save has to make the missing folders
  // itself.
  const fs::path dir = scratch("layout") / "data" / "deeper";
  const fs::path path = dir / "registry.json";
  // There is no file yet, which loads as an empty registry and not as an error.
  auto empty = NotebookRegistry::load(path);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->notebooks.empty());
  ASSERT_TRUE(NotebookRegistry::save(*empty, path));
  EXPECT_EQ(read(path), "{\n  \"notebooks\": []\n}");
  // 2 bytes for the brace and line break, 17 for the indented member, 1 line break and 1 closing
  // brace make 21, so there is no final line break.
  EXPECT_EQ(read(path).size(), 21u);

  NotebookRegistry reg;
  reg.notebooks.push_back({uuid(kId), "契約書 \"A\"", {}});
  // The strings are picked for escaping: backslashes, a tab and a control character must be
  // escaped, while the Japanese text stays as plain UTF-8. The two sources also differ in having
  // an id and a note.
  reg.notebooks.push_back(
      {uuid(kSourceId),
       "b",
       {{"C:\\契約\\a.docx", "a/b\tc\x01", 3, uuid(kId), 1700000000000, std::nullopt},
        {"/x", "", 0, std::nullopt, -5, "no searchable text"}}});
  ASSERT_TRUE(NotebookRegistry::save(reg, path));
  const std::string expected = std::string("{\n  \"notebooks\": [\n    {\n      \"id\": \"") + kId +
                               "\",\n      \"name\": \"契約書 \\\"A\\\"\",\n      \"sources\": []\n"
                               "    },\n    {\n      \"id\": \"" +
                               kSourceId +
                               "\",\n      \"name\": \"b\",\n      \"sources\": [\n        {\n"
                               "          \"path\": \"C:\\\\契約\\\\a.docx\",\n"
                               "          \"title\": \"a/b\\tc\\u0001\",\n"
                               "          \"chunks\": 3,\n"
                               "          \"sourceId\": \"" +
                               kId +
                               "\",\n          \"createdAtMs\": 1700000000000\n        },\n"
                               "        {\n          \"path\": \"/x\",\n"
                               "          \"title\": \"\",\n          \"chunks\": 0,\n"
                               "          \"sourceId\": null,\n          \"createdAtMs\": -5,\n"
                               "          \"note\": \"no searchable text\"\n"
                               "        }\n      ]\n    }\n  ]\n}";
  EXPECT_EQ(read(path), expected);
  auto again = NotebookRegistry::load(path);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, reg);
  // Saving what was loaded must reproduce the same bytes, so a load and save without edits leaves
  // the file's content unchanged.
  ASSERT_TRUE(NotebookRegistry::save(*again, path));
  EXPECT_EQ(read(path), expected);
  // A successful save renames the temporary away.
  EXPECT_FALSE(fs::exists(dir / "registry.json.tmp"));
}

TEST(NotebookRegistryFile, UnknownKeysAndOtherFormsAreNormalisedByTheNextSave) {
  const fs::path path = scratch("normalise") / "registry.json";
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before load opens the file.
  std::ofstream(path) << R"({"extra":1,"notebooks":[{"id":"0F8FAD5BD9CB469FA16570867728950E",)"
                         R"("name":"n","more":[],"sources":[]}]})";
  auto loaded = NotebookRegistry::load(path);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(NotebookRegistry::save(*loaded, path));
  // The unknown keys extra and more are gone, and the id is back in lower case with hyphens.
  EXPECT_EQ(read(path), std::string("{\n  \"notebooks\": [\n    {\n      \"id\": \"") + kId +
                            "\",\n      \"name\": \"n\",\n      \"sources\": []\n    }\n  ]\n}");
}

TEST(NotebookRegistryFile, MissingFolderOrUnreadableFile) {
  const fs::path dir = scratch("missing");
  auto folder = NotebookRegistry::load(dir);  // a folder counts as no file
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->notebooks.empty());
  EXPECT_EQ(NotebookRegistry::temporary_path(dir / "registry.json"), dir / "registry.json.tmp");
  // Without an extension there is nothing to replace, so json.tmp is added and the result is the
  // same as above.
  EXPECT_EQ(NotebookRegistry::temporary_path(dir / "registry"), dir / "registry.json.tmp");
}

TEST(NotebookRegistryFile, FailedRenameKeepsTheOldFileAndTheTemporary) {
  const fs::path dir = scratch("rename");
  const fs::path path = dir / "registry.json";
  // Puts a folder that is not empty where the file should go. The temporary can still be written,
  // but renaming a file over such a folder fails.
  fs::create_directories(path / "occupied");
  NotebookRegistry reg;
  reg.notebooks.push_back({uuid(kId), "n", {}});
  auto failed = NotebookRegistry::save(reg, path);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("io: ")) << failed.error().message();
  EXPECT_TRUE(fs::is_directory(path / "occupied"));
  const std::string complete = *NotebookRegistry::serialize(reg);
  // The temporary holds the complete new text, which shows that the failure came at the rename and
  // not during the write.
  EXPECT_EQ(read(dir / "registry.json.tmp"), complete);

  // With the obstacle gone, the next save must succeed despite the leftover temporary.
  fs::remove_all(path);
  ASSERT_TRUE(NotebookRegistry::save(reg, path));
  EXPECT_EQ(read(path), complete);
  EXPECT_FALSE(fs::exists(dir / "registry.json.tmp"));
}

TEST(NotebookRegistryOps, CreateTrimsAndRefusesBlankNames) {
  NotebookRegistry reg;
  // U+3000 is the ideographic space, so trimming has to know Unicode white space and not just
  // ASCII.
  auto a = reg.create_notebook("  契約\u3000");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "契約");
  EXPECT_TRUE(a->sources.empty());
  // The high half of byte 6 holds the UUID version, and the top two bits of byte 8 must be 10, the
  // standard variant.
  EXPECT_EQ(a->id.bytes[6] >> 4, 4);
  EXPECT_EQ(a->id.bytes[8] & 0xC0, 0x80);
  // The tab, the no-break space and the line separator at the ends go, while the space inside the
  // name stays.
  auto b = reg.create_notebook("\t契約 a\u00A0\u2028");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->name, "契約 a");
  // The same name as the first notebook is allowed; only the ids tell them apart.
  auto c = reg.create_notebook("契約");
  ASSERT_TRUE(c);
  EXPECT_NE(a->id, c->id);
  for (const char* blank : {"", "   ", "\t\n", "\u3000\u3000", "\u0085\u205F"}) {
    auto refused = reg.create_notebook(blank);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "notebook name must not be empty");
  }
  // The refused names left nothing behind: just the three accepted notebooks are there, in the
  // order of creation.
  ASSERT_EQ(reg.notebooks.size(), 3u);
  EXPECT_EQ(reg.notebooks[0].id, a->id);
  EXPECT_EQ(reg.notebooks[2].id, c->id);
}

TEST(NotebookRegistryOps, DeleteKeepsOrder) {
  NotebookRegistry reg;
  const auto a = *reg.create_notebook("a");
  const auto b = *reg.create_notebook("b");
  const auto c = *reg.create_notebook("c");
  EXPECT_TRUE(reg.delete_notebook(b.id));
  // The second delete finds nothing and reports false, without disturbing the others.
  EXPECT_FALSE(reg.delete_notebook(b.id));
  ASSERT_EQ(reg.notebooks.size(), 2u);
  EXPECT_EQ(reg.notebooks[0].id, a.id);
  EXPECT_EQ(reg.notebooks[1].id, c.id);
  EXPECT_EQ(reg.find_notebook(b.id), nullptr);
  EXPECT_EQ(reg.find_notebook(c.id)->name, "c");
}

TEST(NotebookRegistryOps, UpsertAndSourceLookups) {
  NotebookRegistry reg;
  // The results are copied, so these ids stay usable however the registry's vector changes.
  const auto a = *reg.create_notebook("a");
  const auto b = *reg.create_notebook("b");
  const base::Uuid sid = uuid(kSourceId);
  // No notebook has this id, so the source is refused and not stored anywhere.
  EXPECT_FALSE(reg.upsert_source(uuid(kId), {"/x", "X", 1, sid, 5, std::nullopt}));
  ASSERT_TRUE(reg.upsert_source(a.id, {"/doc/A.docx", "A", 3, sid, 100, std::nullopt}));
  ASSERT_TRUE(reg.upsert_source(a.id, {"/doc/other", "O", 1, std::nullopt, 7, std::nullopt}));
  // Letter case counts: a second source.
  ASSERT_TRUE(reg.upsert_source(a.id, {"/doc/a.docx", "a", 2, std::nullopt, 9, std::nullopt}));
  ASSERT_EQ(reg.find_notebook(a.id)->sources.size(), 3u);
  // The exact path replaces in place, keeping the id and time it lacks.
  ASSERT_TRUE(reg.upsert_source(a.id, {"/doc/A.docx", "A2", 0, std::nullopt, 0, std::nullopt}));
  const auto& sources = reg.find_notebook(a.id)->sources;
  ASSERT_EQ(sources.size(), 3u);
  // Title and chunks are the new ones, including the 0 chunks, while the id and the time 100 come
  // from the replaced source.
  EXPECT_EQ(sources[0], (SourceMeta{"/doc/A.docx", "A2", 0, sid, 100, std::nullopt}));

  // Compares addresses: the lookup returns the stored element itself, not a copy.
  EXPECT_EQ(reg.find_source(a.id, sid), &sources[0]);
  // find_source stays within the given notebook, whereas source_info below searches them all.
  EXPECT_EQ(reg.find_source(b.id, sid), nullptr);
  auto info = reg.source_info(sid);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "A2");
  EXPECT_EQ(info->time_ms, 100);
  EXPECT_FALSE(reg.source_info(uuid(kId)));

  auto shared = std::make_shared<SharedRegistry>();
  RegistrySourceInfo provider(shared);
  // The provider works on an empty registry too, and has to see the change made below without
  // being rebuilt.
  EXPECT_FALSE(provider.source_info(sid));
  {
    // The block ends the lock before the next lookup, which takes the same std::mutex and would
    // otherwise lock it twice on one thread.
    std::lock_guard lock(shared->mutex);
    shared->registry = reg;
  }
  EXPECT_EQ(provider.source_info(sid)->title, "A2");
}

}  // namespace
}  // namespace notebook
