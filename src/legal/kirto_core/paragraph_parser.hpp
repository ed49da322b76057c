// The paragraph structure classifier: walks the paragraphs of one statute document in order and
// writes each text paragraph's structural position key (front matter, contents, history notes,
// main and supplementary provisions, appended tables, forms, annexes; article or heading
// numbers) into its `poskey`, and its caption length into `offset`. Keeps state across the
// paragraphs of a document: one owner, one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "legal/kirto_core/config.hpp"
#include "legal/kirto_core/records.hpp"
#include "legal/tamsu/bexo_hatsurei_parser.hpp"
#include "legal/tamsu/bexo_pos_jkg_hss_parser.hpp"
#include "legal/tamsu/bexo_poskey.hpp"
#include "legal/tamsu/label_matcher.hpp"

namespace kirto_core {

class ParagraphParser {
 public:
  // For the configuration's own jurisdiction, which must be listed; `jkg_style` is the value of
  // JkgStyle::parse (styles 1 and 3 install the horizontal-writing labels).
  static base::expected<ParagraphParser, std::string> create(const Config& config,
                                                             uint8_t jkg_style);

  // Fills `poskey` and `offset` of every text paragraph; tables are passed over.
  void parse_paragraphs(std::vector<Paragraph>& paragraphs);

 private:
  explicit ParagraphParser(std::vector<tamsu::HatsureiKind> kinds);
  void reset();
  void classify(std::vector<Paragraph>& paragraphs, size_t i);
  bool act_on_kind(TextParagraph& p, size_t i, const std::u32string& chars);
  bool analyse_caption(TextParagraph& p, std::u32string_view caption);
  void unnumbered(TextParagraph& p);
  uint8_t current_class() const { return class_stack_.empty() ? 1 : class_stack_.back(); }
  void push_class(uint8_t c);

  tamsu::BexoPosJkgHssParser position_parser_;
  std::array<tamsu::LabelMatcherList, 4> label_lists_;  // the same labels, for bare captions
  tamsu::BexoHatsureiParser hatsurei_parser_;

  std::vector<uint8_t> class_stack_;
  std::string amending_code_;
  std::string last_key_text_;
  std::optional<tamsu::BexoPosKey> last_article_key_;
  std::optional<tamsu::BexoPosKey> last_heading_key_;
  std::set<uint8_t> seen_classes_;
  uint64_t bracket_lines_ = 0;
  uint64_t history_lines_ = 0;
  uint64_t contents_lines_ = 0;
  int64_t pending_caption_ = -1;
  bool history_mode_ = false;
  bool contents_mode_ = false;
};

// The text before its first "・", else before its first "～", else before its first "及び".
std::string_view cut_before_separator(std::string_view text);

}  // namespace kirto_core
