/*
 * Checks the model record against real files in temporary folders whose names carry the process
 * id, so test processes running side by side do not share them. The first test takes
 * detect_model_bump from no record through an equal and a differing one to text that does not
 * parse. The second feeds hand-written JSON to load_active_model, then pins the exact text
 * save_active_model produces. Each removes its folder as the last step, which a failed ASSERT
 * skips.
 */
#include "apps/doc_similarity/model_record.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/platform.hpp"

namespace doc_similarity {
namespace {

namespace fs = std::filesystem;

TEST(ModelRecord, DetectsABumpOnlyAgainstARecordedModel) {
  const fs::path dir =
      fs::temp_directory_path() / ("tavu-model-record-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path record = dir / "model.json";
  const ModelDescriptor current{"static-embedding-japanese", "/models/a", 1024};

  auto none = detect_model_bump(record, current);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // The folder was removed above and not created again, so this also requires the save to create
  // it.
  ASSERT_TRUE(save_active_model(record, current));
  EXPECT_FALSE(*detect_model_bump(record, current));
  EXPECT_TRUE(*detect_model_bump(record, {"static-embedding-japanese", "/models/b", 1024}));
  EXPECT_TRUE(*detect_model_bump(record, {"static-embedding-japanese", "/models/a", 512}));

  ASSERT_TRUE(platform::replace_file(record, "not json"));
  auto bad = detect_model_bump(record, current);
  ASSERT_FALSE(bad);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(bad.error().message().rfind("quorvel: load active model: ", 0), 0u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace doc_similarity

namespace doc_similarity {
namespace {

TEST(ModelRecord, ReadsKeysInAnyOrderAndRefusesRepeatedOrMistypedOnes) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tavu-model-record-read-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "m.json";
  struct Case {
    const char* text;
    bool reads;
  };
  // The one good case has its keys reversed and an unknown key, which is ignored. The others lack
  // recorded_at, repeat a key at either level, or give a negative or fractional dim; the last
  // number is one above the largest int64_t.
  const Case cases[] = {
      {R"({"recorded_at":5,"extra":[1],"model":{"dim":8,"version":"v","name":"n"}})", true},
      {R"({"model":{"name":"n","version":"v","dim":8}})", false},
      {R"({"model":{"name":"n","version":"v","dim":8},"recorded_at":5,"recorded_at":6})", false},
      {R"({"model":{"name":"n","name":"m","version":"v","dim":8},"recorded_at":5})", false},
      {R"({"model":{"name":"n","version":"v","dim":-8},"recorded_at":5})", false},
      {R"({"model":{"name":"n","version":"v","dim":8.0},"recorded_at":5})", false},
      {R"({"model":{"name":"n","version":"v","dim":8},"recorded_at":9223372036854775808})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(platform::replace_file(path, c.text));
    auto record = load_active_model(path);
    EXPECT_EQ(bool(record), c.reads);
    if (record) {
      EXPECT_EQ((*record)->model, (ModelDescriptor{"n", "v", 8}));
    } else {
      EXPECT_EQ(record.error().message().rfind("json: ", 0), 0u);
    }
  }
  // the file as written: two-space indentation, no final line break
  ASSERT_TRUE(
      save_active_model(path, {"static-embedding-japanese", "C:\\models\\static-jp", 1024}));
  const std::string text = *platform::read_file(path, 1 << 16);
  // The comparison stops before the value of recorded_at, which differs from run to run. Each
  // backslash of the path is doubled once by JSON and once more by the C++ literal.
  EXPECT_EQ(text.rfind("{\n  \"model\": {\n    \"name\": \"static-embedding-japanese\",\n    "
                       "\"version\": \"C:\\\\models\\\\static-jp\",\n    \"dim\": 1024\n  },\n  "
                       "\"recorded_at\": ",
                       0),
            0u);
  EXPECT_EQ(text.back(), '}');
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace doc_similarity
