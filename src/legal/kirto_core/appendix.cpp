/*
 * Builds the patterns that recognise titles of appended tables, forms and appendices, makes
 * free-text position keys for such titles, and looks up the key whose title a citation names.
 * Patterns are written with "@" for a number and expanded before they are compiled. The look-up
 * normalises both titles, then tries looser readings one after another through
 * match_appendix_title and returns the first hit.
 */
#include "legal/kirto_core/appendix.hpp"

#include "legal/tamsu/bexo_hatsurei_parser.hpp"

namespace kirto_core {

namespace {

constexpr std::string_view kNumberPlace =
    "([〇一二三四五六七八九十百千０１２３４５６７８９0123456789])+";

// Longer forms stand before the shorter ones they begin with, so an engine that tries alternatives
// in order does not stop at "付録" when "付録第@号" fits.
constexpr std::string_view kFuroku =
    "(付録第@号の@)|(附録第@号ノ@)|(付録第@号)|(附録第@号)|(付録第@)|(附録第@)|(付録@)|(附録@)|("
    "付録)|(別記)|(付図)|(別図)|(別添)|(付属)|(附録)|(附図)|(附属)";

constexpr std::string_view kBeppyou =
    "(別表第@号の@様式)|(別表第@号様式)|(別表第@号表)|(別表第@号)|(別表第@の@)|(別表第@)|(別表@―@―@"
    ")|(別表@－@－@)|(別表@―@)|(別表@－@)|(別表@)|(別表)|(附則別表第@)|(附則別表)|(附表)|(付表)";

// An optional leading word, one or more form names in a row, then an optional suffix. The
// full-width parentheses are literal text; only the ASCII ones group.
constexpr std::string_view kYoushiki =
    "(別記|別紙|付属|附属|付録|附録)?((第@号の@の@の@様式)|(第@号の@の@の@)|(第@号の@の@様式)|(第@"
    "号様式別表@)|(第@号様式の@)|(第@号の@様式)|(第@号様式)|(様式附表第@)|(様式第@号の@の@)|("
    "様式第@"
    "の@の@)|(様式第@号の@)|(様式第@の@)|(第@様式)|(様式第@号)|(様式第@)|(様式@)|(様式)|(第@号の@"
    "の@"
    "書式)|(第@号ノ@ノ@書式)|(第@号書式の@)|(第@号書式ノ@)|(第@号の@書式)|(第@の@書式)|(第@号ノ@"
    "書式)"
    "|(第@号書式)|(第@書式)|(書式第@号の@)|(書式第@号ノ@)|(書式第@の@)|(書式第@ノ@)|(書式第@号)|("
    "書式第@)|(書式@)|(書式))+(（その@）|（甲）|（乙）|（別表を含む。）|（別表@から別表@まで）)?";

// The shared shape of the three title keys: part "h", kind "3" and the title as free-text detail,
// which is the detail type match_appendix_title looks for.
tamsu::BexoPosKey sento_key(std::string_view part_kind, std::string_view code,
                            std::string_view title) {
  tamsu::BexoPosKey key;
  key.set_part("h");
  key.set_part_kind(part_kind);
  key.set_part_code(code);
  key.set_kind("3");
  tamsu::BexoPosKeyDetailSento detail;
  detail.set_text(title);
  key.set_detail(detail);
  return key;
}

}  // namespace

std::string expand_number_placeholder(std::string_view pattern) {
  std::string out;
  // Going byte by byte is sound in UTF-8: "@" is ASCII and never occurs inside a multi-byte
  // character.
  for (char c : pattern) {
    if (c == '@') {
      out += kNumberPlace;
    } else {
      out += c;
    }
  }
  return out;
}

const base::Regex& furoku_regex() {
  // A function-local static is compiled on the first call, and the language makes concurrent first
  // calls wait for that one initialisation; the reference stays valid afterwards.
  static const base::Regex re = base::Regex::must(expand_number_placeholder(kFuroku));
  return re;
}
const base::Regex& beppyou_regex() {
  static const base::Regex re = base::Regex::must(expand_number_placeholder(kBeppyou));
  return re;
}
const base::Regex& youshiki_regex() {
  static const base::Regex re = base::Regex::must(expand_number_placeholder(kYoushiki));
  return re;
}

tamsu::BexoPosKey furoku_key(std::string_view title) { return sento_key("f", "U10", title); }
tamsu::BexoPosKey beppyou_key(std::string_view title) { return sento_key("b", "S10", title); }
tamsu::BexoPosKey youshiki_key(std::string_view title) { return sento_key("y", "T10", title); }

tamsu::BexoPosKey whole_law_key() {
  tamsu::BexoPosKey key;
  key.set_part("h");
  key.set_part_kind("A");
  key.set_kind("0");
  return key;
}

std::string unify_dashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("―")) {
      out += "－";
      // "―" takes three bytes in UTF-8, and so does its replacement, so the output is as long as
      // the input and the reservation fits.
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Compares in the order of keys, so the first of several equal titles wins. With prefix the key's
// title may be longer than the one asked for, not the reverse; an empty q would then fit every
// title.
std::optional<tamsu::BexoPosKey> match_appendix_title(const std::vector<tamsu::BexoPosKey>& keys,
                                                      std::string_view title, bool prefix) {
  std::string q = unify_dashes(tamsu::normalize_kind_text(title));
  for (const auto& key : keys) {
    const auto* sento = std::get_if<tamsu::BexoPosKeyDetailSento>(&key.detail);
    if (sento == nullptr || key.part_kind == "k" || key.part_kind == "s") continue;
    std::string t = unify_dashes(tamsu::normalize_kind_text(sento->text));
    if (prefix ? t.starts_with(q) : t == q) {
      // The result is a separate key rebuilt from the string form, so clearing its counters leaves
      // the entry in keys untouched.
      tamsu::BexoPosKey found = tamsu::BexoPosKey::from_str(key.to_poskey_string());
      found.counter1 = 0;
      found.counter2 = 0;
      return found;
    }
  }
  return std::nullopt;
}

// Tries four readings, strictest need first: the title as a prefix, then exact matches without its
// leading word, with "別記" put before it, and without its parenthesised tail. An empty title is
// turned away because it would match as a prefix.
std::optional<tamsu::BexoPosKey> find_appendix_key(const std::vector<tamsu::BexoPosKey>& keys,
                                                   std::string_view title) {
  if (keys.empty() || title.empty()) return std::nullopt;
  if (auto k = match_appendix_title(keys, title, true)) return k;
  std::string n = tamsu::normalize_kind_text(title);
  // The size is in bytes: each word below is two characters of three bytes, so anything under six
  // cannot begin with one.
  if (n.size() > 5) {
    for (std::string_view word : {"別記", "別紙", "付属", "附属", "付録", "附録", "別表"}) {
      if (!n.starts_with(word)) continue;
      if (auto k = match_appendix_title(keys, std::string_view(n).substr(word.size()), false)) {
        return k;
      }
      // The words are all of one length and differ, so once one has matched no other can.
      break;
    }
  }
  if (auto k = match_appendix_title(keys, "別記" + n, false)) return k;
  // If n is "別表（甲）", "別表" is compared. Without a parenthesis, paren is npos and substr keeps the
  // whole title.
  size_t paren = n.find("（");
  return match_appendix_title(keys, std::string_view(n).substr(0, paren), false);
}

}  // namespace kirto_core
