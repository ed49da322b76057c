/*
 * Cuts legal text into sections at the matches of a heading pattern, and finds chapter lines in
 * parsed blocks. In heading_sections a match is dropped when its line runs on as a sentence;
 * otherwise the cut moves up to a caption line, the open section is closed there and the label for
 * the next one is cleaned. chapter_titles looks no further than the fifth line of a block, so
 * split_at_chapter_lines must run first if chapters deeper in a block are to be found. Scanning
 * works on views into the caller's text, while sections, titles and blocks own their strings.
 */
#include "toolkit/chunker/legal_structure.hpp"

#include <algorithm>

#include "base/article_heading.hpp"
#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "toolkit/chunker/clause.hpp"

namespace toolkit::chunker {
namespace {

// White_Space spelled out: PCRE2's Unicode \s leaves out U+0085. (*LF) makes the line feed the
// only newline for "^" under (?m).
#define TAVU_WS           \
  "[\\t\\n\\x{0B}\\f\\r " \
  "\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"

std::string_view trim(std::string_view s) { return base::unicode::trim_white_space(s); }

// n counts code points, not bytes, so the cut does not fall inside a multi-byte character such as
// 第.
std::string first_chars(std::string_view s, size_t n) {
  return std::string(s.substr(0, base::utf::byte_offset_of_code_point(s, n)));
}

// Plain comparisons keep the result free of the locale and leave out the bytes of multi-byte
// characters, whatever the sign of char.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A numbered clause heading ("1. Definitions") is matched up to its word's second letter; its
// label runs to the end of that word. A numbered clause whose line is its text ("2. The
// receiving party shall…") is labelled by its number alone.
std::string_view whole_heading_word(std::string_view text, const base::RegexMatch& m) {
  // The patterns take in white space before the label, hence the trim. The offset computed below
  // is a pointer difference, so this view must point into `text` itself.
  const std::string_view matched = trim(m.str());
  // Of the shapes the two article patterns yield, the "N. Xx" one alone starts with a digit and
  // ends in a letter; labels such as "ARTICLE 5" or 第2条 return here as matched.
  if (matched.empty() || matched.front() < '0' || matched.front() > '9' ||
      !is_ascii_letter(matched.back())) {
    return matched;
  }
  // Counts the full stop in: for "10000. De" it is 6, so the bare label is "10000.".
  const size_t number_end = matched.find('.') + 1;
  const size_t from = static_cast<size_t>(matched.data() - text.data());
  const size_t line_end = std::min(text.find('\n', from), text.size());
  if (!reads_as_heading(text.substr(from + number_end, line_end - from - number_end))) {
    return matched.substr(0, number_end);
  }
  // The match ends after the word's second letter. Growing it over ASCII letters alone turns "12.
  // Go" into "12. Governing" and stops at the hyphen of "Governing-law".
  size_t end = m.end();
  while (end < text.size() && is_ascii_letter(text[end])) ++end;
  return text.substr(from, end - from);
}

bool opens_chapter(std::string_view line) {
  const std::string_view rest = base::unicode::trim_start_white_space(line);
  return chapter_regex().search(rest).has_value();
}

std::string join_lines(const std::vector<std::string_view>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

// Whether the article number matched at `m` runs on into a sentence on its line (第3条の規定に
// かかわらず, 第2条に定める): then the line begins with a reference, not with a heading.
bool runs_on(std::string_view text, const base::RegexMatch& m) {
  // Matches of the English pattern hold no 条, so they are never dropped as references here.
  if (m.str().find("条") == std::string_view::npos) return false;
  const size_t line_end = std::min(text.find('\n', m.end()), text.size());
  return base::continues_sentence_after_article(text.substr(m.end(), line_end - m.end()));
}

}  // namespace

// TAVU_WS includes the line feed, so a match can begin on a blank line above the heading; callers
// must not take its start for the start of 第. Nine numerals in a row do not match, and a の without
// a numeral after it is left outside the match.
const base::Regex& article_regex() {
  static const base::Regex re =
      base::Regex::must("(*LF)(?m)^" TAVU_WS
                        "*第[ \\t\\x{3000}]*[0-9０-９一二三四五六七八九十百千万〇零]{1,8}"
                        "[ \\t\\x{3000}]*条"
                        "(?:の[0-9０-９一二三四五六七八九十百千万]{1,4})?");
  return re;
}

// Case matters: "article 3" does not match. Roman numerals are accepted after Article but not
// after Section. The last branch stops at the second letter of the word, which whole_heading_word
// then completes.
const base::Regex& english_article_regex() {
  static const base::Regex re = base::Regex::must("(*LF)(?m)^" TAVU_WS "*(?:ARTICLE" TAVU_WS
                                                  "+(?:[IVXLCDM]+|[0-9]+)(?:\\.[0-9]+)*"
                                                  "|Article" TAVU_WS
                                                  "+(?:[IVXLCDM]+|[0-9]+)(?:\\.[0-9]+)*"
                                                  "|SECTION" TAVU_WS
                                                  "+[0-9]+(?:\\.[0-9]+)*"
                                                  "|Section" TAVU_WS
                                                  "+[0-9]+(?:\\.[0-9]+)*"
                                                  "|Sec\\." TAVU_WS
                                                  "*[0-9]+(?:\\.[0-9]+)*"
                                                  "|[0-9]+\\." TAVU_WS "+[A-Z][a-zA-Z])");
  return re;
}

// Without (?m) and with the anchored option it matches at the very start of its input, so callers
// strip leading white space first. The form without 第 needs a blank and more text, or the end of
// the line, after 章: "3章 総則" matches and "3章1" does not.
const base::Regex& chapter_regex() {
  static const base::Regex re = base::Regex::must(
      "(*LF)^(?:第(?:[0-9]+|[一二三四五六七八九十百千万]+)章"
      "|[0-9]+章(?:[ 　\\t]+[^0-9]|[ 　\\t]*$)"
      "|Chapter" TAVU_WS "+[0-9]+)",
      {.anchored = true, .dollar_endonly = true});
  return re;
}

// A final line feed opens no further line, so "a\nb\n" gives two lines and empty text gives none.
// The views live as long as `text` does.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // When end is short of the text's size a line feed was found there; a carriage return at the
    // very end of the text therefore stays.
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

// `boundary` is where the open section starts and `label` belongs to that section, so a section
// must be added before either is changed. For "前文\n第1条 a\n第2条 b" the boundary goes 0, 7, 17,
// giving an unlabelled section, then 第1条 and 第2条.
std::vector<HeadingSection> heading_sections(std::string_view text, const base::Regex& pattern,
                                             std::optional<size_t> label_limit) {
  std::vector<HeadingSection> sections;
  size_t boundary = 0;
  std::optional<std::string> label;
  auto add = [&](size_t from, size_t to) {
    const std::string_view body = trim(text.substr(from, to - from));
    // `from` is taken before trimming, so a section's start may point at white space ahead of its
    // text. A blank span adds nothing.
    if (!body.empty()) sections.push_back({std::string(body), label, from});
  };
  for (const base::RegexMatch& m : pattern.find_all(text)) {
    // Boundary and label stay as they are, which leaves the reference line in the body of the open
    // section.
    if (runs_on(text, m)) continue;
    const size_t next = caption_line_start(text, m.begin(), boundary);
    if (next > boundary) add(boundary, next);
    const std::string_view matched = whole_heading_word(text, m);
    // The limit is applied before blanks are removed, so blanks inside the label count towards it.
    label = label_limit ? first_chars(matched, *label_limit) : std::string(matched);
    // 第 2 条, as PDF readers space it, is the heading 第2条.
    if (auto compact = compact_article_label(*label)) label = std::move(*compact);
    boundary = next;
  }
  // Closes the last section; when no heading was accepted, the whole text becomes one section
  // without a label.
  add(boundary, text.size());
  return sections;
}

size_t caption_line_start(std::string_view text, size_t heading_start, size_t boundary) {
  // Also keeps the unsigned subtraction below from wrapping round.
  if (boundary >= heading_start) return heading_start;
  // Trimming lets blank lines stand between caption and heading. It shortens the end alone, so
  // offsets in `before` still count from `boundary`.
  const std::string_view before =
      base::unicode::trim_end_white_space(text.substr(boundary, heading_start - boundary));
  if (before.empty()) return heading_start;
  std::string_view opener;
  size_t closer_size = 0;
  if (before.ends_with(")")) {
    opener = "(";
    closer_size = 1;
  } else if (before.ends_with("）")) {
    opener = "（";
    closer_size = std::string_view("）").size();
  } else {
    return heading_start;
  }
  const size_t nl = before.rfind('\n');
  const size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  const std::string_view line = before.substr(line_start, before.size() - closer_size - line_start);
  const size_t open = line.rfind(opener);
  if (open == std::string_view::npos) return heading_start;
  // Text ahead of the bracket means an ordinary sentence that ends in one. A doubled opener,
  // （（目的）, fails here too, because rfind stops at the inner one.
  if (!base::unicode::trim_start_white_space(line.substr(0, open)).empty()) return heading_start;
  const std::string_view inside = line.substr(open + opener.size());
  // rfind has already ruled out a second opener of the same width; this finds one of the other
  // width, as in (甲（乙).
  if (inside.find_first_of("\n(") != std::string_view::npos ||
      inside.find("（") != std::string_view::npos) {
    return heading_start;
  }
  return boundary + line_start;
}

std::vector<ChapterTitle> chapter_titles(const std::vector<core::ParsedBlock>& blocks) {
  std::vector<ChapterTitle> titles;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto lines = text_lines(blocks[i].text);
    for (size_t j = 0; j < lines.size() && j < 5; ++j) {
      const std::string_view rest = base::unicode::trim_start_white_space(lines[j]);
      if (!chapter_regex().search(rest)) continue;
      std::string title(trim(first_chars(rest, 80)));
      // Six characters or fewer are taken for a bare chapter number, and the first non-blank of
      // the next three lines is added: "第1章\n総則" gives "第1章 総則". "Chapter 3" has nine characters
      // and stays alone.
      if (base::utf::count_code_points(title) <= 6) {
        for (size_t k = j + 1; k < lines.size() && k <= j + 3; ++k) {
          const std::string_view next = trim(lines[k]);
          if (next.empty()) continue;
          title += ' ';
          title += first_chars(next, 60);
          break;
        }
      }
      // Compared with the last recorded title alone, so a title that returns after a different one
      // is recorded again.
      if (titles.empty() || titles.back().title != title) titles.push_back({i, std::move(title)});
      break;
    }
  }
  return titles;
}

// Text is rebuilt from its lines even where nothing is cut: CRLF becomes LF and a final line feed
// is lost, so byte offsets into the old text may no longer fit.
std::vector<core::ParsedBlock> split_at_chapter_lines(
    const std::vector<core::ParsedBlock>& blocks) {
  std::vector<core::ParsedBlock> out;
  for (const core::ParsedBlock& block : blocks) {
    const auto lines = text_lines(block.text);
    if (lines.empty()) {
      out.push_back(block);
      continue;
    }
    auto emit = [&](std::string text) {
      // Copies the whole block first, so that page, heading path and the other fields carry over
      // to each piece.
      core::ParsedBlock& b = out.emplace_back(block);
      b.text = std::move(text);
    };
    size_t cut = 0;
    // Starts at the second line, since a chapter on the first one already begins the block.
    for (size_t j = 1; j < lines.size(); ++j) {
      if (trim(lines[j]).empty() || !opens_chapter(lines[j])) continue;
      std::string text = join_lines(lines, cut, j);
      if (!trim(text).empty()) emit(std::move(text));
      cut = j;
    }
    std::string text = join_lines(lines, cut, lines.size());
    if (!trim(text).empty()) {
      // A blank block passes through unchanged instead of vanishing. After a cut this last piece
      // starts with a chapter line and so is not blank.
      emit(std::move(text));
    } else if (cut == 0) {
      out.push_back(block);
    }
  }
  return out;
}

}  // namespace toolkit::chunker
