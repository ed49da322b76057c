#include "legal/numbering_matcher/renumber.hpp"

#include <unordered_map>
#include <variant>

#include "base/article_heading.hpp"
#include "base/utf.hpp"
#include "legal/numbering_matcher/converter.hpp"
#include "legal/numbering_matcher/text.hpp"

namespace numbering_matcher {
namespace {

bool is_relative_article_word(std::string_view prefix) {
  return prefix == "前条" || prefix == "次条" || prefix == "本条" || prefix == "同条";
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_letter(char c) { return is_ascii_upper(c) || (c >= 'a' && c <= 'z'); }

// Appends prefix, number and unit, and the の-branch when the target has one.
bool append_level(std::string& out, const AnchorTextInformationElement& style,
                  const NumberingBranch& target, std::string_view unit) {
  const auto number = converter::format_number(target.number.num, style.num_type);
  if (!number) return false;
  out += style.prefix;
  out += *number;
  out += unit;
  if (target.branch) {
    const auto branch = converter::format_number(target.branch->num, style.branch_num_type);
    if (!branch) return false;
    out += "の";
    out += *branch;
  }
  return true;
}

// The article part of a Japanese rendering.
std::optional<std::string> render_article(const AnchorTextInformation& info,
                                          const Numbering& target) {
  if (!info.jou || !target.jou) return std::nullopt;
  if (is_relative_article_word(info.jou->prefix)) return info.jou->prefix;
  std::string out;
  if (!append_level(out, *info.jou, *target.jou, "条")) return std::nullopt;
  return out;
}

// The paragraph and item parts that follow the article part.
std::optional<std::string> render_lower_levels(const AnchorTextInformation& info,
                                               const Numbering& target) {
  std::string out;
  if (info.kou && target.kou && !append_level(out, *info.kou, *target.kou, "項")) {
    return std::nullopt;
  }
  if (info.gou && target.gou && !append_level(out, *info.gou, *target.gou, "号")) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> render_japanese(const AnchorTextInformation& info,
                                           const Numbering& target) {
  auto article = render_article(info, target);
  const auto lower = render_lower_levels(info, target);
  if (!article || !lower) return std::nullopt;
  return *article + *lower;
}

// Replaces the run of ASCII digits at `at` (possibly empty) by `n`.
void replace_digits(std::string& text, size_t at, int32_t n) {
  size_t end = at;
  while (end < text.size() && is_ascii_digit(text[end])) ++end;
  text.replace(at, end - at, std::to_string(n));
}

std::optional<std::string> render_english(std::string_view current, const Numbering& target) {
  if (!target.jou) return std::nullopt;
  std::string out(current);
  size_t digit = 0;
  while (digit < out.size() && !is_ascii_digit(out[digit])) ++digit;
  if (digit == out.size()) return std::nullopt;
  replace_digits(out, digit, target.jou->number.num);
  if (target.jou->branch) {
    if (const size_t dot = out.find('.'); dot != std::string::npos) {
      replace_digits(out, dot + 1, target.jou->branch->num);
    }
  }
  if (target.gou) {
    const int32_t n = target.gou->number.num;
    if (n < 1 || n > 26) return std::nullopt;
    // The case of the first one-letter "(x)" decides; a pair holding more is passed over.
    bool upper = false;
    for (size_t open = out.find('('); open != std::string::npos; open = out.find('(', open)) {
      const size_t close = out.find(')', open + 1);
      if (close == std::string::npos) break;
      if (close == open + 2 && is_ascii_letter(out[open + 1])) {
        upper = is_ascii_upper(out[open + 1]);
        break;
      }
      open = close + 1;
    }
    const char letter = static_cast<char>((upper ? 'A' : 'a') + n - 1);
    for (size_t open = out.find('('); open != std::string::npos; open = out.find('(', open + 1)) {
      const size_t close = out.find(')', open + 1);
      if (close == std::string::npos) break;
      if (close == open + 2 && is_ascii_letter(out[open + 1])) {
        out[open + 1] = letter;
        break;
      }
    }
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (is_ascii_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_dotted_digits(std::string_view s) {
  if (s.empty()) return false;
  size_t begin = 0;
  while (true) {
    const size_t dot = s.find('.', begin);
    const std::string_view piece =
        s.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin);
    if (piece.empty()) return false;
    for (const char c : piece) {
      if (!is_ascii_digit(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    begin = dot + 1;
  }
}

struct IndexedParagraph {
  const ReferenceRenumberParagraph* paragraph = nullptr;  // null once the id is ambiguous
};

bool is_japanese_reference(std::string_view text) {
  return contains(text, "条") || contains(text, "項") || contains(text, "号");
}

// Which of the three levels a Japanese rendering of `numbering` in the style `info` writes.
int written_levels(const AnchorTextInformation& info, const Numbering& numbering) {
  return (info.jou && numbering.jou ? 1 : 0) | (info.kou && numbering.kou ? 2 : 0) |
         (info.gou && numbering.gou ? 4 : 0);
}

// The length of the caption in brackets at `at` (第6条（禁止事項）第3項), 0 when none stands there.
size_t caption_length(std::string_view text, size_t at) {
  const std::string_view rest = text.substr(at);
  const bool wide = rest.starts_with("（");
  if (!wide && !rest.starts_with("(")) return 0;
  const size_t close = rest.find(wide ? "）" : ")");
  if (close == std::string_view::npos) return 0;
  return close + (wide ? std::string_view("）").size() : 1);
}

// A stretch [begin, end) of a reference text and what replaces it.
struct Rewrite {
  size_t begin, end;
  std::string text;
};

// Where `current` writes the reference as recorded (`recorded` in the style `info`) and its
// rendering of `target` in the style `style`: the text around the reference, such as a following
// の or a caption between the article and its paragraph, stays as it is. None when the recorded
// reference is not found in `current`.
std::optional<std::vector<Rewrite>> rewrites(std::string_view current,
                                             const AnchorTextInformation& info,
                                             const Numbering& recorded,
                                             const AnchorTextInformation& style,
                                             const Numbering& target) {
  const auto old_article = render_article(info, recorded);
  const auto old_lower = render_lower_levels(info, recorded);
  const auto new_article = render_article(style, target);
  const auto new_lower = render_lower_levels(style, target);
  if (!old_article || !old_lower || !new_article || !new_lower) return std::nullopt;
  const std::string old = *old_article + *old_lower;
  if (old.empty()) return std::nullopt;
  if (const size_t at = current.find(old); at != std::string_view::npos) {
    return std::vector<Rewrite>{{at, at + old.size(), *new_article + *new_lower}};
  }
  if (old_lower->empty()) return std::nullopt;
  const size_t at = current.find(*old_article);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t caption_at = at + old_article->size();
  const size_t caption = caption_length(current, caption_at);
  if (caption == 0 ||
      current.substr(caption_at + caption).substr(0, old_lower->size()) != *old_lower) {
    return std::nullopt;
  }
  const size_t lower_at = caption_at + caption;
  return std::vector<Rewrite>{{at, caption_at, *new_article},
                              {lower_at, lower_at + old_lower->size(), *new_lower}};
}

// The byte length of the blank at i, 0 when none stands there.
size_t blank_length(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  size_t next = i;
  return base::is_blank(base::utf::next(s, next)) ? next - i : 0;
}

bool is_unit(char32_t c) { return c == U'条' || c == U'項' || c == U'号'; }

// The code points of a text with where each starts.
using Chars = std::vector<std::pair<size_t, char32_t>>;

Chars chars_of(std::string_view text) {
  Chars chars;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    chars.emplace_back(start, base::utf::next(text, i));
  }
  return chars;
}

// The unit of the level that the character at k belongs to: the next unit; for a branch number
// after の, the unit before it.
char32_t next_unit(const Chars& chars, size_t k) {
  for (; k < chars.size(); ++k) {
    if (is_unit(chars[k].second)) return chars[k].second;
  }
  return 0;
}

char32_t previous_unit(const Chars& chars, size_t k) {
  while (k-- > 0) {
    if (is_unit(chars[k].second)) return chars[k].second;
  }
  return 0;
}

// A run of blanks inside a level: after its 第, before its unit, or after the の of its branch.
enum class BlankPlace : uint8_t { kAfterPrefix, kBeforeUnit, kAfterNo };
struct Blanks {
  char32_t unit;  // of the level
  BlankPlace place;
  std::string run;
};

// The blanks inside the levels of a reference text; none when a blank stands elsewhere.
std::optional<std::vector<Blanks>> level_blanks(std::string_view written) {
  std::vector<Blanks> out;
  const Chars chars = chars_of(written);
  for (size_t k = 0; k < chars.size();) {
    size_t end = k;
    while (end < chars.size() && blank_length(written, chars[end].first) > 0) ++end;
    if (end == k) {
      ++k;
      continue;
    }
    const size_t to = end < chars.size() ? chars[end].first : written.size();
    std::string run(written.substr(chars[k].first, to - chars[k].first));
    const char32_t before = k > 0 ? chars[k - 1].second : 0;
    const char32_t after = end < chars.size() ? chars[end].second : 0;
    if (before == U'第') {
      out.push_back({next_unit(chars, end), BlankPlace::kAfterPrefix, std::move(run)});
    } else if (is_unit(after)) {
      out.push_back({after, BlankPlace::kBeforeUnit, std::move(run)});
    } else if (before == U'の') {
      out.push_back({previous_unit(chars, k), BlankPlace::kAfterNo, std::move(run)});
    } else {
      return std::nullopt;
    }
    k = end;
  }
  return out;
}

// `fresh` with the blanks that `written`, the same reference in its old numbers, holds inside its
// levels (第 4 条の 2), each in the same place of the same level. None when a blank stands
// elsewhere or its place is missing from `fresh`.
std::optional<std::string> respaced(std::string_view written, std::string_view fresh) {
  const auto blanks = level_blanks(written);
  if (!blanks) return std::nullopt;
  if (blanks->empty()) return std::string(fresh);
  std::string out;
  size_t used = 0;
  const auto insert = [&](char32_t unit, BlankPlace place) {
    for (const Blanks& b : *blanks) {
      if (b.unit == unit && b.place == place) {
        out += b.run;
        ++used;
      }
    }
  };
  const Chars chars = chars_of(fresh);
  for (size_t k = 0; k < chars.size(); ++k) {
    const auto [start, c] = chars[k];
    if (is_unit(c)) insert(c, BlankPlace::kBeforeUnit);
    const size_t end = k + 1 < chars.size() ? chars[k + 1].first : fresh.size();
    out += fresh.substr(start, end - start);
    if (c == U'第') insert(next_unit(chars, k + 1), BlankPlace::kAfterPrefix);
    if (c == U'の') insert(previous_unit(chars, k), BlankPlace::kAfterNo);
  }
  if (used != blanks->size()) return std::nullopt;
  return out;
}

// `current` with the reference as recorded replaced by its rendering of `target` (see
// `rewrites`). Blanks inside the reference's levels (第 4 条) are found past and written again in
// the new numbers' levels.
std::optional<std::string> splice_reference(std::string_view current,
                                            const AnchorTextInformation& info,
                                            const Numbering& recorded,
                                            const AnchorTextInformation& style,
                                            const Numbering& target) {
  std::string plain;
  std::vector<size_t> origin;  // where each byte of `plain` stands in `current`
  for (size_t i = 0; i < current.size();) {
    if (const size_t blank = blank_length(current, i)) {
      i += blank;
      continue;
    }
    origin.push_back(i);
    plain += current[i++];
  }
  const auto edits = rewrites(plain, info, recorded, style, target);
  if (!edits) return std::nullopt;
  std::string out;
  size_t from = 0;
  for (const Rewrite& e : *edits) {
    const size_t begin = origin[e.begin];
    const size_t end = origin[e.end - 1] + 1;
    const auto text = respaced(current.substr(begin, end - begin), e.text);
    if (!text) return std::nullopt;
    out += current.substr(from, begin - from);
    out += *text;
    from = end;
  }
  out += current.substr(from);
  return out;
}

using PlanOrSkip = std::variant<RenumberPlanEntry, std::string_view>;

PlanOrSkip plan_anchor(const std::unordered_map<int32_t, IndexedParagraph>& index,
                       const ReferenceRenumberAnchor& anchor) {
  if (anchor.current_text != anchor.previous_detected_text) return "text_edited";
  if (!anchor.target_para_id) return "no_target";
  const auto found = index.find(*anchor.target_para_id);
  if (found == index.end()) return "target_not_found";
  if (!found->second.paragraph) return "target_ambiguous";
  const ReferenceRenumberParagraph& target = *found->second.paragraph;

  if (!target.text_fingerprint || !anchor.target_text_fingerprint) return "fingerprint_missing";
  const std::string f = normalize_fingerprint(*anchor.target_text_fingerprint);
  const std::string g = normalize_fingerprint(*target.text_fingerprint);
  const bool same_text =
      f == g || (f.empty() && is_bracketed_text(g)) || (g.empty() && is_bracketed_text(f));
  if (!same_text) return "fingerprint_changed";

  if (!target.numbering || !target.numbering->jou || !anchor.numbering.jou) {
    return "numbering_missing";
  }
  const NumberingBranch& target_jou = *target.numbering->jou;
  const NumberingBranch& anchor_jou = *anchor.numbering.jou;
  if (numbering_kind_key(anchor_jou.number.text) != numbering_kind_key(target_jou.number.text)) {
    return "numbering_kind_differs";
  }

  AnchorTextInformation style = anchor.info;
  // A branch number that the reference does not write yet is written in the digits of the number
  // it branches (第百七十八条の二, not 第百七十八条の2).
  const auto branch_like_number = [](std::optional<AnchorTextInformationElement>& level,
                                     const std::optional<NumberingBranch>& recorded,
                                     bool unwritten) {
    if (level && (unwritten || !recorded || !recorded->branch)) {
      level->branch_num_type = level->num_type;
    }
  };
  // A reference to the preceding or next article whose number changed becomes an absolute one.
  // 本条 and 同条 name the article they stand in and the one named just before: they stay right
  // whatever the numbers.
  const bool relative = style.jou && is_relative_article_word(style.jou->prefix);
  if (style.jou && (style.jou->prefix == "前条" || style.jou->prefix == "次条") &&
      anchor_jou.number.num != target_jou.number.num) {
    style.jou->prefix = "第";
    // The new number is written like the reference's own other levels, else like the target's
    // heading (第四十一条).
    if (style.kou) {
      style.jou->num_type = style.kou->num_type;
    } else if (style.gou) {
      style.jou->num_type = style.gou->num_type;
    } else if (const auto heading = converter::first_number_style(target_jou.number.text)) {
      style.jou->num_type = *heading;
    }
  }
  branch_like_number(style.jou, anchor.numbering.jou, relative);
  branch_like_number(style.kou, anchor.numbering.kou, false);
  branch_like_number(style.gou, anchor.numbering.gou, false);
  std::optional<std::string> replacement;
  if (is_japanese_reference(anchor.current_text)) {
    // Only the reference itself is rewritten, and only when the old and the new text write the
    // same levels.
    if (written_levels(anchor.info, anchor.numbering) != written_levels(style, *target.numbering)) {
      return "not_rewritable";
    }
    replacement = splice_reference(anchor.current_text, anchor.info, anchor.numbering, style,
                                   *target.numbering);
  } else {
    replacement = render_reference(anchor.current_text, style, *target.numbering);
  }
  if (!replacement) return "not_rewritable";
  if (*replacement == anchor.current_text) return "unchanged";
  return RenumberPlanEntry{anchor.id, std::move(*replacement), target.id, *target.numbering};
}

}  // namespace

std::string numbering_kind_key(std::string_view text) {
  const std::string_view trimmed = text::trim_space(text);
  const std::string lowered = lower_ascii(trimmed);
  for (const std::string_view kind : {"article", "section", "chapter", "paragraph", "clause"}) {
    if (lowered.starts_with(kind)) return "en:" + std::string(kind);
  }
  // § 7 and §§ 7-9 are section references.
  if (trimmed.starts_with("§")) return "en:section";
  if (contains(text, "条")) return "ja:jou";
  std::string_view list = trimmed;
  if (list.ends_with(".") || list.ends_with(")")) list.remove_suffix(1);
  if (list.starts_with("(") && list.ends_with(")") && list.size() >= 2) {
    list = list.substr(1, list.size() - 2);
  }
  if (is_dotted_digits(list)) return "en:list";
  return "other:" + std::string(text);
}

std::string normalize_fingerprint(std::string_view text) {
  std::string out;
  size_t i = 0;
  size_t word_start = 0;
  bool in_word = false;
  while (i < text.size()) {
    const size_t at = i;
    const bool space = text::is_space(base::utf::next(text, i));
    if (space && in_word) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(word_start, at - word_start));
      in_word = false;
    } else if (!space && !in_word) {
      word_start = at;
      in_word = true;
    }
  }
  if (in_word) {
    if (!out.empty()) out += ' ';
    out.append(text.substr(word_start));
  }
  return out;
}

bool is_bracketed_text(std::string_view text) {
  std::u32string chars;
  for (const char32_t cp : base::utf::to_u32(text::trim_space(text))) {
    if (cp != U'《') chars.push_back(cp);
  }
  if (chars.size() < 2) return false;
  const char32_t first = chars.front();
  const char32_t last = chars.back();
  return (first == U'(' && last == U')') || (first == U'❲' && last == U'❳') ||
         (first == U'〔' && last == U'〕') || (first == U'（' && last == U'）') ||
         (first == U'［' && last == U'］');
}

std::optional<std::string> render_reference(std::string_view current_text,
                                            const AnchorTextInformation& info,
                                            const Numbering& target) {
  if (contains(current_text, "条") || contains(current_text, "項") ||
      contains(current_text, "号")) {
    return render_japanese(info, target);
  }
  return render_english(current_text, target);
}

RenumberOutcome plan_renumbering_explained(
    const std::vector<ReferenceRenumberParagraph>& paragraphs,
    const std::vector<ReferenceRenumberAnchor>& anchors) {
  std::unordered_map<int32_t, IndexedParagraph> index;
  for (const ReferenceRenumberParagraph& p : paragraphs) {
    if (!p.para_id) continue;
    const auto [it, inserted] = index.try_emplace(*p.para_id, IndexedParagraph{&p});
    if (!inserted) it->second.paragraph = nullptr;
  }
  RenumberOutcome out;
  for (const ReferenceRenumberAnchor& anchor : anchors) {
    PlanOrSkip r = plan_anchor(index, anchor);
    if (auto* entry = std::get_if<RenumberPlanEntry>(&r)) {
      out.plans.push_back(std::move(*entry));
    } else {
      out.skipped.push_back({anchor.id, std::get<std::string_view>(r)});
    }
  }
  return out;
}

std::vector<RenumberPlanEntry> plan_renumbering(
    const std::vector<ReferenceRenumberParagraph>& paragraphs,
    const std::vector<ReferenceRenumberAnchor>& anchors) {
  return plan_renumbering_explained(paragraphs, anchors).plans;
}

}  // namespace numbering_matcher
