// Cross references inside one Japanese paragraph: explicit, relative and listed.
#include <algorithm>
#include <limits>
#include <span>

#include "base/article_heading.hpp"
#include "base/utf.hpp"
#include "legal/numbering_matcher/converter.hpp"
#include "legal/numbering_matcher/ja/exclude.hpp"
#include "legal/numbering_matcher/ja/matcher.hpp"
#include "legal/numbering_matcher/ja/regex.hpp"
#include "legal/numbering_matcher/offset.hpp"
#include "legal/numbering_matcher/text.hpp"

namespace numbering_matcher::ja::matcher {
namespace {

using base::RegexMatch;
using converter::num_type_of;
using converter::parse_number;
using regex::is_numeral;

constexpr int32_t kMaxNumber = std::numeric_limits<int32_t>::max();

std::string str(std::string_view s) { return std::string(s); }

// The 第 written before a number; its group also holds the blanks after it.
std::string prefix_of(const RegexMatch& m, size_t g) {
  return m.group(g).empty() ? std::string() : std::string("第");
}

// The groups of one part of a match: whole part, prefix, number, branch part, branch number.
struct PartGroups {
  size_t whole, prefix, number, branch, branch_number;
};

// Whether group g matched and lies before `end`, where the reference that the match reads ends.
bool is_present(const RegexMatch& m, size_t g, size_t end) {
  return m.has_group(g) && !m.group(g).empty() && m.span(g).first < end;
}

void fill_branch(const RegexMatch& m, const PartGroups& g, std::optional<NumberingBranch>& part,
                 size_t end) {
  if (!part || !is_present(m, g.branch, end)) return;
  if (const auto w = parse_number(m.group(g.branch_number))) {
    part->branch = NumberingElement{str(m.group(g.branch)), *w};
  }
}

// Fills a paragraph or item part and its writing style; an unreadable number leaves it out.
void fill_part(const RegexMatch& m, const PartGroups& g, std::optional<NumberingBranch>& part,
               std::optional<AnchorTextInformationElement>& info,
               size_t end = std::string_view::npos) {
  if (is_present(m, g.whole, end)) {
    if (const auto v = parse_number(m.group(g.number))) {
      part = NumberingBranch{{str(m.group(g.whole)), *v}, std::nullopt, false};
      info = AnchorTextInformationElement{prefix_of(m, g.prefix), num_type_of(m.group(g.number)),
                                          is_present(m, g.branch, end)
                                              ? num_type_of(m.group(g.branch_number))
                                              : NumType::kHankakuNum};
    }
  }
  fill_branch(m, g, part, end);
}

// Whether the numeral that ends at `at` begins a word with what follows (一つ, 一部, 一切, 二人,
// 三年): then it is no の-branch number.
bool starts_numeral_word(std::string_view text, size_t at) {
  if (at >= text.size()) return false;
  size_t next = at;
  const char32_t c = base::utf::next(text, next);
  return std::u32string_view(
             U"つヵヶケ箇個部切方般定体連致括環層律様度時旦同人名者件回通年月日週分割倍以万億兆"
             U"円株口社期")
             .find(c) != std::u32string_view::npos;
}

// Where the reference that a match reads ends. A の-number that closes the match is no branch when
// it begins a word (前項の一つ, 第三条の一部) or when the level it would branch is not written
// (前項の二 without 号); the reference then ends before it. Each pair is a branch group and the
// group of its level (0 when the level is always written).
size_t reference_end(std::string_view text, const RegexMatch& m,
                     std::initializer_list<std::pair<size_t, size_t>> branches) {
  size_t end = m.end();
  for (const auto& [branch, level] : branches) {
    if (!m.has_group(branch) || m.group(branch).empty() || m.span(branch).second != m.end()) {
      continue;
    }
    const bool unwritten = level != 0 && (!m.has_group(level) || m.group(level).empty());
    if (unwritten || starts_numeral_word(text, m.end())) {
      end = m.span(branch).first;
      break;
    }
  }
  // A の that no number of the reference follows joins it to the word after it (前条の規定, 前項の
  // 区別, 同条の例): it is not part of the reference.
  constexpr std::string_view kNo = "の";
  if (end >= m.begin() + 2 * kNo.size() && text::ends_with_at(text, end, kNo)) end -= kNo.size();
  return end;
}

NumberingBranch built(std::string_view before, int32_t n, std::string_view after) {
  return NumberingBranch{{str(before) + std::to_string(n) + str(after), n}, std::nullopt, false};
}

NumberingBranch copied_level(const NumberingBranch& level) {
  NumberingBranch copy = level;
  copy.is_jou = false;
  return copy;
}

AnchorTextInformationElement relative_info(std::string_view word) {
  return AnchorTextInformationElement{str(word), NumType::kHankakuNum, NumType::kHankakuNum};
}

// Whether the reference starting at s is the tail of a dotted article number such as 第3.2条,
// whose 2条 is no article 2. The dotted test runs over the numeral, the dot and the reference's
// article part (up to `article_end`).
bool is_inside_dotted_article_number(std::string_view text, size_t s, size_t article_end) {
  size_t q = s;
  if (text::ends_with_at(text, q, ".")) {
    q -= 1;
  } else if (text::ends_with_at(text, q, "．")) {
    q -= std::string_view("．").size();
  } else {
    return false;
  }
  const size_t numeral_end = q;
  while (q > 0) {
    size_t start = 0;
    if (!is_numeral(text::previous(text, q, start))) break;
    q = start;
  }
  if (q == numeral_end) return false;
  if (text::ends_with_at(text, q, "第")) q -= std::string_view("第").size();
  return regex::has_dotted_article_number(text.substr(q, article_end - q));
}

// 本条件 and 同条例 are words, not references to this or the same article; the test runs where the
// reference ends, so that 前条の例 and 同条の区域 stay references.
bool is_ordinary_word(std::string_view text, size_t end) {
  return exclude::is_followed_by_non_reference_text(text, end);
}

// The number a relative word names from the current one: 前 the one before (none before the
// first, so that the reference does not point at itself), 次 the one after, 本 and 同 the same.
std::optional<int32_t> stepped(std::string_view word, int32_t current) {
  if (word.starts_with("前")) {
    if (current <= 1) return std::nullopt;
    return current - 1;
  }
  if (word.starts_with("次")) {
    if (current == kMaxNumber) return std::nullopt;
    return current + 1;
  }
  return current;
}

// A reference of the paragraph while the search runs. References of another law stay in the list
// until the end, so that the references listed after them and the 同条, 同項 and 同号 that repeat
// them are read as that law's too.
struct Found {
  ReferenceHit hit;
  bool foreign = false;
};

// Words that name a part of the provision a reference names (第二十二条第二項本文, 第五条各号).
// They may stand between a reference and the connector that lists the next number after it, as may
// まで (第一項から第三項まで及び第五項), and between a reference and an aside that names its parts.
constexpr std::string_view kProvisionParts[] = {"本文",   "ただし書き", "ただし書", "但し書き",
                                                "但し書", "但書き",     "但書",     "前段",
                                                "後段",   "各号"};
constexpr std::string_view kRangeEnd[] = {"まで"};

// The references found so far, in text order: their hits, packed, which become the paragraph's,
// and beside them whether each is another law's. A hit looked back at is unpacked.
class FoundList {
 public:
  void reserve(size_t n) {
    hits_.reserve(n);
    own_.reserve(n);
  }
  void push_back(const Found& f) {
    hits_.push_back(f.hit);
    own_.push_back(!f.foreign);
  }
  bool empty() const { return hits_.empty(); }
  size_t size() const { return hits_.size(); }
  Found operator[](size_t i) const { return {hits_[i], !own_[i]}; }
  bool foreign(size_t i) const { return !own_[i]; }
  const TextSpan& range(size_t i) const { return hits_.range(i); }
  bool writes_level(size_t i, int level) const { return hits_.writes_level(i, level); }

  // The hits of the paragraph's own references, those of another law dropped.
  HitList take_own() && {
    hits_.keep_only(own_);
    return std::move(hits_);
  }

 private:
  HitList hits_;
  std::vector<bool> own_;
};

constexpr std::u32string_view kIrohaLetters =
    U"イロハニホヘトチリヌルヲワカヨタレソツネナラムウヰノオクヤマケフコエテアサキユメミシヱヒモセ"
    U"ス";

bool strip_word(std::string_view text, size_t& p, std::span<const std::string_view> words) {
  if (p == 0 || p > text.size()) return false;
  const char last = text[p - 1];  // most words end in another byte: no comparison for them
  for (const std::string_view w : words) {
    if (w.back() == last && text::ends_with_at(text, p, w)) {
      p -= w.size();
      return true;
    }
  }
  return false;
}

// Steps back over the bracketed aside that ends at p (第四十三条第一項（…）、第四項).
bool strip_aside(std::string_view text, size_t& p) {
  if (!text::ends_with_at(text, p, "）") && !text::ends_with_at(text, p, ")")) return false;
  int depth = 0;
  for (size_t q = p; q > 0;) {
    size_t start = 0;
    const char32_t c = text::previous(text, q, start);
    q = start;
    if (c == U'）' || c == U')') {
      ++depth;
    } else if ((c == U'（' || c == U'(') && --depth == 0) {
      p = q;
      return true;
    }
  }
  return false;
}

// Steps back over the sentence number of a paragraph (第3項第2文及び第4項, 第二文).
bool strip_sentence_number(std::string_view text, size_t& p) {
  if (!text::ends_with_at(text, p, "文")) return false;
  size_t q = p - std::string_view("文").size();
  size_t numerals = 0;
  while (q > 0) {
    size_t start = 0;
    const char32_t c = text::previous(text, q, start);
    if (is_numeral(c)) {
      ++numerals;
    } else if (!base::is_blank(c)) {
      break;
    }
    q = start;
  }
  if (numerals == 0 || !text::ends_with_at(text, q, "第")) return false;
  p = q - std::string_view("第").size();
  return true;
}

// Steps back over the sub-item letter of an item (第一号イ及び第二号).
bool strip_subitem(std::string_view text, size_t& p) {
  if (p == 0) return false;
  size_t start = 0;
  const char32_t c = text::previous(text, p, start);
  if (kIrohaLetters.find(c) == std::u32string_view::npos || !text::ends_with_at(text, start, "号"))
    return false;
  p = start;
  return true;
}

bool is_after_connector(std::string_view text, size_t at) {
  size_t p = at;
  return strip_word(text, p, regex::kConnectors);
}

// The reference that a number at `at` continues as the next of a list: the one that ends right
// before its connector, past the asides and words such as 本文 that may stand between. Only a
// connector joins a number to the reference before it.
std::optional<size_t> listed_antecedent(std::string_view text, const FoundList& found, size_t at) {
  size_t p = at;
  if (!strip_word(text, p, regex::kConnectors)) return std::nullopt;
  for (int step = 0; step < 4; ++step) {
    if (!strip_aside(text, p) && !strip_word(text, p, kProvisionParts) &&
        !strip_word(text, p, kRangeEnd) && !strip_subitem(text, p) &&
        !strip_sentence_number(text, p)) {
      break;
    }
  }
  for (size_t i = found.size(); i-- > 0;) {
    if (found.range(i).end == p) return i;
    if (found.range(i).end < p) break;
  }
  return std::nullopt;
}

// The last reference before `at` that writes level `level` (0 an article named by number or by
// 前条, 同条 ...; 1 a paragraph; 2 an item).
std::optional<Found> last_naming(const FoundList& found, size_t at, int level) {
  for (size_t i = found.size(); i-- > 0;) {
    if (found.range(i).start < at && found.writes_level(i, level)) return found[i];
  }
  return std::nullopt;
}

// The digit style of a relative article's number when it is rewritten: that of the reference's
// own paragraph or item, else that of the paragraph's first 第-number. Its branch number is
// written like it.
void set_relative_article_style(std::string_view text, AnchorTextInformation& info) {
  NumType style = converter::first_number_style(text).value_or(NumType::kHankakuNum);
  if (info.kou) {
    style = info.kou->num_type;
  } else if (info.gou) {
    style = info.gou->num_type;
  }
  info.jou->num_type = style;
  info.jou->branch_num_type = style;
}

// The matches of 同条, 同項 and 同号 in text order.
std::vector<RegexMatch> same_level_matches(std::string_view text,
                                           const std::vector<RegexMatch>& paragraphs,
                                           const std::vector<RegexMatch>& items) {
  std::vector<RegexMatch> matches;
  if (text.find("同条") != std::string_view::npos)
    matches = regex::JA_SAME_ARTICLE().find_all(text);
  for (const RegexMatch& m : paragraphs) {
    if (m.group(1) == "同項") matches.push_back(m);
  }
  for (const RegexMatch& m : items) {
    if (m.group(1) == "同号") matches.push_back(m);
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const RegexMatch& a, const RegexMatch& b) { return a.begin() < b.begin(); });
  return matches;
}

// 同条, 同項 and 同号 repeat the last reference before them that names the article, paragraph or
// item.
std::optional<Found> same_level_hit(std::string_view text, const RegexMatch& m,
                                    const FoundList& found) {
  const std::string_view word = m.group(1);
  Found f;
  ReferenceHit& hit = f.hit;
  size_t end = m.end();
  if (word == "同条") {
    const auto a = last_naming(found, m.begin(), 0);
    end = reference_end(text, m, {{2, 1}, {8, 5}, {13, 10}});
    if (!a || !a->hit.numbering.jou || is_ordinary_word(text, end)) return std::nullopt;
    const NumberingBranch& jou = *a->hit.numbering.jou;
    hit.numbering.jou = built("第", jou.number.num, "条");
    hit.numbering.jou->branch = jou.branch;
    hit.info.jou = relative_info("同条");
    fill_part(m, {5, 6, 7, 8, 9}, hit.numbering.kou, hit.info.kou, end);
    fill_part(m, {10, 11, 12, 13, 14}, hit.numbering.gou, hit.info.gou, end);
    set_relative_article_style(text, hit.info);
    if (jou.branch && a->hit.info.jou) {
      hit.info.jou->branch_num_type = a->hit.info.jou->branch_num_type;
    }
    if (is_present(m, 2, end)) {
      if (const auto w = parse_number(m.group(3))) {
        hit.numbering.jou->branch = NumberingElement{str(m.group(2)), *w};
        hit.info.jou->branch_num_type = num_type_of(m.group(3));
      }
    }
    f.foreign = a->foreign;
  } else if (word == "同項") {
    const auto a = last_naming(found, m.begin(), 1);
    if (!a || !a->hit.numbering.jou || !a->hit.numbering.kou) return std::nullopt;
    end = reference_end(text, m, {{5, 2}});
    hit.numbering.jou = a->hit.numbering.jou;
    hit.numbering.kou = built("第", a->hit.numbering.kou->number.num, "項");
    hit.info.kou = relative_info(word);
    fill_part(m, {2, 3, 4, 5, 6}, hit.numbering.gou, hit.info.gou, end);
    f.foreign = a->foreign;
  } else {
    const auto a = last_naming(found, m.begin(), 2);
    if (!a || !a->hit.numbering.jou || !a->hit.numbering.gou) return std::nullopt;
    hit.numbering = a->hit.numbering;
    hit.numbering.gou = built("第", a->hit.numbering.gou->number.num, "号");
    hit.info.gou = relative_info(word);
    f.foreign = a->foreign;
  }
  hit.range = {m.begin(), end};
  return f;
}

// 前項, 次項 and 本項 count from the context's paragraph, 前号 and 次号 from its item.
void add_counted_hits(std::string_view text, const std::vector<RegexMatch>& matches,
                      const Numbering& context, bool items, std::vector<Found>& found) {
  const auto& level = items ? context.gou : context.kou;
  if (!level) return;
  for (const RegexMatch& m : matches) {
    const std::string_view word = m.group(1);
    if (word.starts_with("同")) continue;
    const auto n = stepped(word, level->number.num);
    if (!n) continue;
    Found f;
    f.hit.numbering.jou = context.jou;
    size_t end = m.end();
    if (items) {
      if (context.kou) f.hit.numbering.kou = copied_level(*context.kou);
      f.hit.numbering.gou = built("第", *n, "号");
      f.hit.info.gou = relative_info(word);
    } else {
      end = reference_end(text, m, {{5, 2}});
      f.hit.numbering.kou = built("第", *n, "項");
      f.hit.info.kou = relative_info(word);
      fill_part(m, {2, 3, 4, 5, 6}, f.hit.numbering.gou, f.hit.info.gou, end);
    }
    f.hit.range = {m.begin(), end};
    found.push_back(std::move(f));
  }
}

// «第2項　本条の…»: the number that heads the paragraph is its own label, not a reference.
bool is_own_label(std::string_view text, size_t begin, size_t end) {
  if (!text::is_blank(text.substr(0, begin)) || end >= text.size()) return false;
  size_t next = end;
  return text::is_space(base::utf::next(text, next));
}

// The reference that the aside a number at `start` opens (…（第四項及び第五項を除く。）) names a
// part of: the one that ends right before the bracket (or before 各号, 本文 ... there), when the
// numbers that open the aside are followed by a word that names them as its part (を除く, に限る,
// に係る部分 ...).
std::optional<Found> aside_owner(std::string_view text, const FoundList& found, size_t start,
                                 size_t end) {
  size_t p = start;
  if (text::ends_with_at(text, p, "（")) {
    p -= std::string_view("（").size();
  } else if (text::ends_with_at(text, p, "(")) {
    p -= 1;
  } else {
    return std::nullopt;
  }
  strip_word(text, p, kProvisionParts);
  for (size_t i = found.size(); i-- > 0;) {
    if (found.range(i).end < p) break;
    if (found.range(i).end != p) continue;
    Found f = found[i];
    if (f.hit.numbering.jou) {
      if (!regex::JA_PART_NAMING_TAIL().match_at(text, end)) return std::nullopt;
      return f;
    }
  }
  return std::nullopt;
}

// A 第N項 or 第N号 (JA_BARE_REFERENCE), or a listed N項 or N号 without 第 (JA_LIST_PARAGRAPH,
// JA_LIST_ITEM), waiting for the references before it to be read.
struct Numbered {
  const RegexMatch* match;
  bool listed;  // a list expression: the number starts after its connector
  bool items;
};

// A number joined by a connector to the reference before it takes that reference's upper levels
// and its law (第三十三条第七項若しくは第九項, 第一号又は第二号). Without a connector, 第二項 and
// 第二号 name a paragraph of the current article and an item of the current paragraph; a law
// number (法律第八十八号) and a form (様式第3号) are none.
std::optional<Found> numbered_hit(std::string_view text, const Numbered& n,
                                  const std::optional<Numbering>& context, exclude::SelfTerms terms,
                                  const FoundList& found) {
  const RegexMatch& m = *n.match;
  const size_t s = n.listed ? m.begin() + m.group(1).size() : m.begin();
  std::optional<Found> a;
  if (const auto before = listed_antecedent(text, found, s)) a = found[*before];
  Found f;
  ReferenceHit& hit = f.hit;
  if (n.listed) {
    const auto value = parse_number(m.group(2));
    if (!value) return std::nullopt;
    NumberingBranch listed{{str(text.substr(s, m.end() - s)), *value}, std::nullopt, false};
    AnchorTextInformationElement info{"", num_type_of(m.group(2)), NumType::kHankakuNum};
    if (n.items) {
      hit.numbering.gou = std::move(listed);
      hit.info.gou = std::move(info);
    } else {
      hit.numbering.kou = std::move(listed);
      hit.info.kou = std::move(info);
    }
    hit.range = {s, m.end()};
  } else {
    const size_t end = reference_end(text, m, {{4, 1}, {9, 6}, {14, 11}});
    if (n.items) {
      fill_part(m, {11, 12, 13, 14, 15}, hit.numbering.gou, hit.info.gou, end);
      if (!hit.numbering.gou) return std::nullopt;
    } else {
      fill_part(m, {1, 2, 3, 4, 5}, hit.numbering.kou, hit.info.kou, end);
      fill_part(m, {6, 7, 8, 9, 10}, hit.numbering.gou, hit.info.gou, end);
      if (!hit.numbering.kou) return std::nullopt;
    }
    hit.range = {s, end};
  }
  const bool joined = a && a->hit.numbering.jou &&
                      (n.items ? a->hit.numbering.gou : a->hit.numbering.kou).has_value();
  const std::optional<Found> upper = joined     ? a
                                     : n.listed ? std::nullopt
                                                : aside_owner(text, found, s, hit.range.end);
  if (upper) {
    const ReferenceHit& from = upper->hit;
    hit.numbering.jou = copied_level(*from.numbering.jou);
    hit.info.jou = from.info.jou;
    if (n.items) {
      if (from.numbering.kou) hit.numbering.kou = copied_level(*from.numbering.kou);
      hit.info.kou = from.info.kou;
    }
    f.foreign = upper->foreign;
    return f;
  }
  if (n.listed || !context || !context->jou) return std::nullopt;
  if (is_own_label(text, s, hit.range.end) ||
      exclude::is_followed_by_non_reference_text(text, hit.range.end)) {
    return std::nullopt;
  }
  // A connector before the number is no law's title or number.
  if (!is_after_connector(text, s) &&
      (terms.empty() ? exclude::is_preceded_by_external_context(text, s)
                     : exclude::is_preceded_by_external_context_with_terms(text, s, terms))) {
    return std::nullopt;
  }
  hit.numbering.jou = context->jou;
  if (n.items && context->kou) hit.numbering.kou = copied_level(*context->kou);
  f.foreign = exclude::is_preceded_by_attachment_term(text, s) || (a && a->foreign);
  return f;
}

// One match of JA_FULL_REFERENCE as a hit; `external` tells that it points into another law or
// document, which the caller may still need to know about.
std::optional<ReferenceHit> read_full_reference(std::string_view text, const RegexMatch& m,
                                                exclude::SelfTerms terms, bool allow_attachment,
                                                bool& external) {
  external = false;
  if (!m.has_group(1) || m.group(1).empty()) return std::nullopt;
  const size_t s = m.begin();
  const size_t e = reference_end(text, m, {{4, 0}, {9, 6}, {14, 11}});
  if (is_inside_dotted_article_number(text, s, m.span(1).second)) return std::nullopt;
  if (exclude::is_followed_by_non_reference_text(text, e)) return std::nullopt;
  const auto value = parse_number(m.group(3));
  if (!value) return std::nullopt;
  external = !(allow_attachment && exclude::is_preceded_by_attachment_term(text, s)) &&
             (terms.empty() ? exclude::is_preceded_by_external_context(text, s)
                            : exclude::is_preceded_by_external_context_with_terms(text, s, terms));

  ReferenceHit hit;
  hit.numbering.jou = NumberingBranch{{str(m.group(1)), *value}, std::nullopt, false};
  hit.info.jou = AnchorTextInformationElement{
      prefix_of(m, 2), num_type_of(m.group(3)),
      is_present(m, 4, e) ? num_type_of(m.group(5)) : NumType::kHankakuNum};
  fill_branch(m, {1, 2, 3, 4, 5}, hit.numbering.jou, e);
  fill_part(m, {6, 7, 8, 9, 10}, hit.numbering.kou, hit.info.kou, e);
  fill_part(m, {11, 12, 13, 14, 15}, hit.numbering.gou, hit.info.gou, e);
  hit.range = {s, e};
  return hit;
}

// 第6条（禁止事項）第3項: a caption in brackets right after the article keeps the paragraph or item
// that follows it in the same reference. An aside (one that holds a sentence, 「…を除く。」) does
// not, nor a bracket holding a reference (before `limit`, the start of the next article's).
void extend_over_caption(std::string_view text, ReferenceHit& hit, size_t limit) {
  if (hit.numbering.kou || hit.numbering.gou) return;
  const size_t open = hit.range.end;
  const std::string_view rest = text.substr(open);
  const bool wide = rest.starts_with("（");
  if (!wide && !rest.starts_with("(")) return;
  const size_t close = text.find(wide ? "）" : ")", open);
  if (close == std::string_view::npos || close >= limit) return;
  const std::string_view inside = text.substr(open, close - open);
  for (const std::string_view stop : {"。", "（", "(", "「"}) {
    if (inside.find(stop, 1) != std::string_view::npos) return;
  }
  if (regex::JA_BARE_REFERENCE().contains(inside)) return;
  const size_t after = close + (wide ? std::string_view("）").size() : 1);
  const auto m = regex::JA_BARE_REFERENCE().match_at(text, after);
  if (!m) return;
  const size_t end = reference_end(text, *m, {{4, 1}, {9, 6}, {14, 11}});
  if (m->has_group(11)) {
    fill_part(*m, {11, 12, 13, 14, 15}, hit.numbering.gou, hit.info.gou, end);
  } else {
    fill_part(*m, {1, 2, 3, 4, 5}, hit.numbering.kou, hit.info.kou, end);
    fill_part(*m, {6, 7, 8, 9, 10}, hit.numbering.gou, hit.info.gou, end);
  }
  if (hit.numbering.kou || hit.numbering.gou) hit.range.end = end;
}

std::pair<int32_t, int32_t> article_key(const NumberingBranch& jou) {
  return {jou.number.num, jou.branch ? jou.branch->num : 0};
}

NumberingBranch article_numbered(const NumberingBranch& jou) {
  NumberingBranch out = built("第", jou.number.num, "条");
  if (jou.branch) {
    out.branch = NumberingElement{"の" + std::to_string(jou.branch->num), jou.branch->num};
  }
  return out;
}

// 前条 and 次条 name the article before and after the current one in the document's order, branch
// articles included (第二十三条の二 before 第二十四条), where its headings tell them and the
// neighbour lies between the current article and the one numbered before or after it. Without
// them, 前条 in an inserted article (第3条の3) is the one inserted before it (第3条の2), or the
// article it follows (第3条).
void place_relative_article(ReferenceHit& hit, const NumberingBranch& current,
                            const AdjacentArticles* adjacent) {
  const std::string_view word = hit.info.jou->prefix;
  if (word != "前条" && word != "次条") return;
  const bool before = word == "前条";
  const auto here = article_key(current);
  if (adjacent) {
    const auto& neighbour = before ? adjacent->previous : adjacent->next;
    if (neighbour) {
      const auto key = article_key(*neighbour);
      const int64_t gap = int64_t{key.first} - int64_t{here.first};
      if (before ? key < here && gap >= -1 : here < key && gap <= 1) {
        hit.numbering.jou = article_numbered(*neighbour);
        return;
      }
    }
  }
  if (!current.branch || !before) return;
  hit.numbering.jou = built("第", current.number.num, "条");
  if (current.branch->num > 2) {
    const int32_t b = current.branch->num - 1;
    hit.numbering.jou->branch = NumberingElement{"の" + std::to_string(b), b};
  }
}

// In an inserted article (第3条の2) 前条 is at least the article it follows.
std::optional<int32_t> stepped_from_branch(std::string_view word, int32_t current) {
  if (word.starts_with("前")) return current;
  return stepped(word, current);
}

bool has_reference_unit(std::string_view text) {
  return text.find("条") != std::string_view::npos || text.find("項") != std::string_view::npos ||
         text.find("号") != std::string_view::npos;
}

}  // namespace

std::optional<ReferenceHit> build_full_reference_hit(std::string_view text, const RegexMatch& m,
                                                     exclude::SelfTerms terms,
                                                     bool allow_attachment) {
  bool external = false;
  auto hit = read_full_reference(text, m, terms, allow_attachment, external);
  if (external) return std::nullopt;
  return hit;
}

std::vector<ReferenceHit> collect_relative_article_hits(std::string_view text,
                                                        const base::Regex& pattern,
                                                        RelativeArticleRule rule, int32_t current) {
  std::vector<ReferenceHit> hits;
  for (const RegexMatch& m : pattern.find_all(text)) {
    const std::string_view word = m.group(1);
    // 各本条 names each of the articles cited before it, not this one.
    if (word == "本条" && text::ends_with_at(text, m.begin(), "各")) continue;
    const auto article = rule(word, current);
    const size_t end = reference_end(text, m, {{5, 2}, {10, 7}});
    if (!article || is_ordinary_word(text, end)) continue;
    ReferenceHit hit;
    hit.numbering.jou = built("第", *article, "条");
    hit.info.jou = relative_info(word);
    fill_part(m, {2, 3, 4, 5, 6}, hit.numbering.kou, hit.info.kou, end);
    fill_part(m, {7, 8, 9, 10, 11}, hit.numbering.gou, hit.info.gou, end);
    hit.range = {m.begin(), end};
    hits.push_back(std::move(hit));
  }
  return hits;
}

void convert_hit_ranges_to_utf16(std::string_view text, HitList& hits) {
  if (hits.empty() || is_ascii(text)) return;
  Utf16Counter units(text);
  for (size_t i = 0; i < hits.size(); ++i) {
    TextSpan& r = hits.range(i);
    const uint64_t start = units.units_before(r.start);
    r = {start, units.units_before(r.end)};
  }
}

// A reference written out in full, read once to know where it lies and, in a paragraph of very
// many, read again when its turn comes: such a paragraph keeps their places only.
struct ExplicitReference {
  size_t match_begin;
  size_t next_begin;  // where the next one's match begins: a caption before it may extend this one
  TextSpan range;
  bool external;
};

std::optional<Found> read_explicit(std::string_view text, const RegexMatch& m, size_t next_begin,
                                   exclude::SelfTerms terms) {
  bool external = false;
  auto hit = read_full_reference(text, m, terms, false, external);
  if (!hit) return std::nullopt;
  extend_over_caption(text, *hit, next_begin);
  return Found{std::move(*hit), external};
}

// References written out in full that a paragraph keeps as read; past them it keeps their places.
constexpr size_t kKeptReads = 1024;

// The references whose reading needs nothing before them and that are written out in full, in
// start order (the matches come left to right), and as read while there are few of them.
std::vector<ExplicitReference> locate_explicit(std::string_view text, exclude::SelfTerms terms,
                                               std::vector<Found>& kept) {
  std::vector<ExplicitReference> out;
  std::optional<RegexMatch> pending;
  const auto read_pending = [&](size_t next_begin) {
    auto f = read_explicit(text, *pending, next_begin, terms);
    if (!f) return;
    out.push_back({pending->begin(), next_begin, f->hit.range, f->foreign});
    if (out.size() <= kKeptReads) {
      kept.push_back(std::move(*f));
    } else if (!kept.empty()) {
      std::vector<Found>().swap(kept);
    }
  };
  regex::for_each_full_reference(text, [&](RegexMatch& m) {
    if (pending) read_pending(m.begin());
    pending = std::move(m);
  });
  if (pending) read_pending(text.size());
  return out;
}

std::optional<Found> reread_explicit(std::string_view text, const ExplicitReference& e,
                                     exclude::SelfTerms terms) {
  // The match that began there: the leftmost match from there is the one anchored there.
  const auto m = regex::JA_FULL_REFERENCE_AT().search(text, e.match_begin);
  return m ? read_explicit(text, *m, e.next_begin, terms) : std::nullopt;
}

// The references read before the numbered ones and the 同項 and 同号: those written out in full,
// then the relative ones of the current article, paragraph and item, and the 同項 and 同号.
struct ReadReferences {
  std::vector<ExplicitReference> explicit_ones;
  std::vector<Found> explicit_read;  // the explicit ones as read, or none when there are many
  std::vector<Found> relative;
  std::vector<RegexMatch> same_level;
};

// Whether [begin, end) overlaps one of the references read or the 同項 and 同号 found: of the
// spans that start before `end`, by start, the one that reaches furthest.
class ReadSpans {
 public:
  explicit ReadSpans(const ReadReferences& read) {
    spans_.reserve(read.explicit_ones.size() + read.relative.size() + read.same_level.size());
    for (const auto& e : read.explicit_ones) spans_.emplace_back(e.range.start, e.range.end);
    for (const Found& f : read.relative) spans_.emplace_back(f.hit.range.start, f.hit.range.end);
    for (const RegexMatch& m : read.same_level) spans_.emplace_back(m.begin(), m.end());
    std::sort(spans_.begin(), spans_.end());
    for (size_t i = 1; i < spans_.size(); ++i) {
      spans_[i].second = std::max(spans_[i].second, spans_[i - 1].second);
    }
  }
  bool overlaps(size_t begin, size_t end) const {
    const auto after =
        std::lower_bound(spans_.begin(), spans_.end(), std::pair<size_t, size_t>(end, 0));
    return after != spans_.begin() && std::prev(after)->second > begin;
  }

 private:
  std::vector<std::pair<size_t, size_t>> spans_;  // start, and the furthest end up to it
};

// The numbers whose reading depends on the reference before them, kept only where they stand
// outside the references read and outside 同項 and 同号 (inside one they are part of it).
struct NumberMatches {
  std::vector<RegexMatch> bare, paragraph_lists, item_lists;
};

NumberMatches number_matches(std::string_view text, const ReadSpans& read, bool has_paragraph,
                             bool has_item) {
  NumberMatches out;
  if ((has_paragraph || has_item) && text.find("第") != std::string_view::npos) {
    regex::JA_BARE_REFERENCE().for_each_match(text, [&](RegexMatch& m) {
      if (!read.overlaps(m.begin(), m.end())) out.bare.push_back(std::move(m));
    });
  }
  const auto lists = [&](bool items, std::vector<RegexMatch>& kept) {
    regex::for_each_list_match(text, items, [&](RegexMatch& m) {
      if (read.overlaps(m.begin() + m.group(1).size(), m.end())) return;
      kept.push_back(std::move(m));
    });
  };
  if (has_paragraph) lists(false, out.paragraph_lists);
  if (has_item) lists(true, out.item_lists);
  return out;
}

ReadReferences read_references(std::string_view text, const std::optional<Numbering>& context,
                               exclude::SelfTerms terms, const AdjacentArticles* adjacent) {
  ReadReferences read;
  read.explicit_ones = locate_explicit(text, terms, read.explicit_read);
  if (!context || !context->jou) return read;
  // Each pattern runs only where its words stand: most paragraphs have a few of them at most.
  const auto has = [&](std::string_view word) { return text.find(word) != std::string_view::npos; };
  const NumberingBranch& current = *context->jou;
  const RelativeArticleRule rule = current.branch ? stepped_from_branch : stepped;
  for (const base::Regex* pattern : {&regex::JA_PREV_NEXT_ARTICLE(), &regex::JA_THIS_ARTICLE()}) {
    if (!has("条") ||
        (pattern == &regex::JA_PREV_NEXT_ARTICLE() ? !has("前条") && !has("次条") : !has("本条"))) {
      continue;
    }
    for (ReferenceHit& hit :
         collect_relative_article_hits(text, *pattern, rule, current.number.num)) {
      place_relative_article(hit, current, adjacent);
      set_relative_article_style(text, hit.info);
      read.relative.push_back({std::move(hit)});
    }
  }
  const bool paragraph_word =
      has("項") && (has("前項") || has("次項") || has("本項") || has("同項"));
  const bool item_word = has("号") && (has("前号") || has("次号") || has("同号"));
  const auto paragraph_words =
      paragraph_word ? regex::JA_RELATIVE_PARAGRAPH().find_all(text) : std::vector<RegexMatch>{};
  const auto item_words =
      item_word ? regex::JA_RELATIVE_ITEM().find_all(text) : std::vector<RegexMatch>{};
  add_counted_hits(text, paragraph_words, *context, false, read.relative);
  add_counted_hits(text, item_words, *context, true, read.relative);
  read.same_level = same_level_matches(text, paragraph_words, item_words);
  return read;
}

// Everything in text order, each read against the references before it: the references read
// (explicit ones first, then the relative ones), the 同項 and 同号, and the numbers.
enum class StepKind : uint8_t { kRead, kSame, kNumbered };
struct Step {
  size_t start;
  StepKind kind;
  size_t index;
};

std::vector<Step> steps_of(const ReadReferences& read, const std::vector<Numbered>& numbered) {
  std::vector<Step> steps;
  const size_t explicit_count = read.explicit_ones.size();
  steps.reserve(explicit_count + read.relative.size() + read.same_level.size() + numbered.size());
  for (size_t i = 0; i < explicit_count; ++i) {
    steps.push_back({read.explicit_ones[i].range.start, StepKind::kRead, i});
  }
  for (size_t i = 0; i < read.relative.size(); ++i) {
    steps.push_back({read.relative[i].hit.range.start, StepKind::kRead, explicit_count + i});
  }
  for (size_t i = 0; i < read.same_level.size(); ++i) {
    steps.push_back({read.same_level[i].begin(), StepKind::kSame, i});
  }
  for (size_t i = 0; i < numbered.size(); ++i) {
    const RegexMatch& m = *numbered[i].match;
    steps.push_back(
        {numbered[i].listed ? m.begin() + m.group(1).size() : m.begin(), StepKind::kNumbered, i});
  }
  std::stable_sort(steps.begin(), steps.end(),
                   [](const Step& a, const Step& b) { return a.start < b.start; });
  return steps;
}

HitList find_byte_references(std::string_view text, const std::optional<Numbering>& context,
                             exclude::SelfTerms terms, const AdjacentArticles* adjacent) {
  if (text.empty() || !has_reference_unit(text)) return {};
  ReadReferences read = read_references(text, context, terms, adjacent);
  const NumberMatches numbers =
      number_matches(text, ReadSpans(read), text.find("項") != std::string_view::npos,
                     text.find("号") != std::string_view::npos);
  std::vector<Numbered> numbered;
  for (const RegexMatch& m : numbers.bare) numbered.push_back({&m, false, !m.has_group(1)});
  for (const auto* lists : {&numbers.paragraph_lists, &numbers.item_lists}) {
    for (const RegexMatch& m : *lists) numbered.push_back({&m, true, lists == &numbers.item_lists});
  }
  const std::vector<Step> steps = steps_of(read, numbered);

  FoundList found;
  found.reserve(steps.size());
  const size_t explicit_count = read.explicit_ones.size();
  for (const Step& step : steps) {
    if (!found.empty() && found.range(found.size() - 1).end > step.start) continue;
    std::optional<Found> f;
    switch (step.kind) {
      case StepKind::kRead:
        if (step.index >= explicit_count) {
          f = std::move(read.relative[step.index - explicit_count]);
          break;
        }
        // One of them may continue another law's list.
        f = read.explicit_read.empty()
                ? reread_explicit(text, read.explicit_ones[step.index], terms)
                : std::move(read.explicit_read[step.index]);
        if (f && !f->foreign) {
          const auto before = listed_antecedent(text, found, step.start);
          f->foreign = before && found.foreign(*before);
        }
        break;
      case StepKind::kSame:
        f = same_level_hit(text, read.same_level[step.index], found);
        break;
      case StepKind::kNumbered:
        f = numbered_hit(text, numbered[step.index], context, terms, found);
        break;
    }
    if (f) found.push_back(std::move(*f));
  }
  return std::move(found).take_own();
}

std::vector<ReferenceHit> find_references(std::string_view text,
                                          const std::optional<Numbering>& context,
                                          exclude::SelfTerms terms,
                                          const AdjacentArticles* adjacent) {
  HitList hits = find_byte_references(text, context, terms, adjacent);
  convert_hit_ranges_to_utf16(text, hits);
  return hits.to_vector();
}

}  // namespace numbering_matcher::ja::matcher
