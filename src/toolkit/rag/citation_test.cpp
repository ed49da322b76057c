/*
 * Table tests of the citation check and its three helpers. Most answers are run against five small
 * sources, of which the first two hold tokens, so a row's counts follow from which words stand in
 * the marker's own sentence.
 */
#include "toolkit/rag/citation.hpp"

#include <gtest/gtest.h>

#include "toolkit/rag/test_hits.hpp"

namespace toolkit::rag {
namespace {

using Strings = std::vector<std::string>;
using testing::hit;

// Sources 1 to 5; 3 to 5 have no content tokens.
std::vector<store_core::ScoredChunk> five_sources() {
  return {hit(1, "契約 解除 API"), hit(2, "損害 賠償"), hit(3, "なし"), hit(4, "あ"), hit(5, "")};
}

// Gives n distinct tokens: x101, x102 and so on, then 契約 last. Just one of them occurs in source
// 1, a share of 1/n, which puts 20 and 21 on either side of the limit.
std::string tokens(size_t n) {
  std::string out;
  for (size_t i = 1; i < n; ++i) out += "x" + std::to_string(100 + i) + " ";
  return out + "契約";
}

TEST(CheckCitations, Table) {
  struct Row {
    std::string answer;
    size_t markers, unsupported;
  };
  // In 損害は3.5万円です[2]. the point of 3.5 ends a sentence, so 損害 is cut off from its marker and
  // source 2 shares nothing with the rest. A marker after 。 stands in a sentence of its own
  // without tokens and so passes.
  const Row rows[] = {
      {"", 0, 0},
      {"契約は解除できます。", 0, 0},
      {"契約です[0]。", 1, 1},
      {"契約です[7]。", 1, 1},
      {"契約です[123]。", 0, 0},
      {"契約です[１]。", 0, 0},
      {"契約です［1］。", 0, 0},
      {"契約 解除です[1]。", 1, 0},
      {"契約 解除です[1][2]。", 2, 1},
      {"契約です[2]。解除です[1]。", 2, 1},
      {"これはそうです[3]。甲が乙に[4]。", 2, 0},
      {"契約です[3]。", 1, 1},
      {"APIです[1]", 1, 0},
      {tokens(20) + "[1]", 1, 0},
      {tokens(21) + "[1]", 1, 1},
      {"金額は3.5万円です[1].", 1, 1},
      {"損害は3.5万円です[2].", 1, 1},
      {"契約は解除できる。[2]", 1, 0},
      {"[01]契約", 1, 0},
      {"[05]契約", 1, 1},
  };
  const auto hits = five_sources();
  for (const auto& r : rows) {
    EXPECT_EQ(check_citations(r.answer, hits), (CitationCheck{r.markers, r.unsupported}))
        << r.answer;
  }
  EXPECT_EQ(check_citations("契約です[1]。", {}), (CitationCheck{1, 1}));
}

TEST(SentenceAround, Table) {
  struct Row {
    std::string text, at;
    std::string want;
  };
  // The offset is where `at` is found in the text. Full-width ！ and ？ are not terminators, unlike
  // their ASCII forms, so they stay inside the sentence.
  const Row rows[] = {
      {"金額は3.5万円です[1].", "[1]", "5万円です[1]"},
      {"契約は解除できる。[1]", "[1]", "[1]"},
      {"前文。 本文 [1] 続き。後文", "[1]", "本文 [1] 続き"},
      {"一行目\n 二行目[1]\n三行目", "[1]", "二行目[1]"},
      {"ええ! 本当? 契約！解除[1]？ 以上", "[1]", "契約！解除[1]？ 以上"},
      {"[1]", "[1]", "[1]"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(sentence_around(r.text, r.text.find(r.at)), r.want) << r.text;
  }
}

TEST(SentenceSupported, Table) {
  // The sentence's lack of tokens is decided before the source is looked at, so even an empty
  // source supports it.
  EXPECT_TRUE(sentence_supported("これはそうです", ""));
  EXPECT_FALSE(sentence_supported("契約です", "あいう"));
  EXPECT_TRUE(sentence_supported("API", "the api"));
  EXPECT_TRUE(sentence_supported(tokens(20), "契約"));
  EXPECT_FALSE(sentence_supported(tokens(21), "契約"));
}

TEST(ContentTokens, Table) {
  // Hiragana splits the runs and single characters are dropped. １２３ sorts last because its UTF-8
  // bytes are above ASCII.
  const std::pair<std::string, Strings> rows[] = {
      {"本契約の解除", {"本契約", "解除"}},
      {"甲と乙の間", {}},
      {"Foo12 bar ＡＢ １２３ a", {"bar", "foo12", "１２３"}},
      {"甲[12]、[1]", {"12"}},
      {"API と api", {"api"}},
      {"ｱｲｳ かな カナ", {}},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(content_tokens(text), want) << text;
}

}  // namespace
}  // namespace toolkit::rag
