/*
 * Runs the matcher's entry points on small texts and compares numbers, ranges and classifications
 * with values worked out by hand. The first tests call detection and reference search directly,
 * for each locale and for both policies. Later ones send whole paragraphs through find_numberings,
 * where headings elsewhere in the request decide what 前条 and 次条 mean. The last two check
 * properties instead of fixed answers: a paragraph's result equals what the separate calls return,
 * and random texts yield only ranges that lie inside the text, counted in UTF-16 units.
 */
#include "legal/numbering_matcher/lib.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/utf.hpp"

namespace numbering_matcher {
namespace {

// An explicit locale admits only its own forms, so 第1条 is nothing under kEn and Section 2 nothing
// under kJa. Under kAuto the text decides, and a text that mixes both scripts, as in "See 第2条",
// still yields its Japanese reference.
TEST(EntryPointsTest, LocaleChoosesTheMatcher) {
  EXPECT_TRUE(detect_numbering("第1条 目的", Locale::kAuto));
  EXPECT_FALSE(detect_numbering("第1条 目的", Locale::kEn));
  EXPECT_EQ(detect_numbering("Article 1", Locale::kAuto)->number.text, "Article 1");
  EXPECT_EQ(find_references_core("第2条", Locale::kJa, std::nullopt).size(), 1u);
  EXPECT_TRUE(find_references_core("第2条", Locale::kEn, std::nullopt).empty());
  EXPECT_EQ(find_references_core("See 第2条", Locale::kAuto, std::nullopt).size(), 1u);
  // An all-ASCII text is English under auto.
  EXPECT_EQ(find_references_core("Section 2", Locale::kAuto, std::nullopt).size(), 1u);
  EXPECT_TRUE(find_references_core("Section 2", Locale::kJa, std::nullopt).empty());
}

TEST(EntryPointsTest, EnglishPolicies) {
  const std::string_view text = "Section 3 of the Purchase Agreement and Section 4";
  const DocumentContext own_name{{"Purchase Agreement"}};
  // Legacy keeps both sections, even the one said to belong to another agreement.
  EXPECT_EQ(
      find_references(text, Locale::kEn, std::nullopt, ResolutionPolicy::kLegacy, std::nullopt)
          .size(),
      2u);
  // Strict drops Section 3 because the words after it name a document that isn't known to be this
  // one, which leaves Section 4 as the only hit.
  const auto strict =
      find_references(text, Locale::kAuto, std::nullopt, ResolutionPolicy::kStrict, std::nullopt);
  ASSERT_EQ(strict.size(), 1u);
  EXPECT_EQ(strict[0].numbering.jou->number.text, "Section 4");
  // Once the context lists "Purchase Agreement" as a name of this very document, "of the Purchase
  // Agreement" points inward and strict keeps both.
  EXPECT_EQ(
      find_references(text, Locale::kEn, std::nullopt, ResolutionPolicy::kStrict, own_name).size(),
      2u);
  // The same own name makes the classifier call Section 3 internal, in agreement with the strict
  // search above.
  const auto classified = find_classified_references(text, Locale::kEn, std::nullopt, own_name);
  ASSERT_EQ(classified.size(), 2u);
  EXPECT_EQ(classified[0].classification.kind, ReferenceKind::kInternalReference);
}

TEST(EntryPointsTest, AstralCharacterBeforeReference) {
  const auto hits = find_references("ab\U0001D465第1条", Locale::kJa, std::nullopt,
                                    ResolutionPolicy::kLegacy, std::nullopt);
  ASSERT_EQ(hits.size(), 1u);
  // Ranges count UTF-16 units: a and b take 0 and 1, the astral character takes 2 and 3, so 第1条
  // covers 4 up to but not including 7. Counting characters would give 3 to 6, counting bytes 6 to
  // 13.
  EXPECT_EQ(hits[0].range, (TextSpan{4, 7}));
}

TEST(EntryPointsTest, IllFormedTextIsRepairedNotTrusted) {
  const std::string text = "\xE7\xAC第2条\xFF";
  const auto hits =
      find_references(text, Locale::kJa, std::nullopt, ResolutionPolicy::kStrict, std::nullopt);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].range, (TextSpan{2, 5}));  // each bad byte reads as one U+FFFD
  // A lone lead byte is repaired as well and then simply holds no number.
  EXPECT_FALSE(detect_numbering("\xC3", Locale::kJa));
}

TEST(EntryPointsTest, EnglishListLabels) {
  struct Case {
    std::string_view label;
    int32_t level, value;
    NumberingBranch want;
  };
  // At level 2 a dotted label gives its first part as the number and its second as the branch, and
  // the list value 5 or 7 goes unused; further parts are ignored, as the 4 in "2.-3.4". At level
  // 1, or where the label doesn't split into integers ("a.b", "1..2"), the list value becomes the
  // number and no branch is set. The label's text is kept whole in each case.
  const Case cases[] = {
      {"1.2.", 2, 5, {{"1.2.", 1}, NumberingElement{"2", 2}, true}},
      {"1.2", 1, 5, {{"1.2", 5}, std::nullopt, true}},
      {"3", 3, 7, {{"3", 7}, std::nullopt, false}},
      {"a.b", 2, 7, {{"a.b", 7}, std::nullopt, false}},
      {"1..2", 2, 7, {{"1..2", 7}, std::nullopt, false}},
      {"2.-3.4", 2, 7, {{"2.-3.4", 2}, NumberingElement{"-3", -3}, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_list_label_numbering(c.label, c.level, c.value, Locale::kEn), c.want)
        << c.label;
  }
}

TEST(EntryPointsTest, ParagraphStep) {
  FindNumberingsRequest request;
  request.locale = Locale::kAuto;
  request.resolution_policy = ResolutionPolicy::kStrict;
  // After id and text come context, list label, level, value and parse_branch. p1 must take its
  // number from its text, p2 from the list value, p3 has an empty label and asks for no branch,
  // and p4 has a label that competes with an article number in its text.
  request.paragraphs = {
      {"p1", "第3条 覚書第2条及び第4条", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       true},
      {"p2", "甲は乙に通知する。", std::nullopt, "1.", 2, 3, true},
      {"p3", "第3条", std::nullopt, "", std::nullopt, std::nullopt, false},
      {"p4", "Article 1", std::nullopt, "第２条", std::nullopt, std::nullopt, true},
  };
  auto results = find_numberings(request);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].id, "p1");
  EXPECT_EQ(results[0].hits.size(), 2u);  // 第3条 and 第4条; 覚書第2条 points elsewhere
  EXPECT_FALSE(results[0].classified_hits);
  EXPECT_EQ(results[0].branch->number.text, "第3条");
  // The kana and kanji of the text send an ASCII label to the Japanese classifier.
  EXPECT_EQ(results[1].branch, (NumberingBranch{{"1.", 3}, std::nullopt, false}));
  // An empty label counts as no label, and with parse_branch off the 第3条 in the text isn't
  // reported as the paragraph's own number.
  EXPECT_FALSE(results[2].branch);
  // The label wins over "Article 1" in the text, and its full-width ２ is read as 2.
  EXPECT_EQ(results[3].branch, (NumberingBranch{{"第２条", 2}, std::nullopt, true}));

  request.include_classifications = true;
  results = find_numberings(request);
  // Classification keeps the reference that strict drops from hits: 第3条, 覚書第2条 and 第4条 make three
  // here against two in hits.
  EXPECT_EQ(results[0].classified_hits->size(), 3u);
  // A list that was asked for is present even when empty, which callers can tell from the absent
  // one above.
  EXPECT_TRUE(results[1].classified_hits && results[1].classified_hits->empty());
}

// 前条 and 次条 follow the article order of the document's headings, branch articles included,
// also in a long request, whose paragraphs are answered some thousands at a time: the headings
// and the references to them stand after 16,382 plain paragraphs, on both sides of such a cut.
TEST(EntryPointsTest, AdjacentArticlesFollowTheDocumentsHeadings) {
  // Builds the context of a paragraph standing in 第N条, or 第N条のM when a branch is given, always as
  // its second 項.
  const auto in_article = [](int32_t article, std::optional<int32_t> branch = std::nullopt) {
    Numbering n;
    n.jou = NumberingBranch{{"第" + std::to_string(article) + "条", article}, std::nullopt, true};
    if (branch) n.jou->branch = NumberingElement{"の" + std::to_string(*branch), *branch};
    n.kou = NumberingBranch{{"第2項", 2}, std::nullopt, false};
    return n;
  };
  const auto heading = [](std::string id, std::string text) {
    return ParagraphRequest{std::move(id), std::move(text), std::nullopt, std::nullopt,
                            std::nullopt,  std::nullopt,    true};
  };
  // Body paragraphs carry a context and leave parse_branch off; headings do the reverse.
  const auto body = [](std::string id, std::string text, Numbering context) {
    return ParagraphRequest{std::move(id), std::move(text), std::move(context),
                            std::nullopt,  std::nullopt,    std::nullopt,
                            false};
  };
  FindNumberingsRequest request;
  request.locale = Locale::kJa;
  request.resolution_policy = ResolutionPolicy::kStrict;
  request.include_classifications = true;
  request.paragraphs = {
      heading("h1", "第二十三条の二　（詐害事業譲渡）"),
      heading("h2", "第二十四条　（商人との間での事業の譲渡又は譲受け）"),
      body("p1", "２　この場合において、前条第三項中", in_article(24)),
      heading("h3", "第百二条"),
      body("p2", "２　次条の規定", in_article(102)),
      heading("h4", "第百二条の二"),
      body("p3", "２　前条及び次条", in_article(102, 2)),
      heading("h5", "第百十条"),                      // too far for 次条 of 第百二条の二
      body("p4", "２　前条の規定", in_article(200)),  // an article without a heading here
  };
  // With this many paragraphs in front, h1 and h2 take indexes 16382 and 16383 and p1 takes 16384,
  // so a cut at 16384 separates p1 from the heading its 前条 needs. Adding or removing paragraphs
  // ahead of p1 would move it off that boundary.
  constexpr size_t kBefore = 16382;
  request.paragraphs.insert(request.paragraphs.begin(), kBefore,
                            heading("plain", "本契約の目的は、次のとおりとする。"));
  const auto all = find_numberings(request);
  ASSERT_EQ(all.size(), kBefore + 9);
  EXPECT_EQ(all[kBefore - 1].id, "plain");
  EXPECT_FALSE(all[kBefore - 1].branch);
  // Dropping the plain paragraphs makes indexes follow the list above: 2, 4, 6 and 8 are p1 to p4,
  // and 7 is h5.
  const std::vector<ParagraphNumberingResult> results(all.begin() + kBefore, all.end());
  ASSERT_TRUE(results[7].branch);
  EXPECT_EQ(results[7].id, "h5");
  EXPECT_EQ(results[7].branch->number.num, 110);
  // Writes the article of hit h in paragraph p as "23-2", or "102" without a branch. The hit comes
  // back by value, and binding the reference to a member of it keeps the whole hit alive until the
  // lambda ends.
  const auto article = [&](size_t p, size_t h) {
    const auto& jou = results[p].hits.at(h).numbering.jou;
    return std::to_string(jou->number.num) +
           (jou->branch ? "-" + std::to_string(jou->branch->num) : "");
  };
  // 前条 of article 24 is the branch article 23-2, since its heading stands right before;
  // subtracting one would give 23.
  EXPECT_EQ(article(2, 0), "23-2");
  EXPECT_EQ(article(4, 0), "102-2");
  EXPECT_EQ(article(6, 0), "102");
  // The next heading after 102-2 is 110, so the answer falls back to counting on from 102, which
  // gives 103.
  EXPECT_EQ(article(6, 1), "103");
  // Article 200 has no heading in the request, so 前条 is plain 200 - 1.
  EXPECT_EQ(article(8, 0), "199");
  EXPECT_EQ((*results[2].classified_hits)[0].hit, results[2].hits[0]);
  // The branch of 前条 is written like the paragraph's numbers.
  EXPECT_EQ(results[2].hits[0].info.jou->branch_num_type, NumType::kKanji);
}

}  // namespace
}  // namespace numbering_matcher

namespace numbering_matcher {
namespace {

// Texts built from the pieces the patterns care about, and stray bytes: every entry point
// answers, and every range lies inside the text.
// A paragraph's hits and classified hits come of one search where the policy allows: they are
// those the entry points give one by one, for every policy and document context.
TEST(EntryPointsTest, ParagraphAnswerIsTheEntryPointsAnswers) {
  const std::string_view texts[] = {
      "\U0001F600別紙第1条と覚書第2条、第3条及び附則第4条",
      "本覚書第5条、覚書第6条第2項及び第3項、別表の第7条",
      "付則第１条の規定により、前条及び第２項",
      "本書第8条、別添第9条（第1項を除く。）",
      "業務委託契約書第2条及び第3条、別紙第4条",
      "Section 3 of the Loan Agreement and Schedule 2",
  };
  // No context, a real term beside a blank one, a blank term alone, and the name of the contract
  // cited in one of the texts. Blank terms are trimmed away, so the third context offers no usable
  // name though it is present.
  const std::optional<DocumentContext> documents[] = {std::nullopt, DocumentContext{{"覚書", " "}},
                                                      DocumentContext{{" "}},
                                                      DocumentContext{{"業務委託契約書"}}};
  const Numbering context{NumberingBranch{{"第3条", 3}, {}, true},
                          NumberingBranch{{"第2項", 2}, {}, false}, std::nullopt};
  for (const std::string_view text : texts) {
    for (const auto& document : documents) {
      for (const ResolutionPolicy policy : {ResolutionPolicy::kLegacy, ResolutionPolicy::kStrict}) {
        // The locale stays at its default kAuto, the one passed to the separate calls below; the
        // two sides must agree on it for the comparison to mean anything.
        FindNumberingsRequest request;
        request.resolution_policy = policy;
        request.document_context = document;
        request.include_classifications = true;
        ParagraphRequest paragraph;
        paragraph.text = std::string(text);
        paragraph.context = context;
        const auto result = find_paragraph_numberings(request, paragraph);
        const std::string where = std::string(text) + (document ? " with terms" : "") +
                                  (policy == ResolutionPolicy::kStrict ? " strict" : " legacy");
        EXPECT_EQ(result.hits.to_vector(),
                  find_references(text, Locale::kAuto, context, policy, document))
            << where;
        ASSERT_TRUE(result.classified_hits) << where;
        EXPECT_EQ(result.classified_hits->to_vector(),
                  find_classified_references(text, Locale::kAuto, context, document))
            << where;
      }
    }
  }
}

TEST(EntryPointsTest, ArbitraryTextsKeepRangesInsideTheText) {
  const std::string_view pieces[] = {
      "第",   "条",   "項",   "号",   "の",   "前条", "次条", "本条",       "同条", "前項",
      "同項", "別紙", "附則", "覚書", "本書", "法",   "丁目", "市",         "1",    "２",
      "三",   "十",   "0",    ".",    "．",   "、",   "及び", "から",       "（",   "）",
      "(",    ")",    " ",    "　",   "ア",   "イ",   "a",    "\U0001F600", "\xFF", "\xE7\xAC"};
  // The fixed seed makes each run build the same texts, so a failure can be repeated.
  std::mt19937 random(3);
  const DocumentContext document{{"本書", " "}};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Zero to 23 pieces, so the empty text comes up too.
    for (int i = 0, n = static_cast<int>(random() % 24); i < n; ++i) {
      text += pieces[random() % std::size(pieces)];
    }
    // Ranges refer to the repaired text, so its length is taken after sanitize, where stray bytes
    // have become characters that count as units.
    const uint64_t units = base::utf::count_utf16_units(base::utf::sanitize(text));
    // The article number is -1, 0 or 1, whatever its text says, so that relative references also
    // start from numbers at or below zero. The cast comes before the subtraction because an
    // unsigned 0 - 1 would wrap.
    const Numbering context{
        NumberingBranch{{"第1条", static_cast<int32_t>(random() % 3) - 1}, {}, true},
        NumberingBranch{{"第1項", 1}, {}, false}, std::nullopt};
    // Start must lie strictly before end, so empty ranges fail as well. A failed ASSERT leaves
    // only this lambda, and the loop goes on.
    const auto check = [&](const TextSpan& range) {
      ASSERT_LT(range.start, range.end) << text;
      ASSERT_LE(range.end, units) << text;
    };
    const auto legacy =
        find_references(text, Locale::kAuto, context, ResolutionPolicy::kLegacy, std::nullopt);
    const auto strict =
        find_references(text, Locale::kJa, context, ResolutionPolicy::kStrict, document);
    const auto classified = find_classified_references(text, Locale::kJa, context, document);
    for (const ReferenceHit& hit : legacy) check(hit.range);
    for (const ReferenceHit& hit : strict) check(hit.range);
    for (size_t i = 0; i < classified.size(); ++i) {
      check(classified[i].hit.range);
      check(classified[i].classification.evidence_range);
      if (i > 0) {
        const TextSpan& a = classified[i - 1].hit.range;
        const TextSpan& b = classified[i].hit.range;
        // Classified hits come by start, then by end, and strictly so: the same range may not
        // appear twice.
        ASSERT_TRUE(a.start < b.start || (a.start == b.start && a.end < b.end)) << text;
      }
    }
    // The results are ignored; these calls only have to return for whatever text comes up.
    detect_numbering(text, Locale::kAuto);
    detect_list_label_numbering(text, 1, 1, Locale::kAuto);
  }
}

}  // namespace
}  // namespace numbering_matcher
