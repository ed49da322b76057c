/*
 * Turns the encoded start-up texts into a checked configuration. Each text passes through base64,
 * ZIP and JSON decoding in unpack, and the first layer that fails is named in the error. init
 * works on a local copy: it attaches the law lists, builds the lookup tables over them, validates
 * the whole and only then hands it to the caller. Validation must come last because it also checks
 * the table indexes against the finished lists.
 */
#include "legal/kirto_multi/setup.hpp"

#include <utility>

#include "base/log.hpp"
#include "legal/kirto_core/config_lookup.hpp"
#include "legal/kirto_core/input_util.hpp"
#include "legal/kirto_core/zip_util.hpp"
#include "legal/kirto_multi/config_reader.hpp"
#include "legal/tamsu/bexo_poskey.hpp"
#include "legal/tamsu/bexo_str_util.hpp"

namespace kirto_multi {

namespace {

using namespace kirto_core;
constexpr auto kTarget = "kirto_multi";

base::unexpected<SetupError> failure(std::string text) {
  return base::unexpected(SetupError{std::move(text)});
}

// base64 text -> first archive entry -> one JSON value of T; `what` names the layer's owner.
template <class T>
base::expected<T, SetupError> unpack(std::string_view text, const std::string& what) {
  // The error text carries both the owner and the layer, so a bad file can be told from a bad
  // archive or bad JSON.
  auto bytes = jsvalue_util::decode_base64(text);
  if (!bytes) return failure(what + " is not valid base64: " + bytes.error());
  auto entry = zip_util::read_zip(*bytes);
  if (!entry) return failure(what + " is not a readable ZIP archive: " + entry.error());
  auto value = read_json<T>(entry->content);
  if (!value) return failure(what + " holds invalid JSON: " + value.error().text());
  return std::move(*value);
}

// Keeps an absent list apart from an empty one, which prints as Some(0).
std::string debug_count(const std::optional<std::vector<Hourei>>& list) {
  return list ? "Some(" + std::to_string(list->size()) + ")" : "None";
}

// ---- validation --------------------------------------------------------------------------------

std::string in_jititai(const Jititai& j) { return "jurisdiction \"" + j.jtt_cd + "\": "; }

// 0 (where allowed) or era digit 1-5, two-digit year, month 01-12, day 01-31.
bool valid_date(uint64_t d, bool zero_allowed) {
  if (d == 0) return zero_allowed;
  // These bounds admit exactly the seven-digit numbers whose first digit is 1 to 5, so 60000101 is
  // refused here.
  if (d < 1000000 || d > 5999999) return false;
  // 4151301 / 100 is 41513, and its last two digits give month 13, which is refused. The parts are
  // range-checked separately, so 4150231 passes.
  const uint64_t month = d / 100 % 100;
  const uint64_t day = d % 100;
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Stops at the first empty word. The number in the message is the zero-based place in its list.
base::expected<void, SetupError> check_words(const Jititai& j) {
  auto empty = [&](std::string_view what, size_t k) {
    return failure(in_jititai(j) + std::string(what) + " " + std::to_string(k) + " is empty");
  };
  const auto& conns = j.inyou_keisyou.setuzokugo;
  for (size_t k = 0; k < conns.size(); ++k) {
    if (conns[k].setsuzokugo.empty()) return empty("connective (setuzokugo)", k);
  }
  const auto& douhou = j.inyou_keisyou.douhou;
  for (size_t k = 0; k < douhou.size(); ++k) {
    // Trimmed first, so an expression made only of blanks is refused too; the other word lists are
    // compared as they stand.
    if (tamsu::bexo_str_util::trim(douhou[k].linked_text).empty()) {
      return empty("same-law expression (douhou)", k);
    }
  }
  // An absent list is valid and has nothing to check.
  if (j.exclude_word_list) {
    for (size_t k = 0; k < j.exclude_word_list->size(); ++k) {
      if ((*j.exclude_word_list)[k].empty()) return empty("exclusion word", k);
    }
  }
  if (j.parser_setting && j.parser_setting->suffix_list) {
    const auto& words = *j.parser_setting->suffix_list;
    for (size_t k = 0; k < words.size(); ++k) {
      if (words[k].empty()) return empty("suffix word", k);
    }
  }
  return {};
}

// Checks only that each entry has enough elements, not what they hold: for ryaku_nxt, ["","の"]
// passes and ["x"] is refused. Longer entries pass.
base::expected<void, SetupError> check_futekikaku(const Jititai& j) {
  if (!j.futekikaku) return {};
  const Futekikaku& f = *j.futekikaku;
  // Points at the lists inside the jurisdiction instead of copying them, so a rule must not
  // outlive it.
  struct Rule {
    const char* name;
    const std::optional<std::vector<TextList>>* entries;
    size_t needed;
  };
  // The third value is the smallest element count that entries of that list may have. A new list
  // of this kind needs a row here to be checked.
  const Rule rules[] = {
      {"daimei_prv_nxt", &f.daimei_prv_nxt, 3},
      {"ryaku_prv", &f.ryaku_prv, 1},
      {"ryaku_nxt", &f.ryaku_nxt, 2},
      {"ryaku_prv_link_del", &f.ryaku_prv_link_del, 1},
      {"ryaku_nxt_link_del", &f.ryaku_nxt_link_del, 2},
      {"ryaku_prv_nxt", &f.ryaku_prv_nxt, 3},
      {"etc_prv_nxt", &f.etc_prv_nxt, 3},
  };
  for (const Rule& rule : rules) {
    if (!*rule.entries) continue;
    for (size_t k = 0; k < (*rule.entries)->size(); ++k) {
      const size_t n = (**rule.entries)[k].size();
      if (n < rule.needed) {
        return failure(in_jititai(j) + "futekikaku." + rule.name + " entry " + std::to_string(k) +
                       " has " + std::to_string(n) + " elements, its test needs " +
                       std::to_string(rule.needed));
      }
    }
  }
  return {};
}

base::expected<void, SetupError> check_laws(const Jititai& j) {
  // An absent law list counts as zero laws, so any entry in the code table is then out of range.
  const size_t laws = j.hourei_list ? j.hourei_list->size() : 0;
  for (size_t i = 0; i < laws; ++i) {
    const Hourei& h = (*j.hourei_list)[i];
    auto bad = [&](std::string_view field, uint64_t v) {
      return failure(in_jititai(j) + "law " + std::to_string(i) + " (" + h.hou_cd +
                     "): " + std::string(field) + " " + std::to_string(v) +
                     " is not a seven-digit era date");
    };
    if (!valid_date(h.sti_kof_ymd, true)) return bad("sti_kof_ymd", h.sti_kof_ymd);
    if (!valid_date(h.skk_ymd, true)) return bad("skk_ymd", h.skk_ymd);
  }
  // The table can arrive in the configuration JSON as well as be built, so its indexes are checked
  // here: "H1":0 without laws fails as law 0 of 0.
  for (const auto& [code, index] : j.hou_cd_hourei_map) {
    if (index >= laws) {
      return failure(in_jititai(j) + "hou_cd_hourei_map entry \"" + code + "\" names law " +
                     std::to_string(index) + " of " + std::to_string(laws));
    }
  }
  return {};
}

base::expected<void, SetupError> check_gaibu(const Jititai& j) {
  const size_t count = j.gaibu_ryaku_list ? j.gaibu_ryaku_list->size() : 0;
  for (size_t k = 0; k < count; ++k) {
    const GaibuRyaku& g = (*j.gaibu_ryaku_list)[k];
    // Built before the checks so that each message names the entry by number and abbreviation.
    const std::string at =
        in_jititai(j) + "gaibu_ryaku_list entry " + std::to_string(k) + " (" + g.ryaku_nm + "): ";
    if (g.ryaku_nm.empty()) return failure(at + "ryaku_nm is empty");
    if (!valid_date(g.start_date, true)) {
      return failure(at + "start_date " + std::to_string(g.start_date) +
                     " is not a seven-digit era date");
    }
    if (!valid_date(g.end_date, true)) {
      return failure(at + "end_date " + std::to_string(g.end_date) +
                     " is not a seven-digit era date");
    }
    // An absent bound is accepted; a present one must parse as a position key, which from_str
    // reports with status 0.
    for (const auto* key : {&g.start_poskey, &g.end_poskey}) {
      if (*key && tamsu::BexoPosKey::from_str(**key).status != 0) {
        return failure(at + "position bound \"" + **key + "\" is not a position key");
      }
    }
  }
  // One law code can name several entries, and each index must lie inside the list.
  for (const auto& [code, indexes] : j.hou_cd_gaibu_map) {
    for (uint64_t index : indexes) {
      if (index >= count) {
        return failure(in_jititai(j) + "hou_cd_gaibu_map entry \"" + code + "\" names entry " +
                       std::to_string(index) + " of " + std::to_string(count));
      }
    }
  }
  return {};
}

}  // namespace

base::expected<void, SetupError> validate(const Config& config) {
  // Comes before the per-jurisdiction checks, as a configuration without its own jurisdiction is
  // refused whatever else it holds.
  if (config.own_jititai() == nullptr) {
    return failure("the configuration's own jurisdiction \"" + config.jtt_cd +
                   "\" is not in its jititai_list");
  }
  for (const Jititai& j : config.jititai_list) {
    // The order decides which failure is reported when a jurisdiction has several: words, element
    // counts, laws, then external abbreviations. Every listed jurisdiction is checked, not just
    // the own one.
    for (auto check : {&check_words, &check_futekikaku, &check_laws, &check_gaibu}) {
      if (auto ok = check(j); !ok) return ok;
    }
  }
  return {};
}

base::expected<void, SetupError> init(Config& config, std::string_view config_text,
                                      const std::vector<InitParamJtt>& jititai_list) {
  // Cleared first, so each early return below leaves it empty. The text and the lists must
  // therefore not refer to storage inside config.
  config = Config{};
  auto decoded = unpack<Config>(config_text, "the configuration (config)");
  if (!decoded) return base::unexpected(std::move(decoded.error()));
  Config next = std::move(*decoded);
  for (Jititai& j : next.jititai_list) {
    // The first entry with the same code wins. Later duplicates and entries for unlisted
    // jurisdictions are never decoded, so broken data in them goes unnoticed.
    const InitParamJtt* partner = nullptr;
    for (const auto& p : jititai_list) {
      if (p.jtt_cd == j.jtt_cd) {
        partner = &p;
        break;
      }
    }
    // A partner replaces the list from the JSON even when it has no files, which leaves an empty
    // list; without a partner the JSON's list, or its absence, stays.
    if (partner != nullptr) {
      std::vector<Hourei> laws;
      for (const auto& file : partner->hourei_json_list) {
        auto list =
            unpack<std::vector<Hourei>>(file.json, "the law list \"" + file.file_nm +
                                                       "\" of jurisdiction \"" + j.jtt_cd + "\"");
        if (!list) return base::unexpected(std::move(list.error()));
        // Files are joined in their given order. A law's place in this joined list is the index
        // that the lookup tables refer to.
        laws.insert(laws.end(), std::make_move_iterator(list->begin()),
                    std::make_move_iterator(list->end()));
      }
      j.hourei_list = std::move(laws);
    }
    base::log::debug(kTarget,
                     "jtt_cd: " + j.jtt_cd + " hourei_list.len: " + debug_count(j.hourei_list));
    // Must follow the assignment of the law list, because the tables hold indexes into it.
    build_lookup_tables(j);
  }
  if (auto ok = validate(next); !ok) return ok;
  // The only place where the caller's configuration is filled, reached once every check has
  // passed.
  config = std::move(next);
  return {};
}

}  // namespace kirto_multi
