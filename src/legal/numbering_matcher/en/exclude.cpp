/*
 * Judges English reference hits by the text around them: whether a phrase after the hit names
 * another document or a law, and whether the hit is an exhibit or sits in an attachment context.
 * Hit ranges count UTF-16 units, so end_to_byte and start_to_byte turn them into byte offsets
 * first; a null table means the two agree. exclude_references_en uses the document and exhibit
 * tests to thin out a list of hits.
 */
#include "legal/numbering_matcher/en/exclude.hpp"

#include <algorithm>

#include "base/utf.hpp"
#include "legal/numbering_matcher/en/regex.hpp"
#include "legal/numbering_matcher/text.hpp"

namespace numbering_matcher::en::exclude {
namespace {

// Steps by whole characters, so a multi-byte space is removed completely or not at all.
std::string_view trim_leading_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t i = begin;
    if (!text::is_space(base::utf::next(s, i))) break;
    begin = i;
  }
  return s.substr(begin);
}

// Agreement, Trust, Note, Lease, Bond or Contract right at the start, letter case significant:
// "Plan Agreement" names an agreement, not a plan.
bool begins_with_document_word(std::string_view s) {
  for (const std::string_view word : {"Agreement", "Trust", "Note", "Lease", "Bond", "Contract"}) {
    if (s.starts_with(word)) return true;
  }
  return false;
}

// Folds ASCII letters on both sides; other bytes must match exactly.
bool starts_with_ignoring_ascii_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    char b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// A byte of the form 10xxxxxx continues a UTF-8 character, so a cut there would split it.
bool is_boundary(std::string_view text, size_t at) {
  return at == text.size() ||
         (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

// A law pattern matched on `after`: a statute unless a document word follows the match.
bool names_statute(const regex::Pattern& pattern, std::string_view after) {
  const auto m = pattern.re.search(after);
  return m && !begins_with_document_word(trim_leading_space(after.substr(m->end())));
}

}  // namespace

bool in_attachment_context(std::string_view text, size_t start, size_t end) {
  if (regex::ATTACHMENT_TAIL().re.contains(text.substr(0, start))) return true;
  // substr throws when it starts past the end, hence the check before the text after the hit is
  // taken.
  if (end >= text.size()) return false;
  return regex::ATTACHMENT_OF().re.contains(text.substr(end));
}

bool has_external_law_signal(std::string_view text, size_t end) {
  if (end >= text.size()) return false;
  const std::string_view after = text.substr(end);
  return names_statute(regex::OF_THE_LAW(), after) || names_statute(regex::OF_THE_ACRONYM(), after);
}

DocumentSignal external_document_signal(std::string_view text, size_t end, SelfTerms terms) {
  const DocumentSignal none{false, end};
  if (end >= text.size()) return none;
  const std::string_view after = text.substr(end);
  // Signs that the phrase means this document are tested first and win over the document pattern
  // at the end.
  if (regex::SELF_REFERENCE().re.contains(after)) return none;
  const std::string_view lead_trimmed = trim_leading_space(after);
  for (const std::string& term : terms) {
    const std::string_view trimmed = text::trim_space(term);
    // A blank term would make the phrase just "of the " and so suppress the signal for anything
    // that begins that way.
    if (trimmed.empty()) continue;
    const std::string phrase = "of the " + std::string(trimmed);
    if (starts_with_ignoring_ascii_case(lead_trimmed, phrase)) return none;
  }
  if (regex::OF_THE_AGREEMENT().re.contains(after)) return none;
  const auto m = regex::OF_THE_DOCUMENT().re.search(after);
  if (!m) return none;
  // The match is counted from `after`, so `end` is added back: a hit ending at 11 with a match
  // ending at 26 gives 37.
  return {true, end + m->end()};
}

size_t end_to_byte(const OffsetTable* unit_to_byte, uint64_t end, std::string_view text) {
  if (!unit_to_byte) return static_cast<size_t>(std::min<uint64_t>(end, text.size()));
  // An end outside the table becomes the end of the text, where the signal functions find nothing
  // to read.
  return end < unit_to_byte->size() ? (*unit_to_byte)[end] : text.size();
}

size_t start_to_byte(const OffsetTable* unit_to_byte, uint64_t start) {
  if (!unit_to_byte) return static_cast<size_t>(start);
  return start < unit_to_byte->size() ? (*unit_to_byte)[start] : 0;
}

bool is_exhibit_reference(std::string_view text, const ReferenceHit& hit,
                          const OffsetTable* unit_to_byte) {
  const size_t s = start_to_byte(unit_to_byte, hit.range.start);
  const size_t e = end_to_byte(unit_to_byte, hit.range.end, text);
  // Guards the substr below: with e < s the length would wrap around, and an offset inside a
  // character would hand the pattern broken UTF-8.
  if (e < s || !is_boundary(text, s) || !is_boundary(text, e)) return false;
  return regex::EN_EXHIBIT().re.contains(text.substr(s, e - s));
}

void exclude_references_en(std::vector<ReferenceHit>& hits, std::string_view text,
                           const OffsetTable* unit_to_byte, SelfTerms terms) {
  // The remaining hits keep their order. The table must have been built from this same text.
  std::erase_if(hits, [&](const ReferenceHit& hit) {
    const size_t e = end_to_byte(unit_to_byte, hit.range.end, text);
    return external_document_signal(text, e, terms).found ||
           is_exhibit_reference(text, hit, unit_to_byte);
  });
}

}  // namespace numbering_matcher::en::exclude
