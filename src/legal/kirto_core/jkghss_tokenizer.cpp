/*
 * Turns the text at one character index into a token, working in characters for the caller and in
 * bytes inside, with the offsets table as the bridge between the two. The position recognisers
 * share the parsers lent through the context, and each parse replaces what the parser held, so
 * results are copied into the token before it reads again. The annex recogniser hands its
 * remainder to the position recogniser, and the subdivision recogniser looks back at tokens
 * already collected. The three whole-text scans run through one routine that differs only in its
 * pattern, key maker and part.
 */
#include "legal/kirto_core/jkghss_tokenizer.hpp"

#include <algorithm>

#include "legal/kirto_core/appendix.hpp"
#include "legal/kirto_core/position.hpp"
#include "legal/kirto_core/string_util.hpp"
#include "legal/kirto_core/tokenizer_util.hpp"
#include "legal/tamsu/bexo_str_util.hpp"

namespace kirto_core::jkghss_tokenizer {

namespace util = jbn_text_tokenizer_util;
using tamsu::bexo_str_util::char_count;

namespace {

// Tested as prefixes of what follows a reparsed position, so 及 also covers 及び and 及ビ. Particles
// and connectives stand in both hiragana and katakana spelling.
constexpr std::string_view kStopWords[] = {
    "に",     "ニ",       "の",       "ノ",   "を",   "ヲ",       "が",       "ガ",
    "で",     "デ",       "から",     "カラ", "乃至", "又は",     "又ハ",     "並びに",
    "並ビニ", "若しくは", "若シクハ", "及",   "中",   "ただし書", "タダシ書", "前段",
    "後段",   "、",       "（",       "）",   "　"};

// The table has a closing entry for the text's end, so it is one longer than the text. It must not
// be empty, or the subtraction wraps round.
uint64_t char_total(const Offsets& offsets) { return offsets.size() - 1; }

// Byte offset of char k, the text's end for k beyond it.
uint64_t byte_at(const Offsets& offsets, uint64_t k) {
  // For a text of 3 characters, k = 10 reads entry 3, the end of the text, so callers can add a
  // window or a length without checking first.
  return offsets[std::min<uint64_t>(k, char_total(offsets))];
}

void set_position(JbnTextToken& t, std::string_view type_and_process) {
  t.token_type = type_and_process;
  t.process_type = type_and_process;
}

const std::vector<std::string>& kakugou() {
  static const std::vector<std::string> words = {"各号"};
  return words;
}

}  // namespace

std::optional<JbnTextToken> link_parsed_text_token(const JbnText& source, uint64_t i,
                                                   const Offsets& offsets,
                                                   const util::SpanIndex& index) {
  // The number found is a position in the source's link list, so the index must have been built
  // from that same list.
  if (auto k = index.first_at(i)) {
    const Link& link = source.link_info_list()[*k];
    JbnTextToken t = util::fresh_token(i);
    t.hou_link = link;
    set_position(t, "LINK_PARSED_TEXT");
    uint64_t from = byte_at(offsets, link.offset);
    uint64_t to = byte_at(offsets, link.offset + link.length);
    // A token never runs beyond its text.
    uint64_t n = char_count(source.text().substr(from, to - from));
    // n is counted from the link's own offset but the token starts at i, so the room is measured
    // from i: 10 characters with i = 8 leave at most 2. The inner minimum keeps the unsigned
    // subtraction from wrapping when i lies past the end.
    t.length = t.linked_length =
        std::min(n, char_total(offsets) - std::min(i, char_total(offsets)));
    return t;
  }
  return std::nullopt;
}

std::optional<JbnTextToken> quoted_text_token(const JbnText& source, uint64_t i,
                                              const Offsets& offsets,
                                              const std::vector<int32_t>& partners) {
  const std::string& text = source.text();
  if (text.empty() || i >= char_total(offsets) || i >= partners.size()) return std::nullopt;
  // Only the opening bracket itself starts a quotation; an index in the middle of one gets no
  // token here.
  if (text.substr(offsets[i], offsets[i + 1] - offsets[i]) != "「") return std::nullopt;
  // An unclosed 「 quotes nothing: taking the rest of the text would hide every later citation.
  const int64_t close = partners[i];
  // With 「 at 4 and its partner at 9, end is 10 and the length 6, both brackets included. A
  // negative partner means unclosed, and only the bracket is stepped over.
  uint64_t end = close < 0 ? i + 1 : static_cast<uint64_t>(close) + 1;
  JbnTextToken t = util::fresh_token(i);
  t.token_type = "OTHER_TEXT";
  t.process_type = "NONE";
  t.length = t.linked_length = end - i;
  return t;
}

// The parser without label matchers reads first and decides whether the position is of the Jkg or
// the Hss kind. With reparse, an alternate parser reads the same place again and supplies the
// lengths, and for Jkg positions the detail too.
std::optional<JbnTextToken> pos_key_token(const JkgHssContext& ctx, const JbnText& source,
                                          uint64_t i, const Tokens& tokens, bool reparse,
                                          bool alternate, const Offsets& offsets) {
  const std::string& text = source.text();
  if (text.empty() || !util::starts_with_dai(text, i, offsets)) return std::nullopt;
  uint64_t p = offsets[i];
  // A position expression is short: reading no further than this keeps a long run of kanji
  // (or of 第) from costing a walk to the end of the text at every 第.
  constexpr uint64_t kWindow = 256;
  std::string_view window = std::string_view(text).substr(p, byte_at(offsets, i + kWindow) - p);
  std::string a = util::number_prefix(window);
  std::string_view b = util::text_until_next_token(text, i, tokens, offsets);
  // However far away the next premade token is, no more than the window goes on to the parsers.
  if (b.size() > window.size()) b = window;
  // The cut with fewer characters wins, and a tie goes to the number prefix, so the reading
  // crosses neither limit.
  std::string_view s = char_count(a) <= char_count(b) ? std::string_view(a) : b;
  PosJkgHssParser& parser = ctx.parser;
  // An expression found further on belongs to a later index, so it must begin exactly at i.
  if (!parser.parse(s, ctx.jkg_level, ctx.hss_level) || parser.start() != 0) return std::nullopt;

  JbnTextToken t = util::fresh_token(i);
  // Points into the parser's own result, which is why it is copied into the token below before the
  // parser is used again.
  const std::optional<tamsu::BexoPosKeyDetail>* detail = &parser.detail();
  bool detail_is_jkg = parser.is_jkg();
  if (!reparse) {
    uint64_t e = byte_at(offsets, i + parser.start() + parser.length());
    if (e <= p) return std::nullopt;
    // Counted from the clamped byte range and not taken from the parser, so the length stays
    // within the text.
    t.length = char_count(std::string_view(text).substr(p, e - p));
    // The characters from i up to the limited length, within the text.
    t.linked_length = std::min<uint64_t>(parser.limited_length(),
                                         char_total(offsets) - std::min(i, char_total(offsets)));
  } else {
    std::string b2 = util::remove_stray_close_paren(b);
    PosJkgHssParser& q = alternate ? ctx.alternate2 : ctx.alternate1;
    if (!q.parse(b2, ctx.jkg_level, ctx.hss_level)) return std::nullopt;
    // u ends the full reading and v the limited one; the stop test below looks at the text from v.
    uint64_t u = byte_at(offsets, i + q.start() + q.length());
    uint64_t v = byte_at(offsets, i + q.start() + q.limited_length());
    std::string_view rest = std::string_view(text).substr(v);
    // The end of the text is as good a stop as a listed word.
    bool stop = rest.empty();
    for (std::string_view w : kStopWords) stop = stop || rest.starts_with(w);
    // If the first parser read 3 characters and the alternate 4, the token stands only when the
    // text ends at v or goes on with a stop word. An equal or shorter reading brings nothing new
    // and gives none.
    if (u <= p || parser.length() >= q.length() || !stop) return std::nullopt;
    t.length = char_count(std::string_view(text).substr(p, u - p));
    t.linked_length = char_count(std::string_view(text).substr(p, v > p ? v - p : 0));
    // For an Hss position the detail stays that of the first parser, although the lengths are
    // already those of the alternate one.
    if (parser.is_jkg()) {
      detail = &q.detail();
      detail_is_jkg = q.is_jkg();
    }
  }
  if (!parser.is_jkg()) {
    t.poskey_use_kbn = PosKeyUseKbn::Hss;
    if (*detail && std::holds_alternative<tamsu::BexoPosKeyDetailHss>(**detail)) {
      t.poskey_detail = *detail;
    }
  } else {
    t.poskey_use_kbn = PosKeyUseKbn::Jkg;
    // When the stored kind does not fit, the use kind is still set and the detail stays empty;
    // gou_saibun_token accepts such a Jkg token as one that labels may follow.
    if (detail_is_jkg && *detail &&
        std::holds_alternative<tamsu::BexoPosKeyDetailJkgEx>(**detail)) {
      t.poskey_detail = *detail;
    }
  }
  t.poskey_soz_bunrui = SozBunrui::Honsoku;
  set_position(t, "POS_KEY");
  util::extend_by_suffix(text, t, kakugou(), offsets);
  return t;
}

// The word 附則 and the position after it become one token, with the position read by pos_key_token
// two characters on. 附則 with no readable position behind it gives none, leaving it to other
// recognisers.
std::optional<JbnTextToken> fusoku_token(const JkgHssContext& ctx, const JbnText& source,
                                         uint64_t i, const Tokens& tokens, bool reparse,
                                         bool alternate, const Offsets& offsets) {
  const std::string& text = source.text();
  if (text.empty() || i >= char_total(offsets)) return std::nullopt;
  if (!std::string_view(text).substr(offsets[i]).starts_with("附則")) return std::nullopt;
  uint64_t j = i + 2;
  if (j >= char_total(offsets)) return std::nullopt;
  auto position = pos_key_token(ctx, source, j, tokens, reparse, alternate, offsets);
  if (!position) return std::nullopt;
  JbnTextToken t = util::fresh_token(i);
  t.token_type = "FUSOKU";
  // The two types differ on purpose of use: the token is processed like any position, while its
  // token type still tells the annex from the main provisions.
  t.process_type = "POS_KEY";
  // Built from the linked length of the position, not its full length: 附則 before a position of
  // length 6 and linked length 3 gives 5 for both.
  t.length = t.linked_length = 2 + position->linked_length;
  t.poskey_detail = position->poskey_detail;
  t.poskey_use_kbn = position->poskey_use_kbn;
  t.hss_level = position->hss_level;
  t.jkg_level = position->jkg_level;
  t.poskey_soz_bunrui = SozBunrui::SeiFusoku;
  util::extend_by_suffix(text, t, kakugou(), offsets);
  return t;
}

// A label such as イ means a subdivision only after something that can carry one, so the token at b
// is examined before the text is read.
std::optional<JbnTextToken> gou_saibun_token(const JkgHssContext& ctx, const JbnText& source,
                                             uint64_t i, uint64_t b, bool alternate,
                                             const TokenList& tokens, const Offsets& offsets) {
  const std::string& text = source.text();
  if (text.empty() || tokens.empty() || b >= tokens.size() || i >= char_total(offsets)) {
    return std::nullopt;
  }
  const JbnTextToken* t = &tokens[b];
  // A connective carries no position itself, so the token it refers back to is judged in its
  // place. Just one step is followed: a connective reached this way does not qualify.
  if ((t->token_type == "CONN_WORD_FROM" || t->token_type == "CONN_WORD_TO" ||
       t->token_type == "CONN_WORD") &&
      t->keisyou_token_index >= 0) {
    // Only an earlier token can be referred back to.
    auto back = static_cast<uint64_t>(t->keisyou_token_index);
    if (back >= b) return std::nullopt;
    t = &tokens[back];
  }
  bool qualifies = false;
  if ((t->token_type == "POS_KEY" || t->token_type == "FUSOKU") &&
      t->poskey_use_kbn == PosKeyUseKbn::Jkg) {
    const auto* jkg =
        t->poskey_detail ? std::get_if<tamsu::BexoPosKeyDetailJkgEx>(&*t->poskey_detail) : nullptr;
    // An item number or an earlier label must be present, so labels after 第三条第二項 are refused. A
    // token without Jkg detail passes, since nothing speaks against it.
    qualifies = jkg == nullptr || jkg->jkg.gou_oya != 0 || jkg->gou_saibun1 != 0 ||
                jkg->gou_saibun2 != 0 || jkg->gou_saibun3 != 0 || jkg->gou_saibun4 != 0;
  } else if (t->token_type == "RELATE_POS_KEY_CURR" || t->token_type == "RELATE_POS_KEY_PREV" ||
             t->token_type == "RELATE_POS_KEY_NEXT" || t->token_type == "RELATE_POS_KEY_DOU_JOU") {
    // A relative expression passes when its kind and level are unset; when set, they must be Jkg
    // and Gou.
    qualifies = (!t->poskey_use_kbn || t->poskey_use_kbn == PosKeyUseKbn::Jkg) &&
                (!t->jkg_level || t->jkg_level == JkgLevel::Gou);
  }
  if (!qualifies) return std::nullopt;
  // Only the label lists of this parser are used; it does not parse here, so its last result is
  // left alone.
  PosJkgHssParser& q = alternate ? ctx.alternate2 : ctx.alternate1;
  // Four labels are a few characters; reading them from a window keeps every position token from
  // decoding the rest of the text.
  constexpr uint64_t kWindow = 128;
  std::string_view window =
      std::string_view(text).substr(offsets[i], byte_at(offsets, i + kWindow) - offsets[i]);
  auto labels = parse_gou_saibun(window, 0, q.label_lists(), ctx.jkg_level);
  if (!labels) return std::nullopt;
  const auto& d = labels->detail;
  // A reading that sets none of the four labels would make a position token that names nothing.
  if (d.gou_saibun1 == 0 && d.gou_saibun2 == 0 && d.gou_saibun3 == 0 && d.gou_saibun4 == 0) {
    return std::nullopt;
  }
  // The earlier token served only as a test: nothing of it is copied, and the new token holds what
  // was read at i.
  JbnTextToken out = util::fresh_token(i);
  set_position(out, "POS_KEY");
  out.length = labels->total_length;
  out.linked_length = labels->counted_length;
  out.poskey_detail = tamsu::BexoPosKeyDetail{d};
  out.poskey_use_kbn = PosKeyUseKbn::Jkg;
  out.jkg_level = JkgLevel::Gou;
  out.poskey_soz_bunrui = SozBunrui::Honsoku;
  return out;
}

std::optional<JbnTextToken> paren_token(const JbnText& source, uint64_t i, const Offsets& offsets) {
  const std::string& text = source.text();
  if (text.empty() || i >= char_total(offsets)) return std::nullopt;
  std::string_view c = std::string_view(text).substr(offsets[i], offsets[i + 1] - offsets[i]);
  if (c != "（" && c != "）") return std::nullopt;
  JbnTextToken t = util::fresh_token(i);
  t.token_type = c == "（" ? "PAREN_START" : "PAREN_END";
  t.process_type = "NONE";
  t.length = t.linked_length = 1;
  return t;
}

std::optional<JbnTextToken> tadashigaki_token(const JkgHssContext& ctx, const JbnText& source,
                                              uint64_t i,
                                              const std::vector<std::string>& suffix_list,
                                              const Offsets& offsets) {
  const std::string& text = source.text();
  if (text.empty() || i >= char_total(offsets)) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(offsets[i]);
  std::string_view word;
  bool listed = false;
  for (const auto& w : suffix_list) {
    // Every text starts with the empty word, so an empty entry ends the search, and entries after
    // it are not tried.
    if (w.empty()) break;
    // The first match in list order wins, so a longer word must stand before a shorter one that
    // begins it.
    if (rest.starts_with(w)) {
      word = w;
      listed = true;
      break;
    }
  }
  if (!listed) {
    for (std::string_view w : {"の表", "列記以外の部分"}) {
      if (rest.starts_with(w)) {
        word = w;
        break;
      }
    }
  }
  if (word.empty()) return std::nullopt;
  JbnTextToken t = util::fresh_token(i);
  set_position(t, "TADASHIGAKI");
  t.length = char_count(word);
  // の表 gets length 2 and linked length 0: it is stepped over but adds nothing to the link. A
  // listed word counts towards the link only while curr_suffix is set.
  t.linked_length = listed && ctx.curr_suffix ? t.length : 0;
  t.poskey_soz_bunrui = SozBunrui::Honsoku;
  return t;
}

// Accepts any character of a non-empty text, so it has to be tried last or it would hide the other
// recognisers. It does not check i, which the caller keeps below the character count.
std::optional<JbnTextToken> other_char_token(const JbnText& source, uint64_t i) {
  if (source.text().empty()) return std::nullopt;
  JbnTextToken t = util::fresh_token(i);
  t.token_type = "OTHER_TEXT";
  t.process_type = "NONE";
  t.length = t.linked_length = 1;
  return t;
}

namespace {

std::optional<Tokens> scan(const JbnText& source, const Tokens& previous, const base::Regex& re,
                           tamsu::BexoPosKey (*make_key)(std::string_view), SozBunrui part) {
  const std::string& text = source.text();
  if (text.empty()) return std::nullopt;
  Offsets offsets = char_byte_offsets(text);
  static const std::vector<std::string> kSuffixes = {"甲", "乙"};
  Tokens out;
  // One pass: searching again from each match would check the rest of the text every time.
  for (const base::RegexMatch& found : re.find_all(text)) {
    const base::RegexMatch* m = &found;
    // An empty match ends the whole scan, keeping the tokens found so far.
    if (m->end() <= m->begin()) break;
    // Matches are given in bytes: with entries 0, 3, 6 a match beginning at byte 6 starts at
    // character 2.
    auto s = static_cast<uint64_t>(std::lower_bound(offsets.begin(), offsets.end(), m->begin()) -
                                   offsets.begin());
    bool taken = std::any_of(previous.begin(), previous.end(), [&](const JbnTextToken& p) {
      // A previous token at 4 with linked length 3 covers 4 to 6, so a match at 6 is dropped and
      // one at 7 kept. The linked length counts here, not the full one.
      return p.offset <= s && s < p.offset + p.linked_length;
    });
    if (taken) continue;
    JbnTextToken t = util::fresh_token(s);
    t.length = t.linked_length = char_count(m->str());
    // Must come before the key is made, because the key is read from the token's final length,
    // with a following 甲 or 乙 included.
    util::extend_by_suffix(text, t, kSuffixes, offsets);
    const uint64_t b = byte_at(offsets, t.offset);
    tamsu::BexoPosKey key =
        make_key(std::string_view(text).substr(b, byte_at(offsets, t.offset + t.length) - b));
    t.poskey_detail = key.detail;
    t.poskey_use_kbn = PosKeyUseKbn::Sento;
    t.poskey_soz_bunrui = part;
    set_position(t, "POS_KEY");
    out.push_back(std::move(t));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

// The pattern and the key maker belong together: the key maker is handed the text its pattern
// matched, plus any suffix.
std::optional<Tokens> scan_beppyou(const JbnText& source, const Tokens& previous) {
  return scan(source, previous, beppyou_regex(), beppyou_key, SozBunrui::Beppyou);
}
std::optional<Tokens> scan_youshiki(const JbnText& source, const Tokens& previous) {
  return scan(source, previous, youshiki_regex(), youshiki_key, SozBunrui::Youshiki);
}
std::optional<Tokens> scan_furoku(const JbnText& source, const Tokens& previous) {
  return scan(source, previous, furoku_regex(), furoku_key, SozBunrui::Furoku);
}

}  // namespace kirto_core::jkghss_tokenizer
