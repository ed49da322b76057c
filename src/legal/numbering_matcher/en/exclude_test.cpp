/*
 * Checks the tests for words around a reference first one by one, then as the filter over a hit
 * list. The predicates take byte offsets, while the filter and is_exhibit_reference take hits
 * whose ranges count UTF-16 units and turn them into bytes through the offset table. The tables
 * pair near-identical wordings, so that a small change in a pattern shows up as a flipped flag.
 */
#include "legal/numbering_matcher/en/exclude.hpp"

#include <gtest/gtest.h>

namespace numbering_matcher::en::exclude {
namespace {

// The hit is the first "Section ..." of each text, up to `hit_end` bytes.
struct Case {
  std::string_view text;
  // May stop before a sub-label: in "Section 2 (b) of the Securities Act" the hit ends at 9, and
  // the law test still has to see past " (b)".
  size_t hit_end;
  // Expected results of the three predicates, which are called independently of one another.
  bool law, attachment, document;
};

TEST(EnExcludeTest, Predicates) {
  // Near misses matter as much as matches here: "UCC" is a law but "Ucc" is not, and a comma
  // before "of the Act" breaks the link.
  const Case cases[] = {
      {"Section 12 of the Securities Act", 10, true, false, false},
      {"Section 2(b) of the Securities Act", 12, true, false, false},
      {"Section 2 (b) of the Securities Act", 9, true, false, false},
      {"Section 2 of the ERISA Plan", 9, true, false, false},
      {"Section 3 of the Stock Option Plan Agreement", 9, false, false, true},
      {"Section 5 of the UCC", 9, true, false, false},
      {"Section 5 of the LLC Agreement", 9, false, false, true},
      {"Section 5 of the Ucc", 9, false, false, false},
      {"Section 2, of the Act", 9, false, false, false},
      {"Section 2 of the Trust Agreement", 9, false, false, true},
      {"Section 2 of Exhibit B", 9, false, true, false},
      {"Section 4.1(a) of the Company Disclosure Letter", 14, false, true, false},
      {"Exhibit A Section 2", 19, false, true, false},
      {"Schedule 3-1 Section 4", 22, false, true, false},
      {"Section 2 hereof", 9, false, false, false},
      {"Section 2 (x) herein", 9, false, false, false},
      {"Section 2 of this Agreement", 9, false, false, false},
      {"Section 2 of the Agreement", 9, false, false, false},
      {"Section 2 of the Purchase Agreement", 9, false, false, true},
      {"Section 2 of the Certificate of Incorporation", 9, false, false, true},
      {"Section 2", 9, false, false, false},
  };
  for (const Case& c : cases) {
    // Mostly 0, but 10 in "Exhibit A Section 2", where the attachment stands in front of the hit
    // and only the text before start can reveal it.
    const size_t start = c.text.find("Section");
    EXPECT_EQ(has_external_law_signal(c.text, c.hit_end), c.law) << c.text;
    EXPECT_EQ(in_attachment_context(c.text, start, c.hit_end), c.attachment) << c.text;
    EXPECT_EQ(external_document_signal(c.text, c.hit_end, {}).found, c.document) << c.text;
  }
  const auto signal = external_document_signal("Section 3 of the Purchase Agreement, and", 9, {});
  // The phrase runs from 9 through "Agreement", which ends at 35, so the comma after it is left
  // out.
  EXPECT_EQ(signal.phrase_end, 35u);
  EXPECT_EQ(external_document_signal("Section 3 hereof", 9, {}).phrase_end, 9u);
}

TEST(EnExcludeTest, SelfTerms) {
  const std::string_view text = "Section 2 of the credit agreement";
  // Terms are compared without their outer spaces and without regard to letter case.
  const std::vector<std::string> padded{"  Credit Agreement  "};
  // Blank terms must not match, or one empty entry would silence the signal.
  const std::vector<std::string> blank{"", "   "};
  // A term longer than the name in the text does not cover it.
  const std::vector<std::string> longer{"Credit Agreement Supplement"};
  EXPECT_FALSE(external_document_signal(text, 9, padded).found);
  EXPECT_TRUE(external_document_signal(text, 9, blank).found);
  EXPECT_TRUE(external_document_signal(text, 9, longer).found);
}

TEST(EnExcludeTest, FilterUsesUtf16Offsets) {
  // "é" is two bytes and one unit: the hits' ranges are in units.
  const std::string text = "\u00e9 Section 2 of the Purchase Agreement; Section 3; Exhibit A";
  const OffsetTable table = utf16_to_byte_offsets(text);
  std::vector<ReferenceHit> hits(4);
  hits[0].range = {2, 11};   // Section 2
  hits[1].range = {39, 48};  // Section 3
  hits[2].range = {50, 59};  // Exhibit A
  // Unit 58 is the final "A", so the hit's own words lack "Exhibit" and it survives the filter.
  hits[3].range = {58, 90};  // beyond the table: end means the text's end
  exclude_references_en(hits, text, &table, {});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].range, (TextSpan{39, 48}));
  EXPECT_EQ(hits[1].range, (TextSpan{58, 90}));

  ReferenceHit inverted;
  // A start after the end holds no words, so the answer is false.
  inverted.range = {9, 2};
  EXPECT_FALSE(is_exhibit_reference("Exhibit A", inverted, nullptr));
  ReferenceHit beyond;
  // The end is cut back to the text's 9 bytes, which leaves "Exhibit A" whole.
  beyond.range = {0, 40};
  EXPECT_TRUE(is_exhibit_reference("Exhibit A", beyond, nullptr));
}

}  // namespace
}  // namespace numbering_matcher::en::exclude
