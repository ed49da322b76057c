// Clause numbers as legal text writes them: 第N条, 第N条のM and 第N条第M項 in ASCII, full-width or
// kanji numerals (with the blanks PDF readers put between), and Article N, Section N, Sec. N,
// Clause N, §N and bare N.N or "N." labels. Each reads as a key that compares equal however it
// was written: 第5条 and 第五条 give "第5条", Section 3.2 and §3.2 give "3.2", ARTICLE IV gives
// "4". Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit::chunker {

struct ClauseLabel {
  std::string key;
  size_t end = 0;  // byte offset just after the label in the text read
};

// The clause label that opens `text` after its leading white space. A bare number counts only
// as N.N… or as "N." before white space, so that a page number or an amount is no label; an
// article number that runs on into a sentence (第3条の規定により) is a reference, no label.
std::optional<ClauseLabel> leading_clause_label(std::string_view text);

// The label of a Japanese article heading written with blanks inside (第 2 条) without them;
// none when `label` holds no blank.
std::optional<std::string> compact_article_label(std::string_view label);

// Whether the rest of a label's line reads as a heading (a caption such as "Confidentiality" or
// 秘密保持) rather than as the clause's own text: short, no sentence end, few particles.
bool reads_as_heading(std::string_view line);

struct ClauseRef {
  std::string key;
  std::optional<uint32_t> paragraph;  // 第3条第2項: 2

  friend bool operator==(const ClauseRef&, const ClauseRef&) = default;
};

// The clauses a question or search names, in order, each once.
std::vector<ClauseRef> clause_refs(std::string_view query);

// The key of the clause that holds `key` as a sub-clause: "3" for "3.2"; none for an article.
std::optional<std::string> parent_clause_key(std::string_view key);

// Whether a line of `text` opens with the label of `key`, or, given a paragraph, with that
// paragraph's number ("2", "２" or "二" before a blank).
bool has_line_led_by(std::string_view text, std::string_view key);
bool has_paragraph_line(std::string_view text, uint32_t paragraph);

}  // namespace toolkit::chunker
