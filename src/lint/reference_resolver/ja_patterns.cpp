#include "lint/reference_resolver/ja_patterns.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/regex.hpp"

namespace reference_resolver::ja {
namespace {

using zarvi_lint_core::Definition;
using zarvi_lint_core::Line;
using zarvi_lint_core::Span;
using zarvi_lint_core::Token;

#define SEPARATORS ",、､，。｡.）)\\s　"
#define SPACES "\\s\\x{3000}\\x{A0}\\t"
#define KANJI_NUMERALS "〇一二三四五六七八九十百千万億兆"
#define LIST_LABEL                                                                                                                          \
  "^[" SPACES "]*(?:(?:[" KANJI_NUMERALS "]+)|(?:[" KANJI_NUMERALS "]+の[" KANJI_NUMERALS                                                   \
  "]+)|(?:[(（]?(?:[0-9０-９]+[.．])*(?:[0-9０-９]+[.．]?)[)）]?)|(?:[①②③④⑤⑥⑦⑧⑨⑩⑪⑫⑬⑭⑮⑯⑰⑱⑲⑳" \
  "㉑㉒㉓㉔㉕㉖㉗㉘㉙㉚㉛㉜㉝㉞㉟㊱㊲㊳㊴㊵㊶㊷㊸㊹㊺㊻㊼㊽㊾㊿]+)|(?:[(（][a-zA-Zａ-ｚＡ-Ｚ]{1,"        \
  "2}[)）])|"                                                                                                                              \
  "(?:[(（][ixvｉｘｖIXVＩＸＶ]{1,7}[)）])|(?:[(（][ア-ンｱ-ﾝヲｦ][)）])|(?:[(（][ア-ンｱ-ﾝヲｦヰヱ]["           \
  ")）]))[" SPACES "]+"

// The last clause of a text: after its last separator or from its start, with an optional
// bracketed part, an optional parenthesised note and spaces up to the end.
#define LAST_CLAUSE \
  "(?:^|[" SEPARATORS "\\n])([^" SEPARATORS "\\n]*?(?:[｢「]([^｢「｣」]+)[｣」])?)[" SPACES "]*"

const base::Regex& hereinafter_pattern() {
  static const auto re = base::Regex::must(
      "[(（]([^(（)）]*?以下[^(（)）]*?)((?:[｢「][^｢「｣」]+[｣」](?:"
      "または|又は|、|,)?)+)[" SPACES "]*(?:という|といいます|[)）])");
  return re;
}
// The same definition without the parenthesis, after the noun phrase and its を:
// …のことを、以下「本契約者」といいます。
const base::Regex& bare_hereinafter_pattern() {
  static const auto re =
      base::Regex::must("(?:のこと)?を[、,]?[" SPACES
                        "]*(以下[^(（)）｢「。]*?)((?:[｢「][^｢「｣」]+[｣」](?:"
                        "または|又は|、|,)?)+)[" SPACES "]*(?:という|といいます)");
  return re;
}
const base::Regex& bracketed_term_pattern() {
  static const auto re = base::Regex::must("[｢「]([^｢「｣」]+)[｣」]");
  return re;
}
const base::Regex& referee_before_pattern() {
  static const auto re = base::Regex::must(LAST_CLAUSE "(?:[(（][^)）]*?[)）]|、)?[" SPACES "]*$");
  return re;
}
const base::Regex& term_before_pattern() {
  static const auto re =
      base::Regex::must("(?:^|[" SEPARATORS "\\n])([^" SEPARATORS "\\n]*?)[" SPACES
                        "]*(?:[(（][^)）]*?[)）])?[" SPACES "]*$");
  return re;
}
const base::Regex& meaning_paren_pattern() {
  static const auto re = base::Regex::must("[(（]([^)）]*?)(?:をいう|をいいます)");
  return re;
}
const base::Regex& toha_pattern() {
  static const auto re = base::Regex::must("[｢「]([^｢「｣」]*?)[｣」][" SPACES "]*とは[" SEPARATORS
                                           "]?(.*?|.*?総称|.*?意味)(?:を|して)?(?:いう。|いい、|"
                                           "いいます。|有す。|有します。|する。|します。)");
  return re;
}
const base::Regex& block_header_pattern() {
  static const auto re = base::Regex::must("次に掲げる用語は.*?次に定義する意味を有する");
  return re;
}
const base::Regex& meaning_pattern() {
  static const auto re = base::Regex::must("^(.*?)(?:をいう|をいいます)");
  return re;
}
const base::Regex& term_line_pattern() {
  static const auto re = base::Regex::must("^" LIST_LABEL "([^" SPACES "]+?)$");
  return re;
}
const base::Regex& item_pattern() {
  static const auto re =
      base::Regex::must(LIST_LABEL "([^" SPACES "]+?)[" SPACES "]+(.*?)(?:をいう|をいいます)");
  return re;
}
const base::Regex& party_clause_pattern() {
  static const auto re = base::Regex::must("(?:.*?を[甲乙丙丁])+と(?:し|する)");
  return re;
}
const base::Regex& party_letter_pattern() {
  static const auto re = base::Regex::must("を([甲乙丙丁])(?:と(?:し|する)|[" SEPARATORS "])");
  return re;
}
const base::Regex& party_name_pattern() {
  static const auto re = base::Regex::must(LAST_CLAUSE "(?:[(（][^)）]*?[)）])?[" SPACES "]*$");
  return re;
}

// `chars` counts the characters of `text` once for all the spans of the line.
TextSpan text_span(zarvi_lint_core::LineChars& chars, std::string_view text, ByteRange range,
                   size_t block, size_t base) {
  return {std::string(text.substr(range.first, range.second - range.first)),
          chars.span({block, range.first, range.second}, base)};
}

// Where a search for the last clause before a byte `end` of the line may begin. The clause
// patterns (referee_before, term_before, party_name) match from a separator or the subject's
// start to its end; between, a separator stands only inside their one bracketed term or their
// one parenthesised note, as a space, as the one closing parenthesis of that note, or as the one
// 、 after the clause. Counted from the line's start (never later than a subject's), a bracket
// or parenthesis is open all through such a term or note. So a match that ends after them
// begins at or after the last hard separator (not a space, 、 or parenthesis) with neither open,
// and at or after the second last closing parenthesis and the second last 、 with no bracket
// open, of which the note takes one and the clause's own separator the other. Each search then
// costs its clause, not the line before it, also when every clause ends in a note.
class ClauseStarts {
 public:
  explicit ClauseStarts(std::string_view text) {
    bool bracket_open = false, paren_open = false;
    for (size_t i = 0; i < text.size();) {
      const std::string_view c = text.substr(i, char_length(text, i));
      const auto at = static_cast<uint32_t>(i);
      if (!bracket_open && !paren_open && is_hard_separator(c)) hard_.push_back(at);
      if (!bracket_open && (c == ")" || c == "）")) closing_.push_back(at);
      if (!bracket_open && !paren_open && c == "、") commas_.push_back(at);
      if (c == "「" || c == "｢") bracket_open = true;
      if (c == "」" || c == "｣") bracket_open = false;
      if (c == "(" || c == "（") paren_open = true;
      if (c == ")" || c == "）") paren_open = false;
      i += c.size();
    }
  }

  // The latest of these bounds in [from, end), or `from` when there is none.
  size_t search_start(size_t from, size_t end) const {
    return std::max({from, nth_last(hard_, from, end, 1), nth_last(closing_, from, end, 2),
                     nth_last(commas_, from, end, 2)});
  }

 private:
  // The n-th last position of `at` in [from, end), or `from` when there are fewer.
  static size_t nth_last(const std::vector<uint32_t>& at, size_t from, size_t end, size_t n) {
    const auto past = std::lower_bound(at.begin(), at.end(), end);
    if (static_cast<size_t>(past - at.begin()) < n) return from;
    const size_t p = *(past - static_cast<long>(n));
    return p >= from ? p : from;
  }
  static size_t char_length(std::string_view s, size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::min(n, s.size() - i);
  }
  static bool is_hard_separator(std::string_view c) {
    return c == "," || c == "､" || c == "，" || c == "。" || c == "｡" || c == ".";
  }

  // Ascending byte positions: a line's text is shorter than 4 GiB.
  std::vector<uint32_t> hard_, closing_, commas_;
};

// The last clause of text[from, end) by `re`, searched from where it can begin.
std::optional<base::RegexMatch> last_clause(const base::Regex& re, const ClauseStarts& starts,
                                            std::string_view text, size_t from, size_t end) {
  const std::string_view subject = text.substr(from, end - from);
  return re.search(subject, starts.search_start(from, end) - from);
}

Definition make_definition(const TextSpan& referrer, const TextSpan& referee) {
  return {{referrer.text, referrer.span}, {referee.text, referee.span}, {}, {}};
}

ByteRange shifted(ByteRange range, size_t by) { return {range.first + by, range.second + by}; }

std::optional<TextSpan> first_group(const base::Regex& re, const Line& line, size_t block,
                                    size_t base) {
  auto m = re.search(line.text());
  if (!m || !m->has_group(1)) return std::nullopt;
  zarvi_lint_core::LineChars chars(line.text());
  return text_span(chars, line.text(), m->span(1), block, base);
}

}  // namespace

ByteRange trim_leading_particles(ByteRange range, std::span<const Token> tokens) {
  // Tokens are in text order: start at the first one inside the range.
  const auto first =
      std::lower_bound(tokens.begin(), tokens.end(), range.first,
                       [](const Token& t, size_t byte) { return t.byte_start < byte; });
  for (auto it = first; it != tokens.end() && it->byte_start < range.second; ++it) {
    const Token& token = *it;
    const bool particle = token.features && !token.features->empty() &&
                          ((*token.features)[0] == "接続詞" || (*token.features)[0] == "助詞");
    if (!particle) return {token.byte_start, range.second};
  }
  return range;
}

std::vector<Definition> referrer_first_definitions(const Line& line, size_t block, size_t base) {
  std::vector<Definition> out;
  zarvi_lint_core::LineChars chars(line.text());
  const std::string_view text = line.text();
  const ClauseStarts starts(text);
  auto matches = hereinafter_pattern().find_all(text);
  for (auto& m : bare_hereinafter_pattern().find_all(text)) matches.push_back(std::move(m));
  for (const auto& m : matches) {
    const bool respectively = m.group(1).find("それぞれ") != std::string_view::npos;
    size_t cut = m.begin();
    const size_t terms_start = m.span(2).first;
    const auto terms = bracketed_term_pattern().find_all(m.group(2));
    size_t reuse = 0;
    for (auto term = terms.rbegin(); term != terms.rend(); ++term) {
      const TextSpan referrer =
          text_span(chars, text, shifted(term->span(1), terms_start), block, base);
      const size_t limit = (!respectively && reuse != 0) ? reuse : cut;
      reuse = limit;
      auto clause = last_clause(referee_before_pattern(), starts, text, 0, limit);
      if (!clause) continue;
      ByteRange range;
      if (clause->has_group(1)) {
        range = clause->span(1);
      } else if (clause->has_group(2)) {
        range = clause->span(2);
      } else {
        continue;
      }
      range = trim_leading_particles(range, line.tokens());
      if (range.first >= range.second) continue;
      out.push_back(make_definition(referrer, text_span(chars, text, range, block, base)));
      cut = clause->begin();
    }
  }
  return out;
}

std::vector<Definition> referee_first_definitions(const Line& line, size_t block, size_t base) {
  std::vector<Definition> out;
  zarvi_lint_core::LineChars chars(line.text());
  const std::string_view text = line.text();
  const ClauseStarts starts(text);
  for (const auto& m : meaning_paren_pattern().find_all(text)) {
    const TextSpan referee = text_span(chars, text, m.span(1), block, base);
    auto clause = last_clause(term_before_pattern(), starts, text, 0, m.begin());
    if (!clause || !clause->has_group(1)) continue;
    const ByteRange range = trim_leading_particles(clause->span(1), line.tokens());
    if (range.first >= range.second) continue;
    out.push_back(make_definition(text_span(chars, text, range, block, base), referee));
  }
  return out;
}

std::vector<Definition> simaltaneously_definitions(const Line& line, size_t block, size_t base) {
  std::vector<Definition> out;
  zarvi_lint_core::LineChars chars(line.text());
  for (const auto& m : toha_pattern().find_all(line.text())) {
    if (!m.has_group(1) || !m.has_group(2)) continue;
    out.push_back(make_definition(text_span(chars, line.text(), m.span(1), block, base),
                                  text_span(chars, line.text(), m.span(2), block, base)));
  }
  return out;
}

bool is_definition_block_header(std::string_view text) {
  return block_header_pattern().contains(text);
}

std::optional<TextSpan> definition_meaning(const Line& line, size_t block, size_t base) {
  return first_group(meaning_pattern(), line, block, base);
}

std::optional<TextSpan> definition_term_line(const Line& line, size_t block, size_t base) {
  return first_group(term_line_pattern(), line, block, base);
}

std::vector<Definition> definition_items(const Line& line, size_t block, size_t base) {
  std::vector<Definition> out;
  zarvi_lint_core::LineChars chars(line.text());
  for (const auto& m : item_pattern().find_all(line.text())) {
    if (!m.has_group(1) || !m.has_group(2)) continue;
    out.push_back(make_definition(text_span(chars, line.text(), m.span(1), block, base),
                                  text_span(chars, line.text(), m.span(2), block, base)));
  }
  return out;
}

std::vector<Definition> find_party_designations(const Line& line, size_t block, size_t base) {
  std::vector<Definition> out;
  zarvi_lint_core::LineChars chars(line.text());
  const std::string_view text = line.text();
  const ClauseStarts starts(text);
  for (const auto& clause_match : party_clause_pattern().find_all(text)) {
    const size_t c = clause_match.begin();
    const std::string_view clause = clause_match.str();
    for (const auto& letter : party_letter_pattern().find_all(clause)) {
      const TextSpan referrer = text_span(chars, text, shifted(letter.span(1), c), block, base);
      auto name = last_clause(party_name_pattern(), starts, text, c, c + letter.begin());
      if (!name || !name->has_group(1)) continue;
      const ByteRange range = trim_leading_particles(shifted(name->span(1), c), line.tokens());
      if (range.first >= range.second) continue;
      out.push_back(make_definition(referrer, text_span(chars, text, range, block, base)));
    }
  }
  return out;
}

}  // namespace reference_resolver::ja
