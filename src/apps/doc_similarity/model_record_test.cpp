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

  ASSERT_TRUE(save_active_model(record, current));
  EXPECT_FALSE(*detect_model_bump(record, current));
  EXPECT_TRUE(*detect_model_bump(record, {"static-embedding-japanese", "/models/b", 1024}));
  EXPECT_TRUE(*detect_model_bump(record, {"static-embedding-japanese", "/models/a", 512}));

  ASSERT_TRUE(platform::replace_file(record, "not json"));
  auto bad = detect_model_bump(record, current);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("quorvel: load active model: ", 0), 0u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace doc_similarity
