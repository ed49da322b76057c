// Heading numbers and list labels of Japanese paragraphs.
#include "base/article_heading.hpp"
#include "base/utf.hpp"
#include "legal/numbering_matcher/converter.hpp"
#include "legal/numbering_matcher/ja/exclude.hpp"
#include "legal/numbering_matcher/ja/matcher.hpp"
#include "legal/numbering_matcher/ja/regex.hpp"
#include "legal/numbering_matcher/text.hpp"

namespace numbering_matcher::ja::matcher {
namespace {

using converter::parse_number;

std::string str(std::string_view s) { return std::string(s); }

// The の-branch of groups (part, number) when the part matched and its number reads.
std::optional<NumberingElement> branch_of(const base::RegexMatch& m, size_t part, size_t number) {
  if (!m.has_group(part)) return std::nullopt;
  const auto value = parse_number(m.group(number));
  // A branch whose number does not read is dropped alone; the callers still return the main number
  // without it.
  if (!value) return std::nullopt;
  return NumberingElement{str(m.group(part)), *value};
}

// Takes a byte index that must fall on the start of a character. Half-width and full-width digits
// both count, and an index at or past the end gives false.
bool is_digit_at(std::string_view text, size_t i) {
  if (i >= text.size()) return false;
  size_t next = i;
  const char32_t cp = base::utf::next(text, next);
  return (cp >= '0' && cp <= '9') || (cp >= 0xFF10 && cp <= 0xFF19);
}

// An aiueo list starts with ア, which as the 36th iroha letter would sit deep inside an iroha
// list: a lone ア label reads as the first item.
std::optional<int32_t> heading_label_ordinal(std::string_view label) {
  if (label == "ア") return 1;
  return converter::label_to_ordinal(label);
}

}  // namespace

// Tries four patterns in a fixed order, and the first that yields a number decides. An unreadable
// number under the first or third pattern ends the search with no result; under the second it lets
// the later patterns try.
std::optional<NumberingBranch> detect_numbering(std::string_view text) {
  if (text.empty()) return std::nullopt;

  // 第十九条の規定により and 第十二条、第十三条 begin with references, not with headings.
  const auto continues = [&](size_t end) {
    return base::continues_sentence_after_article(text.substr(end));
  };
  // The check starts after the の-branch where there is one, so for 第三条の二の規定は it looks at what
  // follows の二.
  if (auto m = regex::JA_ARTICLE_HEADING_DELIMITED().search(text);
      m && !continues(m->has_group(3) ? m->span(3).second : m->span(1).second)) {
    const auto value = parse_number(m->group(2));
    if (!value) return std::nullopt;
    return NumberingBranch{{str(m->group(1)), *value}, branch_of(*m, 3, 4), true};
  }

  if (auto m = regex::JA_FULL_REFERENCE().search(text);
      m && m->begin() == 0 && !exclude::is_followed_by_non_reference_text(text, m->end()) &&
      !m->has_group(6) && !m->has_group(11) && !continues(m->end())) {
    if (const auto value = parse_number(m->group(3))) {
      return NumberingBranch{{str(m->group(1)), *value}, branch_of(*m, 4, 5), true};
    }
  }

  if (auto m = regex::JA_BARE_NUMBER_HEADING().search(text)) {
    const std::string_view whole = m->str();
    // In "1.2 範囲" the match ends at the dot and a digit follows, so 1 is no heading there; in
    // "1．目的" it is.
    const bool dotted =
        (whole.ends_with(".") || whole.ends_with("．")) && is_digit_at(text, m->end());
    if (!dotted) {
      const auto value = parse_number(m->group(1));
      if (!value) return std::nullopt;
      return NumberingBranch{{str(m->group(1)), *value}, branch_of(*m, 3, 4), false};
    }
  }

  const auto m = regex::JA_LABEL_HEADING().search(text);
  if (!m) return std::nullopt;
  for (size_t group = 1; group <= 8; ++group) {
    if (!m->has_group(group) || m->group(group).empty()) continue;
    if (const auto value = heading_label_ordinal(m->group(group))) {
      return NumberingBranch{{str(text::trim_space(m->str())), *value}, std::nullopt, false};
    }
  }
  return std::nullopt;
}

// Only below level 2 is the label read as an article: 第５条 with value 3 gives 5 there, but 3 at
// level 2. The passed value also serves a label without a readable article number, such as 第X条.
NumberingBranch classify_list_label(std::string_view label, int32_t level, int32_t value) {
  if (level < 2) {
    if (auto m = regex::JA_ARTICLE_HEADING().search(label)) {
      if (const auto number = parse_number(m->group(2))) {
        return NumberingBranch{{str(m->group(1)), *number}, branch_of(*m, 3, 4), true};
      }
    }
  }
  return NumberingBranch{{str(label), value}, std::nullopt, false};
}

}  // namespace numbering_matcher::ja::matcher
