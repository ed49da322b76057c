/*
 * Checks which recorded cross references get a new text when their target's number has changed,
 * and which are left alone. Most tests fill a fixture with pairs of one numbered paragraph and one
 * anchor pointing at it, then run the planner over the whole lists and compare the results as
 * "id:text" strings. Anchors without a plan do not show there, so some tests also compare the skip
 * reasons. The English rendering, the fingerprint helpers and the kind keys are also called
 * directly.
 */
#include "legal/numbering_matcher/renumber.hpp"

#include <gtest/gtest.h>

namespace numbering_matcher {
namespace {

// The planner renders from `num`. The text serves to compare the kinds of numbering and, for a
// former 前条 or 次条 without other levels, to choose the numerals, so the two must be given
// consistently.
NumberingBranch level(std::string text, int32_t num, std::optional<int32_t> branch = std::nullopt) {
  NumberingBranch b{{std::move(text), num}, std::nullopt, false};
  if (branch) b.branch = NumberingElement{std::to_string(*branch), *branch};
  return b;
}

// The branch style counts only where the reference already writes a branch. For a new one the
// planner overrides it with the number's style.
AnchorTextInformationElement style(std::string prefix, NumType num = NumType::kHankakuNum,
                                   NumType branch = NumType::kHankakuNum) {
  return {std::move(prefix), num, branch};
}

// Anchor ids count from 0 in the order of the `add` calls while para_ids are chosen by the caller,
// so para_id 1 usually goes with "a0".
struct Fixture {
  std::vector<ReferenceRenumberParagraph> paragraphs;
  std::vector<ReferenceRenumberAnchor> anchors;

  // A paragraph numbered `target` and an anchor recorded as `recorded` pointing at it.
  ReferenceRenumberAnchor& add(int32_t para_id, Numbering target, std::string text,
                               Numbering recorded, AnchorTextInformation info) {
    paragraphs.push_back({"p" + std::to_string(para_id), para_id, 0, 0, "甲は 乙に", target});
    // The text is passed as both the current and the previously detected one, so the anchor counts
    // as unedited. Its fingerprint differs from the paragraph's only in blanks, which normalizing
    // evens out, so by default a pair passes both checks.
    anchors.push_back({"a" + std::to_string(anchors.size()), text, text, std::move(recorded),
                       std::move(info), std::nullopt, para_id, " 甲は　乙に "});
    // The reference points into the vector and may dangle after the next `add`, so tests change
    // the anchor in the same statement.
    return anchors.back();
  }

  std::vector<std::string> replacements() const {
    std::vector<std::string> out;
    for (const RenumberPlanEntry& e : plan_renumbering(paragraphs, anchors)) {
      out.push_back(e.id + ":" + e.replacement_text);
    }
    return out;
  }
};

Numbering jou(NumberingBranch j) { return Numbering{std::move(j), std::nullopt, std::nullopt}; }

TEST(RenumberTest, RewritesInTheRecordedStyle) {
  Fixture f;
  // The recorded 3 in kanji style gives 第三条, which is found in the text and replaced by 4 in the
  // same style.
  f.add(1, jou(level("第4条", 4)), "第三条", jou(level("第三条", 3)),
        {style("第", NumType::kKanji), {}, {}});
  Numbering target{level("第4条", 4), level("第2項", 2), std::nullopt};
  Numbering recorded{level("第3条", 3), level("第2項", 2), std::nullopt};
  // The article moved from 3 to 4, so 前条 becomes 第4条, with the digits of the paragraph level.
  f.add(2, target, "前条第2項", recorded, {style("前条"), style("第"), {}});
  // Here the article number is still 3, so 前条 stays and only the paragraph goes from 2 to 3.
  f.add(3, {level("第3条", 3), level("第3項", 3), std::nullopt}, "前条第2項", recorded,
        {style("前条"), style("第"), {}});
  f.add(4, jou(level("第6条", 6, 1)), "第５条の２", jou(level("第５条", 5, 2)),
        {style("第", NumType::kZenkakuNum, NumType::kZenkakuNum), {}, {}});
  f.add(5, jou(level("第6条", 6, 1)), "第5条", jou(level("第5条", 5)), {style("第"), {}, {}});
  // English text is edited in place: 4 becomes 5 and the digits after the dot become 3. The target
  // has no item, so (b) stays.
  f.add(6, jou(level("Section 5", 5, 3)), "Section 4.2(b)",
        {level("Section 4", 4, 2), std::nullopt, level("(b)", 2)}, {});
  EXPECT_EQ(f.replacements(),
            (std::vector<std::string>{"a0:第四条", "a1:第4条第2項", "a2:前条第3項", "a3:第６条の１",
                                      "a4:第6条の1", "a5:Section 5.3(b)"}));
}

// A relative article that becomes absolute takes the digits of its own other levels, else those
// of the target's heading.
TEST(RenumberTest, RelativeArticleTakesTheNumeralStyleAround) {
  Fixture f;
  // The paragraph's kanji style decides before the heading is looked at.
  f.add(1, {level("第四十一条", 41), level("第三項", 3), std::nullopt}, "前条第三項",
        {level("第40条", 40), level("第三項", 3), std::nullopt},
        {style("前条"), style("第", NumType::kKanji), {}});
  f.add(2, jou(level("第四十一条", 41)), "前条", jou(level("第40条", 40)), {style("前条"), {}, {}});
  // With no other level to copy, the same 前条 follows the heading, here 第41条 instead of 第四十一条.
  f.add(3, jou(level("第41条", 41)), "前条", jou(level("第40条", 40)), {style("前条"), {}, {}});
  EXPECT_EQ(f.replacements(),
            (std::vector<std::string>{"a0:第四十一条第三項", "a1:第四十一条", "a2:第41条"}));
}

// A branch number the reference did not write takes the digits of the number it branches.
TEST(RenumberTest, NewBranchTakesTheDigitsOfItsNumber) {
  // 前条 shows no branch even when its recorded numbering has one. The first case therefore takes 二
  // from the kanji heading, although the recorded branch is 2 and the style's branch digits are
  // ASCII.
  Fixture f;
  // 前条 in 第百七十九条の三, now that 第百七十九条の二 has become 第百七十八条の二.
  f.add(1, jou(level("第百七十八条", 178, 2)), "前条", jou(level("第179条", 179, 2)),
        {style("前条"), {}, {}});
  f.add(2, jou(level("第4条", 4, 2)), "第三条", jou(level("第三条", 3)),
        {style("第", NumType::kKanji), {}, {}});
  // The branch rule holds for each level by itself: the paragraph gains の３ in full-width digits
  // while the article stays the same.
  f.add(3, {level("第3条", 3), level("第2項", 2, 3), std::nullopt}, "第３条第２項",
        {level("第３条", 3), level("第２項", 2), std::nullopt},
        {style("第", NumType::kZenkakuNum), style("第", NumType::kZenkakuNum), {}});
  // A branch as written keeps its own digits.
  f.add(4, jou(level("第四条", 4, 3)), "第三条の2", jou(level("第三条", 3, 2)),
        {style("第", NumType::kKanji), {}, {}});
  EXPECT_EQ(f.replacements(), (std::vector<std::string>{"a0:第百七十八条の二", "a1:第四条の二",
                                                        "a2:第３条第２項の３", "a3:第四条の3"}));
}

TEST(RenumberTest, EnglishReferences) {
  const Numbering target{level("Section 5", 5, 3), std::nullopt, level("(a)", 1)};
  EXPECT_EQ(render_reference("Section 4.2(b)", {}, target), "Section 5.3(a)");
  EXPECT_EQ(render_reference("Section 4.2(B)", {}, target), "Section 5.3(A)");
  // (ii) holds more than one letter and is passed over, so the case and the place of the new
  // letter come from (B).
  EXPECT_EQ(render_reference("Sections (ii) 4.2(B)", {}, target), "Sections (ii) 5.3(A)");
  // Without a dot in the text the target's branch 3 is not written.
  EXPECT_EQ(render_reference("Section 4(b)", {}, target), "Section 5(a)");
  // The run of digits after the dot is empty here, so 3 is inserted at the end.
  EXPECT_EQ(render_reference("Section 4.", {}, target), "Section 5.3");
  Numbering far = target;
  // Items are written as a single letter, which ends at 26.
  far.gou->number.num = 27;
  EXPECT_EQ(render_reference("Section 4.2(b)", {}, far), std::nullopt);
  EXPECT_EQ(render_reference("the Section", {}, target), std::nullopt);
}

// Conditions are tested in a fixed order and the first failure gives the reason, so each anchor
// but the last breaks just one and meets those before it.
TEST(RenumberTest, DoubtMeansNoEntry) {
  Fixture f;
  const Numbering moved = jou(level("第4条", 4));
  const Numbering recorded = jou(level("第3条", 3));
  const AnchorTextInformation info{style("第"), {}, {}};
  f.add(1, moved, "第3条", recorded, info).previous_detected_text = "第３条";  // edited
  f.add(2, moved, "第3条", recorded, info);
  f.paragraphs.push_back(f.paragraphs.back());  // para_id 2 twice: ambiguous
  // Normalizing shortens runs of blanks but does not remove them, so a text without the blank is a
  // different one.
  f.add(3, moved, "第3条", recorded, info).target_text_fingerprint = "甲は乙に";
  f.add(4, moved, "第3条", recorded, info).target_text_fingerprint.reset();
  f.add(5, jou(level("Article 4", 4)), "第3条", recorded, info);  // kinds differ
  f.add(6, recorded, "第3条", recorded, info);                    // unchanged
  f.add(7, moved, "第3条", recorded, info).target_para_id = 99;   // unknown target
  // The old 第三条 is found, but 10000 has no kanji rendering, so the whole rewrite is dropped.
  f.add(8, jou(level("第10000条", 10000)), "第三条", recorded,
        {style("第", NumType::kKanji), {}, {}});
  // Without an article style the recorded reference cannot be rendered and so cannot be looked up
  // in the text.
  f.add(9, moved, "第3条", recorded, {});  // no style
  // This one meets every condition and shows that the others fail for their own reasons.
  f.add(10, moved, "第3条", recorded, info);
  EXPECT_EQ(f.replacements(), (std::vector<std::string>{"a9:第4条"}));
  const auto plans = plan_renumbering(f.paragraphs, f.anchors);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].target_paragraph_id, "p10");
  EXPECT_EQ(plans[0].target_numbering, moved);
  EXPECT_EQ(RenumberPlanEntry::reason, "target_numbering_changed");

  // Every other anchor is listed with the first condition it failed.
  std::vector<std::string> skipped;
  for (const RenumberSkip& s : plan_renumbering_explained(f.paragraphs, f.anchors).skipped) {
    skipped.push_back(s.id + ":" + std::string(s.reason));
  }
  EXPECT_EQ(skipped, (std::vector<std::string>{
                         "a0:text_edited", "a1:target_ambiguous", "a2:fingerprint_changed",
                         "a3:fingerprint_missing", "a4:numbering_kind_differs", "a5:unchanged",
                         "a6:target_not_found", "a7:not_rewritable", "a8:not_rewritable"}));
}

TEST(RenumberTest, OnlyTheReferenceItselfIsRewritten) {
  Fixture f;
  const AnchorTextInformation before{style("前条"), {}, {}};
  // The anchor range of /find-numberings holds the particle: an unchanged target keeps it all.
  f.add(1, jou(level("第1条", 1)), "前条の", jou(level("第1条", 1)), before);
  // Only the bytes of 前条 are replaced, so the の after it survives.
  f.add(2, jou(level("第2条", 2)), "前条の", jou(level("第1条", 1)), before);
  // The 前条 later in the text is not the recorded reference and must stay, even though the article
  // number changed.
  f.add(3, jou(level("第4条", 4)), "第3条及び前条の規定", jou(level("第3条", 3)),
        {style("第"), {}, {}});
  // 本条 and 同条 stay right whatever the article numbers; only a changed paragraph is written.
  f.add(4, {level("第5条", 5), level("第3項", 3), std::nullopt}, "本条第2項",
        {level("第4条", 4), level("第2項", 2), std::nullopt}, {style("本条"), style("第"), {}});
  // 同条 renders as itself for 4 and for 5, so the result equals the current text and is reported as
  // unchanged.
  f.add(5, jou(level("第5条", 5)), "同条", jou(level("第4条", 4)), {style("同条"), {}, {}});
  // The recorded reference names no paragraph while the target has one: the text cannot be
  // rewritten without guessing where its paragraph part is.
  f.add(6, {level("第4条", 4), level("第2項", 2), std::nullopt}, "前条第2項",
        jou(level("第3条", 3)), {style("前条"), style("第"), {}});
  // The recorded reference is not in the text at all.
  f.add(7, jou(level("第4条", 4)), "第8条", jou(level("第3条", 3)), {style("第"), {}, {}});
  // A caption between the article and its paragraph stays.
  f.add(8, {level("第7条", 7), level("第4項", 4), std::nullopt}, "第6条（禁止事項）第3項",
        {level("第6条", 6), level("第3項", 3), std::nullopt}, {style("第"), style("第"), {}});
  EXPECT_EQ(f.replacements(),
            (std::vector<std::string>{"a1:第2条の", "a2:第4条及び前条の規定", "a3:本条第3項",
                                      "a7:第7条（禁止事項）第4項"}));
  std::vector<std::string> skipped;
  for (const RenumberSkip& s : plan_renumbering_explained(f.paragraphs, f.anchors).skipped) {
    skipped.push_back(s.id + ":" + std::string(s.reason));
  }
  EXPECT_EQ(skipped, (std::vector<std::string>{"a0:unchanged", "a4:unchanged", "a5:not_rewritable",
                                               "a6:not_rewritable"}));
}

// Blanks inside the levels of a reference are written again in the new numbers' levels.
TEST(RenumberTest, BlanksInsideLevelsStay) {
  Fixture f;
  const AnchorTextInformation article{style("第"), {}, {}};
  const AnchorTextInformation full_width{
      style("第", NumType::kZenkakuNum), style("第", NumType::kZenkakuNum), {}};
  const Numbering four = jou(level("第4条", 4));
  const Numbering five = jou(level("第5条", 5));
  f.add(1, five, "第 4 条", four, article);
  // Blanks are tied to 第 and 条, not to digit positions, so they still fit when 9 grows to 10.
  f.add(2, jou(level("第10条", 10)), "第　9　条", jou(level("第9条", 9)), article);
  // The search runs on a copy without blanks, where the caption splits the reference into two
  // rewrites. Each gets its own blanks back, the wide ones in the article and the narrow ones in
  // the paragraph.
  f.add(3, {level("第5条", 5), level("第3項", 3), std::nullopt}, "第　４　条（禁止事項）第 ２ 項",
        {level("第4条", 4), level("第2項", 2), std::nullopt}, full_width);
  // The blank after の belongs to the unit before it, 条, since no unit follows the branch number.
  f.add(4, jou(level("第5条", 5, 3)), "第 4 条の 2", jou(level("第4条", 4, 2)), article);
  f.add(5, {level("第4条", 4), level("第3項", 3), std::nullopt}, "前条第 2 項",
        {level("第3条", 3), level("第2項", 2), std::nullopt}, {style("前条"), style("第"), {}});
  // A no-break space and a tab count as blanks too, and each is put back as the character it was.
  f.add(6, five, "第\u00A04\t条", four, article);
  // A blank between two levels is no blank of a level: the text is not rewritten.
  f.add(7, {level("第5条", 5), level("第3項", 3), std::nullopt}, "第4条 第2項",
        {level("第4条", 4), level("第2項", 2), std::nullopt}, {style("第"), style("第"), {}});
  EXPECT_EQ(
      f.replacements(),
      (std::vector<std::string>{"a0:第 5 条", "a1:第　10　条", "a2:第　５　条（禁止事項）第 ３ 項",
                                "a3:第 5 条の 3", "a4:第4条第 3 項", "a5:第\u00A05\t条"}));
}

TEST(RenumberTest, Fingerprints) {
  EXPECT_EQ(normalize_fingerprint(" 甲は　乙に\t "), "甲は 乙に");
  EXPECT_EQ(normalize_fingerprint(""), "");
  EXPECT_TRUE(is_bracketed_text("（削除）"));
  // 《 is dropped before the first and last characters are compared, which leaves 〔略〕.
  EXPECT_TRUE(is_bracketed_text(" 《〔略〕 "));
  EXPECT_FALSE(is_bracketed_text("削除"));
  EXPECT_FALSE(is_bracketed_text("("));
  Fixture f;
  f.add(1, jou(level("第4条", 4)), "第3条", jou(level("第3条", 3)), {style("第"), {}, {}})
      .target_text_fingerprint = "";
  // An empty fingerprint matches another text only when that text stands wholly in brackets, so 削除
  // without them is a change.
  f.paragraphs.back().text_fingerprint = "（削除）";
  f.add(2, jou(level("第4条", 4)), "第3条", jou(level("第3条", 3)), {style("第"), {}, {}})
      .target_text_fingerprint = "";
  f.paragraphs.back().text_fingerprint = "削除";
  EXPECT_EQ(f.replacements(), (std::vector<std::string>{"a0:第4条"}));
}

TEST(RenumberTest, KindKeys) {
  // One closing "." or ")" is removed before a pair of brackets is. "(3)." thus becomes (3) and
  // then 3, a list number, while "(3)" becomes "(3" and falls through to "other:". "1..2" has an
  // empty piece between its dots and is no list number either.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Section 3", "en:section"},
      {"§ 7", "en:section"},
      {"§§ 7", "en:section"},
      {"section 7", "en:section"},
      {" ARTICLE IV", "en:article"},
      {"1.2.", "en:list"},
      {"(3).", "en:list"},
      {"(3)", "other:(3)"},
      {"第3条", "ja:jou"},
      {"1..2", "other:1..2"},
      {"", "other:"},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(numbering_kind_key(text), key) << text;
}

}  // namespace
}  // namespace numbering_matcher
