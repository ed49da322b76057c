/*
 * Checks the tokens of sample texts with the bigram tokenizer alone and again behind the NFKC
 * wrapper, so a row whose two lists differ shows what normalisation changes. The joined form is
 * then checked for its separators and its empty result.
 */
#include "toolkit/store_core/tokenizer.hpp"

#include <gtest/gtest.h>

namespace toolkit::store_core {
namespace {

using Tokens = std::vector<std::string>;

TEST(Tokenizer, CjkBigramsAndWordsWithAndWithoutNfkc) {
  const auto plain = std::make_shared<CjkBigramTokenizer>();
  const NfkcTokenizer nfkc(plain);
  struct Row {
    std::string_view text;
    Tokens plain, nfkc;
  };
  // In "ｶﾞ" the voicing mark is U+FF9E, just past the CJK range that ends at U+FF9D, so without
  // NFKC it forms a run of its own; NFKC first composes the pair into one character, which gives
  // one token.
  const Row rows[] = {
      {"", {}, {}},
      {"、。！ \u3000", {}, {}},
      {"契約書", {"契約", "約書"}, {"契約", "約書"}},
      {"法", {"法"}, {"法"}},
      {"第3条", {"第", "3", "条"}, {"第", "3", "条"}},
      {"2024年", {"2024", "年"}, {"2024", "年"}},
      {"Hello, World", {"hello", "world"}, {"hello", "world"}},
      {"AI活用", {"ai", "活用"}, {"ai", "活用"}},
      {"東京・大阪", {"東京", "京・", "・大", "大阪"}, {"東京", "京・", "・大", "大阪"}},
      {"人々", {"人", "々"}, {"人", "々"}},
      {"ＡＢＣ", {"ａｂｃ"}, {"abc"}},
      {"ｶﾀｶﾅ", {"ｶﾀ", "ﾀｶ", "ｶﾅ"}, {"カタ", "タカ", "カナ"}},
      {"ｶﾞ", {"ｶ", "ﾞ"}, {"ガ"}},
      {"ΟΔΟΣ", {"οδος"}, {"οδος"}},
      {"契約\"AND\"解除", {"契約", "and", "解除"}, {"契約", "and", "解除"}},
      {"\xE3\x80x\xFFy", {"x", "y"}, {"x", "y"}},  // ill-formed bytes separate
      {"MiXeD caseß", {"mixed", "caseß"}, {"mixed", "caseß"}},
      {"ab契約書cd甲、乙x",
       {"ab", "契約", "約書", "cd", "甲", "乙", "x"},
       {"ab", "契約", "約書", "cd", "甲", "乙", "x"}},
      {"本契約の甲及び乙",
       {"本契", "契約", "約の", "の甲", "甲及", "及び", "び乙"},
       {"本契", "契約", "約の", "の甲", "甲及", "及び", "び乙"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(plain->tokenize(r.text), r.plain);
    EXPECT_EQ(nfkc.tokenize(r.text), r.nfkc);
  }
}

TEST(Tokenizer, JoinedFormHasSingleSpaces) {
  const auto plain = std::make_shared<CjkBigramTokenizer>();
  EXPECT_EQ(plain->tokenize_joined("契約書"), "契約 約書");
  EXPECT_EQ(plain->tokenize_joined("、。"), "");
  // The wrapper inherits the joining from the base class, whose call to the virtual each()
  // normalises first.
  EXPECT_EQ(NfkcTokenizer(plain).tokenize_joined("ＡＢＣ ｶﾀ"), "abc カタ");
}

}  // namespace
}  // namespace toolkit::store_core
