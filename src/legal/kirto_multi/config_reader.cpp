#include "legal/kirto_multi/config_reader.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kirto_multi {

namespace {

using base::json::Code;
using base::json::Error;
using base::json::Number;
using base::json::Reader;
using namespace kirto_core;
using Result = base::expected<void, Error>;

Result fail(Error e) { return base::unexpected(std::move(e)); }

enum class Presence {
  kRequired,   // must be given; its array element too
  kOptional,   // absent or null gives none; its array element must be there
  kDefaulted,  // absent keeps the default, null is refused; its array element may be missing
};

template <class T>
struct Field {
  std::string_view key;
  Presence presence;
  Result (*read)(Reader&, T&);
};

template <class T>
struct Spec {
  std::string_view name;  // "Config" for "struct Config"
  std::span<const Field<T>> fields;
};

// ---- values ------------------------------------------------------------------------------------

Result read_value(Reader& r, std::string& out) { return r.read_string(out, "a string"); }

Result read_value(Reader& r, bool& out) {
  auto b = r.read_bool("a boolean");
  if (!b) return fail(std::move(b.error()));
  out = *b;
  return {};
}

Result read_value(Reader& r, uint64_t& out) {
  auto n = r.read_number("usize");
  if (!n) return fail(std::move(n.error()));
  if (n->kind == Number::Kind::kFloat) {
    return fail(r.fix(
        base::json::data_error("invalid type: " + base::json::describe(*n) + ", expected usize")));
  }
  if (n->kind == Number::Kind::kSigned) {
    return fail(r.fix(
        base::json::data_error("invalid value: " + base::json::describe(*n) + ", expected usize")));
  }
  out = n->u;
  return {};
}

// Opens an array or object whose bracket is next, or fails naming what was wanted.
Result open(Reader& r, char bracket, std::string_view what) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(Code::kEofWhileParsingValue));
  if (c != bracket) return fail(r.invalid_type(what));
  if (auto e = r.enter(); !e) return e;
  r.eat();
  return {};
}

template <class T>
Result read_value(Reader& r, std::optional<T>& out);
template <class T>
Result read_value(Reader& r, std::vector<T>& out);
template <class V>
Result read_value(Reader& r, std::unordered_map<std::string, V>& out);
Result read_value(Reader& r, Config& out);
Result read_value(Reader& r, Jititai& out);
Result read_value(Reader& r, Futekikaku& out);
Result read_value(Reader& r, HouSbt& out);
Result read_value(Reader& r, Setsuzokugo& out);
Result read_value(Reader& r, ParserSetting& out);
Result read_value(Reader& r, GaibuRyaku& out);
Result read_value(Reader& r, InyouKeisyou& out);
Result read_value(Reader& r, Douhou& out);
Result read_value(Reader& r, Hourei& out);
Result read_value(Reader& r, HouName& out);
Result read_value(Reader& r, InitParam& out);
Result read_value(Reader& r, InitParamJtt& out);
Result read_value(Reader& r, InitParamHou& out);

template <class T>
Result read_value(Reader& r, std::optional<T>& out) {
  if (r.peek_ws() == 'n') {
    r.eat();
    out.reset();
    return r.read_ident("ull");
  }
  T v{};
  if (auto e = read_value(r, v); !e) return e;
  out = std::move(v);
  return {};
}

template <class T>
Result read_value(Reader& r, std::vector<T>& out) {
  out.clear();
  if (auto e = open(r, '[', "a sequence"); !e) return e;
  for (bool first = true;;) {
    auto more = r.next_element(first);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    if (auto e = read_value(r, out.emplace_back()); !e) return e;
  }
  r.leave();
  return r.end_seq();
}

// A JSON object of law codes; a key given twice keeps its last value.
template <class V>
Result read_value(Reader& r, std::unordered_map<std::string, V>& out) {
  if (auto e = open(r, '{', "a map"); !e) return e;
  std::string key;
  for (bool first = true;;) {
    auto more = r.next_key(first, key);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    if (auto e = r.colon(); !e) return e;
    V v{};
    if (auto e = read_value(r, v); !e) return e;
    out.insert_or_assign(key, std::move(v));
  }
  r.leave();
  return r.end_map();
}

// ---- records -----------------------------------------------------------------------------------

// A fault found at the record's closing bracket is placed after it when it follows at once.
Result fail_at_close(Reader& r, bool array, std::string message) {
  r.leave();
  (void)(array ? r.end_seq() : r.end_map());
  return fail(r.fix(base::json::data_error(std::move(message))));
}

template <class T>
Result read_object(Reader& r, const Spec<T>& spec, T& out) {
  uint64_t seen = 0;  // one bit per field; a record has at most 64
  std::string key;
  for (bool first = true;;) {
    auto more = r.next_key(first, key);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    size_t f = 0;
    while (f < spec.fields.size() && spec.fields[f].key != key) ++f;
    if (f < spec.fields.size() && (seen >> f & 1) != 0) {
      return fail_at_close(r, false, "duplicate field `" + key + "`");
    }
    if (auto e = r.colon(); !e) return e;
    if (f == spec.fields.size()) {
      if (auto e = r.skip(); !e) return e;
      continue;
    }
    seen |= uint64_t{1} << f;
    if (auto e = spec.fields[f].read(r, out); !e) return e;
  }
  for (size_t f = 0; f < spec.fields.size(); ++f) {
    if (spec.fields[f].presence == Presence::kRequired && (seen >> f & 1) == 0) {
      return fail_at_close(r, false, "missing field `" + std::string(spec.fields[f].key) + "`");
    }
  }
  r.leave();
  return r.end_map();
}

template <class T>
Result read_array(Reader& r, const Spec<T>& spec, T& out) {
  bool first = true;
  for (size_t f = 0; f < spec.fields.size(); ++f) {
    auto more = r.next_element(first);
    if (!more) return fail(std::move(more.error()));
    if (!*more) {
      if (spec.fields[f].presence == Presence::kDefaulted) continue;
      return fail_at_close(r, true,
                           "invalid length " + std::to_string(f) + ", expected struct " +
                               std::string(spec.name) + " with " +
                               std::to_string(spec.fields.size()) + " elements");
    }
    if (auto e = spec.fields[f].read(r, out); !e) return e;
  }
  r.leave();
  return r.end_seq();
}

template <class T>
Result read_record(Reader& r, const Spec<T>& spec, T& out) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(Code::kEofWhileParsingValue));
  const bool array = c == '[';
  if (auto e = open(r, array ? '[' : '{', "struct " + std::string(spec.name)); !e) return e;
  out = T{};
  return array ? read_array(r, spec, out) : read_object(r, spec, out);
}

#define FIELD(Type, name, presence)                                                       \
  Field<Type> {                                                                           \
#name, Presence::presence, [](Reader & r, Type & v) { return read_value(r, v.name); } \
  }

#define RECORD(Type, table)                                    \
  Result read_value(Reader& r, Type& out) {                    \
    static constexpr Spec<Type> spec{#Type, std::span(table)}; \
    return read_record(r, spec, out);                          \
  }

// `parser_setting` is required though the record keeps it optional.
Result read_parser_setting(Reader& r, Jititai& v) {
  ParserSetting s;
  if (auto e = read_value(r, s); !e) return e;
  v.parser_setting = std::move(s);
  return {};
}

constexpr Field<Config> kConfig[] = {
    FIELD(Config, jtt_cd, kRequired),
    FIELD(Config, jititai_list, kRequired),
};
constexpr Field<Jititai> kJititai[] = {
    FIELD(Jititai, jtt_cd, kRequired),
    FIELD(Jititai, futekikaku, kOptional),
    FIELD(Jititai, inyou_keisyou, kRequired),
    FIELD(Jititai, hourei_list, kOptional),
    FIELD(Jititai, ex_hou_sbt_list, kOptional),
    FIELD(Jititai, hou_sbt_list, kRequired),
    Field<Jititai>{"parser_setting", Presence::kRequired, &read_parser_setting},
    FIELD(Jititai, exclude_word_list, kOptional),
    FIELD(Jititai, gaibu_ryaku_list, kOptional),
    FIELD(Jititai, inyou_sys_kbn, kOptional),
    FIELD(Jititai, hou_cd_hourei_map, kDefaulted),
    FIELD(Jititai, hou_cd_gaibu_map, kDefaulted),
};
constexpr Field<Futekikaku> kFutekikaku[] = {
    FIELD(Futekikaku, daimei_prv, kOptional),
    FIELD(Futekikaku, daimei_nxt, kOptional),
    FIELD(Futekikaku, daimei_nxt_link_del, kOptional),
    FIELD(Futekikaku, daimei_prv_nxt, kOptional),
    FIELD(Futekikaku, ryaku_prv, kOptional),
    FIELD(Futekikaku, ryaku_nxt, kOptional),
    FIELD(Futekikaku, ryaku_prv_link_del, kOptional),
    FIELD(Futekikaku, ryaku_nxt_link_del, kOptional),
    FIELD(Futekikaku, ryaku_prv_nxt, kOptional),
    FIELD(Futekikaku, etc_prv_nxt, kOptional),
    FIELD(Futekikaku, daimei_direct, kOptional),
};
constexpr Field<HouSbt> kHouSbt[] = {
    FIELD(HouSbt, sbt_string, kRequired),
    FIELD(HouSbt, sbt_code, kRequired),
};
constexpr Field<Setsuzokugo> kSetsuzokugo[] = {
    FIELD(Setsuzokugo, setsuzokugo, kRequired),
    FIELD(Setsuzokugo, group, kOptional),
    FIELD(Setsuzokugo, attribute, kOptional),
};
// The level texts are optional: none stays an empty text, which sets no limit either.
Result read_level(Reader& r, std::string& out) {
  std::optional<std::string> v;
  if (auto e = read_value(r, v); !e) return e;
  out = v.value_or("");
  return {};
}
constexpr Field<ParserSetting> kParserSetting[] = {
    FIELD(ParserSetting, soz_bunrui_list, kOptional),
    FIELD(ParserSetting, soz_sbt_list, kOptional),
    Field<ParserSetting>{"jkg_level", Presence::kOptional,
                         [](Reader& r, ParserSetting& v) { return read_level(r, v.jkg_level); }},
    Field<ParserSetting>{"hss_level", Presence::kOptional,
                         [](Reader& r, ParserSetting& v) { return read_level(r, v.hss_level); }},
    FIELD(ParserSetting, suffix_list, kOptional),
    FIELD(ParserSetting, curr_suffix, kDefaulted),
    FIELD(ParserSetting, curr_parsed, kDefaulted),
    FIELD(ParserSetting, ex_sozgrp_list, kOptional),
    FIELD(ParserSetting, ex_sozmei_list, kOptional),
    FIELD(ParserSetting, ex_sozsbt_list, kOptional),
};
constexpr Field<GaibuRyaku> kGaibuRyaku[] = {
    FIELD(GaibuRyaku, memo, kRequired),       FIELD(GaibuRyaku, tekiyou_hou_cd, kRequired),
    FIELD(GaibuRyaku, ryaku_nm, kRequired),   FIELD(GaibuRyaku, hou_nm, kRequired),
    FIELD(GaibuRyaku, hatsurei, kRequired),   FIELD(GaibuRyaku, hou_cd, kRequired),
    FIELD(GaibuRyaku, jtt_cd, kRequired),     FIELD(GaibuRyaku, start_date, kDefaulted),
    FIELD(GaibuRyaku, end_date, kDefaulted),  FIELD(GaibuRyaku, start_poskey, kOptional),
    FIELD(GaibuRyaku, end_poskey, kOptional), FIELD(GaibuRyaku, delete_flg, kDefaulted),
};
constexpr Field<InyouKeisyou> kInyouKeisyou[] = {
    FIELD(InyouKeisyou, setuzokugo, kRequired),
    FIELD(InyouKeisyou, douhou, kRequired),
};
constexpr Field<Douhou> kDouhou[] = {
    FIELD(Douhou, linked_text, kRequired),
    FIELD(Douhou, format, kRequired),
    FIELD(Douhou, title, kRequired),
};
constexpr Field<Hourei> kHourei[] = {
    FIELD(Hourei, hou_cd, kRequired),      FIELD(Hourei, sti_kof_ymd, kRequired),
    FIELD(Hourei, sti_sko_ymd, kRequired), FIELD(Hourei, skk_ymd, kRequired),
    FIELD(Hourei, kaisei_flg, kDefaulted), FIELD(Hourei, hou_name_list, kOptional),
};
constexpr Field<HouName> kHouName[] = {
    FIELD(HouName, hou_cd, kRequired),
    FIELD(HouName, kaisei_cnt, kRequired),
    FIELD(HouName, kof_ymd, kRequired),
    FIELD(HouName, sko_ymd, kRequired),
    FIELD(HouName, skk_ymd, kRequired),
    FIELD(HouName, hou_nm, kRequired),
    FIELD(HouName, hou_nm_matching_list, kOptional),
    FIELD(HouName, kyu_prefix, kDefaulted),
    FIELD(HouName, syou_suffix, kDefaulted),
};
constexpr Field<InitParam> kInitParam[] = {
    FIELD(InitParam, config, kRequired),
    FIELD(InitParam, jititai_list, kRequired),
};
constexpr Field<InitParamJtt> kInitParamJtt[] = {
    FIELD(InitParamJtt, jtt_cd, kRequired),
    FIELD(InitParamJtt, hourei_json_list, kRequired),
};
constexpr Field<InitParamHou> kInitParamHou[] = {
    FIELD(InitParamHou, file_nm, kRequired),
    FIELD(InitParamHou, json, kRequired),
};

RECORD(Config, kConfig)
RECORD(Jititai, kJititai)
RECORD(Futekikaku, kFutekikaku)
RECORD(HouSbt, kHouSbt)
RECORD(Setsuzokugo, kSetsuzokugo)
RECORD(ParserSetting, kParserSetting)
RECORD(GaibuRyaku, kGaibuRyaku)
RECORD(InyouKeisyou, kInyouKeisyou)
RECORD(Douhou, kDouhou)
RECORD(Hourei, kHourei)
RECORD(HouName, kHouName)
RECORD(InitParam, kInitParam)
RECORD(InitParamJtt, kInitParamJtt)
RECORD(InitParamHou, kInitParamHou)

}  // namespace

template <class T>
base::expected<T, Error> read_json(std::string_view text) {
  Reader r(text);
  T out{};
  if (auto e = read_value(r, out); !e) return base::unexpected(std::move(e.error()));
  if (auto e = r.end(); !e) return base::unexpected(std::move(e.error()));
  return out;
}

template base::expected<Config, Error> read_json(std::string_view);
template base::expected<Jititai, Error> read_json(std::string_view);
template base::expected<Futekikaku, Error> read_json(std::string_view);
template base::expected<HouSbt, Error> read_json(std::string_view);
template base::expected<Setsuzokugo, Error> read_json(std::string_view);
template base::expected<ParserSetting, Error> read_json(std::string_view);
template base::expected<GaibuRyaku, Error> read_json(std::string_view);
template base::expected<InyouKeisyou, Error> read_json(std::string_view);
template base::expected<Douhou, Error> read_json(std::string_view);
template base::expected<Hourei, Error> read_json(std::string_view);
template base::expected<HouName, Error> read_json(std::string_view);
template base::expected<std::vector<Hourei>, Error> read_json(std::string_view);
template base::expected<InitParam, Error> read_json(std::string_view);

}  // namespace kirto_multi
