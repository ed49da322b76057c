// Cross-references inside one English paragraph.
#include <algorithm>
#include <limits>

#include "legal/numbering_matcher/converter.hpp"
#include "legal/numbering_matcher/en/exclude.hpp"
#include "legal/numbering_matcher/en/matcher.hpp"
#include "legal/numbering_matcher/en/regex.hpp"
#include "legal/numbering_matcher/offset.hpp"
#include "legal/numbering_matcher/text.hpp"

namespace numbering_matcher::en::matcher {
namespace {

using base::RegexMatch;
using regex::Pattern;

std::string str(std::string_view s) { return std::string(s); }

// Changes ASCII letters only, so the bytes of "§" and of other non-ASCII characters stay intact
// and can still be searched for.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Tells whether a list may follow the first number: "Sections" does, "Section" and "Sec." do not.
// "§§" has no s and is tested by its own pass.
bool is_plural(std::string_view kind) { return kind.size() > 1 && lower(kind.back()) == 's'; }

// Every reference holds one of these words (or "§"), in any letter case and anywhere.
bool may_hold_reference(const std::string& lowered) {
  static constexpr std::string_view kKeys[] = {"article", "art.",   "annex",    "appendix",
                                               "chapter", "clause", "exhibit",  "paragraph",
                                               "section", "sec.",   "schedule", "§"};
  // A plain substring search, so "start." passes because it holds "art."; that costs only a
  // needless run of the patterns.
  return std::any_of(std::begin(kKeys), std::end(kKeys),
                     [&](std::string_view key) { return lowered.find(key) != std::string::npos; });
}

ReferenceHit new_hit(size_t start, size_t end) {
  ReferenceHit hit;
  // Set for new hits in general, which lets the attachment pass write the prefix without testing
  // for it.
  hit.info.jou = AnchorTextInformationElement{};
  hit.range = {start, end};
  return hit;
}

NumberingBranch level(std::string text, int32_t value, bool is_jou) {
  return NumberingBranch{{std::move(text), value}, std::nullopt, is_jou};
}

// "4.2.1.3": article 4 with branch 2, paragraph 1, item 3; unreadable pieces are skipped.
Numbering build_numbering(std::string_view kind, std::string_view number) {
  std::vector<int32_t> values;
  size_t begin = 0;
  while (true) {
    const size_t dot = number.find('.', begin);
    const std::string_view piece =
        number.substr(begin, dot == std::string_view::npos ? dot : dot - begin);
    if (const auto v = converter::parse_decimal(piece)) values.push_back(*v);
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  Numbering n;
  // A number with no readable piece gives an empty numbering, yet its hit is still reported. Code
  // that reads jou from a hit must therefore test it first.
  if (values.empty()) return n;
  // The text holds the kind and the first value only, so "Sec.7" becomes "Sec. 7". Values after
  // the fourth are dropped.
  n.jou = level(str(kind) + " " + std::to_string(values[0]), values[0], true);
  if (values.size() > 1) n.jou->branch = NumberingElement{std::to_string(values[1]), values[1]};
  if (values.size() > 2) n.kou = level(std::to_string(values[2]), values[2], false);
  if (values.size() > 3) n.gou = level(std::to_string(values[3]), values[3], false);
  return n;
}

// A one-letter sub-label such as "(a)" becomes the item part.
void apply_sub_label(Numbering& n, const RegexMatch& m, size_t group) {
  if (!m.has_group(group)) return;
  const std::string_view sub = m.group(group);
  std::string_view body = sub;
  // Takes off the closing bracket and then the opening one, so both "(a)" and "a)" reduce to "a".
  if (body.ends_with(")")) {
    body.remove_suffix(1);
    if (body.starts_with("(")) body.remove_prefix(1);
  }
  if (const auto v = letter_ordinal(body)) n.gou = level(str(sub), *v, false);
}

// "," ";" "and" and "or" list further numbers; a range ("through", "to", a dash) names its two
// ends, and the list may go on after the second ("Sections 3 through 5 and 7").
bool continues_list(std::string_view lead) {
  // The spaces around the joining word belong to the match and are trimmed before the comparison;
  // the longer dashes are compared as whole UTF-8 strings.
  const std::string l = lower_ascii(text::trim_space(lead));
  return l == "," || l == ";" || l == "and" || l == "or" || l == "through" || l == "thru" ||
         l == "to" || l == "-" || l == "–" || l == "—";
}

// Drops hits that point to a statute or an attachment. Another agreement's name is not tested
// here, because the classifying function has to see those hits to report them as ambiguous.
bool excluded(std::string_view text, const RegexMatch& m) {
  return exclude::has_external_law_signal(text, m.end()) ||
         exclude::in_attachment_context(text, m.begin(), m.end());
}

// Offsets of a match on text.substr(p) as offsets of text.
std::pair<size_t, size_t> shifted(const RegexMatch& m, size_t group, size_t p) {
  const auto [s, e] = m.span(group);
  return {s + p, e + p};
}

// Collects the further numbers after a plural hit that ends at p. For "Sections 3 through 5 and 7"
// p starts at 10, moves to 20 after " through 5" and to 26 after " and 7", giving the ranges 19-20
// and 25-26.
void continue_number_list(std::string_view text, size_t p, std::string_view kind,
                          std::vector<ReferenceHit>& out) {
  const Pattern& more = regex::EN_MORE_NUMBERS();
  while (p < text.size()) {
    const auto m = more.re.search(text.substr(p));
    if (!m) return;
    // Starts at the number, not at the joining word. Match offsets count from p, so p is added
    // back at both ends.
    ReferenceHit hit = new_hit(shifted(*m, more.num, p).first, p + m->end());
    hit.numbering = build_numbering(kind, m->group(more.num));
    apply_sub_label(hit.numbering, *m, more.sub1);
    out.push_back(std::move(hit));
    p += m->end();
    // Tested after the hit is stored: a number behind some other joining text is still reported,
    // but ends the list.
    if (!continues_list(m->group(more.lead))) return;
  }
}

// Shared by the first numeral and the listed ones. The caller passes the text, which has the kind
// for the first ("Articles II") and the bare numeral for the rest ("IV").
ReferenceHit roman_hit(std::string text, int32_t value, size_t start, size_t end,
                       const RegexMatch& m, size_t sub1) {
  ReferenceHit hit = new_hit(start, end);
  hit.numbering.jou = level(std::move(text), value, true);
  apply_sub_label(hit.numbering, m, sub1);
  return hit;
}

void continue_roman_list(std::string_view text, size_t p, std::vector<ReferenceHit>& out) {
  const Pattern& more = regex::EN_MORE_ROMANS();
  while (p < text.size()) {
    const auto m = more.re.search(text.substr(p));
    if (!m) return;
    const std::string_view roman = m->group(more.roman);
    const auto value = converter::roman_ordinal(roman);
    // Ends the whole list, unlike a skipped match in roman_pass: in "Articles II and XXI and V"
    // nothing after II is reported.
    if (!value) return;
    out.push_back(roman_hit(str(roman), *value, shifted(*m, more.roman, p).first, p + m->end(), *m,
                            more.sub1));
    p += m->end();
    if (!continues_list(m->group(more.lead))) return;
  }
}

void numbered_pass(std::string_view text, std::vector<ReferenceHit>& out) {
  const Pattern& p = regex::EN_KIND_NUMBER();
  for (const RegexMatch& m : p.re.find_all(text)) {
    // Skipping the match also skips the numbers listed after it, since the list is only followed
    // from an accepted first hit.
    if (excluded(text, m)) continue;
    const std::string_view kind = m.group(p.kind);
    ReferenceHit hit = new_hit(m.begin(), m.end());
    hit.numbering = build_numbering(kind, m.group(p.num));
    apply_sub_label(hit.numbering, m, p.sub1);
    out.push_back(std::move(hit));
    if (is_plural(kind)) continue_number_list(text, m.end(), kind, out);
  }
}

void roman_pass(std::string_view text, std::vector<ReferenceHit>& out) {
  const Pattern& p = regex::EN_KIND_ROMAN();
  for (const RegexMatch& m : p.re.find_all(text)) {
    if (excluded(text, m)) continue;
    const std::string_view kind = m.group(p.kind);
    const std::string_view roman = m.group(p.roman);
    const auto value = converter::roman_ordinal(roman);
    // Letters that match the pattern but do not form a readable numeral are no reference.
    if (!value) continue;
    out.push_back(roman_hit(str(kind) + " " + str(roman), *value, m.begin(), m.end(), m, p.sub1));
    if (is_plural(kind)) continue_roman_list(text, m.end(), out);
  }
}

void clause_pass(std::string_view text, std::vector<ReferenceHit>& out) {
  const Pattern& p = regex::EN_CLAUSE_OF_SECTION();
  for (const RegexMatch& m : p.re.find_all(text)) {
    // The range covers the clause words alone, while the numbering is that of the section with the
    // clause letter as item. "clause (b) of Section 7" gives 7 with item (b) at 0-10; the plain
    // Section 7 at 14-23 comes from numbered_pass.
    const auto [start, end] = m.span(p.clause);
    ReferenceHit hit = new_hit(start, end);
    hit.numbering = build_numbering(m.group(p.kind), m.group(p.num));
    apply_sub_label(hit.numbering, m, p.sub1);
    out.push_back(std::move(hit));
  }
}

// Tries a number, then a numeral, then a letter, and the order decides labels that read two ways:
// "I" is tried as a numeral before it can count as the ninth letter. Of "2.1" only the 2 before
// the dot is used; without a dot the whole label is.
std::optional<int32_t> attachment_value(std::string_view label) {
  if (const auto n = converter::parse_decimal(label.substr(0, label.find('.')))) return n;
  if (const auto n = converter::roman_ordinal(label)) return n;
  return letter_ordinal(label);
}

void attachment_pass(std::string_view text, std::vector<ReferenceHit>& out) {
  const Pattern& p = regex::EN_EXHIBIT();
  for (const RegexMatch& m : p.re.find_all(text)) {
    const std::string_view kind = m.group(p.kind);
    const std::string_view label = m.group(p.label);
    const auto value = attachment_value(label);
    // A label such as "AB" is neither number, numeral nor single letter and gives no hit.
    if (!value) continue;
    ReferenceHit hit = new_hit(m.begin(), m.end());
    hit.numbering.jou = level(str(kind) + " " + str(label), *value, true);
    // Only this pass sets the prefix, so a filled one marks an attachment.
    hit.info.jou->prefix = str(kind);
    out.push_back(std::move(hit));
  }
}

void section_sign_pass(std::string_view text, std::vector<ReferenceHit>& out) {
  // Saves running the pattern on paragraphs without the sign.
  if (text.find("§") == std::string_view::npos) return;
  const Pattern& p = regex::EN_SECTION_SIGN();
  for (const RegexMatch& m : p.re.find_all(text)) {
    if (excluded(text, m)) continue;
    const std::string_view kind = m.group(p.kind);
    ReferenceHit hit = new_hit(m.begin(), m.end());
    hit.numbering = build_numbering(kind, m.group(p.num));
    apply_sub_label(hit.numbering, m, p.sub1);
    out.push_back(std::move(hit));
    // The doubled sign is the plural, so "§§ 2 and 3" goes on to the 3 and a single "§" stops at
    // its first number.
    if (kind == "§§") continue_number_list(text, m.end(), kind, out);
  }
}

using Step = std::optional<int32_t> (*)(int32_t);

std::optional<int32_t> same_number(int32_t n) { return n; }
std::optional<int32_t> previous_number(int32_t n) {
  // Subtracts in 64 bits so that the smallest int32_t cannot overflow, and stops at 1: "the
  // preceding Article" within Article 1 gives 1 again.
  return static_cast<int32_t>(std::max<int64_t>(int64_t{n} - 1, 1));
}
std::optional<int32_t> next_number(int32_t n) {
  // Adding one to the largest value would overflow, which is undefined for signed integers.
  if (n == std::numeric_limits<int32_t>::max()) return std::nullopt;
  return n + 1;
}

void match_relative_references(std::string_view text, const Pattern& p, Step step, int32_t own,
                               std::vector<ReferenceHit>& out) {
  // Depends only on the own number, so one result serves all matches of the pattern.
  const auto target = step(own);
  if (!target) return;
  for (const RegexMatch& m : p.re.find_all(text)) {
    ReferenceHit hit = new_hit(m.begin(), m.end());
    // The kind comes from the phrase and not from the paragraph: "the following section" in
    // Section 7 gives "section 8".
    hit.numbering.jou = level(str(m.group(p.kind)) + " " + std::to_string(*target), *target, true);
    out.push_back(std::move(hit));
  }
}

// "the same Section" repeats the last hit collected before it.
void same_reference_pass(std::string_view text, const std::string& lowered,
                         std::vector<ReferenceHit>& hits) {
  if (hits.empty() || text.size() < 4 || lowered.find("same") == std::string::npos) return;
  const Pattern& p = regex::EN_THE_SAME();
  // Kept apart until the loop ends, so the search below sees only hits of the earlier passes and
  // one "the same Section" does not copy another.
  std::vector<ReferenceHit> added;
  for (const RegexMatch& m : p.re.find_all(text)) {
    // The list is still in pass order here. Searching from the back takes the hit collected latest
    // among those ending at or before the phrase, which need not be the nearest in the text.
    const auto before = std::find_if(hits.rbegin(), hits.rend(), [&](const ReferenceHit& h) {
      return h.range.end <= m.begin();
    });
    if (before == hits.rend()) continue;
    // Copies the lower levels as well and then renames the top one: after "Article 3(a)", "the
    // same Section" becomes Section 3 with item (a).
    ReferenceHit hit = *before;
    if (hit.numbering.jou) {
      hit.numbering.jou->number.text =
          str(m.group(p.kind)) + " " + std::to_string(hit.numbering.jou->number.num);
    }
    hit.range = {m.begin(), m.end()};
    added.push_back(std::move(hit));
  }
  hits.insert(hits.end(), std::make_move_iterator(added.begin()),
              std::make_move_iterator(added.end()));
}

}  // namespace

std::vector<ReferenceHit> match_references_en(std::string_view text,
                                              const std::optional<Numbering>& own) {
  const std::string lowered = lower_ascii(text);
  // Most of the work is in the patterns, so a text without a key word returns before any of them
  // runs.
  if (!may_hold_reference(lowered)) return {};

  std::vector<ReferenceHit> hits;
  // The order of the passes has effects: it settles which hit "the same" finds and which of two
  // hits with equal ranges is kept.
  numbered_pass(text, hits);
  roman_pass(text, hits);
  clause_pass(text, hits);
  attachment_pass(text, hits);
  section_sign_pass(text, hits);
  // Without an own number the relative phrases cannot be resolved and are left out.
  if (own && own->jou) {
    const int32_t n = own->jou->number.num;
    match_relative_references(text, regex::EN_THIS(), same_number, n, hits);
    match_relative_references(text, regex::EN_PRECEDING(), previous_number, n, hits);
    match_relative_references(text, regex::EN_FOLLOWING(), next_number, n, hits);
  }
  // Has to follow the other passes, whose hits it copies, and come before the sort, which would
  // change the order it searches.
  same_reference_pass(text, lowered, hits);

  // Stable, so hits with equal ranges stay in pass order and the removal below keeps the one from
  // the earliest pass. That removal compares neighbours only and so relies on this sort.
  std::stable_sort(hits.begin(), hits.end(), [](const ReferenceHit& a, const ReferenceHit& b) {
    if (a.range.start != b.range.start) return a.range.start < b.range.start;
    return a.range.end < b.range.end;
  });
  hits.erase(
      std::unique(hits.begin(), hits.end(),
                  [](const ReferenceHit& a, const ReferenceHit& b) { return a.range == b.range; }),
      hits.end());

  // Until here the ranges are bytes, as the patterns and exclusion tests need. In ASCII text bytes
  // and units are the same, so no table is built. Otherwise both ends are looked up: in "café
  // Section 2" bytes 6-15 become units 5-14. An end may equal the text's size, so the table needs
  // an entry for that offset too.
  if (!hits.empty() && !is_ascii(text)) {
    const OffsetTable table = utf16_offsets(text);
    for (ReferenceHit& hit : hits) hit.range = {table[hit.range.start], table[hit.range.end]};
  }
  return hits;
}

}  // namespace numbering_matcher::en::matcher
