// Position arithmetic of the citation parser: the request's numbering style, level keywords and
// heading part codes, and the reader of item-subdivision labels (イ, (1), (i) …) after a 号.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "legal/kirto_core/records.hpp"
#include "legal/tamsu/bexo_poskey.hpp"
#include "legal/tamsu/label_matcher.hpp"

namespace kirto_core {

struct JkgStyle {
  // 1 "horizontal", 2 "none-vertical", 3 "none-horizontal", 0 any other text.
  static uint8_t parse(std::string_view name);
};

// Level of the first character: 編 Hen … 目 Moku, else None.
HssLevel hss_level_of_keyword(std::string_view text);
// 条 Jou, 項 Kou, 号 Gou, else None.
JkgLevel jkg_level_of_keyword(std::string_view text);
// "K10" … "K50", empty for None.
std::string_view hss_level_code(HssLevel level);

struct GouSaibun {
  uint64_t total_length = 0;    // every label read
  uint64_t counted_length = 0;  // the labels within the depth
  tamsu::BexoPosKeyDetailJkgEx detail;
};

// Up to four labels in a row at char `i`, one from each non-empty list in turn; a label below
// `depth` is read but leaves its number 0. None when no label was read.
std::optional<GouSaibun> parse_gou_saibun(std::string_view text, uint64_t i,
                                          std::array<tamsu::LabelMatcherList, 4>& lists,
                                          JkgLevel depth);

// "h::::2:1.0.0.0-1.0-1.0.0-0-0-0-0": main provisions, article 1 paragraph 1 item 1.
inline constexpr std::string_view kDefaultKeyText = "h::::2:1.0.0.0-1.0-1.0.0-0-0-0-0";

// The key kind text of a position use: "0", "1", "2", "3", or "?" (matches no key); and the use of
// a kind text "1", "2" or "3" (Unknown for any other).
std::string_view kind_text(PosKeyUseKbn kind);
PosKeyUseKbn kind_of_text(std::string_view kind);
// The numbers (or the text) that ParagraphCursor::same_position compares of a key of the kind
// down to the level; none when the key's detail is not of the kind's form. Two keys are at the
// same position exactly when their texts are equal.
std::optional<std::string> position_text(const tamsu::BexoPosKey& key, PosKeyUseKbn kind,
                                         std::optional<JkgLevel> jkg, std::optional<HssLevel> hss);

// A document's paragraph records with the places of the keyed ones by the kind of their key,
// read once at the first search, so that the nearest paragraph of a kind is a look-up. Refers to
// the list, which must outlive it and not change while it is used.
class ParagraphList {
 public:
  explicit ParagraphList(const std::vector<ParagraphInfo>& paragraphs) : paragraphs_(&paragraphs) {}

  size_t size() const { return paragraphs_->size(); }
  const ParagraphInfo& operator[](uint64_t i) const { return (*paragraphs_)[i]; }
  // The last paragraph at or before `i` whose key has the kind, and the first after `i`.
  const ParagraphInfo* at_or_before(PosKeyUseKbn kind, uint64_t i) const;
  const ParagraphInfo* after(PosKeyUseKbn kind, uint64_t i) const;

  // The places of the keyed paragraphs of a kind not marked exclude, ascending, and for each the
  // first and last place of its run: the neighbours at the same position down to the levels (as
  // same_position compares). Read at the first question for the kind and levels.
  struct Runs {
    std::vector<uint64_t> places;
    std::vector<size_t> first, last;
  };
  const Runs& runs(PosKeyUseKbn kind, std::optional<JkgLevel> jkg,
                   std::optional<HssLevel> hss) const;

 private:
  // The places of the paragraphs whose key has the kind, ascending.
  const std::vector<uint64_t>& places(PosKeyUseKbn kind) const;

  const std::vector<ParagraphInfo>* paragraphs_;
  mutable std::optional<std::array<std::vector<uint64_t>, 4>> places_;  // by None … Sento
  mutable std::deque<std::pair<std::pair<PosKeyUseKbn, uint8_t>, Runs>> runs_;
};

// Searches over the document's paragraph records from the paragraph being parsed. Keys are
// read from the records' key texts; an empty text is no key. Indexes given must lie inside the
// list. Refers to the list; the list must outlive the cursor.
class ParagraphCursor {
 public:
  ParagraphCursor(const ParagraphList& paragraphs, uint64_t current)
      : paragraphs_(&paragraphs), current_(current) {}

  const ParagraphInfo* find_at_or_before(PosKeyUseKbn kind, uint64_t start) const;
  const ParagraphInfo* find_prev(PosKeyUseKbn kind, uint64_t start) const;
  const ParagraphInfo* find_next(PosKeyUseKbn kind, uint64_t start) const;
  std::optional<tamsu::BexoPosKey> own_hss_key() const;
  std::optional<tamsu::BexoPosKey> current_key(PosKeyUseKbn kind) const;
  tamsu::BexoPosKey current_key_or_default(PosKeyUseKbn kind) const;
  // The key n distinct positions before or after the current one, compared down to the level
  // of the kind; paragraphs marked exclude are passed over.
  std::optional<tamsu::BexoPosKey> nth_prev_key(PosKeyUseKbn kind, std::optional<JkgLevel> jkg,
                                                std::optional<HssLevel> hss, uint64_t n) const;
  std::optional<tamsu::BexoPosKey> nth_next_key(PosKeyUseKbn kind, std::optional<JkgLevel> jkg,
                                                std::optional<HssLevel> hss, uint64_t n) const;
  // The paragraph's key a position of the key kind ("1" … "3") is compared with: its heading's
  // for "1", its own when of that kind; none when it has no key.
  std::optional<tamsu::BexoPosKey> scope_key(std::string_view kind) const;
  bool same_position(const tamsu::BexoPosKey& key, JkgLevel jkg, HssLevel hss) const;
  bool in_range(const tamsu::BexoPosKey& from, const tamsu::BexoPosKey& to, JkgLevel from_jkg,
                HssLevel from_hss, JkgLevel to_jkg, HssLevel to_hss) const;

 private:
  std::optional<tamsu::BexoPosKey> own_key() const;
  std::optional<tamsu::BexoPosKey> nth_key(PosKeyUseKbn kind, std::optional<JkgLevel> jkg,
                                           std::optional<HssLevel> hss, uint64_t n,
                                           bool forward) const;

  const ParagraphList* paragraphs_;
  uint64_t current_;
};

// The key text of a paragraph record (of its text, or of its table).
const std::string& paragraph_key_text(const ParagraphInfo& info);

// Three-way comparisons (-1, 0, 1) of the numbers down to a level; 0 for other detail forms.
int32_t compare_hss_detail(const tamsu::BexoPosKey& a, const tamsu::BexoPosKey& b, HssLevel level);
int32_t compare_jkg_detail(const tamsu::BexoPosKey& a, const tamsu::BexoPosKey& b, JkgLevel level);
// Compares from b's first present level downward.
int32_t compare_from_leading_level(const tamsu::BexoPosKey& a, const tamsu::BexoPosKey& b);
tamsu::BexoPosKey truncate_to_hss_level(const tamsu::BexoPosKey& key, HssLevel level);
tamsu::BexoPosKey truncate_to_jkg_level(const tamsu::BexoPosKey& key, JkgLevel level);
// a's missing leading levels taken from b (第二号 in 第三条第一項 becomes 第三条第一項第二号).
void fill_leading_levels(tamsu::BexoPosKey& a, const tamsu::BexoPosKey& b);
bool has_leading_level_of(const tamsu::BexoPosKey& a, const tamsu::BexoPosKey& b);
bool same_position_key(const tamsu::BexoPosKey& a, const tamsu::BexoPosKey& b);
bool same_parent(const tamsu::BexoPosKey& a, const tamsu::BexoPosKey& b, JkgLevel level);
// Jou, Kou, Gou (an item or any subdivision) or None for a detail of another form.
JkgLevel deepest_jkg_level(const tamsu::BexoPosKey& key);
// As deepest_jkg_level, with GouSaibun1 … GouSaibun4 for the deepest subdivision.
JkgLevel deepest_jkg_level_ex(const tamsu::BexoPosKey& key);

}  // namespace kirto_core
