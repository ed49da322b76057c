// The structure of legal text that parsers do not see: one section per article heading (第N条,
// Article N, Section N) with the caption line above it, and chapter titles (第N章, Chapter N).
// Pure functions; the patterns are compiled once per process and shared by all threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.hpp"
#include "toolkit/core/parsed.hpp"

namespace toolkit::chunker {

const base::Regex& article_regex();
const base::Regex& english_article_regex();
const base::Regex& chapter_regex();  // tested at the start of a line's text only

struct HeadingSection {
  std::string text;                  // trimmed
  std::optional<std::string> label;  // the heading as matched, trimmed; none before the first
  size_t start = 0;                  // byte offset of the span in the text searched

  friend bool operator==(const HeadingSection&, const HeadingSection&) = default;
};

struct ChapterTitle {
  size_t block_index = 0;
  std::string title;

  friend bool operator==(const ChapterTitle&, const ChapterTitle&) = default;
};

// `label_limit` cuts labels to that many characters.
std::vector<HeadingSection> heading_sections(std::string_view text, const base::Regex& pattern,
                                             std::optional<size_t> label_limit);
// Where the section of the heading at `heading_start` begins: at a caption line such as
// "（目的）" standing alone just above it, else at the heading itself.
size_t caption_line_start(std::string_view text, size_t heading_start, size_t boundary);
// The chapter title that starts at each block, a repeated one (a running header) recorded once.
std::vector<ChapterTitle> chapter_titles(const std::vector<core::ParsedBlock>& blocks);
// The blocks cut so that every line opening a chapter begins a block of its own.
std::vector<core::ParsedBlock> split_at_chapter_lines(const std::vector<core::ParsedBlock>& blocks);

// The text cut after each line feed, the line feed and a carriage return before it removed.
std::vector<std::string_view> text_lines(std::string_view text);

}  // namespace toolkit::chunker
