/*
 * Exercises the context tests on short texts, passing the byte offset where a reference starts or
 * ends. Kanji and kana take three bytes and ASCII digits one, so a reference after two kanji
 * starts at 6. Where offsets are computed, the last 第 is taken, because a law number such as
 * 法律第八十九号 holds an earlier one.
 */
#include "legal/numbering_matcher/ja/exclude.hpp"

#include <gtest/gtest.h>

namespace numbering_matcher::ja::exclude {
namespace {

// The byte offset where the last occurrence of `reference` begins.
size_t at(std::string_view text, std::string_view reference) { return text.rfind(reference); }

TEST(JaExcludeTest, AttachmentTerms) {
  EXPECT_TRUE(is_preceded_by_attachment_term("別紙第1条", 6));
  EXPECT_TRUE(is_preceded_by_attachment_term("別紙の第1条", 9));
  EXPECT_TRUE(is_preceded_by_attachment_term("付則第1条", 6));
  // The space moves the reference to 7 and separates it from the term; the text before p is not
  // trimmed.
  EXPECT_FALSE(is_preceded_by_attachment_term("別紙 第1条", 7));
  EXPECT_EQ(ends_with_term("別紙の第1条", 9, ATTACHMENT_TERMS), 0u);
}

TEST(JaExcludeTest, PrecedingContext) {
  const std::pair<std::string_view, bool> cases[] = {
      {"法第3条", true},
      {"規則第3条", true},
      {"旧第3条", true},
      {"京都市第3条", true},
      {"東3丁目第2号", true},
      {"民法（明治二十九年法律第八十九号）第95条", true},
      {"本覚書第2条", false},
      {"本契約第2条", false},
      {"甲は第2条", false},
      {"第2条", false},
      {"5第2条", true},
      {"三丁目第2号", true},
      {"民法（注）第95条", false},
  };
  // The two 民法 cases differ only in the bracket: one holds a law number, while （注） does not and no
  // number stands elsewhere in the text.
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(is_preceded_by_external_context(text, at(text, "第")), want) << text;
  }
  // Long numeral runs and long texts before the reference.
  const std::string address = "北" + std::string(60, '1') + "丁目第2号";
  EXPECT_TRUE(is_preceded_by_external_context(address, at(address, "第")));
  const std::string kanji =
      std::string("甲") + "一二三四五六七八九十百千一二三四五六七" + "丁目第2号";
  EXPECT_TRUE(is_preceded_by_external_context(kanji, at(kanji, "第")));
  const std::string far = std::string(5000, 'a') + "契約書第3条";
  // The backward walk covers only a few characters here, yet it reaches the start of 契約書 at byte
  // 5000.
  EXPECT_TRUE(is_preceded_by_external_context(far, at(far, "第")));
  // With p among the filler letters, 契約書 lies after p and must have no effect.
  EXPECT_FALSE(is_preceded_by_external_context(far, 2500));
  const std::string_view law = "民法（明治二十九年法律第八十九号）第95条";
  EXPECT_TRUE(is_preceded_by_law_title_with_number(law, at(law, "第")));
}

TEST(JaExcludeTest, FollowingText) {
  // Offset 6 is just after 条, so the text examined is 例, which shows that 条 belongs to the word
  // 条例.
  EXPECT_TRUE(is_followed_by_non_reference_text("同条例", 6));
  EXPECT_TRUE(is_followed_by_non_reference_text("本条件", 6));
  EXPECT_TRUE(is_followed_by_non_reference_text("北１条西２丁目", 9));
  // 第1条 is 7 bytes long, so the hit ends the text and nothing is left to examine.
  EXPECT_FALSE(is_followed_by_non_reference_text("第1条", 7));
  EXPECT_FALSE(is_followed_by_non_reference_text("第1条に", 7));
}

TEST(JaExcludeTest, ExternalDocumentTerms) {
  const std::vector<std::string> none;
  EXPECT_EQ(is_preceded_by_external_document_term("覚書第2条", 6, none), 0u);
  EXPECT_EQ(is_preceded_by_external_document_term("本覚書第2条", 9, none), std::nullopt);
  // The の is what makes this differ from the first case: external-document terms must touch the
  // reference.
  EXPECT_EQ(is_preceded_by_external_document_term("覚書の第2条", 9, none), std::nullopt);
  const std::string text = "業務提携合意書第2条";
  EXPECT_TRUE(is_preceded_by_external_document_term(text, at(text, "第"), none));
  // The second list pads the name with an ASCII space and an ideographic one; both must be trimmed
  // before the comparison.
  for (const std::vector<std::string>& terms : {std::vector<std::string>{"業務提携合意書"},
                                                std::vector<std::string>{" 業務提携合意書　"}}) {
    EXPECT_FALSE(is_preceded_by_external_document_term(text, at(text, "第"), terms));
  }
  // An empty name must protect nothing, although every text ends with the empty string.
  EXPECT_TRUE(
      is_preceded_by_external_document_term(text, at(text, "第"), std::vector<std::string>{""}));
  // A request's own name for the document is trimmed and then protects what follows it.
  const std::vector<std::string> own = {" 新規則 "};
  EXPECT_FALSE(is_preceded_by_external_context_with_terms("新規則第3条", 9, own));
  // Without the request's name, the ending 規則 is enough to mark the reference as external.
  EXPECT_TRUE(is_preceded_by_external_context("新規則第3条", 9));
}

TEST(JaExcludeTest, Classification) {
  const std::vector<std::string> none;
  struct Case {
    std::string_view text;
    ReferenceKind kind;
    std::string_view reason;
    TextSpan evidence;
  };
  // Ranges in bytes.
  const Case cases[] = {
      {"別紙第2条", ReferenceKind::kFormOrAttachment, "form_or_attachment_reference", {0, 6}},
      {"附則の第3条", ReferenceKind::kScheduleScoped, "supplementary_provision_reference", {0, 9}},
      {"覚書第2条", ReferenceKind::kAmbiguous, "ambiguous_external_document_term", {0, 6}},
      {"甲は第2条", ReferenceKind::kInternalReference, "no_external_reference_signal", {6, 13}},
  };
  for (const Case& c : cases) {
    const size_t start = at(c.text, "第");
    // Each reference is 第, one ASCII digit and 条, which makes 3 + 1 + 3 = 7 bytes. In 甲は第2条 the
    // range is therefore 6 to 13, which also serves as the evidence.
    const auto got = classify_ja_reference(c.text, {start, start + 7}, none);
    EXPECT_EQ(got.kind, c.kind) << c.text;
    EXPECT_EQ(got.reason, c.reason) << c.text;
    EXPECT_EQ(got.evidence_range, c.evidence) << c.text;
  }
  // A reference at offset 0 has no text before it, so the term tests must all fail without reading
  // before the start.
  EXPECT_EQ(classify_ja_reference("第1条", {0, 7}, none).reason, "no_external_reference_signal");
}

TEST(JaExcludeTest, ExcludeReferences) {
  const std::vector<std::string> none;
  const std::pair<std::string_view, bool> cases[] = {
      {"別紙第2項", false},  {"別紙の第2項", false}, {"別紙 第2項", true},
      {"附則第3条", false},  {"付則の第3条", false}, {"覚書第5条", false},
      {"本覚書第5条", true}, {"方針第1条", false},   {"第1条", true},
  };
  // The flag says whether the strict policy keeps the reference, hence the negation. 別紙 第2項 is
  // kept because of its space, and 本覚書第5条 because a self-reference term overrides 覚書.
  for (const auto& [text, kept] : cases) {
    EXPECT_EQ(!is_excluded_reference(text, at(text, "第"), none), kept) << text;
  }
}

}  // namespace
}  // namespace numbering_matcher::ja::exclude
