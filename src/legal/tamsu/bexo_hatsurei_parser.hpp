// Reads the first promulgation expression of a text ('平成15年5月30日法律第57号') into a law
// code record, reporting what is missing or doubtful as status codes. A parser serves one thread
// at a time (parse_text records the span of the last expression read).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "legal/tamsu/bexo_hou_cd.hpp"

namespace tamsu {

struct HatsureiKind {
  std::string sbt_string;  // the law kind as written in statutes, "法律"
  std::string sbt_code;
};

// Status codes of a reading; a clean reading has none.
enum HatsureiStatus : uint8_t {
  kNoDate = 1,            // no date in the text
  kNoKindNoNumber = 2,    // neither a law kind nor a number follows the date
  kNoKind = 3,            // no law kind follows the date ("99999" used)
  kAmbiguousKind = 4,     // the kind has two or more codes; the first is used
  kNoNumberPartDate = 5,  // no number, and the date lacks its day or month
  kNumberNotTaken = 6,    // a numeral follows but is not taken as the law number
  kTextBeforeNumber = 7,  // other text stands between the kind and the number clause
  kNoLawCode = 8,         // read, but no law code can be written from it
};

struct BexoHatsurei {
  std::vector<uint8_t> status_list;
  BexoHouCd hou_cd;
  std::vector<std::string> sbt_code_list;
  std::string hiduke_text;
  std::string sbt_text;
  std::string bangou_text;
  uint64_t start = 0;   // char index of the date
  uint64_t length = 0;  // chars of the whole expression
};

class BexoHatsureiParser {
 public:
  // Kinds whose texts are equal (reading "・" and "，" as "、") share their codes in order.
  explicit BexoHatsureiParser(const std::vector<HatsureiKind>& kinds);

  // Absent for an empty text and for one without a numeral or 元年 date.
  std::optional<BexoHatsurei> parse_text(std::string_view text);

  uint64_t last_start() const { return last_start_; }
  uint64_t last_length() const { return last_length_; }

 private:
  struct Node {
    std::vector<std::string> codes;
    std::map<char32_t, std::unique_ptr<Node>> children;
  };
  struct KindMatch {
    size_t length;  // chars
    const std::vector<std::string>* codes;
  };
  std::optional<KindMatch> longest_kind(const std::u32string& text, size_t p) const;

  Node root_;
  uint64_t last_start_ = 0;
  uint64_t last_length_ = 0;
};

// The text without ASCII and ideographic spaces, numerals rewritten in ASCII digits
// ('別表　第十二' becomes '別表第12').
std::string normalize_kind_text(std::string_view text);

}  // namespace tamsu
