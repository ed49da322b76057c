// Heading numbers of English paragraphs.
#include "legal/numbering_matcher/converter.hpp"
#include "legal/numbering_matcher/en/matcher.hpp"
#include "legal/numbering_matcher/en/regex.hpp"
#include "legal/numbering_matcher/text.hpp"

namespace numbering_matcher::en::matcher {
namespace {

using regex::Pattern;

std::string str(std::string_view s) { return std::string(s); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "(a)" and its value, when `letter` is one letter.
std::optional<NumberingElement> letter_label(std::string_view letter) {
  // Labels of more than one letter, such as "(ab)", stop here, and the caller decides what to do
  // without them.
  const auto value = letter_ordinal(letter);
  if (!value) return std::nullopt;
  return NumberingElement{"(" + str(letter) + ")", *value};
}

NumberingBranch from_values(std::string text, const std::vector<int32_t>& values) {
  NumberingBranch result{{std::move(text), values[0]}, std::nullopt, true};
  if (values.size() >= 2) result.branch = NumberingElement{std::to_string(values[1]), values[1]};
  return result;
}

std::optional<NumberingBranch> heading_form(std::string_view text) {
  const Pattern& p = regex::EN_HEADING();
  const auto m = p.re.search(text);
  if (!m) return std::nullopt;
  const std::string_view num = m->group(p.num);
  std::optional<std::vector<int32_t>> values;
  // The first character picks the reader, so the pattern's number group must not be empty. A
  // number that does not fit, such as 99999999999, or a numeral beyond the reader's range, such as
  // XXI, leaves no values and the form fails.
  if (is_ascii_digit(num.front())) {
    values = converter::parse_dotted_number(num);
  } else if (const auto roman = converter::roman_ordinal(num)) {
    values = std::vector<int32_t>{*roman};
  }
  if (!values) return std::nullopt;
  return from_values(str(text::trim_space(m->str())), *values);
}

std::optional<NumberingBranch> outline_form(std::string_view text) {
  const Pattern& p = regex::EN_LIST_NUMBER();
  const auto m = p.re.search(text);
  if (!m) return std::nullopt;
  std::string_view num = m->group(p.num);
  std::string_view digits = num;
  // The closing dot of "1.2." is dropped for parsing only; the element's text keeps it.
  if (digits.ends_with(".")) digits.remove_suffix(1);
  const auto values = converter::parse_dotted_number(digits);
  if (!values) return std::nullopt;
  NumberingBranch result = from_values(str(num), *values);
  if (m->has_group(p.inline_sub)) {
    // A readable sub-label replaces the second number as branch: "1.2 (a) Scope" gives 1 with
    // branch (a)=1. With "(ab)" the branch stays 2.
    if (auto sub = letter_label(m->group(p.inline_sub))) result.branch = std::move(sub);
  }
  return result;
}

std::optional<NumberingBranch> lettered_form(std::string_view text) {
  const Pattern& p = regex::EN_LETTER_LABEL();
  const auto m = p.re.search(text);
  if (!m) return std::nullopt;
  auto label = letter_label(m->group(p.letter));
  if (!label) return std::nullopt;
  // The false flag sets a lettered label apart from the numbered forms, which pass true.
  return NumberingBranch{std::move(*label), std::nullopt, false};
}

}  // namespace

std::optional<int32_t> letter_ordinal(std::string_view text) {
  // The size is in bytes, so a letter such as "é", two bytes in UTF-8, is refused along with
  // longer labels.
  if (text.size() != 1) return std::nullopt;
  const char c = text[0];
  if (c >= 'a' && c <= 'z') return c - 'a' + 1;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 1;
  return std::nullopt;
}

std::optional<NumberingBranch> detect_heading_en(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The first form that reads wins. "Section 2.1 (a) Scope" is settled here with branch 1, so its
  // "(a)" is not used, while a heading whose number fails still goes on to the later forms.
  if (auto heading = heading_form(text)) return heading;
  if (auto outline = outline_form(text)) return outline;
  return lettered_form(text);
}

}  // namespace numbering_matcher::en::matcher
