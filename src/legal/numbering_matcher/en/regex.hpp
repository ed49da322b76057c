// The English heading, cross-reference and exclusion expressions. Each is compiled once, on first
// use, and shared read-only by all threads; groups are reached by name through the numbers that
// Pattern records when it is built.
#pragma once

#include <string_view>

#include "base/regex.hpp"

namespace numbering_matcher::en::regex {

struct Pattern {
  explicit Pattern(std::string_view text);

  base::Regex re;
  // Group numbers; a group the pattern lacks holds kNone, which RegexMatch never reports as set.
  size_t kind, num, sub1, sub2, roman, lead, clause, label, letter, inline_sub;

  static constexpr size_t kNone = base::RegexMatch::kUnset;
};

// Headings at the start of a paragraph.
const Pattern& EN_HEADING();
const Pattern& EN_LIST_NUMBER();
const Pattern& EN_LETTER_LABEL();

// References anywhere in a paragraph; the two continuations are anchored at the text they get.
const Pattern& EN_KIND_NUMBER();
const Pattern& EN_KIND_ROMAN();
const Pattern& EN_MORE_NUMBERS();
const Pattern& EN_MORE_ROMANS();
const Pattern& EN_CLAUSE_OF_SECTION();
const Pattern& EN_EXHIBIT();
const Pattern& EN_SECTION_SIGN();
const Pattern& EN_THIS();
const Pattern& EN_PRECEDING();
const Pattern& EN_FOLLOWING();
const Pattern& EN_THE_SAME();

// Exclusion tests: ATTACHMENT_TAIL on the text before a hit, the others anchored on the text
// after it.
const Pattern& ATTACHMENT_TAIL();
const Pattern& ATTACHMENT_OF();
const Pattern& OF_THE_LAW();
const Pattern& OF_THE_ACRONYM();
const Pattern& SELF_REFERENCE();
// "of the Agreement" with nothing naming another agreement: the document at hand.
const Pattern& OF_THE_AGREEMENT();
// Ends in the group of the dictionary's English external-document terms.
const Pattern& OF_THE_DOCUMENT();

}  // namespace numbering_matcher::en::regex
