// The numbering part (word/numbering.xml): list definitions, list counters and the rendering of
// the list labels Word shows. Definitions are built once per document and only read
// afterwards; counters belong to one walk over the paragraphs. Not thread-safe per object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/expected.hpp"
#include "word/ooxml_resources/indentation.hpp"

namespace ooxml_resources {

enum class NumFmt : uint8_t {
  None,
  Decimal,
  DecimalZero,
  DecimalFullWidth,
  DecimalHalfWidth,
  DecimalEnclosedCircle,
  UpperRoman,
  LowerRoman,
  UpperLetter,
  LowerLetter,
  Ordinal,
  CardinalText,
  OrdinalText,
  Hex,
  Chicago,
  IdeographDigital,
  IdeographTraditional,
  JapaneseCounting,
  JapaneseDigitalTenThousand,
  JapaneseLegal,
  Aiueo,
  AiueoFullWidth,
  Iroha,
  IrohaFullWidth,
  // taiwaneseCounting, taiwaneseCountingThousand, chineseCounting, chineseCountingThousand
  ChineseCounting,
  ChineseLegalSimplified,
  // ideographLegalTraditional
  ChineseLegalTraditional,
  IdeographZodiac,
  Bullet,
  Other,
};

NumFmt num_fmt_from_name(std::string_view name);
// The text of `n` in format `f` (every format but Bullet). Forms that grow with the value
// (Chicago symbols, roman thousands) fall back to decimal digits beyond a length cap.
std::string format_number(NumFmt f, uint32_t n);

struct NumberingLevel {
  std::optional<std::string> lvl_text;
  std::optional<std::string> suff;
  std::optional<std::string> font;
  std::optional<uint32_t> start;
  std::optional<Indentation> ind;
  NumFmt num_fmt = NumFmt::Decimal;
  // w:isLgl: the level's label shows every placeholder in decimal digits.
  bool is_lgl = false;
  // w:lvlRestart: absent restarts after any higher level; 0 never; r after level r (1-based).
  std::optional<uint32_t> restart;
};

struct AbstractNumbering {
  std::optional<std::string> num_style_link;
  std::optional<std::string> style_link;
  std::unordered_map<uint32_t, NumberingLevel> levels;
};

struct NumberingInstance {
  std::string abstract_num_id;
  std::unordered_map<uint32_t, std::optional<uint32_t>> start_overrides;
};

struct NumberingDefinitions {
  std::unordered_map<std::string, AbstractNumbering> abstract_nums;
  std::unordered_map<std::string, NumberingInstance> nums;
};

// Reads the numbering part; the error text is the message the document reading ends with.
base::expected<NumberingDefinitions, std::string> parse_numbering(std::string_view text);

const NumberingLevel* find_level(const NumberingDefinitions& d, std::string_view num_id,
                                 uint32_t ilvl);
std::optional<uint32_t> start_value(const NumberingDefinitions& d, std::string_view num_id,
                                    uint32_t ilvl);
bool has_start_override(const NumberingDefinitions& d, std::string_view num_id, uint32_t ilvl);
std::optional<std::string> list_key(const NumberingDefinitions& d, std::string_view num_id);
std::optional<Indentation> level_indentation(const NumberingDefinitions& d, std::string_view num_id,
                                             uint32_t ilvl);

class NumberingCounters {
 public:
  // Counts one numbered paragraph of (num_id, ilvl).
  void advance(const NumberingDefinitions& d, const std::string& num_id, uint32_t ilvl);
  uint32_t value(const std::string& num_id, uint32_t ilvl) const;
  void set_value(const std::string& num_id, uint32_t ilvl, uint32_t v);

 private:
  struct PairHash {
    size_t operator()(const std::pair<std::string, uint32_t>& p) const {
      return std::hash<std::string>()(p.first) * 31 + p.second;
    }
  };
  std::unordered_map<std::pair<std::string, uint32_t>, uint32_t, PairHash> running_;
  std::unordered_set<std::pair<std::string, uint32_t>, PairHash> overrides_applied_;
  std::unordered_map<std::string, std::unordered_map<uint32_t, uint32_t>> values_;
};

// The label of a paragraph of (num_id, ilvl), suffix included, after `advance`.
std::string render_list_label(const NumberingDefinitions& d, const std::string& num_id,
                              uint32_t ilvl, const NumberingCounters& counters);

}  // namespace ooxml_resources
