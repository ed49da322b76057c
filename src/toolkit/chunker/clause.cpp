/*
 * Reads clause labels and clause references out of text and gives each a key in one spelling, so
 * that 第五条, 第 ５ 条 and 第5条 all become 第5条 and Article IV becomes 4. Small readers work on a string
 * and a byte offset: each one works on a copy of the offset and moves the caller's only on
 * success, so another form can be tried at the same place. The label, query and line lookups are
 * built on these readers and compare keys, not raw text. A separate test judges from punctuation,
 * length and wording whether a line reads as a heading.
 */
#include "toolkit/chunker/clause.hpp"

#include <algorithm>

#include "base/article_heading.hpp"
#include "base/kanji_numeral.hpp"
#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "toolkit/chunker/legal_structure.hpp"

namespace toolkit::chunker {
namespace {

// Eight digits stay below 100,000,000, so the running value cannot overflow uint32_t. A ninth
// digit is left unread, and a caller that expects 条 after the number then fails.
constexpr uint32_t kMostDigits = 8;

// Gives 0 past the end, so callers can compare the next character without a bounds check of their
// own.
char32_t at(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  return base::utf::next(s, i);
}

// Call it only with `i` inside the text, as after a match on the character that stands there.
size_t after(std::string_view s, size_t i) {
  base::utf::next(s, i);
  return i;
}

// A blank inside a label: PDF readers space 第 2 条 out.
bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000 || c == 0xA0; }

size_t skip_blanks(std::string_view s, size_t i) {
  while (i < s.size() && is_blank(at(s, i))) i = after(s, i);
  return i;
}

std::optional<uint32_t> digit_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<uint32_t>(c - U'0');
  if (c >= 0xFF10 && c <= 0xFF19) return static_cast<uint32_t>(c - 0xFF10);
  return std::nullopt;
}

// A number in ASCII or full-width digits, or in kanji (十二, 一〇, 百五); `i` moves past it.
std::optional<uint32_t> read_number(std::string_view s, size_t& i) {
  size_t j = i;
  uint32_t value = 0;
  uint32_t digits = 0;
  for (std::optional<uint32_t> d; digits < kMostDigits && (d = digit_value(at(s, j)));) {
    value = value * 10 + *d;
    ++digits;
    j = after(s, j);
  }
  if (digits > 0) {
    i = j;
    return value;
  }
  // No digit was read here, so `j` still equals `i`. Digits and kanji are not mixed within one
  // number.
  const auto kanji = base::read_kanji_numeral(s, j, kMostDigits);
  if (!kanji || *kanji > UINT32_MAX) return std::nullopt;
  i = j;
  return static_cast<uint32_t>(*kanji);
}

// 第N条 or 第N条のM at `i` (on 第); `i` moves past it.
std::optional<std::string> read_article(std::string_view s, size_t& i) {
  if (at(s, i) != U'第') return std::nullopt;
  size_t j = skip_blanks(s, after(s, i));
  const auto n = read_number(s, j);
  if (!n) return std::nullopt;
  j = skip_blanks(s, j);
  if (at(s, j) != U'条') return std::nullopt;
  j = after(s, j);
  std::string key = "第" + std::to_string(*n) + "条";
  // の belongs to the key only when a number follows, as in 第3条の2. In 第3条の規定 the offset stays
  // before の, where leading_clause_label looks for a sentence that runs on.
  if (at(s, j) == U'の') {
    size_t k = after(s, j);
    if (const auto m = read_number(s, k)) {
      key += "の" + std::to_string(*m);
      j = k;
    }
  }
  i = j;
  return key;
}

bool is_ascii_alnum(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

std::optional<uint32_t> roman_value(std::string_view s, size_t& i) {
  static constexpr std::string_view kLetters = "IVXLCDM";
  static constexpr uint32_t kValues[] = {1, 5, 10, 50, 100, 500, 1000};
  size_t j = i;
  uint32_t total = 0;
  uint32_t previous = 0;
  while (j < s.size() && kLetters.find(s[j]) != std::string_view::npos && j - i < kMostDigits) {
    const uint32_t v = kValues[kLetters.find(s[j])];
    // A larger letter takes back the smaller one just added and counts the difference: for IV the
    // total is 1, then 1 - 1 + (5 - 1) = 4.
    total = v > previous ? total - previous + (v - previous) : total + v;
    previous = v;
    ++j;
  }
  // A letter or digit right after the numeral means an ordinary word, such as "Income" after its
  // I, or a numeral longer than the limit.
  if (j == i || is_ascii_alnum(at(s, j))) return std::nullopt;
  i = j;
  return total;
}

// N or N.M… at `i`, each part in ASCII or full-width digits; a first part may be a capital Roman
// numeral when `roman` is set.
std::optional<std::string> read_dotted(std::string_view s, size_t& i, bool roman) {
  size_t j = i;
  std::string key;
  // read_number also takes kanji, so the first character is checked to be a digit. It may have
  // moved `j` past a kanji numeral, which is why the Roman branch sets `j` back.
  if (auto n = read_number(s, j); n && digit_value(at(s, i))) {
    key = std::to_string(*n);
  } else if (roman) {
    j = i;
    const auto r = roman_value(s, j);
    if (!r) return std::nullopt;
    key = std::to_string(*r);
  } else {
    return std::nullopt;
  }
  // A dot is taken only with a digit behind it: "3.2.1" is read whole, while "2. The" gives "2"
  // and leaves the offset on the dot. The digit check also guarantees that read_number has a value
  // to dereference.
  while (at(s, j) == U'.' && digit_value(at(s, j + 1))) {
    size_t k = j + 1;
    key += "." + std::to_string(*read_number(s, k));
    j = k;
  }
  i = j;
  return key;
}

// `word` must be in lower case and `i` no greater than the size of `s`, or the unsigned
// subtraction wraps.
bool starts_with_word(std::string_view s, size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    const char c = s[i + k];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != word[k]) return false;
  }
  return true;
}

// Article N, Section N, Sec. N, Clause N or §N at `i`; `i` moves past it.
std::optional<std::string> read_english(std::string_view s, size_t& i) {
  size_t j = i;
  bool roman = false;
  bool needs_blank = true;
  if (at(s, j) == 0xA7) {  // §, or §§
    while (at(s, j) == 0xA7) j = after(s, j);
    needs_blank = false;
  } else if (starts_with_word(s, j, "article")) {
    j += 7;
    roman = true;
  } else if (starts_with_word(s, j, "section")) {
    j += 7;
  } else if (starts_with_word(s, j, "clause")) {
    j += 6;
  } else if (starts_with_word(s, j, "sec.")) {
    j += 4;
    needs_blank = false;
  } else {
    return std::nullopt;
  }
  const size_t number = skip_blanks(s, j);
  // The blank keeps "Sections 3" and "Articles of" from matching, because the s follows the
  // keyword directly. § and "Sec." mark their own end, so "Sec.4" is accepted.
  if (needs_blank && number == j) return std::nullopt;
  j = number;
  auto key = read_dotted(s, j, roman);
  if (!key || is_ascii_alnum(at(s, j))) return std::nullopt;
  i = j;
  return key;
}

}  // namespace

// Tries 第N条, then the English keywords, then a bare number. The offset in the result counts from
// the start of `text`, leading white space included.
std::optional<ClauseLabel> leading_clause_label(std::string_view text) {
  size_t i = text.size() - base::unicode::trim_start_white_space(text).size();
  // Only the rest of the same line is tested for a running sentence, so 第3条 followed by a line
  // feed and の is still a label.
  if (auto key = read_article(text, i)) {
    // 第3条の規定にかかわらず opens with a reference, not with the label of 第3条.
    if (base::continues_sentence_after_article(text.substr(i, text.find('\n', i) - i))) {
      return std::nullopt;
    }
    return ClauseLabel{std::move(*key), i};
  }
  if (auto key = read_english(text, i)) return ClauseLabel{std::move(*key), i};
  if (!digit_value(at(text, i))) return std::nullopt;
  auto key = read_dotted(text, i, false);
  if (!key) return std::nullopt;
  // A bare number needs more proof than a keyword does: a dot inside or after it, then white space
  // or the end. "3.2 Fees" and "2. Term" pass; "3 days" fails for want of a dot, and "3.5%"
  // because % follows.
  const bool dotted = key->find('.') != std::string::npos;
  if (at(text, i) == U'.')
    ++i;
  else if (!dotted)
    return std::nullopt;
  if (i < text.size() && !base::unicode::is_white_space(at(text, i))) return std::nullopt;
  return ClauseLabel{std::move(*key), i};
}

// Drops the blanks inside a label that starts with 第, so 第 2 条 becomes 第2条. Without a blank to
// drop it returns nullopt, and the caller keeps the label it has.
std::optional<std::string> compact_article_label(std::string_view label) {
  if (!label.starts_with("第")) return std::nullopt;
  std::string out;
  bool changed = false;
  for (size_t i = 0; i < label.size();) {
    const char32_t c = base::utf::next(label, i);
    if (is_blank(c)) {
      changed = true;
    } else if (c >= 0xFF10 && c <= 0xFF19 && changed) {
      out.push_back(static_cast<char>('0' + (c - 0xFF10)));
    } else {
      base::utf::append(out, c);
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

// Scans from left to right and keeps the first mention of each distinct reference, in query order.
std::vector<ClauseRef> clause_refs(std::string_view query) {
  std::vector<ClauseRef> refs;
  auto add = [&refs](ClauseRef ref) {
    if (std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(std::move(ref));
  };
  // Set while the previous character is an ASCII letter, so the "section" inside "subsection 2" is
  // not read as a keyword.
  bool after_letter = false;
  for (size_t i = 0; i < query.size();) {
    const char32_t c = at(query, i);
    size_t j = i;
    if (c == U'第') {
      if (auto key = read_article(query, j)) {
        ClauseRef ref{std::move(*key), std::nullopt};
        size_t k = skip_blanks(query, j);
        // The second 第 is optional: 第3条2項 and 第3条第2項 both give paragraph 2. Without 項 after the
        // number `j` stays behind the article, so in 第3条第4条 the scan still finds 第4条 as its own
        // reference.
        if (at(query, k) == U'第') k = after(query, k);
        if (const auto p = read_number(query, k); p && at(query, k) == U'項') {
          ref.paragraph = *p;
          j = after(query, k);
        }
        add(std::move(ref));
        i = j;
        after_letter = false;
        continue;
      }
    } else if (!after_letter) {
      if (auto key = read_english(query, j)) {
        add(ClauseRef{std::move(*key), std::nullopt});
        i = j;
        after_letter = false;
        continue;
      }
    }
    after_letter = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    i = after(query, i);
  }
  return refs;
}

// Cuts the last part only: "3.2.1" gives "3.2". A key without a dot, such as "3" or 第3条, has no
// parent.
std::optional<std::string> parent_clause_key(std::string_view key) {
  const size_t dot = key.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return std::string(key.substr(0, dot));
}

// `key` must be spelled as leading_clause_label writes it. Whole keys are compared, so "3.2" does
// not match a line led by "3.2.1", and a line that opens with a mere reference does not count.
bool has_line_led_by(std::string_view text, std::string_view key) {
  for (std::string_view line : text_lines(text)) {
    const auto label = leading_clause_label(line);
    if (label && label->key == key) return true;
  }
  return false;
}

// The number must match as a whole and be followed by a blank: for paragraph 2, "２ 支払" matches,
// but "20 b" and "2. b" do not.
bool has_paragraph_line(std::string_view text, uint32_t paragraph) {
  for (std::string_view line : text_lines(text)) {
    const std::string_view rest = base::unicode::trim_start_white_space(line);
    size_t i = 0;
    const auto n = read_number(rest, i);
    if (n && *n == paragraph && i < rest.size() && is_blank(at(rest, i))) return true;
  }
  return false;
}

namespace {

// Lower-case words a heading in Title Case still holds.
bool is_joiner(std::string_view word) {
  for (std::string_view w :
       {"a", "an", "and", "as", "at", "by", "for", "in", "of", "on", "or", "the", "to", "with"}) {
    if (word == w) return true;
  }
  return false;
}

// Modals and verbs that make a line clause text, not a heading.
bool is_clause_verb(std::string_view word) {
  // Like the joiners, these are looked up only for words that begin in lower case, so "Will" in a
  // title does not make it clause text.
  for (std::string_view w : {"shall", "will", "may", "must", "is", "are", "be", "can", "should",
                             "has", "have", "means", "agrees"}) {
    if (word == w) return true;
  }
  return false;
}

}  // namespace

// A blank line counts as a heading. 。 or 、 rules one out at once; after that, lines with non-ASCII
// letters are judged by length and hiragana, and the others by their English wording.
bool reads_as_heading(std::string_view line) {
  const std::string_view rest = base::unicode::trim_white_space(line);
  if (rest.empty()) return true;
  if (rest.find("\u3002") != std::string_view::npos ||
      rest.find("\u3001") != std::string_view::npos) {
    return false;
  }
  size_t chars = 0;
  size_t hiragana = 0;
  bool ascii = true;
  size_t words = 0;
  bool title_case = true;
  // Clause text runs on past its first words: a lower-case word after the first two (other than
  // the joiners of a title), or a modal or verb.
  bool runs_on = false;
  bool in_word = false;
  size_t word_start = 0;
  size_t word_letters = 0;
  bool word_lower = false;
  // Runs at each character that ends a word and once after the loop, for a word that reaches the
  // end of the line. `words` already includes the word being closed, so `words > 2` means the
  // third word or later.
  auto end_word = [&](size_t at) {
    if (!in_word) return;
    in_word = false;
    if (word_letters >= 4 && word_lower) title_case = false;
    if (!word_lower) return;
    const std::string_view word = rest.substr(word_start, at - word_start);
    if ((words > 2 && !is_joiner(word)) || is_clause_verb(word)) runs_on = true;
  };
  for (size_t i = 0; i < rest.size();) {
    const size_t at = i;
    const char32_t c = base::utf::next(rest, i);
    ++chars;
    if (c >= 0x80 && base::unicode::is_alphabetic(c)) ascii = false;
    hiragana += c >= 0x3041 && c <= 0x309F;
    if (((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'))) {
      if (!in_word) {
        ++words;
        word_start = at;
        word_letters = 0;
        word_lower = c >= U'a';
      }
      in_word = true;
      ++word_letters;
    } else if (c != U'-' && c != U'\'') {
      end_word(at);
    }
  }
  end_word(rest.size());
  // Hiragana marks running Japanese text: 準拠法について has only 7 characters but 4 hiragana, so it is
  // no heading. The 12 characters include any label and blanks within the line.
  if (!ascii) return chars <= 12 && hiragana <= 2;
  const char last = rest.back();
  if (last == '.' || last == ';' || last == ':' || last == '!' || last == '?' || last == ',') {
    return false;
  }
  if (runs_on) return false;
  // Up to six words pass in any case style; seven to ten pass only if no word of four or more
  // letters begins in lower case.
  return words <= 6 || (title_case && words <= 10);
}

}  // namespace toolkit::chunker
