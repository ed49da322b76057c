/*
 * Runs the English matcher through its public functions and compares headings, references and
 * classifications with tables of short texts. Reference hits are flattened into strings by
 * describe, so one row shows numbers, sub-levels and range together and a failure prints readably.
 * The tables fix exact results, while the last test feeds random texts and checks only the rules
 * that must hold for any input: ranges that are not empty and lie inside the text, and hits in
 * strict order.
 */
#include "legal/numbering_matcher/en/matcher.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/utf.hpp"
#include "legal/numbering_matcher/converter.hpp"

namespace numbering_matcher::en::matcher {
namespace {

// "jou text=num[.branch] [kou=num] [gou text=num] @start-end"
std::string describe(const ReferenceHit& hit) {
  std::string out;
  const Numbering& n = hit.numbering;
  // A hit whose number could not be read has no parts at all and prints as its range alone, as in
  // " @0-9".
  if (n.jou) {
    out += n.jou->number.text + "=" + std::to_string(n.jou->number.num);
    // Only the branch's value is printed, so 4.2 shows as "Section 4=4.2".
    if (n.jou->branch) out += "." + std::to_string(n.jou->branch->num);
  }
  if (n.kou) out += " k" + n.kou->number.text + "=" + std::to_string(n.kou->number.num);
  if (n.gou) out += " g" + n.gou->number.text + "=" + std::to_string(n.gou->number.num);
  return out + " @" + std::to_string(hit.range.start) + "-" + std::to_string(hit.range.end);
}

std::vector<std::string> describe_all(const std::vector<ReferenceHit>& hits) {
  std::vector<std::string> out;
  for (const ReferenceHit& hit : hits) out.push_back(describe(hit));
  return out;
}

using Strings = std::vector<std::string>;

// Stands for the paragraph's own heading. The matcher reads only the number from it; the word in a
// relative hit comes from the matched text.
std::optional<Numbering> own_article(int32_t n) {
  return Numbering{NumberingBranch{{"Section " + std::to_string(n), n}, std::nullopt, true},
                   std::nullopt, std::nullopt};
}

TEST(EnHeadingTest, Forms) {
  using E = NumberingElement;
  struct Case {
    std::string_view text;
    std::optional<NumberingBranch> want;
  };
  // The rows that expect nothing guard the borders of the forms: the plural "Articles 5", leading
  // spaces, a lower-case word after "1." or "(a)", and numbers too large for 32 bits.
  const Case cases[] = {
      {"Section 4.2 Definitions", NumberingBranch{{"Section 4.2", 4}, E{"2", 2}, true}},
      {"Article 5", NumberingBranch{{"Article 5", 5}, std::nullopt, true}},
      {"ARTICLE 5", NumberingBranch{{"ARTICLE 5", 5}, std::nullopt, true}},
      {"Article IV", NumberingBranch{{"Article IV", 4}, std::nullopt, true}},
      {"Article xx", NumberingBranch{{"Article xx", 20}, std::nullopt, true}},
      {"Article XXI", std::nullopt},
      {"Section 1.2.3.4", NumberingBranch{{"Section 1.2.3.4", 1}, E{"2", 2}, true}},
      {"Section 99999999999", std::nullopt},
      {"Articles 5", std::nullopt},
      {"  Section 5", std::nullopt},
      {"1. Definitions", NumberingBranch{{"1.", 1}, std::nullopt, true}},
      {"1.2. Scope", NumberingBranch{{"1.2.", 1}, E{"2", 2}, true}},
      {"1.2 Scope", NumberingBranch{{"1.2", 1}, E{"2", 2}, true}},
      {"1.2 (a) Scope", NumberingBranch{{"1.2", 1}, E{"(a)", 1}, true}},
      {"1. (a) Scope", NumberingBranch{{"1.", 1}, E{"(a)", 1}, true}},
      {"1.2 (ab) Scope", NumberingBranch{{"1.2", 1}, E{"2", 2}, true}},
      {"Section 2.1 (a) Scope", NumberingBranch{{"Section 2.1", 2}, E{"1", 1}, true}},
      {"1 Definitions", std::nullopt},
      {"1. definitions", std::nullopt},
      {"99999999999. Scope", std::nullopt},
      {"(a) The Company", NumberingBranch{{"(a)", 1}, std::nullopt, false}},
      {"(B) (i) the", NumberingBranch{{"(B)", 2}, std::nullopt, false}},
      {"(a) the Company", std::nullopt},
      {"(iv) The", std::nullopt},
      {"(aa) The", std::nullopt},
      {"", std::nullopt},
  };
  // The comparison covers the element texts and the flag as well as the numbers, so the spelling
  // "ARTICLE 5" must come back unchanged.
  for (const Case& c : cases) EXPECT_EQ(detect_heading_en(c.text), c.want) << c.text;
}

TEST(EnHeadingTest, Ordinals) {
  EXPECT_EQ(converter::roman_ordinal("XIV"), 14);
  EXPECT_EQ(converter::roman_ordinal("iX"), 9);
  // Numerals stop at 20, as "xx" still reads in the heading table and "xxi" does not.
  EXPECT_EQ(converter::roman_ordinal("xxi"), std::nullopt);
  // Four equal signs in a row are not a numeral.
  EXPECT_EQ(converter::roman_ordinal("IIII"), std::nullopt);
  EXPECT_EQ(converter::roman_ordinal(""), std::nullopt);
  EXPECT_EQ(letter_ordinal("a"), 1);
  EXPECT_EQ(letter_ordinal("Z"), 26);
  // "é" is one character but two bytes, and must be refused like "ab".
  for (const std::string_view text : {"", "ab", "1", "é"}) EXPECT_FALSE(letter_ordinal(text));
}

TEST(EnReferencesTest, Passes) {
  struct Case {
    std::string_view text;
    Strings want;
    // Left out in most rows. Relative phrases such as "this Section" then give nothing, because
    // there is no number to count from.
    std::optional<Numbering> own = std::nullopt;
  };
  // A plural kind opens a list and a singular one does not: "Sections 3, 4 and 5" gives three
  // hits, "Section 3 and 4" one. A list hit covers just its number, as 12-13 for the 4. In
  // "Section 5 of Exhibit B" the Section is dropped and the Exhibit remains. A numeral that does
  // not read ends its list, so the V after XXI is not reported.
  const Case cases[] = {
      {"No references at all.", {}},
      {"Section 4.2(a)", {"Section 4=4.2 g(a)=1 @0-14"}},
      {"section 4.2(a)(iv)", {"section 4=4.2 g(a)=1 @0-18"}},
      {"Section 1.2.3.4", {"Section 1=1.2 k3=3 g4=4 @0-15"}},
      {"Section 1.2.3.4(b)", {"Section 1=1.2 k3=3 g(b)=2 @0-18"}},
      {"Sec.7", {"Sec. 7=7 @0-5"}},
      {"Sections 3, 4 and 5", {"Sections 3=3 @0-10", "Sections 4=4 @12-13", "Sections 5=5 @18-19"}},
      // Both ends of a range, and the list goes on after it.
      {"Sections 3 through 5 and 7",
       {"Sections 3=3 @0-10", "Sections 5=5 @19-20", "Sections 7=7 @25-26"}},
      {"Section 3 and 4", {"Section 3=3 @0-9"}},
      {"Articles II and IV", {"Articles II=2 @0-11", "IV=4 @16-18"}},
      {"Articles II and XXI and V", {"Articles II=2 @0-11"}},
      {"Article IV(c)", {"Article IV=4 g(c)=3 @0-13"}},
      {"Section 5 of the Securities Act", {}},
      {"Section 5 of Exhibit B", {"Exhibit B=2 @13-22"}},
      {"Exhibit A Section 2", {"Exhibit A=1 @0-9"}},
      {"clause (b) of Section 7", {"Section 7=7 g(b)=2 @0-10", "Section 7=7 @14-23"}},
      {"Schedule 2.1, Annex IV, Appendix C, Exhibit AB",
       {"Schedule 2.1=2 @0-12", "Annex IV=4 @14-22", "Appendix C=3 @24-34"}},
      {"§5", {"§ 5=5 @0-2"}},
      {"§§ 2 and 3", {"§§ 2=2 @0-4", "§§ 3=3 @9-10"}},
      {"this Section", {"Section 7=7 @0-12"}, own_article(7)},
      {"this Section", {}},
      {"the preceding Article", {"Article 1=1 @0-21"}, own_article(1)},
      {"the following section", {"section 8=8 @0-21"}, own_article(7)},
      {"the next Section", {}, own_article(std::numeric_limits<int32_t>::max())},
      {"Section 9 and the same Section", {"Section 9=9 @0-9", "Section 9=9 @14-30"}},
      {"Article 3(a) and the same Section",
       {"Article 3=3 g(a)=1 @0-12", "Section 3=3 g(a)=1 @17-33"}},
      {"the same Section", {}},
      // A key word inside another word lets the passes run.
      {"At the start. Section 2", {"Section 2=2 @14-23"}},
      {"Section \xd9\xa3", {" @0-9"}},  // a number that does not read
  };
  for (const Case& c : cases) {
    // Comparing whole vectors also fixes the order and the absence of extra hits.
    EXPECT_EQ(describe_all(match_references_en(c.text, c.own)), c.want) << c.text;
  }
}

TEST(EnReferencesTest, InfoAndNotation) {
  const auto hits = match_references_en("Section 2 of Exhibit B; schedule 3", std::nullopt);
  // Asserted rather than expected, since the lines below index both hits.
  ASSERT_EQ(hits.size(), 2u);
  for (const ReferenceHit& hit : hits) {
    ASSERT_TRUE(hit.info.jou);
    // Holds for attachments too, and the lower levels stay without info.
    EXPECT_EQ(hit.info.jou->num_type, NumType::kHankakuNum);
    EXPECT_FALSE(hit.info.kou);
  }
  // The prefix carries the attachment word in the text's own letter case; an ordinary Section
  // leaves it empty.
  EXPECT_EQ(hits[0].info.jou->prefix, "Exhibit");
  EXPECT_EQ(hits[1].info.jou->prefix, "schedule");
  EXPECT_EQ(match_references_en("Section 4", std::nullopt)[0].info.jou->prefix, "");
}

TEST(EnReferencesTest, RangesInUtf16Units) {
  // "é" takes two bytes but one unit, so the hit at bytes 6-15 is reported as 5-14.
  EXPECT_EQ(describe_all(match_references_en("caf\u00e9 Section 2", std::nullopt)),
            Strings{"Section 2=2 @5-14"});
  // A character outside the basic plane takes four bytes and two units: bytes 5-14 become 3-12.
  EXPECT_EQ(describe_all(match_references_en("\U0001D465 Section 2", std::nullopt)),
            Strings{"Section 2=2 @3-12"});
}

TEST(EnClassifiedTest, Variants) {
  struct Case {
    std::string_view text;
    std::vector<std::string> terms;
    Strings classified;  // kind/reason and evidence per hit
    // Number of hits find_references_en keeps for the same text. "Exhibit B" is classified but not
    // kept, so its row has one classification and 0 here.
    size_t strict;
  };
  // Classifies a text and returns "reason start-end" for its hits. Without an outside signal the
  // evidence is the hit's own range; with one it runs from the hit's end to the end of the naming
  // phrase, as 9-35 for the Purchase Agreement.
  const auto one = [](std::string_view text, std::vector<std::string> terms) {
    Strings out;
    for (const auto& c : find_references_with_anchor_info_en(text, std::nullopt, terms)) {
      out.push_back(c.classification.reason + " " +
                    std::to_string(c.classification.evidence_range.start) + "-" +
                    std::to_string(c.classification.evidence_range.end));
      const bool internal = c.classification.kind == ReferenceKind::kInternalReference;
      const bool attachment = c.classification.kind == ReferenceKind::kFormOrAttachment;
      // Checks both directions: high confidence goes with internal references and attachments, and
      // an ambiguous hit must not have it.
      EXPECT_EQ(c.classification.confidence == ReferenceConfidence::kHigh, internal || attachment);
    }
    return out;
  };
  const Case cases[] = {
      {"Section 3 of the Purchase Agreement", {}, {"ambiguous_external_document_term 9-35"}, 0},
      {"Section 3 of the Purchase Agreement",
       {"Purchase Agreement"},
       {"no_external_reference_signal 0-9"},
       1},
      {"Section 3 of the purchase agreement",
       {"  Purchase Agreement  ", " "},
       {"no_external_reference_signal 0-9"},
       1},
      {"Section 3 hereof", {}, {"no_external_reference_signal 0-9"}, 1},
      {"Section 3 of this Agreement", {}, {"no_external_reference_signal 0-9"}, 1},
      // "the Agreement" is how a contract names itself.
      {"Section 3 of the Agreement", {}, {"no_external_reference_signal 0-9"}, 1},
      {"Exhibit B", {}, {"form_or_attachment_reference 0-9"}, 0},
      {"No reference here.", {}, {}, 0},
      {"\u00e9 Section 2 of the Trust Agreement",
       {},
       {"ambiguous_external_document_term 11-34"},
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(one(c.text, c.terms), c.classified) << c.text;
    // The strict finder must agree with the classification on the same text and terms.
    EXPECT_EQ(find_references_en(c.text, std::nullopt, c.terms).size(), c.strict) << c.text;
  }
  const auto kinds =
      find_references_with_anchor_info_en("Section 3 of the Purchase Agreement", std::nullopt, {});
  // The kind and exact confidence are checked here because the strings built above hold only
  // reason and evidence.
  EXPECT_EQ(kinds[0].classification.kind, ReferenceKind::kAmbiguous);
  EXPECT_EQ(kinds[0].classification.confidence, ReferenceConfidence::kMedium);
}

// Texts built from the pieces the patterns care about, and stray bytes repaired as the entry
// points repair them: every range lies inside the text and the hits stay in order.
TEST(EnReferencesTest, ArbitraryTextsKeepRangesInsideTheText) {
  const std::string_view pieces[] = {
      "Section", "Sections", "Article", "art.",    "§",         "§§",        "Exhibit",    "clause",
      "of",      "the",      "same",    "this",    "preceding", "Agreement", "Act",        "UCC",
      "hereof",  "1",        "2.3",     ".",       "IV",        "(a)",       "(",          ")",
      " ",       ",",        "and",     "through", "–",         "é",         "\U0001F600", "\xFF"};
  // The fixed seed makes a failing round repeat on the next run.
  std::mt19937 random(5);
  // The blank term checks that it does not upset the scan.
  const std::vector<std::string> terms{"Purchase Agreement", " "};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Zero to 19 pieces, so the empty text occurs too.
    for (int i = 0, n = static_cast<int>(random() % 20); i < n; ++i) {
      text += pieces[random() % std::size(pieces)];
      // The space is left out about half the time, which glues pieces together, as in "Section2.3"
      // or "§§IV".
      if (random() % 2) text += ' ';
    }
    // Must come before the units are counted, because the stray \xFF byte is not valid UTF-8 and
    // the limit has to belong to the text that is searched.
    text = base::utf::sanitize(text);
    const uint64_t units = base::utf::count_utf16_units(text);
    // Own numbers of -1, 0 and 1 try the lower limit of "the preceding Section".
    const auto own = own_article(static_cast<int32_t>(random() % 3) - 1);
    // An ASSERT inside a lambda leaves only the lambda, so the round goes on after a failure.
    const auto check = [&](const TextSpan& range) {
      ASSERT_LT(range.start, range.end) << text;
      ASSERT_LE(range.end, units) << text;
    };
    for (const ReferenceHit& hit : find_references_en(text, own, terms)) check(hit.range);
    const auto classified = find_references_with_anchor_info_en(text, own, terms);
    for (size_t i = 0; i < classified.size(); ++i) {
      check(classified[i].hit.range);
      check(classified[i].classification.evidence_range);
      if (i > 0) {
        const TextSpan& a = classified[i - 1].hit.range;
        const TextSpan& b = classified[i].hit.range;
        // Strictly increasing pairs also prove that no range is reported twice.
        ASSERT_TRUE(a.start < b.start || (a.start == b.start && a.end < b.end)) << text;
      }
    }
    // The result is ignored; the call only has to get through arbitrary text.
    detect_heading_en(text);
  }
}

}  // namespace
}  // namespace numbering_matcher::en::matcher
