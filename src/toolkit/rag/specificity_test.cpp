/*
 * Pins the question rules with tables in which many rows sit in pairs just inside and just outside
 * a limit, so a changed threshold or pattern fails on a named input. The functions are called
 * directly on the raw strings, without the NFKC step that a caller is expected to take first, and
 * so the full-width rows show what the rules do with unnormalised text.
 */
#include "toolkit/rag/specificity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace toolkit::rag {
namespace {

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// An article reference needs its number, a quotation at least two characters, and Article or Sec.
// its capital. The rows of 49 and 50 あ sit on either side of the length limit, and the 50 spaces
// show that white space counts towards it.
TEST(IsSpecificQuery, Table) {
  const std::pair<std::string, bool> rows[] = {
      {"第5条の解除", true},
      {"第十二条", true},
      {"第１２条の趣旨", true},
      {"第条", false},
      {"Article 12", true},
      {"Article\u3000IV", true},
      {"article 12", false},
      {"Section 3", true},
      {"Sec.3", true},
      {"Sec. 3", true},
      {"sec.3", false},
      {"「甲」とは", false},
      {"「契約」とは", true},
      {"『甲』", false},
      {"『契約書』", true},
      {"\"ab\"", true},
      {"\"a\"", false},
      {"“ab”", true},
      {"https://localhost/a を見て", true},
      {"http://", true},
      {"ftp://x", false},
      {"連絡先 a.b+c@d-e.f まで", true},
      {"a@b", false},
      {"HTTP の設定", true},
      {"API の設定", false},
      {"a_b", false},
      {"foo_bar", true},
      {"x = f(y);", true},
      {"HashMap とは", true},
      {"契約の解除", false},
      {"", false},
      {repeat("あ", 49), false},
      {repeat("あ", 50), true},
      {repeat(" ", 50), true},
  };
  for (const auto& [q, want] : rows) EXPECT_EQ(is_specific_query(q), want) << q;
}

// (契約) passes by its two parentheses alone. The bytes of 日本 and は end the letter run around
// HashMap without hiding it, while full-width letters are not letters to these rules.
TEST(HasCodeIdentifier, Table) {
  const std::pair<std::string, bool> rows[] = {
      {"JSON", true},
      {"ABC_", true},
      {"A_B", false},
      {"ABC", false},
      {"AB CD", false},
      {"x(y", false},
      {"a<b>", true},
      {"(契約)", true},
      {"ab_1", true},
      {"_ab", false},
      {"a_b", false},
      {"a_b_c", true},
      {"Hashmap", false},
      {"McDonald", true},
      {"hashMap", false},
      {"HaSh", false},
      {"Hash1Map", false},
      {"日本HashMapは", true},
      {"ＨａｓｈＭａｐ", false},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(has_code_identifier(text), want) << text;
}

// あいうえ is all kana, which gives +0.2, and 契約解除 all dense, which gives -0.2; 0.9 and 0.1 would then
// pass the limits and stop at 0.95 and 0.05. The marks ー and ・ fall in the kana range, and
// full-width letters count on neither side. A base of 1.0 is clamped for !?!? but returned as it
// is for white space.
TEST(AdaptiveAlpha, Table) {
  struct Row {
    float base;
    std::string question;
    float want;
  };
  const Row rows[] = {
      {0.5f, "abc", 0.5f},          {0.5f, "あいうえ", 0.7f},
      {0.5f, "カタカナー・", 0.7f}, {0.5f, "契約解除", 0.3f},
      {0.9f, "あいうえ", 0.95f},    {0.1f, "契約解除", 0.05f},
      {0.5f, "あい 契約", 0.5f},    {0.5f, "abcd", 0.3f},
      {0.5f, "１２３４", 0.3f},     {0.5f, "ＡＢＣＤ", 0.5f},
      {0.5f, "ab12あいうえ", 0.5f}, {0.5f, "あいう。", 0.5f + 0.2f * 0.75f},
      {1.0f, "!?!?", 0.95f},        {0.0f, "!?!?", 0.05f},
      {1.0f, "    ", 1.0f},         {0.5f, "\u3000\u3000\u3000\u3000", 0.5f},
  };
  for (const auto& r : rows) {
    EXPECT_FLOAT_EQ(adaptive_alpha(r.base, r.question), r.want) << r.base << " " << r.question;
  }
}

TEST(Shares, ClampAndAddUpToOne) {
  // Exact comparison is possible here because clamping yields exactly 0 or 1; the inner values
  // below need a tolerance.
  EXPECT_EQ(vector_share(1.5f), 1.0f);
  EXPECT_EQ(keyword_share(1.5f), 0.0f);
  EXPECT_EQ(vector_share(-0.2f), 0.0f);
  EXPECT_EQ(keyword_share(-0.2f), 1.0f);
  EXPECT_FLOAT_EQ(vector_share(0.3f), 0.3f);
  EXPECT_FLOAT_EQ(keyword_share(0.3f), 0.7f);
}

}  // namespace
}  // namespace toolkit::rag
