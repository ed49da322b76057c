/*
 * Recognises relative references, range words and connectives that begin at character i of a
 * source, and turns each into a token or returns nothing. The relative matchers share a path:
 * rest_at cuts the text, a word list or regex finds the word, and relative fills the token. All
 * but dou_hou_token then set the level and may reject the token by the context's level. Positions
 * and token lengths count characters while the matching works on bytes, with offsets as the map
 * between them. The type names set here are the ones the relative link builders branch on.
 */
#include "legal/kirto_core/relative_pos_tokenizer.hpp"

#include "base/regex.hpp"
#include "legal/kirto_core/tokenizer_util.hpp"
#include "legal/tamsu/bexo_jpn_number_matcher.hpp"
#include "legal/tamsu/bexo_str_util.hpp"

namespace kirto_core::relative_pos_tokenizer {

namespace util = jbn_text_tokenizer_util;
using tamsu::bexo_str_util::char_count;

namespace {

// The number is optional rather than a repeated group, which captures the same and cannot
// backtrack exponentially over a long run of digits.
const base::Regex& prev_next_regex() {
  // Group 1 is the optional count and group 2 the unit word: 前二項 gives 二 and 項, 前項 gives 項 alone.
  static const base::Regex re = base::Regex::must(
      "^[前次]([〇一二三四五六七八九十百千０１２３４５６７８９0123456789]+)?([条項号編章節款目])");
  return re;
}

std::optional<std::string_view> rest_at(const JbnText& source, uint64_t i, const Offsets& offsets) {
  // The last entry of offsets is the end of the text, so it starts no character: 民法 has the
  // offsets 0, 3, 6, and i = 2 is refused.
  if (source.text().empty() || i + 1 >= offsets.size()) return std::nullopt;
  return std::string_view(source.text()).substr(offsets[i]);
}

std::optional<std::string_view> first_prefix(std::string_view rest,
                                             std::initializer_list<std::string_view> words) {
  // The first match wins, so a word that begins another word would have to come after it in the
  // list.
  for (std::string_view w : words) {
    if (rest.starts_with(w)) return w;
  }
  return std::nullopt;
}

JbnTextToken relative(uint64_t i, std::string_view type, uint64_t length) {
  JbnTextToken t = util::fresh_token(i);
  t.token_type = type;
  // Both types start out equal; dou_hou_token later changes token_type alone.
  t.process_type = type;
  t.length = t.linked_length = length;
  t.poskey_soz_bunrui = SozBunrui::Honsoku;
  return t;
}

// Levels from the keyword that ends the word at byte `end` of the text, then the level gate.
bool level_and_gate(JbnTextToken& t, const RelativePosContext& ctx, std::string_view text,
                    uint64_t end) {
  // The level has to be set before the gate can compare it. A larger enum value is a deeper level,
  // so a word deeper than the context's level is refused: with ctx.jkg_level at Jou (0), 同項 (Kou,
  // 1) fails. A context level of None is the largest value and lets each level pass.
  util::set_level_from_keyword(t, text, end);
  if (t.poskey_use_kbn == PosKeyUseKbn::Hss && t.hss_level && ctx.hss_level < *t.hss_level) {
    return false;
  }
  if (t.poskey_use_kbn == PosKeyUseKbn::Jkg && t.jkg_level && ctx.jkg_level < *t.jkg_level) {
    return false;
  }
  return true;
}

// Called after the level is set, so that the level comes from the unit word before 各号 and not from
// 各号 itself.
void each_item(const JbnText& source, JbnTextToken& t, const Offsets& offsets) {
  static const std::vector<std::string> kWords = {"各号"};
  util::extend_by_suffix(source.text(), t, kWords, offsets);
}

bool relative_style(uint8_t style) { return style == 0 || style == 1; }

}  // namespace

// The words are tried in the caller's order. The context's levels play no part here, since 同法
// names a law and not a unit.
std::optional<JbnTextToken> dou_hou_token(const JbnText& source, const RelativePosContext& ctx,
                                          uint64_t i, const std::vector<std::string>& words,
                                          const Offsets& offsets) {
  auto rest = rest_at(source, i, offsets);
  if (!rest) return std::nullopt;
  const std::string* word = nullptr;
  for (const auto& w : words) {
    if (rest->starts_with(w)) {
      word = &w;
      break;
    }
  }
  if (word == nullptr || word->empty()) return std::nullopt;
  auto suffix = first_prefix(rest->substr(word->size()), {"施行令", "施行規則", "施行細則"});
  // The suffix belongs to the token: 同法施行令 has 2 + 3 = 5 characters.
  JbnTextToken t =
      relative(i, "RELATE_POS_KEY_DOU_HOU", char_count(*word) + (suffix ? char_count(*suffix) : 0));
  // process_type stays as it was. The changed token_type makes build_same_law_link flag the link,
  // and keeps a following 同条 from being merged into it.
  if (suffix) t.token_type = "RELATE_POS_KEY_DOU_HOU_KANKEI";
  if (ctx.jurisdiction != nullptr) {
    // The word list holds trimmed texts; the entry is found by its trimmed text too.
    for (const auto& d : ctx.jurisdiction->inyou_keisyou.douhou) {
      if (tamsu::bexo_str_util::trim(d.linked_text) == *word) {
        // Without a matching entry douhou stays empty, and build_same_law_link then has no law to
        // search for.
        t.douhou = d;
        break;
      }
    }
  }
  return t;
}

std::optional<JbnTextToken> dou_jou_token(const JbnText& source, const RelativePosContext& ctx,
                                          uint64_t i, const Offsets& offsets) {
  auto rest = rest_at(source, i, offsets);
  if (!rest) return std::nullopt;
  auto word = first_prefix(*rest, {"同編", "同章", "同節", "同款", "同目", "同条", "同項", "同号"});
  if (!word) return std::nullopt;
  JbnTextToken t = relative(i, "RELATE_POS_KEY_DOU_JOU", 2);
  // The keyword's end is a byte position, hence word->size() (6 for 同条 in UTF-8) and not the token
  // length of 2.
  if (!level_and_gate(t, ctx, source.text(), offsets[i] + word->size())) return std::nullopt;
  each_item(source, t, offsets);
  return t;
}

std::optional<JbnTextToken> curr_token(const JbnText& source, const RelativePosContext& ctx,
                                       uint64_t i, uint8_t style, const Offsets& offsets) {
  // These words need a parsed current position in the context as well as a suitable style.
  if (!ctx.curr_parsed || !relative_style(style)) return std::nullopt;
  auto rest = rest_at(source, i, offsets);
  if (!rest) return std::nullopt;
  auto word = first_prefix(
      *rest, {"この編", "この章", "この節", "この款", "この目", "この条", "この項", "この号"});
  // この条 has three characters and 本条 two, so the length follows the list that matched.
  uint64_t length = 3;
  if (!word) {
    word = first_prefix(*rest, {"本編", "本章", "本節", "本款", "本目", "本条", "本項", "本号"});
    length = 2;
  }
  if (!word) return std::nullopt;
  JbnTextToken t = relative(i, "RELATE_POS_KEY_CURR", length);
  if (!level_and_gate(t, ctx, source.text(), offsets[i] + word->size())) return std::nullopt;
  return t;
}

std::optional<JbnTextToken> prev_next_token(const JbnText& source, const RelativePosContext& ctx,
                                            uint64_t i, uint8_t style, const Offsets& offsets) {
  if (!relative_style(style)) return std::nullopt;
  auto rest = rest_at(source, i, offsets);
  if (!rest || !(rest->starts_with("前") || rest->starts_with("次"))) return std::nullopt;
  // The word is short; matching in a window keeps every 前 and 次 from checking the rest of the
  // text. A count of more than 60 digits is no count.
  constexpr uint64_t kWindow = 64;
  const uint64_t end = offsets[std::min<uint64_t>(i + kWindow, offsets.size() - 1)];
  auto m = prev_next_regex().search(rest->substr(0, end - offsets[i]));
  if (!m) return std::nullopt;
  bool prev = rest->starts_with("前");
  JbnTextToken t =
      relative(i, prev ? "RELATE_POS_KEY_PREV" : "RELATE_POS_KEY_NEXT", char_count(m->str()));
  // A word without a number means one step, as in 前条. The 1 also stays when the number cannot be
  // read or is negative; 前二項 gets 2.
  t.relative_pos_count = 1;
  if (m->has_group(1)) {
    auto n = tamsu::bexo_jpn_number_matcher::to_i32(m->group(1));
    if (n && *n >= 0) t.relative_pos_count = static_cast<uint64_t>(*n);
  }
  // The match positions count bytes from the start of the window, which is the character at i, so
  // offsets[i] is added to get a position in the whole text.
  if (!level_and_gate(t, ctx, source.text(), offsets[i] + m->span(2).second)) {
    return std::nullopt;
  }
  each_item(source, t, offsets);
  return t;
}

std::optional<JbnTextToken> prev_next_each_token(const JbnText& source,
                                                 const RelativePosContext& ctx, uint64_t i,
                                                 uint8_t style, const Offsets& offsets) {
  if (!relative_style(style)) return std::nullopt;
  auto rest = rest_at(source, i, offsets);
  if (!rest) return std::nullopt;
  // prev_next_regex cannot match these words, because 各 and の are neither digits nor units, so the
  // two functions do not compete for a word.
  auto word = first_prefix(*rest, {"前各条", "前各項", "前各号", "次の各号"});
  if (!word) return std::nullopt;
  bool next = *word == "次の各号";
  // relative_pos_count is not set here, unlike in prev_next_token, because the word names a group
  // of units and not a number of steps.
  JbnTextToken t = relative(i, next ? "RELATE_POS_KEY_NEXT" : "RELATE_POS_KEY_PREV", next ? 4 : 3);
  if (!level_and_gate(t, ctx, source.text(), offsets[i] + word->size())) return std::nullopt;
  return t;
}

std::optional<JbnTextToken> range_word_token(const JbnText& source, const RelativePosContext&,
                                             uint64_t i, const Offsets& offsets) {
  auto rest = rest_at(source, i, offsets);
  if (!rest) return std::nullopt;
  auto word = first_prefix(*rest, {"から", "乃至", "まで"});
  if (!word) return std::nullopt;
  // Starts from a fresh token and not from relative, as a range word has no part of a law to
  // record. The three words are all two characters long.
  JbnTextToken t = util::fresh_token(i);
  t.length = t.linked_length = 2;
  if (*word == "まで") {
    t.token_type = t.process_type = "CONN_WORD_TO";
  } else {
    t.token_type = "CONN_WORD_FROM";
    t.process_type = "NONE";
  }
  return t;
}

std::optional<JbnTextToken> conn_word_token(const JbnText& source, const RelativePosContext&,
                                            uint64_t i, const std::vector<Setsuzokugo>& list,
                                            const Offsets& offsets) {
  auto entry = util::find_setsuzokugo_at(source.text(), i, list, offsets);
  if (!entry) return std::nullopt;
  JbnTextToken t = util::fresh_token(i);
  t.token_type = "CONN_WORD";
  t.process_type = "NONE";
  // The length must be read before the next line moves the entry away.
  t.length = t.linked_length = char_count(entry->setsuzokugo);
  t.setsuzokugo_conf = std::make_shared<const Setsuzokugo>(std::move(*entry));
  return t;
}

}  // namespace kirto_core::relative_pos_tokenizer
