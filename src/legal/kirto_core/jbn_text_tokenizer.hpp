// The citation text tokenizer: cuts the wording of a paragraph or table cell into tokens for the
// token parser, which asks for the token at an index and moves on by its length. Prepared per
// text from the own jurisdiction's configuration; the recognisers are tried in a fixed order
// and the first that answers wins. One owner, one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "legal/kirto_core/config.hpp"
#include "legal/kirto_core/pos_jkg_hss_parser.hpp"
#include "legal/kirto_core/pos_key_atesaki_checker.hpp"
#include "legal/kirto_core/records.hpp"
#include "legal/kirto_core/tokenizer_util.hpp"

namespace kirto_core {

class ParagraphList;

class JbnTextParser {
 public:
  // Fails when the configuration does not list its own jurisdiction, without which no text
  // can be tokenised, or when one of its connectives, same-law expressions, exclusion words or
  // suffix words is empty. `style` is the document's style value (0 to 3), read at every
  // preparation; both must outlive the parser.
  static base::expected<JbnTextParser, std::string> create(const Config& config,
                                                           const uint8_t& style);

  // Rebuilds the per-text state (settings, label matchers, premade tokens) for one text; call
  // before reading the first token of every paragraph and every cell.
  void prepare_paragraph(const JbnText& source);
  // The token at character `i` (below the text's character count), starting at `i`, of length
  // 1 or more; none for an empty text. `offsets` is char_byte_offsets of the source's text.
  std::optional<JbnTextToken> read_token_at(const JbnText& source, uint64_t i, uint8_t style,
                                            const std::vector<uint64_t>& offsets);
  // read_token_at with the following "OTHER_TEXT" tokens joined in.
  std::optional<JbnTextToken> next_token(const JbnText& source, uint64_t i, uint8_t style,
                                         const std::vector<uint64_t>& offsets);

  // The document parser's state that the token parser reads (jbn_text_parser.hpp): its own law
  // code, its free-text position keys and its destination checker. All three must outlive the
  // parser; until attached they are empty.
  void attach_document(const std::optional<std::string>& own_hou_cd,
                       const std::vector<tamsu::BexoPosKey>& free_text_keys,
                       const PosKeyAtesakiChecker& destination_checker);
  const std::optional<std::string>& own_hou_cd() const { return *own_hou_cd_; }
  const std::vector<tamsu::BexoPosKey>& free_text_keys() const { return *free_text_keys_; }
  const PosKeyAtesakiChecker& destination_checker() const { return *destination_checker_; }
  // The configuration's own jurisdiction code.
  const std::string& jtt_cd() const { return jititai_->jtt_cd; }
  uint8_t style() const { return *style_; }

  // The token parser (jbn_text_parser.cpp): the links of the text read from character `start`.
  // `paragraphs` and `current` name the paragraph being parsed; `column` is -1 for body text
  // and the cell's column in a table, `carried` the table's carried link.
  std::vector<Link> parse_text(const JbnText& source, uint64_t start,
                               const ParagraphList& paragraphs, uint64_t current, int32_t column,
                               const std::optional<Link>& carried);

  std::vector<Setsuzokugo> setsuzokugo_list;
  std::vector<std::string> douhou_texts;
  std::vector<std::string> suffix_list;
  std::vector<JbnTextToken> table_tokens;
  std::vector<JbnTextToken> form_tokens;
  std::vector<JbnTextToken> appendix_tokens;
  PosJkgHssParser position_reader_1;  // no label matchers
  PosJkgHssParser position_reader_2;  // the document's own label orders
  PosJkgHssParser position_reader_3;  // vertical-writing orders, for other laws
  std::vector<JbnTextToken> exclusion_tokens;
  std::vector<int32_t> bracket_partners;  // string_util::bracket_partners of the current text
  // Look-ups into the premade tokens and the current text's links.
  jbn_text_tokenizer_util::SpanIndex exclusion_index, table_index, form_index, appendix_index,
      link_index;
  const std::vector<std::string>* exclude_word_list = nullptr;
  bool curr_suffix = false;
  bool curr_parsed = false;
  HssLevel hss_level_limit = HssLevel::None;
  JkgLevel jkg_level_limit = JkgLevel::None;

 private:
  JbnTextParser(const Jititai& jititai, const uint8_t& style);
  void install_label_matchers();

  const Jititai* jititai_;
  const uint8_t* style_;
  const std::optional<std::string>* own_hou_cd_;
  const std::vector<tamsu::BexoPosKey>* free_text_keys_;
  const PosKeyAtesakiChecker* destination_checker_;
};

// "JOU" … "GOU_SAIBUN4" and "HEN" … "MOKU"; any other text None.
JkgLevel jkg_level_from_setting(std::string_view text);
HssLevel hss_level_from_setting(std::string_view text);

}  // namespace kirto_core
