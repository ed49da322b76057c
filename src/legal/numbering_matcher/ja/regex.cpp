#include "legal/numbering_matcher/ja/regex.hpp"

#include <algorithm>
#include <string>

#include "base/article_heading.hpp"
#include "base/utf.hpp"

namespace numbering_matcher::ja::regex {

const std::string_view kKanjiNumeral = "[一二三四五六七八九十百千]";
const std::string_view kConnectors[kConnectorCount] = {
    "若しくは", "もしくは", "若クハ", "又は",     "または", "又ハ", "及び",
    "および",   "及ビ",     "並びに", "ならびに", "並ニ",   "、",   "，",
    ",",        "から",     "～",     "〜",       "ないし", "乃至"};
const std::string_view kNumber =
    "([1-9][0-9]*|[\\x{FF11}-\\x{FF19}][\\x{FF10}-\\x{FF19}]*|[一二三四五六七八九十百千]+)";

namespace {

const std::string kNumberNc =
    "(?:[1-9][0-9]*|[\\x{FF11}-\\x{FF19}][\\x{FF10}-\\x{FF19}]*|[一二三四五六七八九十百千]+)";
const std::string kSpace = "[\\x{00A0}\\x{3000}\\s]*";
// The blanks that may stand inside one level of a reference: after its 第 and before its unit.
const std::string kBlank = "(?:[ \\t]|\\x{3000}|\\x{00A0})*";
const std::string kLeadingSpace = "^[\\x{00A0}\\x{3000}\\t\\s]*";
const std::string kIroha =
    "[イロハニホヘトチリヌルヲワカヨタレソツネナラムウヰノオクヤマケフコエテアサキユメミシヱヒモセ"
    "ス]";
const std::string kLabel = "(" + std::string(kNumber) +
                           "|[ivxIVX]+|[a-zA-Z]|"
                           "[アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモ"
                           "ヤユヨラリルレロワヲン])";
const std::string kHeadingDelimiter = "[ \\x{00A0}\\x{3000}\\t\\s\\(（\\[［【〔❲、:：";

const std::string& article_heading_text() {
  static const std::string text = kLeadingSpace + "((?:第" + kSpace + ")?" + std::string(kNumber) +
                                  kSpace + "条)(" + kSpace + "(?:の" + kSpace + ")?" +
                                  std::string(kNumber) + ")?";
  return text;
}

// One level of a reference: 第 (optional when `optional`) with the blanks after it (group 1), the
// number (group 2), blanks and the unit.
std::string level(bool optional, std::string_view unit) {
  return "((?:第" + kBlank + ")" + (optional ? "?" : "") + ")" + std::string(kNumber) + kBlank +
         std::string(unit);
}

// The paragraph and item tail shared by the relative-article expressions.
std::string paragraph_item_tail() {
  const std::string n(kNumber);
  return "(" + level(true, "項") + ")?(の" + n + ")?(" + level(true, "号") + ")?(の?" + n + ")?";
}

std::string connector_alternatives() {
  std::string out;
  for (const std::string_view c : kConnectors) out += (out.empty() ? "" : "|") + std::string(c);
  return out;
}

// A number listed without 第 after a connector (及び3項). The connectors' first characters are
// tested before the alternatives: most characters of a text start none of them.
std::string list_expression(std::string_view unit) {
  std::string first;
  for (const std::string_view c : kConnectors) {
    size_t end = 0;
    base::utf::next(c, end);
    if (first.find(c.substr(0, end)) == std::string::npos) first += c.substr(0, end);
  }
  return "(?=[" + first + "])(" + connector_alternatives() + ")" + std::string(kNumber) + kBlank +
         std::string(unit);
}

// JA_FULL_REFERENCE's pattern.
std::string full_reference() {
  const std::string n(kNumber);
  return "(" + level(true, "条") + ")(の" + kBlank + n + ")?(" + level(true, "項") + ")?(の" + n +
         ")?(" + level(true, "号") + ")?(の?" + n + ")?";
}

}  // namespace

const base::Regex& JA_ARTICLE_HEADING() {
  static const base::Regex re = base::Regex::must(article_heading_text());
  return re;
}

const base::Regex& JA_ARTICLE_HEADING_DELIMITED() {
  static const base::Regex re =
      base::Regex::must(article_heading_text() + "(?:" + kHeadingDelimiter + "])");
  return re;
}

const base::Regex& JA_BARE_NUMBER_HEADING() {
  static const base::Regex re =
      base::Regex::must(kLeadingSpace + "(" + std::string(kNumber) + ")(の?" +
                        std::string(kNumber) + ")?(?:" + kHeadingDelimiter + "\\.．])");
  return re;
}

const base::Regex& JA_LABEL_HEADING() {
  static const base::Regex re =
      base::Regex::must(kLeadingSpace + "(?:[\\(（]" + kLabel + "[\\)）]|[\\[［]" + kLabel +
                        "[\\]］]|" + kLabel + "[\\)）]|(" + kIroha + ")|(" +
                        std::string(kKanjiNumeral) + "+))(?:[ \\x{00A0}\\x{3000}\\t\\s　])");
  return re;
}

const base::Regex& JA_FULL_REFERENCE() {
  static const base::Regex re = base::Regex::must(full_reference());
  return re;
}

const base::Regex& JA_FULL_REFERENCE_AT() {
  static const base::Regex re =
      base::Regex::must(full_reference(), base::RegexOptions{.anchored = true});
  return re;
}

const base::Regex& JA_PREV_NEXT_ARTICLE() {
  static const base::Regex re = base::Regex::must("(?P<kw>前条|次条)の?" + paragraph_item_tail());
  return re;
}

const base::Regex& JA_THIS_ARTICLE() {
  static const base::Regex re = base::Regex::must("(?P<kw>本条)の?" + paragraph_item_tail());
  return re;
}

const base::Regex& JA_SAME_ARTICLE() {
  static const base::Regex re = base::Regex::must("(?P<kw>同条)(の" + std::string(kNumber) +
                                                  ")?(の?" + paragraph_item_tail() + ")");
  return re;
}

const base::Regex& JA_RELATIVE_PARAGRAPH() {
  static const base::Regex re = base::Regex::must(
      "(?P<kw>前項|次項|本項|同項)(?:の?(?P<gou>(?P<gou_prefix>(?:第" + kBlank + ")?)(?P<gou_num>" +
      kNumberNc + ")" + kBlank + "号)?(?P<gou_branch>の?(?P<gou_branch_num>" + kNumberNc + "))?)");
  return re;
}

const base::Regex& JA_BARE_REFERENCE() {
  static const base::Regex re = [] {
    const std::string n(kNumber);
    return base::Regex::must("(" + level(false, "項") + ")(の" + n + ")?(" + level(false, "号") +
                             ")?(の" + n + ")?|(" + level(false, "号") + ")(の" + n + ")?");
  }();
  return re;
}

const base::Regex& JA_PART_NAMING_TAIL() {
  static const base::Regex re = [] {
    const std::string n(kNumber);
    return base::Regex::must(
        "(?:(?:" + connector_alternatives() + ")?" + level(true, "[項号]") + "(?:の" + n + ")?|第" +
        kBlank + n + kBlank +
        "文|本文|ただし書き?|但し?書き?|前段|後段|各号|まで)*(?:の規定)?(?:を除|に限|に係る部分|"
        "に関する部分)");
  }();
  return re;
}

const base::Regex& JA_RELATIVE_ITEM() {
  static const base::Regex re = base::Regex::must("(?P<kw>前号|次号|同号)");
  return re;
}

const base::Regex& JA_LIST_PARAGRAPH() {
  static const base::Regex re =
      base::Regex::must(list_expression("項"), base::RegexOptions{.anchored = true});
  return re;
}

const base::Regex& JA_LIST_ITEM() {
  static const base::Regex re =
      base::Regex::must(list_expression("号"), base::RegexOptions{.anchored = true});
  return re;
}

const base::Regex& JA_DOTTED_ARTICLE() {
  static const base::Regex re = base::Regex::must(
      "第?([1-9][0-9]*|[\\x{FF11}-\\x{FF19}][\\x{FF10}-\\x{FF19}]*|[一二三四五六七八九十百千]+)[\\."
      "．]"
      "([1-9][0-9]*|[\\x{FF11}-\\x{FF19}][\\x{FF10}-\\x{FF19}]*|[一二三四五六七八九十百千]+)条");
  return re;
}

bool has_dotted_article_number(std::string_view text) { return JA_DOTTED_ARTICLE().contains(text); }

bool is_numeral(char32_t cp) {
  return (cp >= '0' && cp <= '9') || (cp >= 0xFF10 && cp <= 0xFF19) ||
         std::u32string_view(U"一二三四五六七八九十百千").find(cp) != std::u32string_view::npos;
}

namespace {

size_t longest_connector() {
  size_t longest = 0;
  for (const std::string_view c : kConnectors) {
    longest = std::max(longest, base::utf::count_code_points(c));
  }
  return longest;
}

// From `from` back over the characters before it that `is` accepts, to `bound` at most.
template <class Is>
size_t back_over(std::string_view text, size_t from, size_t bound, Is&& is) {
  for (size_t start = 0; from > bound && is(base::utf::previous(text, from, start));) from = start;
  return from;
}

// The matches of `at` (compiled anchored) that a search from left to right over the whole text
// finds, in order, for a pattern whose every match holds `unit` once: a match begins before a
// place of the unit, no further back than `reach` steps from it (and not before `bound`), and is
// looked for only there.
template <class Reach>
void for_each_unit_match(std::string_view text, std::string_view unit, const base::Regex& at,
                         Reach&& reach, const std::function<void(base::RegexMatch&)>& take) {
  size_t pos = 0;  // every start before it has been tried
  for (size_t u = text.find(unit); u != std::string_view::npos; u = text.find(unit, pos)) {
    const size_t from = reach(u, pos);
    pos = u + unit.size();
    for (size_t x = from; x < u; base::utf::next(text, x)) {
      if (auto m = at.search(text, x)) {
        pos = m->end();
        take(*m);
        break;
      }
    }
  }
}

}  // namespace

// A list expression is a connector, a number, blanks and the unit.
void for_each_list_match(std::string_view text, bool items,
                         const std::function<void(base::RegexMatch&)>& take) {
  static const size_t connector_chars = longest_connector();
  const auto reach = [&](size_t u, size_t bound) {
    size_t from = back_over(text, u, bound, base::is_blank);
    from = back_over(text, from, bound, is_numeral);
    size_t steps = 0;
    return back_over(text, from, bound, [&](char32_t) { return steps++ < connector_chars; });
  };
  if (items) {
    for_each_unit_match(text, "号", JA_LIST_ITEM(), reach, take);
  } else {
    for_each_unit_match(text, "項", JA_LIST_PARAGRAPH(), reach, take);
  }
}

// A full reference begins with its article: 第 and blanks, or none, the number, blanks and 条.
void for_each_full_reference(std::string_view text,
                             const std::function<void(base::RegexMatch&)>& take) {
  constexpr std::string_view kDai = "第";
  const auto reach = [&](size_t u, size_t bound) {
    size_t from = back_over(text, u, bound, base::is_blank);
    from = back_over(text, from, bound, is_numeral);
    from = back_over(text, from, bound, base::is_blank);
    if (from >= bound + kDai.size() && text.substr(0, from).ends_with(kDai)) from -= kDai.size();
    return from;
  };
  for_each_unit_match(text, "条", JA_FULL_REFERENCE_AT(), reach, take);
}

}  // namespace numbering_matcher::ja::regex
