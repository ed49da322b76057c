/*
 * Turns the text of a paragraph or cell into typed tokens, under rules taken from the
 * configuration of one jurisdiction. A parser is created once, and prepare_paragraph then has to
 * run for each text before any token is read, since it rebuilds the word lists, level limits,
 * label matchers and premade tokens that the reads share. Reading at a character index tries a
 * fixed sequence of recognisers and takes the first usable token. Runs of ordinary text are joined
 * into one token, so the caller moves through the text by adding token lengths.
 */
#include "legal/kirto_core/jbn_text_tokenizer.hpp"

#include <algorithm>

#include "legal/kirto_core/exclude_word_parser.hpp"
#include "legal/kirto_core/jkghss_tokenizer.hpp"
#include "legal/kirto_core/label_sets.hpp"
#include "legal/kirto_core/relative_pos_tokenizer.hpp"
#include "legal/kirto_core/string_util.hpp"
#include "legal/kirto_core/tokenizer_util.hpp"
#include "legal/tamsu/bexo_str_util.hpp"

namespace kirto_core {

namespace {

bool contains(const std::string& text, std::string_view word) {
  return text.find(word) != std::string::npos;
}

}  // namespace

// The match is exact and case-sensitive; an empty or unknown setting gives None, the same value
// prepare_paragraph starts from when there are no parser settings.
JkgLevel jkg_level_from_setting(std::string_view text) {
  if (text == "JOU") return JkgLevel::Jou;
  if (text == "KOU") return JkgLevel::Kou;
  if (text == "GOU") return JkgLevel::Gou;
  if (text == "GOU_SAIBUN1") return JkgLevel::GouSaibun1;
  if (text == "GOU_SAIBUN2") return JkgLevel::GouSaibun2;
  if (text == "GOU_SAIBUN3") return JkgLevel::GouSaibun3;
  if (text == "GOU_SAIBUN4") return JkgLevel::GouSaibun4;
  return JkgLevel::None;
}

// Works like jkg_level_from_setting for the heading levels, with None again for text that is not
// listed.
HssLevel hss_level_from_setting(std::string_view text) {
  if (text == "HEN") return HssLevel::Hen;
  if (text == "SYOU") return HssLevel::Syou;
  if (text == "SETSU") return HssLevel::Setsu;
  if (text == "KAN") return HssLevel::Kan;
  if (text == "MOKU") return HssLevel::Moku;
  return HssLevel::None;
}

// Fails with a message instead of building a parser when the jurisdiction is absent or one of its
// word lists holds an empty entry. The parser keeps the addresses of the jurisdiction and of
// `style`, not copies, so both must outlive it and stay where they are. A later change to the
// caller's style variable is seen by the next prepare_paragraph.
base::expected<JbnTextParser, std::string> JbnTextParser::create(const Config& config,
                                                                 const uint8_t& style) {
  const Jititai* own = config.own_jititai();
  if (own == nullptr) {
    return base::unexpected(
        "the citation configuration lists no jurisdiction with its own code \"" + config.jtt_cd +
        "\"");
  }
  // An empty word would match at every index with no length; refuse it here, naming it.
  auto refuse = [&](std::string_view what, size_t at) {
    // The position is counted from zero: an empty third connective is reported as "connective 2".
    return base::unexpected("jurisdiction \"" + own->jtt_cd + "\": " + std::string(what) + " " +
                            std::to_string(at) + " is empty");
  };
  const auto& conns = own->inyou_keisyou.setuzokugo;
  for (size_t k = 0; k < conns.size(); ++k) {
    if (conns[k].setsuzokugo.empty()) return refuse("connective", k);
  }
  const auto& douhou = own->inyou_keisyou.douhou;
  for (size_t k = 0; k < douhou.size(); ++k) {
    // Checked after trimming because prepare_paragraph stores these expressions trimmed: one made
    // only of blanks would become empty there. The other lists are used as written and so are
    // tested as written.
    if (tamsu::bexo_str_util::trim(douhou[k].linked_text).empty()) {
      return refuse("same-law expression", k);
    }
  }
  if (own->exclude_word_list) {
    for (size_t k = 0; k < own->exclude_word_list->size(); ++k) {
      if ((*own->exclude_word_list)[k].empty()) return refuse("exclusion word", k);
    }
  }
  if (own->parser_setting && own->parser_setting->suffix_list) {
    const auto& suffixes = *own->parser_setting->suffix_list;
    for (size_t k = 0; k < suffixes.size(); ++k) {
      if (suffixes[k].empty()) return refuse("suffix word", k);
    }
  }
  return JbnTextParser(*own, style);
}

// Points the document fields at empty statics, which live until the program ends, so the pointers
// are valid even if attach_document is never called.
JbnTextParser::JbnTextParser(const Jititai& jititai, const uint8_t& style)
    : jititai_(&jititai), style_(&style) {
  static const std::optional<std::string> no_code;
  static const std::vector<tamsu::BexoPosKey> no_keys;
  static const PosKeyAtesakiChecker no_checker;
  attach_document(no_code, no_keys, no_checker);
}

// Stores addresses only. The three arguments must stay alive for as long as texts are parsed
// against them, so a temporary must not be passed; calling again replaces all three together.
void JbnTextParser::attach_document(const std::optional<std::string>& own_hou_cd,
                                    const std::vector<tamsu::BexoPosKey>& free_text_keys,
                                    const PosKeyAtesakiChecker& destination_checker) {
  own_hou_cd_ = &own_hou_cd;
  free_text_keys_ = &free_text_keys;
  destination_checker_ = &destination_checker;
}

// Has to run after the position readers are reset. Only style 1 gives the second reader the
// horizontal labels; the third has the vertical ones under every style.
void JbnTextParser::install_label_matchers() {
  if (*style_ == 1) {
    label_sets::install_horizontal(position_reader_2);
  } else {
    label_sets::install_vertical(position_reader_2);
  }
  label_sets::install_vertical(position_reader_3);
}

// Clears everything left from the previous text, then derives it again from the jurisdiction and
// `source`. The steps depend on each other: scans first, then the indexes over their results. The
// same `source` must afterwards be given to the read methods, because the premade tokens and
// indexes hold positions in it.
void JbnTextParser::prepare_paragraph(const JbnText& source) {
  table_tokens.clear();
  form_tokens.clear();
  appendix_tokens.clear();
  setsuzokugo_list.clear();
  douhou_texts.clear();
  suffix_list.clear();
  // These four values are the defaults that hold when the jurisdiction has no parser settings;
  // otherwise all four are overwritten below.
  hss_level_limit = HssLevel::None;
  jkg_level_limit = JkgLevel::None;
  curr_suffix = true;
  curr_parsed = false;
  position_reader_1.reset();
  position_reader_2.reset();
  position_reader_3.reset();

  const Jititai& j = *jititai_;
  setsuzokugo_list = j.inyou_keisyou.setuzokugo;
  for (const auto& d : j.inyou_keisyou.douhou) {
    if (std::find(douhou_texts.begin(), douhou_texts.end(), d.linked_text) != douhou_texts.end()) {
      continue;
    }
    douhou_texts.emplace_back(tamsu::bexo_str_util::trim(d.linked_text));
  }
  if (j.parser_setting) {
    const ParserSetting& s = *j.parser_setting;
    jkg_level_limit = jkg_level_from_setting(s.jkg_level);
    hss_level_limit = hss_level_from_setting(s.hss_level);
    if (s.suffix_list) suffix_list = *s.suffix_list;
    curr_suffix = s.curr_suffix;
    curr_parsed = s.curr_parsed;
  }
  // Points into the jurisdiction's own list without copying it; null means that no exclusion list
  // is configured.
  exclude_word_list = j.exclude_word_list ? &*j.exclude_word_list : nullptr;

  install_label_matchers();

  const std::string& text = source.text();
  // The words only decide whether a scan is worth running; the scan itself is given the whole
  // source. Its first result ends the loop, so the tokens are not collected twice when several of
  // the words occur.
  for (std::string_view word : {"別表", "附表", "付表"}) {
    if (!contains(text, word)) continue;
    if (auto found = jkghss_tokenizer::scan_beppyou(source, {})) {
      table_tokens = std::move(*found);
      break;
    }
  }
  if (contains(text, "様式") || contains(text, "書式")) {
    // Receives the table tokens found above, so it must follow that scan; the appendix scan below
    // takes the form tokens in the same way.
    auto found = jkghss_tokenizer::scan_youshiki(source, table_tokens);
    if (found) form_tokens = std::move(*found);
  }
  for (std::string_view word :
       {"付録", "別記", "付図", "別図", "別添", "付属", "附録", "附図", "附属"}) {
    if (!contains(text, word)) continue;
    if (auto found = jkghss_tokenizer::scan_furoku(source, form_tokens)) {
      appendix_tokens = std::move(*found);
      break;
    }
  }
  // Built from decoded characters, so partners are found by character index, the unit in which the
  // reader moves, and not by byte.
  bracket_partners = string_util::bracket_partners(decode_chars(text));
  exclusion_tokens = exclude_word_parser::parse_exclude_words(
      exclude_word_list, text, source.link_info_list(), char_byte_offsets(text));
  // The indexes describe the lists as they stand now, so they are built last; a list changed after
  // this point would need its index rebuilt.
  link_index = jbn_text_tokenizer_util::SpanIndex(source.link_info_list());
  exclusion_index = jbn_text_tokenizer_util::SpanIndex(exclusion_tokens);
  table_index = jbn_text_tokenizer_util::SpanIndex(table_tokens);
  form_index = jbn_text_tokenizer_util::SpanIndex(form_tokens);
  appendix_index = jbn_text_tokenizer_util::SpanIndex(appendix_tokens);
}

// Gives the token starting at character `i`, or nothing at the end of the text. `offsets` are the
// byte offsets of the characters with one closing entry.
std::optional<JbnTextToken> JbnTextParser::read_token_at(const JbnText& source, uint64_t i,
                                                         uint8_t style,
                                                         const std::vector<uint64_t>& offsets) {
  // With three characters there are four offsets: index 2 passes since 3 < 4, while index 3 is the
  // end. Adding to `i` rather than subtracting from the size avoids wrapping when `offsets` is
  // empty.
  if (source.text().empty() || i + 1 >= offsets.size()) return std::nullopt;
  namespace jt = jkghss_tokenizer;
  namespace rt = relative_pos_tokenizer;
  const rt::RelativePosContext rel{jkg_level_limit, hss_level_limit, jititai_, curr_parsed};
  const jt::JkgHssContext pos{jkg_level_limit,   hss_level_limit,   position_reader_1,
                              position_reader_2, position_reader_3, curr_suffix};
  using Recogniser = std::optional<JbnTextToken> (*)(
      JbnTextParser&, const JbnText&, uint64_t, uint8_t, const std::vector<uint64_t>&,
      const rt::RelativePosContext&, const jt::JkgHssContext&);
  // The order is the precedence. Exclusions and links already found come before the position
  // readers, so wording they cover is not read again as a position. Quoted text precedes them too,
  // which keeps 「第五条」 from becoming a link. Moving an entry changes which token wins wherever two
  // recognisers match at the same index.
  static constexpr Recogniser kOrder[] = {
      [](JbnTextParser& p, const JbnText&, uint64_t i, uint8_t, const std::vector<uint64_t>&,
         const rt::RelativePosContext&, const jt::JkgHssContext&) {
        return jbn_text_tokenizer_util::find_token_at(i, p.exclusion_tokens, p.exclusion_index);
      },
      [](JbnTextParser& p, const JbnText& s, uint64_t i, uint8_t, const std::vector<uint64_t>& o,
         const rt::RelativePosContext&,
         const jt::JkgHssContext&) { return jt::link_parsed_text_token(s, i, o, p.link_index); },
      [](JbnTextParser& p, const JbnText&, uint64_t i, uint8_t, const std::vector<uint64_t>&,
         const rt::RelativePosContext&, const jt::JkgHssContext&) {
        return jbn_text_tokenizer_util::find_token_at(i, p.table_tokens, p.table_index);
      },
      [](JbnTextParser& p, const JbnText&, uint64_t i, uint8_t, const std::vector<uint64_t>&,
         const rt::RelativePosContext&, const jt::JkgHssContext&) {
        return jbn_text_tokenizer_util::find_token_at(i, p.form_tokens, p.form_index);
      },
      [](JbnTextParser& p, const JbnText&, uint64_t i, uint8_t, const std::vector<uint64_t>&,
         const rt::RelativePosContext&, const jt::JkgHssContext&) {
        return jbn_text_tokenizer_util::find_token_at(i, p.appendix_tokens, p.appendix_index);
      },
      [](JbnTextParser& p, const JbnText& s, uint64_t i, uint8_t, const std::vector<uint64_t>& o,
         const rt::RelativePosContext&,
         const jt::JkgHssContext&) { return jt::quoted_text_token(s, i, o, p.bracket_partners); },
      [](JbnTextParser& p, const JbnText& s, uint64_t i, uint8_t, const std::vector<uint64_t>& o,
         const rt::RelativePosContext&, const jt::JkgHssContext& c) {
        return jt::fusoku_token(c, s, i, p.exclusion_tokens, false, false, o);
      },
      [](JbnTextParser& p, const JbnText& s, uint64_t i, uint8_t, const std::vector<uint64_t>& o,
         const rt::RelativePosContext&, const jt::JkgHssContext& c) {
        return jt::pos_key_token(c, s, i, p.exclusion_tokens, false, false, o);
      },
      [](JbnTextParser&, const JbnText& s, uint64_t i, uint8_t st, const std::vector<uint64_t>& o,
         const rt::RelativePosContext& r,
         const jt::JkgHssContext&) { return rt::prev_next_each_token(s, r, i, st, o); },
      [](JbnTextParser&, const JbnText& s, uint64_t i, uint8_t st, const std::vector<uint64_t>& o,
         const rt::RelativePosContext& r,
         const jt::JkgHssContext&) { return rt::prev_next_token(s, r, i, st, o); },
      [](JbnTextParser& p, const JbnText& s, uint64_t i, uint8_t, const std::vector<uint64_t>& o,
         const rt::RelativePosContext& r,
         const jt::JkgHssContext&) { return rt::dou_hou_token(s, r, i, p.douhou_texts, o); },
      [](JbnTextParser&, const JbnText& s, uint64_t i, uint8_t, const std::vector<uint64_t>& o,
         const rt::RelativePosContext& r,
         const jt::JkgHssContext&) { return rt::dou_jou_token(s, r, i, o); },
      [](JbnTextParser&, const JbnText& s, uint64_t i, uint8_t st, const std::vector<uint64_t>& o,
         const rt::RelativePosContext& r,
         const jt::JkgHssContext&) { return rt::curr_token(s, r, i, st, o); },
      [](JbnTextParser&, const JbnText& s, uint64_t i, uint8_t, const std::vector<uint64_t>& o,
         const rt::RelativePosContext&,
         const jt::JkgHssContext&) { return jt::paren_token(s, i, o); },
      [](JbnTextParser&, const JbnText& s, uint64_t i, uint8_t, const std::vector<uint64_t>& o,
         const rt::RelativePosContext& r,
         const jt::JkgHssContext&) { return rt::range_word_token(s, r, i, o); },
      [](JbnTextParser& p, const JbnText& s, uint64_t i, uint8_t, const std::vector<uint64_t>& o,
         const rt::RelativePosContext& r,
         const jt::JkgHssContext&) { return rt::conn_word_token(s, r, i, p.setsuzokugo_list, o); },
      [](JbnTextParser& p, const JbnText& s, uint64_t i, uint8_t, const std::vector<uint64_t>& o,
         const rt::RelativePosContext&,
         const jt::JkgHssContext& c) { return jt::tadashigaki_token(c, s, i, p.suffix_list, o); },
  };
  for (Recogniser r : kOrder) {
    auto t = r(*this, source, i, style, offsets, rel, pos);
    // A premade token found inside its span is cut to start at the index, so that the reader
    // moving on by its length lands where the premade token ends.
    if (t && t->offset < i) {
      // For a token at offset 4 with length 5, read at index 6, the cut is 2: it becomes offset 6,
      // length 3, and still ends at 9. Both lengths stop at zero because the unsigned subtraction
      // would otherwise wrap.
      uint64_t cut = i - t->offset;
      t->offset = i;
      t->length = t->length > cut ? t->length - cut : 0;
      t->linked_length = t->linked_length > cut ? t->linked_length - cut : 0;
    }
    // A token must move the reader on; one of no length lets the next recogniser try.
    if (t && t->length > 0) return t;
  }
  // The fallback when no recogniser gave a token with a length; the check at the top ensures there
  // is a character at `i`.
  return jt::other_char_token(source, i);
}

// Reads one token and, if it is ordinary text, extends it up to the next token of another type or
// the end of the text. Other tokens are returned as read.
std::optional<JbnTextToken> JbnTextParser::next_token(const JbnText& source, uint64_t i,
                                                      uint8_t style,
                                                      const std::vector<uint64_t>& offsets) {
  auto first = read_token_at(source, i, style, offsets);
  if (!first || first->token_type != "OTHER_TEXT") return first;
  // Cannot wrap: a token was read, so `offsets` has at least two entries.
  const uint64_t chars = offsets.size() - 1;
  while (i + first->length < chars) {
    auto more = read_token_at(source, i + first->length, style, offsets);
    // The token that ends the run is dropped here, and the caller reads it again when it moves on
    // by the returned length.
    if (!more || more->token_type != "OTHER_TEXT") break;
    // Only the two lengths grow; the offset and other fields remain those of the first piece.
    // Pieces of length 1, 1 and 1 from index 4 give one token covering 4 to 6.
    first->length += more->length;
    first->linked_length += more->linked_length;
  }
  return first;
}

}  // namespace kirto_core
