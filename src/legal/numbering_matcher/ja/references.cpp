// Cross references inside one Japanese paragraph: explicit, relative and listed.
#include <algorithm>
#include <limits>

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

constexpr int32_t kMaxNumber = std::numeric_limits<int32_t>::max();

std::string str(std::string_view s) { return std::string(s); }

// The groups of one part of a match: whole part, prefix, number, branch part, branch number.
struct PartGroups {
  size_t whole, prefix, number, branch, branch_number;
};

void fill_branch(const RegexMatch& m, const PartGroups& g, std::optional<NumberingBranch>& part) {
  if (!part || !m.has_group(g.branch) || m.group(g.branch).empty()) return;
  if (const auto w = parse_number(m.group(g.branch_number))) {
    part->branch = NumberingElement{str(m.group(g.branch)), *w};
  }
}

// Fills a paragraph or item part and its writing style; an unreadable number leaves it out.
void fill_part(const RegexMatch& m, const PartGroups& g, std::optional<NumberingBranch>& part,
               std::optional<AnchorTextInformationElement>& info) {
  if (m.has_group(g.whole) && !m.group(g.whole).empty()) {
    if (const auto v = parse_number(m.group(g.number))) {
      part = NumberingBranch{{str(m.group(g.whole)), *v}, std::nullopt, false};
      info = AnchorTextInformationElement{str(m.group(g.prefix)), num_type_of(m.group(g.number)),
                                          num_type_of(m.group(g.branch_number))};
    }
  }
  fill_branch(m, g, part);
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

bool is_numeral(char32_t cp) {
  return (cp >= '0' && cp <= '9') || (cp >= 0xFF10 && cp <= 0xFF19) ||
         std::u32string_view(U"一二三四五六七八九十百千").find(cp) != std::u32string_view::npos;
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

// 本条件 and 同条例 are words, not references to this or the same article.
bool is_ordinary_word(std::string_view text, const RegexMatch& m) {
  return exclude::is_followed_by_non_reference_text(text, m.end());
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
  bool bare = false;  // 第二項 or 第二号 read in the paragraph's own place
};

void sort_found(std::vector<Found>& found) {
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.hit.range.start < b.hit.range.start;
  });
}

void insert_sorted(std::vector<Found>& found, Found f) {
  const auto at =
      std::upper_bound(found.begin(), found.end(), f.hit.range.start,
                       [](size_t start, const Found& g) { return start < g.hit.range.start; });
  found.insert(at, std::move(f));
}

bool overlaps(const std::vector<Found>& found, size_t begin, size_t end) {
  return std::any_of(found.begin(), found.end(), [&](const Found& f) {
    return f.hit.range.start < end && begin < f.hit.range.end;
  });
}

constexpr std::string_view kConnectors[] = {"若しくは", "又は", "及び",   "並びに",
                                            "、",       "から", "ないし", "乃至"};

// Nothing but a connector between `from` and `to`: the later reference continues the list.
bool only_connector_between(std::string_view text, size_t from, size_t to) {
  if (from > to) return false;
  const std::string_view gap = text.substr(from, to - from);
  return std::find(std::begin(kConnectors), std::end(kConnectors), gap) != std::end(kConnectors);
}

bool is_after_connector(std::string_view text, size_t at) {
  return std::any_of(std::begin(kConnectors), std::end(kConnectors),
                     [&](std::string_view c) { return text::ends_with_at(text, at, c); });
}

// Whether the reference starting at s is listed right after one of another law.
bool continues_foreign(std::string_view text, const std::vector<Found>& found, size_t s) {
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    if (it->hit.range.end > s) continue;
    return it->foreign && only_connector_between(text, it->hit.range.end, s);
  }
  return false;
}

// The last reference before `at` that writes the level `level` selects (an article named by
// number or by 前条, 同条 ...; a paragraph; an item).
template <typename Level>
const Found* last_naming(const std::vector<Found>& found, size_t at, Level level) {
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    if (it->hit.range.start < at && level(it->hit.info)) return &*it;
  }
  return nullptr;
}

// The digit style of a relative article's number when it is rewritten: that of the reference's
// own paragraph or item, else that of the paragraph's first 第-number.
NumType relative_article_style(std::string_view text, const AnchorTextInformation& info) {
  if (info.kou) return info.kou->num_type;
  if (info.gou) return info.gou->num_type;
  return converter::first_number_style(text).value_or(NumType::kHankakuNum);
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

// 同条, 同項 and 同号 repeat the last reference that names the article, paragraph or item.
void add_same_level_hits(std::string_view text, const std::vector<RegexMatch>& matches,
                         std::vector<Found>& found) {
  for (const RegexMatch& m : matches) {
    const std::string_view word = m.group(1);
    Found f;
    ReferenceHit& hit = f.hit;
    if (word == "同条") {
      const Found* a =
          last_naming(found, m.begin(), [](const auto& i) { return i.jou.has_value(); });
      if (!a || !a->hit.numbering.jou || is_ordinary_word(text, m)) continue;
      const NumberingBranch& jou = *a->hit.numbering.jou;
      hit.numbering.jou = built("第", jou.number.num, "条");
      hit.numbering.jou->branch = jou.branch;
      if (m.has_group(2)) {
        if (const auto w = parse_number(m.group(3))) {
          hit.numbering.jou->branch = NumberingElement{str(m.group(2)), *w};
        }
      }
      fill_part(m, {5, 6, 7, 8, 9}, hit.numbering.kou, hit.info.kou);
      fill_part(m, {10, 11, 12, 13, 14}, hit.numbering.gou, hit.info.gou);
      hit.info.jou = relative_info("同条");
      hit.info.jou->num_type = relative_article_style(text, hit.info);
      f.foreign = a->foreign;
    } else if (word == "同項") {
      const Found* a =
          last_naming(found, m.begin(), [](const auto& i) { return i.kou.has_value(); });
      if (!a || !a->hit.numbering.jou || !a->hit.numbering.kou) continue;
      hit.numbering.jou = a->hit.numbering.jou;
      hit.numbering.kou = built("第", a->hit.numbering.kou->number.num, "項");
      hit.info.kou = relative_info(word);
      fill_part(m, {2, 3, 4, 5, 6}, hit.numbering.gou, hit.info.gou);
      f.foreign = a->foreign;
    } else {
      const Found* a =
          last_naming(found, m.begin(), [](const auto& i) { return i.gou.has_value(); });
      if (!a || !a->hit.numbering.jou || !a->hit.numbering.gou) continue;
      hit.numbering = a->hit.numbering;
      hit.numbering.gou = built("第", a->hit.numbering.gou->number.num, "号");
      hit.info.gou = relative_info(word);
      f.foreign = a->foreign;
    }
    hit.range = {m.begin(), m.end()};
    insert_sorted(found, std::move(f));
  }
}

// 前項, 次項 and 本項 count from the context's paragraph, 前号 and 次号 from its item.
void add_counted_hits(const std::vector<RegexMatch>& matches, const Numbering& context, bool items,
                      std::vector<Found>& found) {
  const auto& level = items ? context.gou : context.kou;
  if (!level) return;
  for (const RegexMatch& m : matches) {
    const std::string_view word = m.group(1);
    if (word.starts_with("同")) continue;
    const auto n = stepped(word, level->number.num);
    if (!n) continue;
    Found f;
    f.hit.numbering.jou = context.jou;
    if (items) {
      if (context.kou) f.hit.numbering.kou = copied_level(*context.kou);
      f.hit.numbering.gou = built("第", *n, "号");
      f.hit.info.gou = relative_info(word);
    } else {
      f.hit.numbering.kou = built("第", *n, "項");
      f.hit.info.kou = relative_info(word);
      fill_part(m, {2, 3, 4, 5, 6}, f.hit.numbering.gou, f.hit.info.gou);
    }
    f.hit.range = {m.begin(), m.end()};
    found.push_back(std::move(f));
  }
}

// «第2項　本条の…»: the number that heads the paragraph is its own label, not a reference.
bool is_own_label(std::string_view text, size_t begin, size_t end) {
  if (!text::is_blank(text.substr(0, begin)) || end >= text.size()) return false;
  size_t next = end;
  return text::is_space(base::utf::next(text, next));
}

// 第二項 and 第二号 standing alone name a paragraph of the current article and an item of the
// current paragraph. A law number (法律第八十八号) and a part of a longer reference are none.
void add_bare_hits(std::string_view text, const Numbering& context, exclude::SelfTerms terms,
                   const std::vector<RegexMatch>& same_level, std::vector<Found>& found) {
  std::vector<Found> added;
  for (const RegexMatch& m : regex::JA_BARE_REFERENCE().find_all(text)) {
    const size_t s = m.begin();
    const auto inside = [&](const RegexMatch& o) { return o.begin() < m.end() && s < o.end(); };
    if (overlaps(found, s, m.end()) || overlaps(added, s, m.end()) ||
        std::any_of(same_level.begin(), same_level.end(), inside)) {
      continue;
    }
    if (is_own_label(text, s, m.end()) ||
        exclude::is_followed_by_non_reference_text(text, m.end())) {
      continue;
    }
    // A connector before the number is no law's title or number.
    if (!is_after_connector(text, s) &&
        (terms.empty() ? exclude::is_preceded_by_external_context(text, s)
                       : exclude::is_preceded_by_external_context_with_terms(text, s, terms))) {
      continue;
    }
    Found f;
    f.bare = true;
    ReferenceHit& hit = f.hit;
    hit.numbering.jou = context.jou;
    if (m.has_group(11)) {
      if (context.kou) hit.numbering.kou = copied_level(*context.kou);
      fill_part(m, {11, 12, 13, 14, 15}, hit.numbering.gou, hit.info.gou);
      if (!hit.numbering.gou) continue;
    } else {
      fill_part(m, {1, 2, 3, 4, 5}, hit.numbering.kou, hit.info.kou);
      fill_part(m, {6, 7, 8, 9, 10}, hit.numbering.gou, hit.info.gou);
      if (!hit.numbering.kou) continue;
    }
    hit.range = {s, m.end()};
    // 様式第3号 is a form, not an item.
    f.foreign =
        exclude::is_preceded_by_attachment_term(text, s) || continues_foreign(text, found, s);
    added.push_back(std::move(f));
  }
  for (Found& f : added) found.push_back(std::move(f));
}

// R5 and R6: a connector and a number continue the last earlier hit that has the level. Where
// the number was read alone in the paragraph's place, the list's reading replaces that one.
void add_list_hits(std::string_view text, bool items, std::vector<Found>& found) {
  const base::Regex& pattern = items ? regex::JA_LIST_ITEM() : regex::JA_LIST_PARAGRAPH();
  std::vector<Found> added;
  for (const RegexMatch& m : pattern.find_all(text)) {
    const size_t at = m.begin();
    const Found* antecedent = nullptr;
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      const auto& level = items ? it->hit.numbering.gou : it->hit.numbering.kou;
      if (it->hit.range.end <= at && level) {
        antecedent = &*it;
        break;
      }
    }
    if (!antecedent || !antecedent->hit.numbering.jou) continue;
    const auto value = parse_number(m.group(3));
    if (!value) continue;
    const ReferenceHit& from = antecedent->hit;
    const size_t start = at + m.group(1).size();
    const auto bare = std::find_if(found.begin(), found.end(), [&](const Found& f) {
      return f.bare && f.hit.range.start == start;
    });
    if (bare != found.end()) {
      bare->hit.numbering.jou = copied_level(*from.numbering.jou);
      bare->hit.info.jou = from.info.jou;
      if (items) {
        bare->hit.numbering.kou = from.numbering.kou;
        if (bare->hit.numbering.kou) bare->hit.numbering.kou->is_jou = false;
        bare->hit.info.kou = from.info.kou;
      }
      bare->foreign = antecedent->foreign;
      bare->bare = false;
      continue;
    }
    Found f;
    ReferenceHit& hit = f.hit;
    hit.numbering.jou = copied_level(*from.numbering.jou);
    hit.info.jou = from.info.jou;
    NumberingBranch listed{
        {str(m.group(2)) + str(m.group(3)) + (items ? "号" : "項"), *value}, std::nullopt, false};
    AnchorTextInformationElement listed_info{str(m.group(2)), num_type_of(m.group(3)),
                                             NumType::kHankakuNum};
    if (items) {
      if (from.numbering.kou) hit.numbering.kou = copied_level(*from.numbering.kou);
      hit.info.kou = from.info.kou;
      hit.numbering.gou = std::move(listed);
      hit.info.gou = std::move(listed_info);
    } else {
      hit.numbering.kou = std::move(listed);
      hit.info.kou = std::move(listed_info);
    }
    hit.range = {start, m.end()};
    f.foreign = antecedent->foreign;
    added.push_back(std::move(f));
  }
  for (Found& f : added) found.push_back(std::move(f));
  sort_found(found);
}

// One match of JA_FULL_REFERENCE as a hit; `external` tells that it points into another law or
// document, which the caller may still need to know about.
std::optional<ReferenceHit> read_full_reference(std::string_view text, const RegexMatch& m,
                                                exclude::SelfTerms terms, bool allow_attachment,
                                                bool& external) {
  external = false;
  if (!m.has_group(1) || m.group(1).empty()) return std::nullopt;
  const size_t s = m.begin();
  const size_t e = m.end();
  if (is_inside_dotted_article_number(text, s, m.span(1).second)) return std::nullopt;
  if (exclude::is_followed_by_non_reference_text(text, e)) return std::nullopt;
  const auto value = parse_number(m.group(3));
  if (!value) return std::nullopt;
  external = !(allow_attachment && exclude::is_preceded_by_attachment_term(text, s)) &&
             (terms.empty() ? exclude::is_preceded_by_external_context(text, s)
                            : exclude::is_preceded_by_external_context_with_terms(text, s, terms));

  ReferenceHit hit;
  hit.numbering.jou = NumberingBranch{{str(m.group(1)), *value}, std::nullopt, false};
  hit.info.jou = AnchorTextInformationElement{str(m.group(2)), num_type_of(m.group(3)),
                                              num_type_of(m.group(5))};
  fill_branch(m, {1, 2, 3, 4, 5}, hit.numbering.jou);
  fill_part(m, {6, 7, 8, 9, 10}, hit.numbering.kou, hit.info.kou);
  fill_part(m, {11, 12, 13, 14, 15}, hit.numbering.gou, hit.info.gou);
  hit.range = {s, e};
  return hit;
}

// 前条 in an inserted article (第3条の3) is the one inserted before it (第3条の2), or the article
// it follows (第3条).
void place_after_branch(ReferenceHit& hit, const NumberingBranch& current) {
  if (!current.branch || hit.info.jou->prefix != "前条") return;
  hit.numbering.jou = built("第", current.number.num, "条");
  if (current.branch->num > 2) {
    const int32_t b = current.branch->num - 1;
    hit.numbering.jou->branch = NumberingElement{"の" + std::to_string(b), b};
  }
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
    const auto article = rule(word, current);
    if (!article || is_ordinary_word(text, m)) continue;
    ReferenceHit hit;
    hit.numbering.jou = built("第", *article, "条");
    hit.info.jou = relative_info(word);
    fill_part(m, {2, 3, 4, 5, 6}, hit.numbering.kou, hit.info.kou);
    fill_part(m, {7, 8, 9, 10, 11}, hit.numbering.gou, hit.info.gou);
    hit.range = {m.begin(), m.end()};
    hits.push_back(std::move(hit));
  }
  return hits;
}

void convert_hit_ranges_to_utf16(std::string_view text, std::vector<ReferenceHit>& hits) {
  if (hits.empty() || is_ascii(text)) return;
  const OffsetTable table = utf16_offsets(text);
  for (ReferenceHit& hit : hits) {
    hit.range = {table[hit.range.start], table[hit.range.end]};
  }
}

std::vector<ReferenceHit> find_references(std::string_view text,
                                          const std::optional<Numbering>& context,
                                          exclude::SelfTerms terms) {
  if (text.empty() || !has_reference_unit(text)) return {};

  // The matches come left to right, so the explicit references are in start order.
  std::vector<Found> found;
  found.reserve(8);
  for (const RegexMatch& m : regex::JA_FULL_REFERENCE().find_all(text)) {
    bool external = false;
    if (auto hit = read_full_reference(text, m, terms, false, external)) {
      const bool foreign = external || continues_foreign(text, found, m.begin());
      found.push_back({std::move(*hit), foreign});
    }
  }

  // Each pattern runs only where its words stand: most paragraphs have a few of them at most.
  const auto has = [&](std::string_view word) { return text.find(word) != std::string_view::npos; };
  const bool has_article = has("条");
  const bool has_paragraph = has("項");
  const bool has_item = has("号");
  if (context && context->jou) {
    const NumberingBranch& current = *context->jou;
    for (const base::Regex* pattern : {&regex::JA_PREV_NEXT_ARTICLE(), &regex::JA_THIS_ARTICLE()}) {
      if (!has_article || (pattern == &regex::JA_PREV_NEXT_ARTICLE() ? !has("前条") && !has("次条")
                                                                     : !has("本条"))) {
        continue;
      }
      for (ReferenceHit& hit :
           collect_relative_article_hits(text, *pattern, stepped, current.number.num)) {
        place_after_branch(hit, current);
        hit.info.jou->num_type = relative_article_style(text, hit.info);
        found.push_back({std::move(hit)});
      }
    }
    const bool paragraph_word =
        has_paragraph && (has("前項") || has("次項") || has("本項") || has("同項"));
    const bool item_word = has_item && (has("前号") || has("次号") || has("同号"));
    const auto paragraph_words =
        paragraph_word ? regex::JA_RELATIVE_PARAGRAPH().find_all(text) : std::vector<RegexMatch>{};
    const auto item_words =
        item_word ? regex::JA_RELATIVE_ITEM().find_all(text) : std::vector<RegexMatch>{};
    add_counted_hits(paragraph_words, *context, false, found);
    add_counted_hits(item_words, *context, true, found);
    const std::vector<RegexMatch> same_level =
        same_level_matches(text, paragraph_words, item_words);
    if ((has_paragraph || has_item) && has("第")) {
      add_bare_hits(text, *context, terms, same_level, found);
    }
    sort_found(found);
    add_same_level_hits(text, same_level, found);
  }
  if (!found.empty() && has_paragraph) add_list_hits(text, false, found);
  if (!found.empty() && has_item) add_list_hits(text, true, found);

  std::vector<ReferenceHit> hits;
  hits.reserve(found.size());
  for (Found& f : found) {
    if (!f.foreign) hits.push_back(std::move(f.hit));
  }
  convert_hit_ranges_to_utf16(text, hits);
  return hits;
}

}  // namespace numbering_matcher::ja::matcher
