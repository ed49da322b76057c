#include "lint/word_lint/ngword.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "base/embedded.hpp"
#include "base/regex.hpp"
#include "base/utf.hpp"
#include "lint/word_lint/word_lists.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

TAVU_EMBEDDED(ng_word_marks);

namespace word_lint {

using zarvi_lint_core::HookResult;
using zarvi_lint_core::LintError;

namespace {

// What a line-cache entry holds besides its findings: the key, the list, the links.
constexpr size_t kEntryBytes = 128;

// The valid e-mail address form of the HTML standard, unanchored.
const base::Regex& email_pattern() {
  static const base::Regex re = base::Regex::must(
      "[a-zA-Z0-9.!#$%&'*+\\/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
      "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*");
  return re;
}

// The character that ends at byte `end` and its first byte; 0 at the line's start.
char32_t char_before(std::string_view text, size_t end, size_t& start) {
  start = end;
  return end == 0 ? 0 : base::utf::previous(text, end, start);
}

// The character at byte `at` and the byte after it; 0 at the line's end.
char32_t char_at(std::string_view text, size_t at, size_t& next) {
  next = at;
  return at >= text.size() ? 0 : base::utf::next(text, next);
}

bool is_kanji_digit(char32_t c) {
  switch (c) {
    case U'一':
    case U'二':
    case U'三':
    case U'四':
    case U'五':
    case U'六':
    case U'七':
    case U'八':
    case U'九':
      return true;
    default:
      return false;
  }
}
// The circles that people write for the kanji zero.
bool is_zero_mark(char32_t c) { return c == U'\u3007' || c == U'\u25CB' || c == U'\u25EF'; }
bool is_numeral_char(char32_t c) { return is_kanji_digit(c) || is_zero_mark(c); }
bool is_decimal_point(char32_t c) { return c == U'・' || c == U'･' || c == U'．'; }

// The numeral that the last zero mark read lay in: where it ends, and whether it holds a digit
// other than zero.
struct Numeral {
  size_t end = 0;
  bool digit = false;
};

// Whether the run of zero marks at bytes [p, q) is a digit of a kanji numeral: one that holds
// a digit other than zero, the run standing after another of its digits (二〇二六, 一・〇五) or
// before its decimal point (〇・一). A numeral is read once, from its first zero mark on.
bool is_numeral_zero(std::string_view text, size_t p, size_t q, Numeral& last) {
  if (p < last.end) return last.digit;
  // Any zero before the run in its numeral would have been read first: a digit stands there.
  size_t at = p, next = q;
  char32_t c = char_before(text, p, at);
  if (is_decimal_point(c)) c = char_before(text, at, at);
  const bool follows = is_kanji_digit(c);
  const bool point_after =
      is_decimal_point(char_at(text, q, next)) && is_numeral_char(char_at(text, next, next));
  // Most marks are placeholders: what stands beside them says so without reading further.
  if (!follows && !point_after) return false;
  bool digit = follows;
  for (at = q;; at = next) {
    c = char_at(text, at, next);
    if (is_decimal_point(c)) {
      size_t after = next;
      if (!is_numeral_char(char_at(text, next, after))) break;
    } else if (is_numeral_char(c)) {
      digit = digit || is_kanji_digit(c);
    } else {
      break;
    }
  }
  last = {at, digit};
  return digit && (follows || point_after);
}

bool is_times_sign(char32_t c) { return c == U'\u00D7' || c == U'\u2715'; }
bool is_blank(char32_t c) { return c == ' ' || c == '\t' || c == U'\u3000' || c == U'\u00A0'; }
bool is_ascii_or_wide_alnum(char32_t c) {
  const auto in = [c](char32_t a, char32_t z) { return c >= a && c <= z; };
  return in('0', '9') || in('A', 'Z') || in('a', 'z') || in(U'０', U'９') || in(U'Ａ', U'Ｚ') ||
         in(U'ａ', U'ｚ');
}
// 1 for kanji, 2 for katakana, 0 for any other character.
int word_script(char32_t c) {
  const auto in = [c](char32_t a, char32_t z) { return c >= a && c <= z; };
  if (in(0x4E00, 0x9FFF) || in(0x3400, 0x4DBF) || in(0xF900, 0xFAFF) || in(0x20000, 0x2FFFF) ||
      c == U'々') {
    return 1;
  }
  return in(0x30A1, 0x30FA) || c == U'ー' || in(0xFF66, 0xFF9F) ? 2 : 0;
}

// Whether the one sign at bytes [p, q) stands between two operands, blanks around it or not: a
// number, a Latin term, a bracketed group, or a word of two kanji or katakana or more (単価 ×
// 125% × 労働時間, 3×4), a number's unit before it (1,000円×12). Next to a lone kanji it holds a
// place (第×条, 金×円, ×年×月).
bool is_multiplication(std::string_view text, size_t p, size_t q) {
  size_t start = p, next = q;
  char32_t left = char_before(text, p, start);
  while (is_blank(left)) left = char_before(text, start, start);
  char32_t right = char_at(text, q, next);
  while (is_blank(right)) right = char_at(text, next, next);
  // `neighbour`: the character before the left operand's last, after the right one's first.
  const auto term = [](char32_t c, char32_t neighbour, bool unit, std::u32string_view signs) {
    if (c == 0) return false;
    if (is_ascii_or_wide_alnum(c) || signs.find(c) != std::u32string_view::npos) return true;
    if (word_script(c) == 0) return false;
    return word_script(neighbour) == word_script(c) || (unit && is_ascii_or_wide_alnum(neighbour));
  };
  size_t unused = 0;
  return term(left, char_before(text, start, unused), true, U"%％)）]］") &&
         term(right, char_at(text, next, unused), false, U"(（[［¥￥$＄");
}

// A run that the text needs: a zero of a numeral, or a multiplication.
bool is_in_text(std::string_view text, size_t p, size_t q, size_t chars, Numeral& numeral) {
  size_t next = p;
  const char32_t mark = char_at(text, p, next);
  if (is_zero_mark(mark)) return is_numeral_zero(text, p, q, numeral);
  return is_times_sign(mark) && chars == 1 && is_multiplication(text, p, q);
}

}  // namespace

std::string missed_correction_message(std::string_view text) {
  return fmt::format("{}: 修正漏れの可能性があります。", text);
}

NgWordLint::NgWordLint(std::set<char32_t> marks) : marks_(std::move(marks)) {
  for (const char32_t mark : marks_) {
    std::string form;
    base::utf::append(form, mark);
    may_start_[static_cast<unsigned char>(form[0])] = true;
  }
  // An ill-formed byte reads as the replacement character, whatever the byte.
  if (marks_.count(U'\uFFFD')) std::fill(may_start_.begin() + 0x80, may_start_.end(), true);
}

base::expected<std::unique_ptr<NgWordLint>, LintError> NgWordLint::create() {
  return create(TAVU_EMBEDDED_DATA(ng_word_marks));
}

base::expected<std::unique_ptr<NgWordLint>, LintError> NgWordLint::create(
    std::string_view marks_json) {
  auto list = read_string_list(marks_json);
  if (!list) return base::unexpected(LintError::from_json(list.error().text()));
  std::set<char32_t> marks;
  for (const auto& mark : *list) {
    if (base::utf::count_code_points(mark) != 1) {
      return base::unexpected(LintError::from_json("a mark is not one character: " + mark));
    }
    size_t i = 0;
    marks.insert(base::utf::next(mark, i));
  }
  return std::unique_ptr<NgWordLint>(new NgWordLint(std::move(marks)));
}

zarvi_lint_core::LintList NgWordLint::find(std::string_view text, size_t block) const {
  std::vector<std::pair<size_t, size_t>> emails;
  if (text.find('@') != std::string_view::npos) {
    for (const auto& m : email_pattern().find_all(text)) emails.emplace_back(m.begin(), m.end());
  }
  // Calls run(p, q, a, b) for each run of one mark: bytes [p, q), characters [a, b).
  const auto each_run = [&](auto&& run) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size();) {
      const size_t p = i, a = chars;
      const auto lead = static_cast<unsigned char>(text[i]);
      if (!may_start_[lead] && lead < 0x80) {
        ++i;
        ++chars;
        continue;
      }
      const char32_t c = base::utf::next(text, i);
      ++chars;
      if (!may_start_[lead] || !marks_.count(c)) continue;
      for (size_t j = i; j < text.size();) {
        size_t k = j;
        if (base::utf::next(text, k) != c) break;
        i = j = k;
        ++chars;
      }
      run(p, i, a, chars);
    }
  };
  zarvi_lint_core::LintList out;
  // Runs of one mark repeat: a message is made once for each run of another word.
  std::string_view last_word;
  std::string message;
  size_t next_email = 0;
  Numeral numeral;
  each_run([&](size_t p, size_t q, size_t a, size_t b) {
    if (is_in_text(text, p, q, b - a, numeral)) return;
    // Ranges that end before this run cannot touch a later one either.
    while (next_email < emails.size() && emails[next_email].second < p) ++next_email;
    if (next_email < emails.size() && emails[next_email].first <= q) return;
    const std::string_view word = text.substr(p, q - p);
    if (message.empty() || word != last_word) {
      message = missed_correction_message(word);
      last_word = word;
    }
    out.add("ng_word", message, word, {block, a, b}, zarvi_lint_core::Level::Error);
  });
  return out;
}

void NgWordLint::reset() {
  memo_.start();
  blocks_.clear();
}

NgWordLint::BlockFindings NgWordLint::find_in(const zarvi_lint_core::Block& block, size_t index) {
  BlockFindings out;
  size_t char_offset = 0;
  for (size_t k = 0; k < block.lines.size(); ++k) {
    const std::string_view text = block.lines[k].text();
    const tokenizer::TextKey key = tokenizer::text_key(text);
    if (const auto* cached = cache_.find(key)) {
      if (*cached) out.append_rebased(**cached, index, char_offset);
    } else {
      // The findings of the block's first line become its list, placed as they are made: a
      // long line's are not held twice. The cache keeps a line's findings in block 0.
      const bool first = k == 0;
      zarvi_lint_core::LintList found = find(text, first ? index : 0);
      const size_t bytes = kEntryBytes + (found.empty() ? 0 : sizeof(found) + found.heap_bytes());
      if (block.passing) {
        // The lines of a check of very many texts are not kept for the next check.
      } else if (found.empty()) {
        cache_.put(key, nullptr, bytes);
      } else if (bytes <= kLineCacheBytes) {
        auto kept = std::make_unique<zarvi_lint_core::LintList>();
        if (first && index != 0) {
          kept->append_rebased(found, 0, 0);
        } else {
          *kept = found;
        }
        cache_.put(key, std::move(kept), bytes);
      }
      if (first) {
        out = std::move(found);
      } else {
        out.append_rebased(found, index, char_offset);
      }
    }
    char_offset += block.lines[k].length + 1;
  }
  return out;
}

HookResult NgWordLint::check_whole_block(zarvi_lint_core::LintContext& ctx,
                                         const zarvi_lint_core::BlockRef& block) {
  const BlockFindings* found = memo_.find(block);
  if (found) {
    memo_.keep_found();
  } else {
    if (ctx.cancel.cancelled()) return base::unexpected(zarvi_lint_core::LintError::cancelled());
    const bool keeps = zarvi_lint_core::block_cache_keeps(*block);
    BlockFindings findings = find_in(*block, keeps ? 0 : ctx.block_index);
    // Every block without findings shares one empty result, which the walk tells apart by its
    // address without reading it.
    auto made = findings.empty() ? none_ : std::make_shared<BlockFindings>(std::move(findings));
    found = made.get();
    if (keeps) {
      memo_.keep(block, std::move(made));
    } else {
      // A block the cache does not keep is not met again: its findings move into the output.
      if (!found->empty()) blocks_.push_back({ctx.block_index, found, std::move(made)});
      return {};
    }
  }
  if (found != none_.get() && !found->empty()) blocks_.push_back({ctx.block_index, found, nullptr});
  return {};
}

HookResult NgWordLint::check_document_end(zarvi_lint_core::LintContext& ctx) {
  zarvi_lint_core::NgWordOutput out;
  size_t first = 0;
  if (!blocks_.empty() && blocks_[0].owned) {
    // The first block's list, when it is the lint's own, becomes the output's.
    out.lints = std::move(*blocks_[0].owned);
    first = 1;
  }
  for (Walked& walked : std::span(blocks_).subspan(first)) {
    if (walked.owned) {
      out.lints.append(*walked.owned);
      walked.owned.reset();
    } else {
      out.lints.append_rebased(*walked.found, walked.index, 0);
    }
  }
  zarvi_lint_core::empty_list(blocks_);
  memo_.finish();
  ctx.outputs.put("ng_word", std::move(out));
  return {};
}

}  // namespace word_lint
