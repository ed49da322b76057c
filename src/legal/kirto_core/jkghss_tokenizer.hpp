// Token recognisers for positions inside a law (第三条第二項, 第二章, 附則第五条, 第一号イ) and for
// the stretches a citation steps over: law links already found, quotations, full-width
// parentheses, proviso words and single characters; and the whole-text scans for appended
// tables, forms and appendices. Each recogniser looks at one character index and returns a new
// token or nothing. `offsets` is the char_byte_offsets table of the source's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "legal/kirto_core/pos_jkg_hss_parser.hpp"
#include "legal/kirto_core/records.hpp"
#include "legal/kirto_core/token_list.hpp"
#include "legal/kirto_core/tokenizer_util.hpp"

namespace kirto_core::jkghss_tokenizer {

struct JkgHssContext {
  JkgLevel jkg_level;
  HssLevel hss_level;
  PosJkgHssParser& parser;      // no label matchers
  PosJkgHssParser& alternate1;  // the document's own label orders
  PosJkgHssParser& alternate2;  // the vertical-writing orders, for other laws
  bool curr_suffix;
};

using Offsets = std::vector<uint64_t>;
using Tokens = std::vector<JbnTextToken>;

// `index` is a SpanIndex of the source's links.
std::optional<JbnTextToken> link_parsed_text_token(const JbnText& source, uint64_t i,
                                                   const Offsets& offsets,
                                                   const jbn_text_tokenizer_util::SpanIndex& index);
// `partners` is string_util::bracket_partners of the source's characters.
std::optional<JbnTextToken> quoted_text_token(const JbnText& source, uint64_t i,
                                              const Offsets& offsets,
                                              const std::vector<int32_t>& partners);
// `tokens` are the premade exclusion tokens, which bound the position text. With `reparse`
// the alternate parser (the second with `alternate`) must read a longer expression.
std::optional<JbnTextToken> fusoku_token(const JkgHssContext& ctx, const JbnText& source,
                                         uint64_t i, const Tokens& tokens, bool reparse,
                                         bool alternate, const Offsets& offsets);
std::optional<JbnTextToken> pos_key_token(const JkgHssContext& ctx, const JbnText& source,
                                          uint64_t i, const Tokens& tokens, bool reparse,
                                          bool alternate, const Offsets& offsets);
// Item-subdivision labels at `i` that continue the position of tokens[b] (or of the token a
// connective at b refers back to).
std::optional<JbnTextToken> gou_saibun_token(const JkgHssContext& ctx, const JbnText& source,
                                             uint64_t i, uint64_t b, bool alternate,
                                             const TokenList& tokens, const Offsets& offsets);
std::optional<JbnTextToken> paren_token(const JbnText& source, uint64_t i, const Offsets& offsets);
std::optional<JbnTextToken> tadashigaki_token(const JkgHssContext& ctx, const JbnText& source,
                                              uint64_t i,
                                              const std::vector<std::string>& suffix_list,
                                              const Offsets& offsets);
std::optional<JbnTextToken> other_char_token(const JbnText& source, uint64_t i);

// Whole-text scans; absent when nothing is found. A match that starts inside a previous token
// is skipped; one that starts right after it is kept.
std::optional<Tokens> scan_beppyou(const JbnText& source, const Tokens& previous);
std::optional<Tokens> scan_youshiki(const JbnText& source, const Tokens& previous);
std::optional<Tokens> scan_furoku(const JbnText& source, const Tokens& previous);

}  // namespace kirto_core::jkghss_tokenizer
