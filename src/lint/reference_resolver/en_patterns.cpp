/*
 * Finds defined terms in one line of English contract text with regular expressions and returns
 * them as definitions. One entry point looks for quoted terms inside brackets, the other for a
 * quoted or capitalised term next to a defining expression. Both work in byte offsets within the
 * line and convert to character spans, shifted by the caller's base, when a definition is built.
 * The compiled patterns and the stop word set are function-local statics, built on first use and
 * shared by later calls.
 */
#include "lint/reference_resolver/en_patterns.hpp"

#include <string>
#include <unordered_set>

#include "base/regex.hpp"

namespace reference_resolver::en {
namespace {

using zarvi_lint_core::Definition;
using zarvi_lint_core::Span;

// An apostrophe between two letters or digits (Company's) is part of a word, not a quote.
#define QUOTE "(?:[\"“”]|(?<![\\p{L}\\p{N}])'|'(?![\\p{L}\\p{N}]))"
// Adds one capture group, the text between the quotes, which may be empty. A straight apostrophe
// is allowed inside only between letters or digits, so "Buyer's Agent" is one term.
#define QUOTED_TERM QUOTE "((?:[^\"“”']|(?<=[\\p{L}\\p{N}])'(?=[\\p{L}\\p{N}]))*?)" QUOTE
// Adds two capture groups, quoted text first and then a capitalised run. The run also takes the
// white space after each word, which keyword_definitions trims off.
#define TERM "(?:" QUOTED_TERM "|((?:[A-Z][a-z0-9]*\\s*)+))"

const base::Regex& quoted_term_pattern() {
  static const auto re = base::Regex::must(QUOTED_TERM);
  return re;
}
// Group 1 is the whole run of quoted terms, because a repeated inner group would keep only its
// last match. In (“Party” or “Parties”) the run holds both; in (each a “Party” and together the
// “Parties”) it ends after “Party”, since only "or" joins terms.
const base::Regex& paren_pattern() {
  static const auto re =
      base::Regex::must("[\\(\\[].*?((?:" QUOTED_TERM "(?:\\sor\\s)?)+).*?[\\)\\]]");
  return re;
}
// Five alternatives with one TERM each give groups 1 to 10: odd numbers are quoted terms, even
// numbers capitalised runs. The group numbers in keyword_definitions depend on this order, so an
// alternative added or moved here changes them too.
const base::Regex& keyword_pattern() {
  static const auto re = base::Regex::must(
      "(?:" TERM
      "(?:[\\(\\[].*?[\\)\\]])?\\s*(?:shall\\s+(?:be\\s+deemed\\s+to\\s+)?)?(?:means?|equals?|"
      "refers?\\s+to|includes?|(?:has|have)\\s+the(?:\\s+same)?\\s+meaning(?:\\s+as)?))"
      "|(?:" TERM
      "(?:[\\(\\[].*?[\\)\\]])?\\s*(?:shall\\s+)?(?:be|are|is)\\s+defined)"
      "|(?:(?:[Hh]ereinafter\\s+)?(?:called|referred\\s+to\\s+as)\\s+(?:the\\s+)?" TERM
      ")"
      "|(?:(?:[Cc]ollectively,?\\s+)(?:the\\s+)?" TERM
      ")"
      "|(?:,\\s*known\\s+as\\s+" TERM ")");
  return re;
}
// The term inside its white space.
const base::Regex& trimmed_pattern() {
  // With dotall the pattern matches text that contains newlines too, so the caller uses the result
  // without testing it.
  static const auto re = base::Regex::must("^\\s*(.*?)\\s*$", {.dotall = true});
  return re;
}

// Keyword-defined terms that are ordinary words at the start of a sentence, compared in ASCII
// lower case.
const std::unordered_set<std::string_view>& stop_words() {
  // One entry per line. The set holds views into this text, which being static outlives them.
  static constexpr std::string_view kText =
      ",\n.\n[\n]"
      "\na\naboard\nabout\nabove\nacross\naddress\nafter\nagainst\nall\nalong\nalongside\n"
      "also\nalthough\namid\namong\nan\nand\nanti\nany\nappendix\napril\naround\nas\nat\naugust\n"
      "bar\nbecause\nbefore\nbehind\nbelow\nbeneath\nbeside\nbesides\nbetween\nbeyond\nbut\nby\n"
      "considering\ndecember\ndespite\ndirectly\ndown\nduring\neach\nexcept\nexhibit\nfebruary\n"
      "following\nfor\nfriday\nfrom\nfurthermore\nhighly\nhowever\nif\nimmediately\nin\ninside\n"
      "into\nit\njanuary\njuly\njune\nless\nlest\nlike\nmarch\nmay\nminus\nmonday\nname\nnear\n"
      "neither\nno\nnone\nnor\nnothing\nnotice\nnotwithstanding\nnovember\nnow\noctober\nof\noff\n"
      "on\nonce\nonly\nonto\nopposite\nor\nother\nout\noutside\nover\npace\npage\npast\npending\n"
      "per\nplease\nplus\nprior\nproviding\nre\nreferences\nregarding\nround\nsaid\nsaturday\nsave"
      "\n"
      "saving\nsection\nsections\nseptember\nsince\nso\nsuch\nsunday\nthan\nthat\nthe\nthere\n"
      "these\nthis\nthough\nthrough\nthroughout\nthursday\ntill\ntitle\nto\ntouching\ntoward\n"
      "tuesday\nunder\nunderneath\nunless\nunlike\nuntil\nup\nupon\nversus\nvia\nvice\nwednesday\n"
      "when\nwhenever\nwhere\nwhereas\nwherever\nwhether\nwhile\nwith\nwithin\nwithout\nyet";
  static const auto words = [] {
    std::unordered_set<std::string_view> set;
    size_t start = 0;
    while (start <= kText.size()) {
      // The last entry has no newline after it: find gives npos, min cuts that to the text's size,
      // and start then moves past the size and ends the loop.
      const size_t end = std::min(kText.find('\n', start), kText.size());
      set.insert(kText.substr(start, end - start));
      start = end + 1;
    }
    return set;
  }();
  return words;
}

// Whether a bracket's text before its quoted terms introduces an example (i.e., e.g.).
bool introduces_example(std::string_view before) {
  // Lowers ASCII letters only, so I.E. and E.g. are found as well and other bytes stay as they
  // are.
  std::string lower(before);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("i.e.") != std::string::npos || lower.find("e.g.") != std::string::npos;
}

// `chars` counts the characters of `text` once for all the spans of the line.
Definition make_definition(zarvi_lint_core::LineChars& chars, std::string_view text, size_t start,
                           size_t end, size_t block, size_t base) {
  return {{std::string(text.substr(start, end - start)), chars.span({block, start, end}, base)},
          {"", {block, 0, 0}},
          {},
          {}};
}

}  // namespace

std::vector<Definition> paren_definitions(std::string_view text, size_t block, size_t base) {
  std::vector<Definition> out;
  zarvi_lint_core::LineChars chars(text);
  for (const auto& m : paren_pattern().find_all(text)) {
    if (!m.has_group(1)) continue;
    // Matches inside the run count from its start, so this offset is added back to place them in
    // the line.
    const size_t run = m.span(1).first;
    // A quoted example in a drafting note ([Fill in the court, i.e. “courts of Delaware”]).
    if (introduces_example(text.substr(m.begin(), run - m.begin()))) continue;
    for (const auto& q : quoted_term_pattern().find_all(m.group(1))) {
      // An empty pair of quotes still sets the group and yields an empty term. White space inside
      // the quotes is kept here.
      if (!q.has_group(1)) continue;
      out.push_back(
          make_definition(chars, text, run + q.span(1).first, run + q.span(1).second, block, base));
    }
  }
  return out;
}

// Entries are appended to subject_form in step with the returned definitions, so the vector should
// come in empty for its indices to match theirs.
std::vector<Definition> keyword_definitions(std::string_view text, size_t block, size_t base,
                                            std::vector<bool>* subject_form) {
  std::vector<Definition> out;
  zarvi_lint_core::LineChars chars(text);
  for (const auto& m : keyword_pattern().find_all(text)) {
    // The alternatives exclude one another, so the first group that is set holds the term.
    size_t g = 1;
    while (g <= 10 && !m.has_group(g)) ++g;
    if (g > 10) continue;
    const auto [start, end] = m.span(g);
    const auto inner = trimmed_pattern().search(text.substr(start, end - start));
    const size_t term_start = start + inner->span(1).first;
    const size_t term_end = start + inner->span(1).second;
    std::string lower(text.substr(term_start, term_end - term_start));
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // The whole term is compared: "This means" gives "this" and is dropped, while "This Agreement
    // means" is kept. Skipping before either push keeps the two lists the same length.
    if (stop_words().contains(lower)) continue;
    out.push_back(make_definition(chars, text, term_start, term_end, block, base));
    // Groups 2 and 4: a capitalised run before means, includes, is defined and the like.
    if (subject_form) subject_form->push_back(g == 2 || g == 4);
  }
  return out;
}

}  // namespace reference_resolver::en
