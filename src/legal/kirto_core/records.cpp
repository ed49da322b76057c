/*
 * Looks up Jititai entries in the configuration, names enum values and writes the record types as
 * debug text. Each record writer opens a struct, emits its members in the order listed and closes
 * it; the overload of write_debug is chosen by the member's type, so a paragraph record leads on
 * to its text or table, then to links and their tokens. Variants are written as a tuple named
 * after the alternative, or as a bare name when it holds no data. Every begin needs its end, and
 * the order of the fields is the order of the output.
 */
#include "legal/kirto_core/records.hpp"

namespace kirto_core {

using Kind = DebugWriter::Kind;

// Null when the configured jtt_cd has no entry in the list, so callers must test the result.
const Jititai* Config::own_jititai() const { return find_jititai(jtt_cd); }

const Jititai* Config::find_jititai(std::string_view code) const {
  // Iterating by reference matters: the returned pointer refers to the entry inside jititai_list
  // and is usable only while that entry stays in place. If a code occurs twice, the first entry
  // wins.
  for (const auto& j : jititai_list) {
    if (j.jtt_cd == code) return &j;
  }
  return nullptr;
}

// HouNmHatsurei is not among these types although its name resembles Hatsurei; a link of that type
// gives false.
bool starts_deleted(LinkType type) {
  return type == LinkType::HouNmHaishi || type == LinkType::HouNmKaisei ||
         type == LinkType::Hatsurei;
}

// The value itself is the index into the names, here and in the table-based functions below, so a
// name must stand at the place of its enumerator. There is no range check: only declared values
// may be passed, and a new enumerator needs its name at the same place.
const char* variant_name(LinkType v) {
  static const char* const names[] = {"None",        "HouNm",      "HouNmHatsurei", "HouNmHaishi",
                                      "HouNmKaisei", "HouNmRyaku", "Hatsurei",      "HouNmOther"};
  return names[static_cast<uint8_t>(v)];
}
// None comes last here but first in LinkType; each table follows its own enum.
const char* variant_name(FutekikakuKind v) {
  static const char* const names[] = {"OtherWord", "LinkDel", "None"};
  return names[static_cast<uint8_t>(v)];
}
const char* variant_name(PosKeyUseKbn v) {
  static const char* const names[] = {"None", "Hss", "Jkg", "Sento", "Unknown"};
  return names[static_cast<uint8_t>(v)];
}
// The same order underlies the part-kind letters in poskey_builder.cpp, where place 5, Honsoku,
// gives "h". A change to the enum has to reach both tables.
const char* variant_name(SozBunrui v) {
  static const char* const names[] = {"All",     "Zendan",   "Koufu",     "Daimoku",
                                      "Zenbun",  "Honsoku",  "SeiFusoku", "KaiFusoku",
                                      "Beppyou", "Youshiki", "Furoku"};
  return names[static_cast<uint8_t>(v)];
}
// None stands after the levels, at 7, so a zero value is Jou and not the absence of a level.
const char* variant_name(JkgLevel v) {
  static const char* const names[] = {"Jou",        "Kou",        "Gou",        "GouSaibun1",
                                      "GouSaibun2", "GouSaibun3", "GouSaibun4", "None"};
  return names[static_cast<uint8_t>(v)];
}
const char* variant_name(HssLevel v) {
  static const char* const names[] = {"Hen", "Syou", "Setsu", "Kan", "Moku", "None"};
  return names[static_cast<uint8_t>(v)];
}
const char* variant_name(ScopeType v) {
  static const char* const names[] = {"All", "From", "Single", "Multiple", "None"};
  return names[static_cast<uint8_t>(v)];
}
// Any value other than Th is written as Td.
const char* variant_name(CellType v) { return v == CellType::Th ? "Th" : "Td"; }

// Expects a writer w and a record v in scope. The member's name becomes the label, so renaming a
// member changes the output. It expands to two statements and must not be the sole body of an if
// without braces.
#define FIELD(name) \
  w.field(#name);   \
  write_debug(w, v.name)

void write_debug(DebugWriter& w, const Setsuzokugo& v) {
  w.begin("Setsuzokugo", Kind::Struct);
  FIELD(setsuzokugo);
  FIELD(group);
  FIELD(attribute);
  w.end();
}

void write_debug(DebugWriter& w, const Douhou& v) {
  w.begin("Douhou", Kind::Struct);
  FIELD(linked_text);
  FIELD(format);
  FIELD(title);
  w.end();
}

namespace {

// The detail structs have writers with names of their own, called directly from the variant writer
// below, which adds the surrounding tuple.
void write_hss(DebugWriter& w, const tamsu::BexoPosKeyDetailHss& v) {
  w.begin("BexoPosKeyDetailHss", Kind::Struct);
  FIELD(hen_oya);
  FIELD(hen_eda1);
  FIELD(hen_eda2);
  FIELD(syou_oya);
  FIELD(syou_eda1);
  FIELD(syou_eda2);
  FIELD(setsu_oya);
  FIELD(setsu_eda1);
  FIELD(setsu_eda2);
  FIELD(kan_oya);
  FIELD(kan_eda);
  FIELD(moku_oya);
  FIELD(moku_eda);
  w.end();
}

void write_jkg(DebugWriter& w, const tamsu::BexoPosKeyDetailJkg& v) {
  w.begin("BexoPosKeyDetailJkg", Kind::Struct);
  FIELD(jou_oya);
  FIELD(jou_eda1);
  FIELD(jou_eda2);
  FIELD(jou_eda3);
  FIELD(kou_oya);
  FIELD(kou_eda);
  FIELD(gou_oya);
  FIELD(gou_eda1);
  FIELD(gou_eda2);
  w.end();
}

void write_jkg_ex(DebugWriter& w, const tamsu::BexoPosKeyDetailJkgEx& v) {
  w.begin("BexoPosKeyDetailJkgEx", Kind::Struct);
  // Written out by hand because FIELD would call write_debug, while the writer for this inner
  // struct is write_jkg.
  w.field("jkg");
  write_jkg(w, v.jkg);
  FIELD(gou_saibun1);
  FIELD(gou_saibun2);
  FIELD(gou_saibun3);
  FIELD(gou_saibun4);
  FIELD(separator_dot);
  w.end();
}

}  // namespace

void write_debug(DebugWriter& w, const tamsu::BexoPosKeyDetail& v) {
  // The two alternatives without data are written as a bare name, with no begin and therefore no
  // end.
  if (std::holds_alternative<tamsu::poskey_detail::None>(v)) {
    w.raw("None");
  } else if (std::holds_alternative<tamsu::poskey_detail::Unknown>(v)) {
    w.raw("Unknown");
  } else if (const auto* hss = std::get_if<tamsu::BexoPosKeyDetailHss>(&v)) {
    w.begin("Hss", Kind::Tuple);
    w.item();
    write_hss(w, *hss);
    w.end();
  } else if (const auto* jkg = std::get_if<tamsu::BexoPosKeyDetailJkgEx>(&v)) {
    w.begin("Jkg", Kind::Tuple);
    w.item();
    write_jkg_ex(w, *jkg);
    w.end();
  } else {
    // Last branch, reached for whatever the tests above didn't match. It must be the free-text
    // alternative, as std::get throws for anything else; a new alternative needs its own branch
    // before this one.
    w.begin("Sento", Kind::Tuple);
    w.item();
    w.begin("BexoPosKeyDetailSento", Kind::Struct);
    w.field("text");
    w.string(std::get<tamsu::BexoPosKeyDetailSento>(v).text);
    // The first end closes the inner struct, the second the tuple around it.
    w.end();
    w.end();
  }
}

void write_debug(DebugWriter& w, const JbnTextToken& v) {
  w.begin("JbnTextToken", Kind::Struct);
  FIELD(offset);
  FIELD(length);
  FIELD(linked_length);
  FIELD(token_type);
  FIELD(process_type);
  FIELD(relative_pos_count);
  // The value is dereferenced only when set, and the Some wrapper is written by hand around it; an
  // unset one becomes a bare None.
  w.field("hou_link");
  if (v.hou_link) {
    w.begin("Some", Kind::Tuple);
    w.item();
    write_debug(w, *v.hou_link);
    w.end();
  } else {
    w.raw("None");
  }
  w.field("douhou");
  // These two members are passed on through their optional() accessor, so FIELD, which hands over
  // the member itself, isn't used for them.
  write_debug(w, v.douhou.optional());
  w.field("poskey_detail");
  write_debug(w, v.poskey_detail.optional());
  FIELD(poskey_use_kbn);
  FIELD(poskey_soz_bunrui);
  FIELD(jkg_level);
  FIELD(hss_level);
  FIELD(index);
  FIELD(keisyou_token_index);
  w.field("setsuzokugo_conf");
  // Copies the value into an optional when it is set. Both branches name the type because the
  // conditional expression needs one common type.
  write_debug(w, v.setsuzokugo_conf ? std::optional<Setsuzokugo>(*v.setsuzokugo_conf)
                                    : std::optional<Setsuzokugo>());
  w.end();
}

void write_debug(DebugWriter& w, const ErrorInfo& v) {
  w.begin("ErrorInfo", Kind::Struct);
  FIELD(error_cd);
  FIELD(error_message);
  w.end();
}

void write_debug(DebugWriter& w, const Link& v) {
  w.begin("Link", Kind::Struct);
  FIELD(link_type);
  FIELD(offset);
  FIELD(length);
  FIELD(jtt_cd);
  FIELD(hou_cd);
  FIELD(hou_sbt_name);
  FIELD(hou_name);
  FIELD(poskey_from);
  FIELD(poskey_to);
  FIELD(delete_flg);
  FIELD(futekikaku);
  FIELD(hyo_keisyo);
  FIELD(index);
  FIELD(keisyo_link_index);
  // Each token the link was composed of is written in full, so the output for a link grows with
  // its tokens.
  FIELD(comp_token_list);
  FIELD(inyou_sys_kbn);
  w.field("error_info");
  write_debug(w, v.error_info.optional());
  w.end();
}

void write_debug(DebugWriter& w, const TextParagraph& v) {
  w.begin("TextParagraph", Kind::Struct);
  FIELD(poskey);
  FIELD(text);
  FIELD(link_info_list);
  FIELD(offset);
  w.end();
}

void write_debug(DebugWriter& w, const Cell& v) {
  w.begin("Cell", Kind::Struct);
  FIELD(text);
  FIELD(link_info_list);
  FIELD(offset);
  FIELD(column_no);
  FIELD(rowspan);
  FIELD(colspan);
  w.end();
}

void write_debug(DebugWriter& w, const Tr& v) {
  w.begin("Tr", Kind::Struct);
  FIELD(cell_type);
  FIELD(cell_list);
  w.end();
}

void write_debug(DebugWriter& w, const CellGroup& v) {
  w.begin("CellGroup", Kind::Struct);
  FIELD(poskey);
  FIELD(tr_list);
  w.end();
}

void write_debug(DebugWriter& w, const Paragraph& v) {
  // Either branch opens one tuple and writes one item; the single end after the branches closes
  // whichever was opened.
  if (const auto* text = std::get_if<TextParagraph>(&v)) {
    w.begin("Text", Kind::Tuple);
    w.item();
    write_debug(w, *text);
  } else {
    w.begin("CellGroup", Kind::Tuple);
    w.item();
    // Throws if the variant holds neither of the two types, so another kind of paragraph would
    // need its own branch.
    write_debug(w, std::get<CellGroup>(v));
  }
  w.end();
}

void write_debug(DebugWriter& w, const ParagraphInfo& v) {
  w.begin("ParagraphInfo", Kind::Struct);
  FIELD(index);
  // The member is a variant, so its output is wrapped in Text or CellGroup before the struct
  // itself appears.
  FIELD(paragraph);
  FIELD(ryaku_define1);
  FIELD(ryaku_define2);
  FIELD(ryaku_define3);
  FIELD(exclude);
  FIELD(hss_index);
  FIELD(prev_hss_index);
  FIELD(next_hss_index);
  w.field("hyo_keisyo_link");
  write_debug(w, v.hyo_keisyo_link.optional());
  FIELD(deleted_shell);
  w.end();
}

// The single position and the from and to pairs are all written whatever kind of scope it is; the
// kind stands in the enclosing ScopeInfo as scope_type.
void write_debug(DebugWriter& w, const Scope& v) {
  w.begin("Scope", Kind::Struct);
  FIELD(scope_text);
  FIELD(scope_text_from);
  FIELD(scope_text_to);
  FIELD(pos);
  FIELD(pos_from);
  FIELD(pos_to);
  FIELD(jkg_level);
  FIELD(hss_level);
  FIELD(jkg_level_from);
  FIELD(jkg_level_to);
  FIELD(hss_level_from);
  FIELD(hss_level_to);
  FIELD(exclude_list);
  w.end();
}

void write_debug(DebugWriter& w, const ScopeInfo& v) {
  w.begin("ScopeInfo", Kind::Struct);
  FIELD(scope_type);
  FIELD(scope_list);
  FIELD(error_message);
  w.end();
}

// Nests a whole link and a whole scope description, so one definition can produce long output.
void write_debug(DebugWriter& w, const RyakuNmDef& v) {
  w.begin("RyakuNmDef", Kind::Struct);
  FIELD(law);
  FIELD(link);
  FIELD(jtt_cd);
  FIELD(ryaku_nm);
  FIELD(scope_info);
  FIELD(index);
  w.end();
}

#undef FIELD

}  // namespace kirto_core
