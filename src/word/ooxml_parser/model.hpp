// The Word reader's result: the paragraphs of a document body with their texts, tracked
// deletions, hidden ranges, list labels, indentation, detected heading numbers and numbering
// scopes. Positions count UTF-16 code units of Word's own character stream; ranges are
// half-open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/boxed.hpp"
#include "base/shared.hpp"
#include "word/ooxml_resources/indentation.hpp"

namespace ooxml_parser {

using ooxml_resources::Indentation;
using ooxml_resources::SpecialIndent;
using ooxml_resources::SpecialIndentKind;

struct TextRange {
  uint32_t start = 0;
  uint32_t end = 0;
  bool operator==(const TextRange&) const = default;
};

struct DeletedText {
  TextRange range;
  std::string text;
  bool operator==(const DeletedText&) const = default;
};

enum class TextDirection : uint8_t { LrTb, TbRl, TbLr, BtLr, LrTbV, TbRlV, TbLrV, BtLrV };

enum class NumberingType : uint8_t {
  ParagraphDecimal,
  ParenDecimal,
  CircledNumber,
  ParenRepeatedLowerLetter,
  ParenRepeatedUpperLetter,
  ParenLowerRoman,
  ParenUpperRoman,
  ParenAiueo,
  ParenIroha,
  ParenLowerRomanTrailing,
  ParenUpperRomanTrailing,
  ParenAiueoTrailing,
  ParenIrohaTrailing,
  ParenLowerLetterTrailing,
  ParenUpperLetterTrailing,
  ParenDecimalTrailing,
  BareLowerRoman,
  BareUpperRoman,
  BareAiueo,
  BareIroha,
  BareLowerLetter,
  BareUpperLetter,
  EnglishArticleDecimal,
  EnglishArticleRoman,
  EnglishChapterDecimal,
  EnglishChapterRoman,
  EnglishSectionDecimal,
  EnglishSectionRoman,
  Jou,
  Shou,
  Setu,
  Kou,
  Moku,
  JouBranch,
  JouKanjiBranch,
  JouKanji,
  ShouKanji,
  SetuKanji,
  KouKanji,
  MokuKanji,
  JouNoSuffix,
  JouKanjiNoSuffix,
  JapaneseKanjiNumber,
  ParagraphLevel1,
  ParagraphLevel2,
  ParagraphLevel3,
  ParagraphLevel4,
  ParagraphLevel5,
  ParagraphLevel6,
  ParagraphLevel7,
  NoNumberingFirstParagraph,
};

const char* numbering_type_name(NumberingType t);
const char* text_direction_name(TextDirection d);
bool is_article_heading(NumberingType t);
bool is_paragraph_number(NumberingType t);

struct NumberingDetection {
  NumberingType numbering_type = NumberingType::ParagraphDecimal;
  uint16_t number = 0;
  std::string text;
  std::string marker_text;
  std::vector<uint16_t> article_number_parts;
  std::vector<uint16_t> article_range_end_parts;
  bool operator==(const NumberingDetection&) const = default;
};

// Bytes of revision_applied_text that Word shows otherwise: a drawing's "/" as no text, a ruby's
// closing U+0015 as its base text, hidden text and a text box's text (shown apart) as nothing; and,
// where the bytes are none, what a carriage return (U+000B) or a positional tab (U+0009) shows.
struct StandIn {
  uint32_t offset = 0;  // byte offset in revision_applied_text
  std::string text;
  uint32_t length = 1;  // the bytes it stands for
  bool operator==(const StandIn&) const = default;
};

struct NumberingScope {
  std::string id = "main";
  std::string kind = "main";
  std::string title;
  std::optional<uint32_t> index;
  bool operator==(const NumberingScope&) const = default;
};

struct OoxmlParagraph {
  std::optional<int32_t> para_id;
  base::BoxedVector<DeletedText> deleted_texts;
  std::string text;
  std::string revision_applied_text;
  std::optional<TextDirection> text_direction;
  // Boxed, as the detection and the lists below: most paragraphs of a long document have none,
  // and a record the size of the members besides each would hold several times the bytes it is
  // read from.
  base::Boxed<Indentation> indent;
  bool with_in_table = false;
  std::string numbering_text;
  std::string accepted_numbering_text;
  base::Boxed<NumberingDetection> numbering_detection;
  std::optional<uint32_t> list_value;
  std::optional<uint32_t> list_level_number;
  uint32_t start = 0;
  uint32_t end = 0;
  base::BoxedVector<TextRange> hidden_ranges;
  // Shared: it changes only at a heading of a supplementary provision or an appendix.
  base::Shared<NumberingScope> numbering_scope;
  // The characters of revision_applied_text that Word's stream holds in place of written text,
  // in order, so that a reader of the plain text can tell them from written ones. Not part of
  // the JSON form.
  base::BoxedVector<StandIn> stand_ins;
};

struct IndentGroup {
  NumberingType numbering_type = NumberingType::Jou;
  Indentation indent;
};

// A paragraph of a text box held in mc:AlternateContent, which gives no paragraph of its own.
struct TextBoxParagraph {
  size_t anchor = 0;  // the index in paragraphs of the paragraph that anchors the box
  OoxmlParagraph paragraph;
};

struct OoxmlDocument {
  std::vector<OoxmlParagraph> paragraphs;
  std::vector<TextRange> toc_ranges;
  std::vector<IndentGroup> indent_groups;
  // In document order, from the first branch of each alternative that holds paragraphs. Not
  // part of the JSON form.
  std::vector<TextBoxParagraph> text_boxes;
};

// The reader's only error.
struct OoxmlError {
  std::string message;
  std::string display() const { return "XML parse error: " + message; }
};

}  // namespace ooxml_parser
