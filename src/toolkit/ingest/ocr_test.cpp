/*
 * Checks the small helpers around OCR with tables of inputs and wanted results: joining boxes and
 * text, finding pages without text, choosing the concurrency and building the text to embed. No
 * engine runs, and just the concurrency default depends on the machine.
 */
#include "toolkit/ingest/ocr.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

#include "platform/file_info.hpp"

namespace toolkit::ingest {
namespace {

OcrBlock ob(std::string text, Box box = {}) { return OcrBlock{std::move(text), box, 1, 0.9f}; }

TEST(OcrTest, UnionBoxSkipsZeroBoxesAndNaN) {
  const float nan = std::nanf("");
  struct Row {
    std::vector<Box> boxes;
    std::optional<Box> want;
  };
  // Negative zero counts as zero. In the last row the NaN edges are ignored one by one: x stays 10
  // to 30 while y grows to 1 to 50.
  const Row rows[] = {
      {{}, std::nullopt},
      {{{0, 0, 0, 0}, {-0.0f, 0, 0, 0}}, std::nullopt},
      {{{1, 2, 3, 4}}, Box{1, 2, 3, 4}},
      {{{10, 20, 30, 40}, {0, 0, 0, 0}, {5, 25, 35, 38}}, Box{5, 20, 35, 40}},
      {{{10, 20, 30, 40}, {nan, 1, nan, 50}}, Box{10, 1, 30, 50}},
  };
  for (const Row& r : rows) {
    std::vector<OcrBlock> blocks;
    for (const Box& b : r.boxes) blocks.push_back(ob("x", b));
    EXPECT_EQ(ocr::union_bbox(blocks), r.want);
  }
}

TEST(OcrTest, JoinBlockTextByCharacterClass) {
  using T = std::vector<std::string>;
  // Pieces join directly only when Japanese letters meet; punctuation, Latin or an empty piece
  // brings a newline, though a leading empty piece adds none.
  const std::pair<T, std::string> rows[] = {
      {{"日本", "語"}, "日本語"},
      {{"日本。", "語"}, "日本。\n語"},
      {{"abc", "def"}, "abc\ndef"},
      {{"日本", "ABC"}, "日本\nABC"},
      {{"ｱｲ", "ｳ"}, "ｱｲｳ"},
      {{"本（", "語"}, "本（\n語"},
      {{"", "a"}, "a"},
      {{"a", "", "b"}, "a\n\nb"},
      {{"日", "", "本"}, "日\n\n本"},
      {{}, ""},
  };
  for (const auto& [texts, want] : rows) {
    std::vector<OcrBlock> blocks;
    for (const auto& t : texts) blocks.push_back(ob(t));
    EXPECT_EQ(ocr::join_block_text(blocks), want);
  }
}

TEST(OcrTest, PagesMissingText) {
  // The fourth block keeps its default page and covers none; page 9 lies beyond the count and is
  // ignored.
  std::vector<core::ParsedBlock> blocks(4);
  blocks[0].page = 2;
  blocks[1].page = 4;
  blocks[2].page = 9;
  EXPECT_EQ(pages_missing_text(5, blocks), (std::vector<uint32_t>{1, 3, 5}));
  EXPECT_TRUE(pages_missing_text(0, blocks).empty());
  EXPECT_TRUE(pages_missing_text(2, {blocks[0], blocks[0]}).size() == 1);
}

TEST(OcrTest, PageConcurrencyFromTheEnvironment) {
  const size_t threads = platform::available_parallelism().value_or(0);
  // A third of the threads, held within 2 to 4: 9 threads give 3, 16 give 4.
  const size_t fallback = threads == 0 ? 2 : std::clamp<size_t>(threads / 3, 2, 4);
  // An explicit 0 becomes 1, and 64 passes uncapped, unlike the fallback.
  const std::pair<const char*, size_t> rows[] = {
      {"0", 1},
      {"+3", 3},
      {"64", 64},
      {" 3", fallback},
      {"-1", fallback},
      {"3.0", fallback},
      {"", fallback},
      {"+", fallback},
      {"99999999999999999999999", fallback},
      {nullptr, fallback},
  };
  for (const auto& [value, want] : rows) {
    const std::optional<std::string> setting =
        value ? std::optional<std::string>(value) : std::nullopt;
    EXPECT_EQ(ocr_page_concurrency(setting), want) << (value ? value : "unset");
  }
}

TEST(OcrTest, EmbeddingTextPutsTheHeadingPathFirst) {
  core::Chunk c;
  c.text = "本契約において";
  EXPECT_EQ(embedding_text(c), "本契約において");
  c.heading_path = {"第1条", "定義"};
  EXPECT_EQ(embedding_text(c), "第1条 / 定義\n本契約において");
  // A path holding one empty heading still brings the newline: the list's length decides, not its
  // text.
  c.heading_path = {""};
  EXPECT_EQ(embedding_text(c), "\n本契約において");
}

}  // namespace
}  // namespace toolkit::ingest
