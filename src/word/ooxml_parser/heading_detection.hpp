// Heading-number detection: whether a paragraph's list label or text begins with a clause
// label (第3条, (a), iv), ア, ①, 1.2.3, Article IV …), of which kind, and its value. The pattern
// table is built once per process and shared read-only; a DetectionContext belongs to one
// document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "word/ooxml_parser/model.hpp"

namespace ooxml_parser {

struct DetectionContext {
  std::optional<uint16_t> last_upper_letter;
  std::optional<uint16_t> last_lower_letter;
  bool aiueo_started = false;
};

std::optional<NumberingDetection> detect_paragraph_numbering(std::string_view text,
                                                             DetectionContext& context,
                                                             bool label_mode);
uint16_t numbering_value(NumberingType t, std::string_view number_text);
std::string format_marker_text(NumberingType t, std::string_view number_text);
std::optional<uint16_t> parse_kanji_number(std::string_view text);

// Half-width katakana ｦ and ｱ..ﾝ to their full-width forms; other characters unchanged.
char32_t full_width_kana(char32_t c);
// Places in the two kana orders (from 0), none outside them.
std::optional<uint16_t> gojuon_index(char32_t c);
std::optional<uint16_t> iroha_index(char32_t c);

// The corrections that need the neighbours: aiueo/iroha re-typing of kana labels, and the
// unnumbered first paragraph of an article.
struct DetectionView {
  base::Boxed<NumberingDetection>* detection;
  const std::string* revision_applied_text;
  const std::string* numbering_text;
  const std::string* accepted_numbering_text;
};
void retype_kana_labels(std::vector<DetectionView>& records);
void infer_first_paragraphs(std::vector<DetectionView>& records);

}  // namespace ooxml_parser
