/*
 * Turns statute wording into a short name, a kind number from 1 to 3 and a scope on a HouNmMatch.
 * Matching runs on decoded UTF-32 text, so start and end count characters, not bytes. For the
 * parenthesised form, read_scope cuts the scope wording at において and scope_list splits the front
 * into units, calling itself for exceptions. The item and article forms search backwards from the
 * law name for the term. set_definition is the one place that writes the match, and it runs after
 * the last test, so rejected text changes nothing.
 */
#include "legal/kirto_core/ryaku_nm_def_parser.hpp"

#include <string>

#include "base/log.hpp"
#include "base/regex.hpp"
#include "base/utf.hpp"

namespace kirto_core::ryaku_nm_def_parser {

namespace {

constexpr std::string_view kLogTarget = "kirto_core::parser::ryaku_nm_def_parser";
constexpr std::u32string_view kScopeEnd = U"において";
// No entry is a prefix of another, so their order does not matter. Other joining words, such as
// 又は, do not split and stay inside a unit.
constexpr std::u32string_view kSeparators[] = {U"、",     U"及び",     U"および",
                                               U"並びに", U"ならびに", U","};
// Exceptions inside exceptions are read to this depth; deeper parentheses stay plain wording.
constexpr int kMaxExcludeDepth = 8;

using Chars = std::u32string_view;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

Chars trim_white_space(Chars s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

// The bound test comes first because substr throws when i is past the end.
bool starts_at(Chars s, size_t i, Chars word) {
  return i <= s.size() && s.substr(i).starts_with(word);
}

// Greatest index at or below `last` where the word starts and fits in the text; -1 when none.
int64_t rfind_at_or_before(Chars s, Chars word, int64_t last) {
  // Without this test the unsigned subtraction below would wrap for a word longer than the text.
  if (word.size() > s.size()) return -1;
  int64_t k = std::min<int64_t>(last, static_cast<int64_t>(s.size() - word.size()));
  for (; k >= 0; --k) {
    if (s.substr(static_cast<size_t>(k)).starts_with(word)) return k;
  }
  return -1;
}

std::string utf8(Chars s) { return base::utf::from_u32(s); }

// Kinds 2 and 3 take this scope without reading any wording, even the この…において that must open an
// article definition.
ScopeInfo all_scope() {
  ScopeInfo info;
  info.scope_type = ScopeType::All;
  return info;
}

const base::Regex& range_pattern() {
  static const base::Regex re = base::Regex::must("^(.+)から(.+)まで");
  return re;
}
const base::Regex& bound_pattern() {
  static const base::Regex re = base::Regex::must("(.+)まで");
  return re;
}

// Cuts the text at separators outside parentheses: 第三条（第一項、第二項を除く。）、第四条 gives two parts, the first
// with its parentheses. A separator at the very end adds no empty part.
std::vector<Chars> split_parts(Chars text) {
  std::vector<Chars> parts;
  size_t l = 0;
  size_t c = 0;
  bool split = false;
  while (c < text.size()) {
    if (text[c] == U'（') {
      const size_t close = text.find(U'）', c);
      if (close == Chars::npos) break;
      c = close + 1;
      continue;
    }
    size_t next = c + 1;
    for (Chars sep : kSeparators) {
      if (starts_at(text, c, sep)) {
        parts.push_back(text.substr(l, c - l));
        l = c + sep.size();
        split = true;
        next = l;
        break;
      }
    }
    c = next;
  }
  if (!split) {
    parts.push_back(text);
  } else if (l < text.size()) {
    parts.push_back(text.substr(l));
  }
  return parts;
}

std::vector<Scope> scope_list(Chars text, int depth) {
  std::vector<Scope> scopes;
  if (text.empty()) return scopes;
  for (Chars part : split_parts(text)) {
    Scope scope;
    const size_t i = part.find(U'（');
    const size_t j = part.rfind(U'）');
    // A part that starts with （ has no unit for the exception to belong to, so it stays wording.
    // The test i < j keeps the length j - i - 1 from wrapping.
    if (depth < kMaxExcludeDepth && i != Chars::npos && i > 0 && j != Chars::npos && i < j) {
      scope.exclude_list = scope_list(part.substr(i + 1, j - i - 1), depth + 1);
      part = part.substr(0, i);
    }
    const std::string p = utf8(part);
    // The range is tried before the bound, which would also match 第三条から第五条まで and take 第三条から第五条 as
    // its end.
    if (auto m = range_pattern().search(p)) {
      scope.scope_text_from = m->group(1);
      scope.scope_text_to = m->group(2);
    } else if (auto b = bound_pattern().search(p)) {
      scope.scope_text_to = b->group(1);
    } else {
      scope.scope_text = p;
    }
    scopes.push_back(std::move(scope));
  }
  return scopes;
}

// An empty wording means the name applies from the definition on. Wording without において keeps the
// type From but carries an error message, and RyakuNmMappingList passes over definitions that have
// one. One plain unit is Single; a lone range or bound, such as 次条まで, leaves scope_text empty and
// so counts as Multiple.
ScopeInfo read_scope(Chars scope_text) {
  ScopeInfo info;
  info.scope_type = ScopeType::From;
  if (scope_text.empty()) return info;
  const size_t end = scope_text.find(kScopeEnd);
  if (end == Chars::npos) {
    info.error_message = "法令名略称の適用範囲の終わりを示す文字列が無い[" + utf8(scope_text) + "]";
    return info;
  }
  info.scope_list = scope_list(scope_text.substr(0, end), 0);
  if (info.scope_list.empty()) {
    info.scope_type = ScopeType::From;
  } else if (info.scope_list.size() == 1 && !info.scope_list[0].scope_text.empty()) {
    info.scope_type = ScopeType::Single;
  } else {
    info.scope_type = ScopeType::Multiple;
  }
  // Guarded so that the strings are built only when trace logging is on.
  if (base::log::enabled(base::log::Level::Trace, kLogTarget)) {
    base::log::trace(kLogTarget, "scope list",
                     {{"text", utf8(scope_text)}, {"scope_list", debug_text(info.scope_list)}});
  }
  return info;
}

void set_definition(HouNmMatch& match, Chars name, uint8_t kind, ScopeInfo scope) {
  match.ryaku_nm = utf8(name);
  match.ryaku_def_kind = kind;
  match.scope_info = std::move(scope);
}

}  // namespace

std::vector<Scope> parse_scope_list(std::string_view text) {
  return scope_list(base::utf::to_u32(text), 0);
}

// Works from both ends: t moves past 以下 and n back over 。 and という. In 以下甲という。 t is 2 and n goes 7,
// 6, 3, which leaves the single character 甲.
void parse_ika_definition(std::string_view text, HouNmMatch& match) {
  const std::u32string chars = base::utf::to_u32(text);
  const Chars s = chars;
  if (s.empty()) return;
  size_t t = 0;
  // The longer form is tested first; otherwise the 、 would become part of an unquoted name.
  if (s.starts_with(U"以下、")) {
    t = 3;
  } else if (s.starts_with(U"以下")) {
    t = 2;
  }
  size_t n = s.size();
  if (s[n - 1] == U'。') --n;
  if (!s.substr(0, n).ends_with(U"という")) return;
  n -= 3;
  if (n <= t) return;  // nothing between the leading words and という
  const size_t e = n - 1;
  Chars name;
  Chars scope_text;
  // Only a quoted name can have scope wording, the text between 以下 and 「. Without brackets
  // everything left is the name and the scope is From.
  if (s[e] == U'」') {
    const size_t q = s.find(U'「', t);
    if (q == Chars::npos || q >= e) return;
    name = s.substr(q + 1, e - q - 1);
    scope_text = trim_white_space(s.substr(t, q - t));
  } else {
    name = s.substr(t, n - t);
  }
  set_definition(match, name, 1, read_scope(scope_text));
}

void parse_item_definition(std::string_view text, uint64_t start, uint64_t end, HouNmMatch& match) {
  parse_item_definition(base::utf::to_u32(text), start, end, match);
}

void parse_item_definition(std::u32string_view s, uint64_t start, uint64_t end, HouNmMatch& match) {
  if (start > end || end > s.size()) return;
  const Chars rest = s.substr(end);
  // The law name must close the paragraph, alone or with exactly をいう。 after it.
  if (!rest.empty() && rest != U"をいう。") return;
  const Chars prefix = s.substr(0, start);
  int64_t term_end;  // exclusive
  Chars mark;
  if (prefix.ends_with(U"　")) {
    term_end = static_cast<int64_t>(start) - 1;
    mark = U"　";
  } else if (prefix.ends_with(U"とは、")) {
    term_end = static_cast<int64_t>(start) - 3;
    mark = U"　";
  } else if (prefix.ends_with(U"」とは")) {
    term_end = static_cast<int64_t>(start) - 3;
    mark = U"　「";
  } else {
    return;
  }
  const int64_t m = rfind_at_or_before(s.substr(0, static_cast<size_t>(term_end)), mark,
                                       term_end - static_cast<int64_t>(mark.size()));
  if (m < 0) return;
  const size_t term_start = static_cast<size_t>(m) + mark.size();
  if (term_start >= static_cast<size_t>(term_end)) return;
  set_definition(match, s.substr(term_start, static_cast<size_t>(term_end) - term_start), 2,
                 all_scope());
}

void parse_article_definition(std::string_view text, uint64_t start, uint64_t end,
                              HouNmMatch& match, const std::vector<std::string>& kono_words) {
  parse_article_definition(base::utf::to_u32(text), start, end, match, kono_words);
}

void parse_article_definition(std::u32string_view s, uint64_t start, uint64_t end,
                              HouNmMatch& match, const std::vector<std::string>& kono_words) {
  // The test on the law name's end first: the others read the text before it.
  if (start > end || end > s.size() || start == 0 || !s.substr(end).starts_with(U"を")) return;
  // The first full-width space ends the article number, and この, a listed word and において must follow
  // it directly.
  const size_t space = s.find(U'　');
  if (space == Chars::npos) return;
  const Chars after_space = s.substr(space + 1);
  bool kono = false;
  for (const auto& w : kono_words) {
    const std::u32string head = U"この" + base::utf::to_u32(w) + std::u32string(kScopeEnd);
    if (after_space.starts_with(head)) {
      kono = true;
      break;
    }
  }
  if (!kono) return;
  const int64_t k = rfind_at_or_before(s, U"とは", static_cast<int64_t>(start) - 1);
  if (k < 0) return;
  const bool quoted = k > 0 && s[static_cast<size_t>(k) - 1] == U'」';
  // Steps back over 」 as well when the term is quoted, so that it points at the term's last
  // character.
  const int64_t term_last = quoted ? k - 2 : k - 1;  // inclusive
  if (term_last < 0) return;
  int64_t term_start = -1;
  if (int64_t c = rfind_at_or_before(s, U"、", term_last); c >= 0) {
    term_start = c + 1;
  } else if (int64_t d = rfind_at_or_before(s, U",", term_last); d >= 0) {
    term_start = d + 1;
  } else if (int64_t ni = rfind_at_or_before(s.substr(0, static_cast<size_t>(term_last) + 1),
                                             kScopeEnd, term_last);
             ni >= 0) {
    term_start = ni + static_cast<int64_t>(kScopeEnd.size());
  }
  if (term_start < 0) return;
  // A quoted term must open with 「 exactly where the search ended, so text between the separator
  // and the bracket rejects the definition.
  if (quoted) {
    if (static_cast<size_t>(term_start) >= s.size() || s[static_cast<size_t>(term_start)] != U'「')
      return;
    ++term_start;
  }
  // Equality passes and gives an empty name, which RyakuNmMappingList skips.
  if (term_start > term_last + 1) return;
  set_definition(
      match,
      s.substr(static_cast<size_t>(term_start), static_cast<size_t>(term_last + 1 - term_start)), 3,
      all_scope());
}

}  // namespace kirto_core::ryaku_nm_def_parser
