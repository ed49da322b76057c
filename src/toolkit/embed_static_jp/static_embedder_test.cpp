/*
 * Checks the embedder against fixture folders: load errors, choice of tensor and file, pooling,
 * and agreement with stored reference vectors. The table-driven tests run one loop over their
 * cases and name the failing file or text. Most calls go through embed_now; the coroutine is
 * driven once, with no texts.
 */
#include "toolkit/embed_static_jp/static_embedder.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace toolkit::embed_static_jp {
namespace {

// The fixture root comes from a macro that the build must define as a string.
const std::string kDir = STATIC_JP_FIXTURES;

StaticEmbedder load_ok(const std::string& sub) {
  auto e = StaticEmbedder::load(kDir + "/" + sub);
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message());
  return std::move(*e);
}

float norm(const core::Vector& v) {
  float s = 0;
  for (float x : v) s += x * x;
  return std::sqrt(s);
}

TEST(StaticEmbedder, LoadErrors) {
  struct Case {
    std::string path;
    // Comparing just the beginning leaves room for details after it, such as the reason a file
    // couldn't be read.
    std::string want;  // the message begins with this
  };
  // A missing folder gives the tokenizer error because load reads tokenizer.json before it looks
  // for weights.
  const Case cases[] = {
      {"no_tokenizer", "embed: tokenizer.json: "},
      {"no_weights", "embed: model.safetensors not found"},
      {"missing_folder", "embed: tokenizer.json: "},
  };
  for (const auto& c : cases) {
    auto e = StaticEmbedder::load(kDir + "/" + c.path);
    ASSERT_FALSE(e.has_value()) << c.path;
    EXPECT_EQ(e.error().message().substr(0, c.want.size()), c.want) << e.error().message();
  }
}

TEST(StaticEmbedder, MatrixFiles) {
  struct Case {
    const char* file;
    std::string want;  // error message, or empty when the load succeeds
    size_t rows = 0, dim = 0;
    float first = 0;
  };
  // Each failing case stops at a different check, so the expected texts also pin the order of the
  // checks. For example, "f16" has 40 values in 80 bytes and fails on length, before its dtype is
  // looked at.
  const Case cases[] = {
      {"f16", "embed: byte length mismatch: 80 vs 160"},
      {"i32", "embed: expected F32 tensor, got I32"},
      {"one_dim", "embed: expected 2D tensor, got [40]"},
      {"custom", "", 3, 2, 0},
      {"two_named", "", 3, 2, 0},    // "weight" before the other name
      {"two_unnamed", "", 3, 2, 0},  // the first listed
      {"empty", "embed: no tensors in safetensors"},
      {"offsets", "embed: safetensors: tensor `embedding.weight`: data_offsets [0, 24] outside"},
      {"overflow", "embed: safetensors: tensor `embedding.weight`: shape overflows"},
      {"truncated", "embed: safetensors: header length 1000 exceeds the file"},
      {"short", "embed: safetensors: file shorter than its header length"},
      {"absent", "io: "},
  };
  for (const auto& c : cases) {
    auto m = load_embedding_matrix(kDir + "/st/" + c.file + ".safetensors");
    if (c.want.empty()) {
      ASSERT_TRUE(m.has_value()) << c.file << ": " << m.error().message();
      EXPECT_EQ(m->rows, c.rows) << c.file;
      EXPECT_EQ(m->dim, c.dim) << c.file;
      // The good files must all yield the same six values, so picking the wrong tensor in a file
      // with two shows up here, provided its contents differ.
      EXPECT_EQ(m->values, (std::vector<float>{0, 1, 2, 3, 4, 5})) << c.file;
      continue;
    }
    ASSERT_FALSE(m.has_value()) << c.file;
    EXPECT_EQ(m.error().message().substr(0, c.want.size()), c.want) << m.error().message();
  }
}

TEST(StaticEmbedder, FolderPrecedence) {
  EXPECT_EQ(find_model_file(kDir + "/both"), kDir + "/both/0_StaticEmbedding/model.safetensors");
  EXPECT_EQ(find_model_file(kDir + "/flat"), kDir + "/flat/model.safetensors");
  EXPECT_EQ(find_model_file(kDir + "/no_weights"), std::nullopt);
  // The widths tell which weights were loaded: 16 from the nested file in "both", 8 from the one
  // in "flat".
  EXPECT_EQ(load_ok("both").dim(), 16u);
  EXPECT_EQ(load_ok("flat").dim(), 8u);
}

TEST(StaticEmbedder, Vectors) {
  StaticEmbedder e = load_ok("both");
  const std::vector<std::string> texts = {"", "契約", "契約契約契約",
                                          "This Agreement shall terminate."};
  const auto v = e.embed_now(texts);
  ASSERT_EQ(v.size(), 4u);
  // Exact comparison works here: an empty text yields no rows, so the zeros are never divided.
  EXPECT_EQ(v[0], core::Vector(16, 0.0f));
  for (size_t i = 1; i < 4; ++i) EXPECT_NEAR(norm(v[i]), 1.0f, 1e-6) << texts[i];
  // This title is one piece; twice, it averages to the same vector.
  const auto one = e.embed_now(std::vector<std::string>{
      "個人情報の保護に関する法律", "個人情報の保護に関する法律 個人情報の保護に関する法律"});
  for (size_t j = 0; j < 16; ++j) EXPECT_NEAR(one[0][j], one[1][j], 1e-6);

  // Ids at or beyond the rows are skipped: only five rows here.
  const auto short_rows =
      load_ok("short_rows").embed_now(std::vector<std::string>{"個人情報の保護に関する法律"});
  // The title's id lies beyond the rows, so nothing is summed and the vector stays zero instead of
  // reading past the matrix.
  EXPECT_EQ(short_rows[0], core::Vector(16, 0.0f));

  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, e.embed({}), boost::asio::use_future);
  // The coroutine makes progress only while the context runs. run returns once it has finished, so
  // the get below doesn't wait.
  io.run();
  auto empty = f.get();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(StaticEmbedder, MatchesReferenceAndIgnoresPadding) {
  std::ifstream f(kDir + "/cases.json");
  std::stringstream ss;
  ss << f.rdbuf();
  const auto cases = nlohmann::json::parse(ss.str());
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c["text"].get<std::string>());

  // The tokenizer's build step reads no padding section, so padding settings in this folder must
  // not change a vector.
  StaticEmbedder padded = load_ok("padded");
  const auto batch = padded.embed_now(texts);
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto want = cases[i]["vector"].get<std::vector<float>>();
    const auto alone = padded.embed_now(std::span<const std::string>(&texts[i], 1));
    ASSERT_EQ(batch[i].size(), want.size());
    // Batch and single results must be bit-identical, since pool sees one text at a time. The
    // reference values below are compared with a tolerance because they come from stored numbers.
    EXPECT_EQ(alone[0], batch[i]) << texts[i];
    for (size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(batch[i][j], want[j], 1e-5) << texts[i];
  }
}

}  // namespace
}  // namespace toolkit::embed_static_jp
