/*
 * Finds captions and defined terms in Japanese legal text by scanning UTF-8 from the front and
 * returning views, which are valid as long as the caller's text. extract_caption tries the
 * bracketed note first and the words after an article number second. Both paths can step over one
 * leading amendment note, recognised by is_revision_note. An empty note in brackets counts as a
 * caption, whereas an article with no words after it gives none.
 */
#include "toolkit/core/caption.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "base/utf.hpp"

namespace toolkit::core::caption {
namespace {

using base::unicode::trim_end_white_space;
using base::unicode::trim_start_white_space;

constexpr size_t kArticleCaptionChars = 80;

// The note of a "(…)" group at the start of `text`, and the text after its ")".
struct Group {
  std::string_view note;
  std::string_view rest;
};

// The group ends at the first ")", so "(a(b)c)" gives the note "a(b" and the rest "c)". Full-width
// brackets do not open a group.
std::optional<Group> leading_group(std::string_view text) {
  if (text.empty() || text.front() != '(') return std::nullopt;
  const size_t close = text.find(')', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return Group{text.substr(1, close - 1), text.substr(close + 1)};
}

bool is_ascii_or_wide_digit(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９');
}

bool is_article_number_char(char32_t c) {
  return is_ascii_or_wide_digit(c) ||
         std::u32string_view(U"〇一二三四五六七八九十百千万・").find(c) !=
             std::u32string_view::npos;
}

// Narrower than the article number: without 百, 千, 万 and ・, so the の of "第一条の百" is not read as
// starting a branch number and stays in the caption.
bool is_branch_number_char(char32_t c) {
  return is_ascii_or_wide_digit(c) ||
         std::u32string_view(U"〇一二三四五六七八九十").find(c) != std::u32string_view::npos;
}

// The bytes at the start of `s` whose characters satisfy `accept`.
template <class Accept>
size_t run_length(std::string_view s, Accept accept) {
  size_t end = 0;
  while (end < s.size()) {
    // next() moves i past one character, and `end` follows only once that character is accepted,
    // so the length ends on a character boundary.
    size_t i = end;
    if (!accept(base::utf::next(s, i))) break;
    end = i;
  }
  return end;
}

}  // namespace

bool is_revision_note(std::string_view note) {
  if (note.find("条例") == std::string_view::npos) return false;
  // One mark anywhere in the note is enough, before or after 条例.
  for (std::string_view mark : {"改正", "全改", "追加", "削除", "旧"}) {
    if (note.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<std::string_view> paren_caption(std::string_view text) {
  const auto first = leading_group(trim_start_white_space(text));
  if (!first) return std::nullopt;
  if (!is_revision_note(first->note)) return first->note;
  const auto second = leading_group(trim_start_white_space(first->rest));
  // Two revision notes in a row give no caption; a third group is not looked at.
  if (!second || is_revision_note(second->note)) return std::nullopt;
  return second->note;
}

std::optional<std::string_view> article_caption(std::string_view text) {
  std::string_view s = trim_start_white_space(text);
  if (s.empty()) return std::nullopt;
  // A plain group such as (目的) is not skipped, so the test for 第 below then fails and there is no
  // article caption.
  if (const auto group = leading_group(s); group && is_revision_note(group->note)) {
    s = trim_start_white_space(group->rest);
  }
  constexpr std::string_view kDai = "第";
  if (!s.starts_with(kDai) || s.size() == kDai.size()) return std::nullopt;
  s.remove_prefix(kDai.size());
  const size_t number = run_length(s, is_article_number_char);
  if (number == 0) return std::nullopt;
  s.remove_prefix(number);
  constexpr std::string_view kJou = "条";
  if (!s.starts_with(kJou)) return std::nullopt;
  s.remove_prefix(kJou.size());
  if (s.starts_with("の")) {
    const std::string_view after_no = s.substr(std::string_view("の").size());
    const size_t branch = run_length(after_no, is_branch_number_char);
    // With no numeral after it, の belongs to the caption: "第一条の 削除" gives "の 削除".
    if (branch > 0) s = after_no.substr(branch);
  }
  // This also removes line feeds, so a caption on the line below the number is found: "第１２条\n本文"
  // gives 本文.
  s = trim_start_white_space(s);
  size_t end = 0;
  // `count` counts characters while `end` counts bytes. `end` moves after the stop test, so 。 and
  // the line feed stay out of the caption.
  for (size_t count = 0; end < s.size() && count < kArticleCaptionChars; ++count) {
    size_t i = end;
    const char32_t c = base::utf::next(s, i);
    if (c == U'。' || c == U'\n') break;
    end = i;
  }
  const std::string_view caption = trim_end_white_space(s.substr(0, end));
  if (caption.empty()) return std::nullopt;
  return caption;
}

// An empty note still counts as found: "()第一条 目的" gives an empty caption, not 目的.
std::optional<std::string_view> extract_caption(std::string_view text) {
  if (auto caption = paren_caption(text)) return caption;
  return article_caption(text);
}

std::vector<std::string_view> extract_defined_terms(std::string_view text) {
  constexpr std::string_view kOpen = "「";
  constexpr std::string_view kClose = "」";
  std::vector<std::string_view> terms;
  size_t at = 0;
  while (true) {
    const size_t open = text.find(kOpen, at);
    if (open == std::string_view::npos) break;
    const size_t begin = open + kOpen.size();
    const size_t close = text.find(kClose, begin);
    if (close == std::string_view::npos) break;
    const std::string_view term = text.substr(begin, close - begin);
    // The search goes on after 」 whether or not the term is kept, so 「甲」と「乙」という yields 乙 alone. An
    // opener inside a term is part of it: 「A「B」という yields A「B.
    at = close + kClose.size();
    const std::string_view after = text.substr(at);
    if (!term.empty() && (after.starts_with("という") || after.starts_with("をいう")) &&
        std::find(terms.begin(), terms.end(), term) == terms.end()) {
      terms.push_back(term);
    }
  }
  return terms;
}

}  // namespace toolkit::core::caption
