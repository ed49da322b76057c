/*
 * Describes each configuration record as a constant table of its members and lets the shared JSON
 * reader do the parsing. A table row joins a JSON name, the field it fills and a rule for absence;
 * `record_of` hands the table to the reader, and `read_json` is the entry point that runs it.
 * Nested records are reached through their own tables, so one call on the outer type reads the
 * whole tree. Row order is part of the format, because the array form of a record assigns its
 * values by position.
 */
#include "legal/kirto_multi/config_reader.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"

// The record tables stand in the records' own namespaces, where the readers look them up.
namespace kirto_core {
namespace {

using base::json::Chain;
using base::json::ListKind;
using base::json::MapKind;
using base::json::member;
using base::json::Member;
using base::json::OptionalKind;
using base::json::Presence;
using base::json::Record;
using base::json::RecordKind;
using base::json::Source;
using base::json::TextKind;
using base::json::UsizeKind;

// `parser_setting` is required though the record keeps it optional.
bool read_parser_setting(Source& s, const Chain& at, Jititai& out) {
  // Reading as a plain record, not as an optional one, makes null a fault. `out` is touched only
  // after success, and an empty object still leaves the optional set.
  ParserSetting p;
  if (!RecordKind<ParserSetting>::read(s, at, p)) return false;
  out.parser_setting = std::move(p);
  return true;
}

// The rows are in array order: ["13", []] fills jtt_cd and then jititai_list. Moving a row changes
// the meaning of existing array documents without any compile error.
constexpr Member<Config> kConfig[] = {
    member<&Config::jtt_cd>("jtt_cd", Presence::kRequired),
    member<&Config::jititai_list>("jititai_list", Presence::kRequired),
};
// A kNullable member may be null or missing from an object, but needs its place in an array. A
// kDefaulted member may be left off the end of an array too, yet null is a fault for it. Ten
// values are thus enough here, with both maps left empty, while nine fail because inyou_sys_kbn
// has no value. Both maps name their kinds explicitly: the first holds one index number per key,
// the second a list of them.
constexpr Member<Jititai> kJititai[] = {
    member<&Jititai::jtt_cd>("jtt_cd", Presence::kRequired),
    member<&Jititai::futekikaku>("futekikaku", Presence::kNullable),
    member<&Jititai::inyou_keisyou>("inyou_keisyou", Presence::kRequired),
    member<&Jititai::hourei_list>("hourei_list", Presence::kNullable),
    member<&Jititai::ex_hou_sbt_list>("ex_hou_sbt_list", Presence::kNullable),
    member<&Jititai::hou_sbt_list>("hou_sbt_list", Presence::kRequired),
    Member<Jititai>{"parser_setting", Presence::kRequired, &read_parser_setting},
    member<&Jititai::exclude_word_list>("exclude_word_list", Presence::kNullable),
    member<&Jititai::gaibu_ryaku_list>("gaibu_ryaku_list", Presence::kNullable),
    member<&Jititai::inyou_sys_kbn>("inyou_sys_kbn", Presence::kNullable),
    member<&Jititai::hou_cd_hourei_map, MapKind<UsizeKind>>("hou_cd_hourei_map",
                                                            Presence::kDefaulted),
    member<&Jititai::hou_cd_gaibu_map, MapKind<ListKind<UsizeKind>>>("hou_cd_gaibu_map",
                                                                     Presence::kDefaulted),
};
// All eleven rows are nullable, so an empty object is valid, but the array form needs all eleven
// places. The order is not regular: ryaku_prv_link_del comes after ryaku_nxt, not straight after
// ryaku_prv.
constexpr Member<Futekikaku> kFutekikaku[] = {
    member<&Futekikaku::daimei_prv>("daimei_prv", Presence::kNullable),
    member<&Futekikaku::daimei_nxt>("daimei_nxt", Presence::kNullable),
    member<&Futekikaku::daimei_nxt_link_del>("daimei_nxt_link_del", Presence::kNullable),
    member<&Futekikaku::daimei_prv_nxt>("daimei_prv_nxt", Presence::kNullable),
    member<&Futekikaku::ryaku_prv>("ryaku_prv", Presence::kNullable),
    member<&Futekikaku::ryaku_nxt>("ryaku_nxt", Presence::kNullable),
    member<&Futekikaku::ryaku_prv_link_del>("ryaku_prv_link_del", Presence::kNullable),
    member<&Futekikaku::ryaku_nxt_link_del>("ryaku_nxt_link_del", Presence::kNullable),
    member<&Futekikaku::ryaku_prv_nxt>("ryaku_prv_nxt", Presence::kNullable),
    member<&Futekikaku::etc_prv_nxt>("etc_prv_nxt", Presence::kNullable),
    member<&Futekikaku::daimei_direct>("daimei_direct", Presence::kNullable),
};
// Neither value can be left out: ["法律"] fails with invalid length 1.
constexpr Member<HouSbt> kHouSbt[] = {
    member<&HouSbt::sbt_string>("sbt_string", Presence::kRequired),
    member<&HouSbt::sbt_code>("sbt_code", Presence::kRequired),
};
// In the array form null holds the place of an absent group: ["及び",null,"AND"] leaves group unset
// and still puts "AND" into attribute.
constexpr Member<Setsuzokugo> kSetsuzokugo[] = {
    member<&Setsuzokugo::setsuzokugo>("setsuzokugo", Presence::kRequired),
    member<&Setsuzokugo::group>("group", Presence::kNullable),
    member<&Setsuzokugo::attribute>("attribute", Presence::kNullable),
};
// The level texts are optional: none stays an empty text, which sets no limit either.
template <std::string ParserSetting::*Level>
bool read_level(Source& s, const Chain& at, ParserSetting& out) {
  // Null and an explicit "" end up as the same empty text, so later code cannot tell them apart.
  // The field is a template argument so that each level gets a plain function whose address a
  // table row can hold.
  std::optional<std::string> v;
  if (!OptionalKind<TextKind>::read(s, at, v)) return false;
  out.*Level = v.value_or("");
  return true;
}
// The two kDefaulted flags stand before nullable rows, so an array must still give them a boolean;
// only an object may leave them out. A full array therefore has ten values, such as five nulls,
// false, false and three nulls.
constexpr Member<ParserSetting> kParserSetting[] = {
    member<&ParserSetting::soz_bunrui_list>("soz_bunrui_list", Presence::kNullable),
    member<&ParserSetting::soz_sbt_list>("soz_sbt_list", Presence::kNullable),
    Member<ParserSetting>{"jkg_level", Presence::kNullable, &read_level<&ParserSetting::jkg_level>},
    Member<ParserSetting>{"hss_level", Presence::kNullable, &read_level<&ParserSetting::hss_level>},
    member<&ParserSetting::suffix_list>("suffix_list", Presence::kNullable),
    member<&ParserSetting::curr_suffix>("curr_suffix", Presence::kDefaulted),
    member<&ParserSetting::curr_parsed>("curr_parsed", Presence::kDefaulted),
    member<&ParserSetting::ex_sozgrp_list>("ex_sozgrp_list", Presence::kNullable),
    member<&ParserSetting::ex_sozmei_list>("ex_sozmei_list", Presence::kNullable),
    member<&ParserSetting::ex_sozsbt_list>("ex_sozsbt_list", Presence::kNullable),
};
// Only delete_flg can be dropped from the end of an array, so eleven values are accepted.
// start_date and end_date are defaulted as well, but start_poskey and end_poskey follow them and
// need their places, so an array has to state both dates. UsizeKind takes unsigned integers only
// and refuses negative numbers, fractions and quoted digits.
constexpr Member<GaibuRyaku> kGaibuRyaku[] = {
    member<&GaibuRyaku::memo>("memo", Presence::kRequired),
    member<&GaibuRyaku::tekiyou_hou_cd>("tekiyou_hou_cd", Presence::kRequired),
    member<&GaibuRyaku::ryaku_nm>("ryaku_nm", Presence::kRequired),
    member<&GaibuRyaku::hou_nm>("hou_nm", Presence::kRequired),
    member<&GaibuRyaku::hatsurei>("hatsurei", Presence::kRequired),
    member<&GaibuRyaku::hou_cd>("hou_cd", Presence::kRequired),
    member<&GaibuRyaku::jtt_cd>("jtt_cd", Presence::kRequired),
    member<&GaibuRyaku::start_date, UsizeKind>("start_date", Presence::kDefaulted),
    member<&GaibuRyaku::end_date, UsizeKind>("end_date", Presence::kDefaulted),
    member<&GaibuRyaku::start_poskey>("start_poskey", Presence::kNullable),
    member<&GaibuRyaku::end_poskey>("end_poskey", Presence::kNullable),
    member<&GaibuRyaku::delete_flg>("delete_flg", Presence::kDefaulted),
};
// This member is spelled setuzokugo, unlike setsuzokugo in the connective record. Names are
// matched exactly: the other spelling is skipped as unknown, and the fault then reports the
// required member as missing.
constexpr Member<InyouKeisyou> kInyouKeisyou[] = {
    member<&InyouKeisyou::setuzokugo>("setuzokugo", Presence::kRequired),
    member<&InyouKeisyou::douhou>("douhou", Presence::kRequired),
};
// linked_text is a single text, but format is a list, so a bare "法" there is a type fault.
constexpr Member<Douhou> kDouhou[] = {
    member<&Douhou::linked_text>("linked_text", Presence::kRequired),
    member<&Douhou::format>("format", Presence::kRequired),
    member<&Douhou::title>("title", Presence::kRequired),
};
// The three ymd values must be JSON numbers: "4000101" in quotes is refused. kaisei_flg may be
// missing from an object, but an array has to state it because hou_name_list comes after it.
constexpr Member<Hourei> kHourei[] = {
    member<&Hourei::hou_cd>("hou_cd", Presence::kRequired),
    member<&Hourei::sti_kof_ymd, UsizeKind>("sti_kof_ymd", Presence::kRequired),
    member<&Hourei::sti_sko_ymd, UsizeKind>("sti_sko_ymd", Presence::kRequired),
    member<&Hourei::skk_ymd, UsizeKind>("skk_ymd", Presence::kRequired),
    member<&Hourei::kaisei_flg>("kaisei_flg", Presence::kDefaulted),
    member<&Hourei::hou_name_list>("hou_name_list", Presence::kNullable),
};
// The first seven values are needed in an array, with null allowed for the seventh. The two
// closing flags may be left off together and then read as false.
constexpr Member<HouName> kHouName[] = {
    member<&HouName::hou_cd>("hou_cd", Presence::kRequired),
    member<&HouName::kaisei_cnt, UsizeKind>("kaisei_cnt", Presence::kRequired),
    member<&HouName::kof_ymd, UsizeKind>("kof_ymd", Presence::kRequired),
    member<&HouName::sko_ymd, UsizeKind>("sko_ymd", Presence::kRequired),
    member<&HouName::skk_ymd, UsizeKind>("skk_ymd", Presence::kRequired),
    member<&HouName::hou_nm>("hou_nm", Presence::kRequired),
    member<&HouName::hou_nm_matching_list>("hou_nm_matching_list", Presence::kNullable),
    member<&HouName::kyu_prefix>("kyu_prefix", Presence::kDefaulted),
    member<&HouName::syou_suffix>("syou_suffix", Presence::kDefaulted),
};
}  // namespace

// The argument serves only to pick the overload by type and its value is not used. The static
// table lives as long as the program, so the returned reference stays valid. The text given to the
// record is the one fault messages show, as in "expected struct Config".
static const Record<Config>& record_of(const Config*) {
  static constexpr Record<Config> r{"Config", kConfig};
  return r;
}
static const Record<Jititai>& record_of(const Jititai*) {
  static constexpr Record<Jititai> r{"Jititai", kJititai};
  return r;
}
static const Record<Futekikaku>& record_of(const Futekikaku*) {
  static constexpr Record<Futekikaku> r{"Futekikaku", kFutekikaku};
  return r;
}
static const Record<HouSbt>& record_of(const HouSbt*) {
  static constexpr Record<HouSbt> r{"HouSbt", kHouSbt};
  return r;
}
static const Record<Setsuzokugo>& record_of(const Setsuzokugo*) {
  static constexpr Record<Setsuzokugo> r{"Setsuzokugo", kSetsuzokugo};
  return r;
}
// The record named here is also the one read_parser_setting expects, so a null parser_setting is
// reported as "expected struct ParserSetting".
static const Record<ParserSetting>& record_of(const ParserSetting*) {
  static constexpr Record<ParserSetting> r{"ParserSetting", kParserSetting};
  return r;
}
static const Record<GaibuRyaku>& record_of(const GaibuRyaku*) {
  static constexpr Record<GaibuRyaku> r{"GaibuRyaku", kGaibuRyaku};
  return r;
}
static const Record<InyouKeisyou>& record_of(const InyouKeisyou*) {
  static constexpr Record<InyouKeisyou> r{"InyouKeisyou", kInyouKeisyou};
  return r;
}
static const Record<Douhou>& record_of(const Douhou*) {
  static constexpr Record<Douhou> r{"Douhou", kDouhou};
  return r;
}
static const Record<Hourei>& record_of(const Hourei*) {
  static constexpr Record<Hourei> r{"Hourei", kHourei};
  return r;
}
static const Record<HouName>& record_of(const HouName*) {
  static constexpr Record<HouName> r{"HouName", kHouName};
  return r;
}

}  // namespace kirto_core

namespace kirto_multi {
namespace {

using base::json::member;
using base::json::Member;
using base::json::Presence;
using base::json::Record;

// Both members are required and neither may be null. The config text is stored as it stands in the
// document; nothing is decoded here.
constexpr Member<InitParam> kInitParam[] = {
    member<&InitParam::config>("config", Presence::kRequired),
    member<&InitParam::jititai_list>("jititai_list", Presence::kRequired),
};
// In array form one element reads as ["13",[["a.zip","QQ"]]]: the code first, then the list of
// files.
constexpr Member<InitParamJtt> kInitParamJtt[] = {
    member<&InitParamJtt::jtt_cd>("jtt_cd", Presence::kRequired),
    member<&InitParamJtt::hourei_json_list>("hourei_json_list", Presence::kRequired),
};
// The file name comes before its content, so ["a.zip","QQ"] gives file_nm "a.zip".
constexpr Member<InitParamHou> kInitParamHou[] = {
    member<&InitParamHou::file_nm>("file_nm", Presence::kRequired),
    member<&InitParamHou::json>("json", Presence::kRequired),
};

}  // namespace

// This and the next two overloads belong to records of kirto_multi, so they stand here and not
// beside the others.
static const Record<InitParam>& record_of(const InitParam*) {
  static constexpr Record<InitParam> r{"InitParam", kInitParam};
  return r;
}
static const Record<InitParamJtt>& record_of(const InitParamJtt*) {
  static constexpr Record<InitParamJtt> r{"InitParamJtt", kInitParamJtt};
  return r;
}
static const Record<InitParamHou>& record_of(const InitParamHou*) {
  static constexpr Record<InitParamHou> r{"InitParamHou", kInitParamHou};
  return r;
}

// Runs the shared reader and narrows its failure to the inner Error, which carries the fault text
// and position. The call must stay qualified: a bare read_json<T> would name this very function.
template <class T>
base::expected<T, base::json::Error> read_json(std::string_view text) {
  auto r = base::json::read_json<T>(text);
  if (!r) return base::unexpected(std::move(r.error().error));
  // Moving out of the result spares a copy of the whole record tree, which matters for long law
  // lists.
  return std::move(*r);
}

// The template body is visible in this source alone, so each type callers may ask for needs a line
// here. A type without one compiles at the call but fails to link.
template base::expected<kirto_core::Config, base::json::Error> read_json(std::string_view);
template base::expected<kirto_core::Jititai, base::json::Error> read_json(std::string_view);
template base::expected<kirto_core::Futekikaku, base::json::Error> read_json(std::string_view);
template base::expected<kirto_core::HouSbt, base::json::Error> read_json(std::string_view);
template base::expected<kirto_core::Setsuzokugo, base::json::Error> read_json(std::string_view);
template base::expected<kirto_core::ParserSetting, base::json::Error> read_json(std::string_view);
template base::expected<kirto_core::GaibuRyaku, base::json::Error> read_json(std::string_view);
template base::expected<kirto_core::InyouKeisyou, base::json::Error> read_json(std::string_view);
template base::expected<kirto_core::Douhou, base::json::Error> read_json(std::string_view);
template base::expected<kirto_core::Hourei, base::json::Error> read_json(std::string_view);
template base::expected<kirto_core::HouName, base::json::Error> read_json(std::string_view);
// A law list is a bare array at the root of its document, so it has no table of its own and uses
// the one of Hourei for each element.
template base::expected<std::vector<kirto_core::Hourei>, base::json::Error> read_json(
    std::string_view);
// InitParamJtt and InitParamHou have no line because they are read only as parts of InitParam.
template base::expected<InitParam, base::json::Error> read_json(std::string_view);

}  // namespace kirto_multi
