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

AnchorTextInformationElement relative_info(std::string_view word) {
  return AnchorTextInformationElement{str(word), NumType::kHankakuNum, NumType::kHankakuNum};
}

void sort_by_start(std::vector<ReferenceHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const ReferenceHit& a, const ReferenceHit& b) {
    return a.range.start < b.range.start;
  });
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

std::optional<int32_t> relative_article(std::string_view word, int32_t current) {
  if (word == "前条") {
    // The first article has no preceding one; the reference must not point at itself.
    if (current <= 1) return std::nullopt;
    return current - 1;
  }
  if (word == "次条") {
    if (current == kMaxNumber) return std::nullopt;
    return current + 1;
  }
  return current;
}

// R3: 同条 takes its article from the last explicit reference before it.
void add_same_article_hits(std::string_view text, const std::vector<ReferenceHit>& base_hits,
                           std::vector<ReferenceHit>& out) {
  for (const RegexMatch& m : regex::JA_SAME_ARTICLE().find_all(text)) {
    const ReferenceHit* antecedent = nullptr;
    for (auto it = base_hits.rbegin(); it != base_hits.rend(); ++it) {
      if (it->range.start < m.begin() && it->numbering.jou) {
        antecedent = &*it;
        break;
      }
    }
    if (!antecedent || is_ordinary_word(text, m)) continue;
    const NumberingBranch& jou = *antecedent->numbering.jou;
    ReferenceHit hit;
    hit.numbering.jou = built("第", jou.number.num, "条");
    hit.numbering.jou->branch = jou.branch;
    if (m.has_group(2)) {
      if (const auto w = parse_number(m.group(3))) {
        hit.numbering.jou->branch = NumberingElement{str(m.group(2)), *w};
      }
    }
    hit.info.jou = relative_info("同条");
    fill_part(m, {5, 6, 7, 8, 9}, hit.numbering.kou, hit.info.kou);
    fill_part(m, {10, 11, 12, 13, 14}, hit.numbering.gou, hit.info.gou);
    hit.range = {m.begin(), m.end()};
    out.push_back(std::move(hit));
  }
}

// R4: 前項, 次項 and 本項 count from the context's paragraph; 同項 repeats the paragraph of the
// last explicit reference before it.
void add_relative_paragraph_hits(std::string_view text, const Numbering& context,
                                 const std::vector<ReferenceHit>& base_hits,
                                 std::vector<ReferenceHit>& out) {
  for (const RegexMatch& m : regex::JA_RELATIVE_PARAGRAPH().find_all(text)) {
    const std::string_view word = m.group(1);
    const Numbering* source = nullptr;
    int32_t j = 0;
    if (word == "同項") {
      for (auto it = base_hits.rbegin(); it != base_hits.rend(); ++it) {
        if (it->range.start < m.begin() && it->numbering.kou) {
          source = &it->numbering;
          break;
        }
      }
      if (!source || !source->jou) continue;
      j = source->kou->number.num;
    } else {
      if (!context.kou) continue;
      source = &context;
      j = context.kou->number.num;
      if (word == "前項") {
        // The first paragraph has no preceding one; the reference must not point at itself.
        if (j <= 1) continue;
        j -= 1;
      } else if (word == "次項") {
        if (j == kMaxNumber) continue;
        j += 1;
      }
    }
    ReferenceHit hit;
    hit.numbering.jou = source->jou;
    hit.numbering.kou = built("第", j, "項");
    hit.info.kou = relative_info(word);
    fill_part(m, {2, 3, 4, 5, 6}, hit.numbering.gou, hit.info.gou);
    hit.range = {m.begin(), m.end()};
    out.push_back(std::move(hit));
  }
}

NumberingBranch copied_level(const NumberingBranch& level) {
  NumberingBranch copy = level;
  copy.is_jou = false;
  return copy;
}

// R5 and R6: a connector and a number continue the last earlier hit that has the level.
void add_list_hits(std::string_view text, bool items, std::vector<ReferenceHit>& hits) {
  const base::Regex& pattern = items ? regex::JA_LIST_ITEM() : regex::JA_LIST_PARAGRAPH();
  std::vector<ReferenceHit> added;
  for (const RegexMatch& m : pattern.find_all(text)) {
    const size_t at = m.begin();
    const ReferenceHit* antecedent = nullptr;
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
      const auto& level = items ? it->numbering.gou : it->numbering.kou;
      if (it->range.end <= at && level) {
        antecedent = &*it;
        break;
      }
    }
    if (!antecedent || !antecedent->numbering.jou) continue;
    const auto value = parse_number(m.group(3));
    if (!value) continue;
    ReferenceHit hit;
    hit.numbering.jou = copied_level(*antecedent->numbering.jou);
    hit.info.jou = antecedent->info.jou;
    NumberingBranch listed{
        {str(m.group(2)) + str(m.group(3)) + (items ? "号" : "項"), *value}, std::nullopt, false};
    AnchorTextInformationElement listed_info{str(m.group(2)), num_type_of(m.group(3)),
                                             NumType::kHankakuNum};
    if (items) {
      if (antecedent->numbering.kou) hit.numbering.kou = copied_level(*antecedent->numbering.kou);
      hit.info.kou = antecedent->info.kou;
      hit.numbering.gou = std::move(listed);
      hit.info.gou = std::move(listed_info);
    } else {
      hit.numbering.kou = std::move(listed);
      hit.info.kou = std::move(listed_info);
    }
    hit.range = {at + m.group(1).size(), m.end()};
    added.push_back(std::move(hit));
  }
  hits.insert(hits.end(), std::make_move_iterator(added.begin()),
              std::make_move_iterator(added.end()));
  sort_by_start(hits);
}

bool has_reference_unit(std::string_view text) {
  return text.find("条") != std::string_view::npos || text.find("項") != std::string_view::npos ||
         text.find("号") != std::string_view::npos;
}

}  // namespace

std::optional<ReferenceHit> build_full_reference_hit(std::string_view text, const RegexMatch& m,
                                                     exclude::SelfTerms terms,
                                                     bool allow_attachment) {
  if (!m.has_group(1) || m.group(1).empty()) return std::nullopt;
  const size_t s = m.begin();
  const size_t e = m.end();
  if (is_inside_dotted_article_number(text, s, m.span(1).second)) return std::nullopt;
  const bool passes =
      (allow_attachment && exclude::is_preceded_by_attachment_term(text, s)) ||
      !(terms.empty() ? exclude::is_preceded_by_external_context(text, s)
                      : exclude::is_preceded_by_external_context_with_terms(text, s, terms));
  if (!passes) return std::nullopt;
  if (exclude::is_followed_by_non_reference_text(text, e)) return std::nullopt;
  const auto value = parse_number(m.group(3));
  if (!value) return std::nullopt;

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

  std::vector<ReferenceHit> base_hits;
  for (const RegexMatch& m : regex::JA_FULL_REFERENCE().find_all(text)) {
    if (auto hit = build_full_reference_hit(text, m, terms, false)) {
      base_hits.push_back(std::move(*hit));
    }
  }
  sort_by_start(base_hits);

  std::vector<ReferenceHit> hits = base_hits;
  if (context && context->jou) {
    const int32_t current = context->jou->number.num;
    for (const base::Regex* pattern : {&regex::JA_PREV_NEXT_ARTICLE(), &regex::JA_THIS_ARTICLE()}) {
      auto relative = collect_relative_article_hits(text, *pattern, relative_article, current);
      hits.insert(hits.end(), std::make_move_iterator(relative.begin()),
                  std::make_move_iterator(relative.end()));
    }
    add_same_article_hits(text, base_hits, hits);
    add_relative_paragraph_hits(text, *context, base_hits, hits);
  }
  sort_by_start(hits);
  add_list_hits(text, false, hits);
  add_list_hits(text, true, hits);
  convert_hit_ranges_to_utf16(text, hits);
  return hits;
}

}  // namespace numbering_matcher::ja::matcher
