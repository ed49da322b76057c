// The records of the law-citation parser: paragraphs (text or table) with their citation links,
// the tokens a link keeps of its wording, and the abbreviation-definition records. Plain values:
// every record owns its texts and lists and copies whole. Offsets and lengths count characters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/boxed.hpp"
#include "legal/kirto_core/config.hpp"
#include "legal/kirto_core/debug_text.hpp"
#include "legal/tamsu/bexo_poskey.hpp"

namespace kirto_core {

enum class LinkType : uint8_t {
  None = 0,
  HouNm = 1,
  HouNmHatsurei = 2,
  HouNmHaishi = 3,
  HouNmKaisei = 4,
  HouNmRyaku = 5,
  Hatsurei = 6,
  HouNmOther = 7,
};

enum class FutekikakuKind : uint8_t { OtherWord = 0, LinkDel = 1, None = 2 };

enum class PosKeyUseKbn : uint8_t { None = 0, Hss = 1, Jkg = 2, Sento = 3, Unknown = 4 };

// The part of a law a position lies in; the order follows the part-kind letters
// "A", "z", "p", "d", "m", "h", "s", "k", "b", "y", "f".
enum class SozBunrui : uint8_t {
  All = 0,
  Zendan = 1,
  Koufu = 2,
  Daimoku = 3,
  Zenbun = 4,
  Honsoku = 5,
  SeiFusoku = 6,
  KaiFusoku = 7,
  Beppyou = 8,
  Youshiki = 9,
  Furoku = 10,
};

enum class JkgLevel : uint8_t {
  Jou = 0,
  Kou = 1,
  Gou = 2,
  GouSaibun1 = 3,
  GouSaibun2 = 4,
  GouSaibun3 = 5,
  GouSaibun4 = 6,
  None = 7,
};

enum class HssLevel : uint8_t { Hen = 0, Syou = 1, Setsu = 2, Kan = 3, Moku = 4, None = 5 };

enum class ScopeType : uint8_t { All = 0, From = 1, Single = 2, Multiple = 3, None = 4 };

enum class CellType : uint8_t { Th, Td };

// An optional value held on the heap, so that a record can hold an optional record that holds a
// list of the first (a token carries a link, a link carries its tokens). Copies deeply.
template <class T>
using OptionalBox = base::Boxed<T>;

struct Link;

struct JbnTextToken {
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t linked_length = 0;
  std::string token_type;
  std::string process_type;
  uint64_t relative_pos_count = 0;
  OptionalBox<Link> hou_link;
  OptionalBox<Douhou> douhou;
  OptionalBox<tamsu::BexoPosKeyDetail> poskey_detail;
  std::optional<PosKeyUseKbn> poskey_use_kbn;
  std::optional<SozBunrui> poskey_soz_bunrui;
  std::optional<JkgLevel> jkg_level;
  std::optional<HssLevel> hss_level;
  uint64_t index = 0;
  int32_t keisyou_token_index = 0;
  // Shared by the tokens that carry the same connective.
  std::shared_ptr<const Setsuzokugo> setsuzokugo_conf;
};

struct ErrorInfo {
  std::string error_cd;
  std::string error_message;
};

struct Link {
  LinkType link_type = LinkType::None;
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string jtt_cd;
  std::string hou_cd;
  std::string hou_sbt_name;
  std::string hou_name;
  std::string poskey_from;
  std::string poskey_to;
  bool delete_flg = false;
  FutekikakuKind futekikaku = FutekikakuKind::None;
  bool hyo_keisyo = false;
  uint64_t index = 0;
  std::optional<uint64_t> keisyo_link_index;
  std::vector<JbnTextToken> comp_token_list;
  std::string inyou_sys_kbn;
  OptionalBox<ErrorInfo> error_info;  // on the heap: few links have one
};

// True for the link types whose new links start flagged for deletion.
bool starts_deleted(LinkType type);

struct TextParagraph {
  std::string poskey;
  std::string text;
  std::vector<Link> link_info_list;
  uint64_t offset = 0;
};

struct Cell {
  std::string text;
  std::vector<Link> link_info_list;
  uint64_t offset = 0;
  uint64_t column_no = 0;
  uint64_t rowspan = 0;
  uint64_t colspan = 0;
};

struct Tr {
  CellType cell_type = CellType::Td;
  std::vector<Cell> cell_list;
};

struct CellGroup {
  std::string poskey;
  std::vector<Tr> tr_list;
};

// Variants named Text and CellGroup.
using Paragraph = std::variant<TextParagraph, CellGroup>;

// The text source of the tokenizer and the token parser: the wording, offset and law links of a
// text paragraph or a table cell. Refers to the record; the record must outlive it.
class JbnText {
 public:
  JbnText(TextParagraph& p) : text_(&p.text), offset_(p.offset), links_(&p.link_info_list) {}
  JbnText(Cell& c) : text_(&c.text), offset_(c.offset), links_(&c.link_info_list) {}

  const std::string& text() const { return *text_; }
  uint64_t offset() const { return offset_; }
  std::vector<Link>& link_info_list() const { return *links_; }
  void set_link_info_list(std::vector<Link> links) const { *links_ = std::move(links); }

 private:
  const std::string* text_;
  uint64_t offset_;
  std::vector<Link>* links_;
};

struct ParagraphInfo {
  uint64_t index = 0;
  Paragraph paragraph;
  bool ryaku_define1 = false;
  bool ryaku_define2 = false;
  bool ryaku_define3 = false;
  bool exclude = false;
  std::optional<uint64_t> hss_index;
  std::optional<uint64_t> prev_hss_index;
  std::optional<uint64_t> next_hss_index;
  OptionalBox<Link> hyo_keisyo_link;
  bool deleted_shell = false;
};

struct Scope {
  std::string scope_text;
  std::string scope_text_from;
  std::string scope_text_to;
  std::string pos;
  std::string pos_from;
  std::string pos_to;
  JkgLevel jkg_level = JkgLevel::None;
  HssLevel hss_level = HssLevel::None;
  JkgLevel jkg_level_from = JkgLevel::None;
  JkgLevel jkg_level_to = JkgLevel::None;
  HssLevel hss_level_from = HssLevel::None;
  HssLevel hss_level_to = HssLevel::None;
  std::vector<Scope> exclude_list;
};

struct ScopeInfo {
  ScopeType scope_type = ScopeType::None;
  std::vector<Scope> scope_list;
  std::string error_message;
};

struct RyakuNmDef {
  std::optional<std::pair<uint64_t, uint64_t>> law;
  Link link;
  std::string jtt_cd;
  std::string ryaku_nm;
  ScopeInfo scope_info;
  uint64_t index = 0;
};

// Variant names, as the debug text and the JSON form write them.
const char* variant_name(LinkType v);
const char* variant_name(FutekikakuKind v);
const char* variant_name(PosKeyUseKbn v);
const char* variant_name(SozBunrui v);
const char* variant_name(JkgLevel v);
const char* variant_name(HssLevel v);
const char* variant_name(ScopeType v);
const char* variant_name(CellType v);

template <class E>
requires std::is_enum_v<E>
void write_debug(DebugWriter& w, E v) { w.raw(variant_name(v)); }
void write_debug(DebugWriter& w, const tamsu::BexoPosKeyDetail& v);
void write_debug(DebugWriter& w, const JbnTextToken& v);
void write_debug(DebugWriter& w, const ErrorInfo& v);
void write_debug(DebugWriter& w, const Link& v);
void write_debug(DebugWriter& w, const TextParagraph& v);
void write_debug(DebugWriter& w, const Cell& v);
void write_debug(DebugWriter& w, const Tr& v);
void write_debug(DebugWriter& w, const CellGroup& v);
void write_debug(DebugWriter& w, const Paragraph& v);
void write_debug(DebugWriter& w, const ParagraphInfo& v);
void write_debug(DebugWriter& w, const Scope& v);
void write_debug(DebugWriter& w, const ScopeInfo& v);
void write_debug(DebugWriter& w, const RyakuNmDef& v);

}  // namespace kirto_core
