#include "toolkit/chunker/chunker.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "platform/platform.hpp"
#include "toolkit/chunker/clause.hpp"
#include "toolkit/chunker/legal_structure.hpp"

namespace toolkit::chunker {
namespace {

constexpr std::string_view kSeparators[] = {"\n\n", "。", "？", "！", "\n", "、", " ", ""};

// Characters of well-formed UTF-8: the bytes that start a sequence.
size_t chars(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Whether `s` has at most `limit` characters; no count when the bytes already tell.
bool fits(std::string_view s, size_t limit) { return s.size() <= limit || chars(s) <= limit; }

bool is_decimal_digit(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= 0xFF10 && c <= 0xFF19);
}

// Dashes, brackets and leaders: what dresses a page number ("- 3 -", "(4)", "...... 12").
bool dresses_number(char32_t c) {
  return c == U'-' || (c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == 0xFF0D || c == U'(' ||
         c == U')' || c == 0xFF08 || c == 0xFF09 || c == U'[' || c == U']' || c == U'.' ||
         c == 0xB7 || c == 0x2026 || c == 0x2500 || c == 0x2501 || c == 0x30FB;
}

// Whether a trimmed piece carries something to find: a letter, or a number that is more than a
// lone page number ("3", "- 12 -", "...... 4"), such as 2026 or ¥500. Blanks, leaders and marks
// alone carry nothing.
bool carries_text(std::string_view t) {
  size_t digits = 0;
  bool other = false;
  for (size_t i = 0; i < t.size();) {
    const char32_t c = base::utf::next(t, i);
    if (base::unicode::is_alphabetic(c)) return true;
    if (is_decimal_digit(c)) {
      ++digits;
    } else if (!base::unicode::is_white_space(c) && !dresses_number(c)) {
      other = true;
    }
  }
  return digits > 3 || (digits > 0 && other);
}

// A version-4 UUID from the system random source, drawn 256 at a time: one system call per id
// would cost more than the chunking itself.
base::Uuid next_chunk_id() {
  thread_local std::array<uint8_t, 16 * 256> pool;
  thread_local size_t used = pool.size();
  if (used == pool.size()) {
    if (!platform::random_bytes(pool)) throw std::runtime_error("no system random source");
    used = 0;
  }
  base::Uuid id;
  std::copy_n(pool.begin() + static_cast<std::ptrdiff_t>(used), 16, id.bytes.begin());
  used += 16;
  id.bytes[6] = static_cast<uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

std::string_view last_chars(std::string_view s, size_t n) {
  const size_t count = chars(s);
  if (n >= count) return s;
  return s.substr(base::utf::byte_offset_of_code_point(s, count - n));
}

std::string_view first_line(std::string_view s) {
  const size_t end = s.find('\n');
  if (end == std::string_view::npos) return s;
  std::string_view line = s.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The bytes at the start of `piece` that `text` already ends with: the overlap a piece of the
// same cut carries, at most `overlap` characters; 0 when it holds none of at least 8 bytes.
size_t held_overlap(std::string_view text, std::string_view piece, size_t overlap) {
  const std::string_view tail = last_chars(text, overlap);
  for (size_t from = 0; from < tail.size(); ++from) {
    if ((static_cast<unsigned char>(tail[from]) & 0xC0) == 0x80) continue;
    const std::string_view end = tail.substr(from);
    if (end.size() < 8) return 0;
    if (piece.starts_with(end)) return end.size();
  }
  return 0;
}

const std::string* chapter_title_at(const std::vector<ChapterTitle>& titles, size_t block) {
  const std::string* title = nullptr;
  for (const ChapterTitle& t : titles) {
    if (t.block_index > block) break;
    title = &t.title;
  }
  return title;
}

std::vector<std::string> path_with_chapter(const core::ParsedBlock& block,
                                           const std::string* chapter) {
  std::vector<std::string> path = block.heading_path;
  if (chapter && std::find(path.begin(), path.end(), *chapter) == path.end()) {
    path.insert(path.begin(), *chapter);
  }
  return path;
}

void chunk_blocks(std::vector<core::Chunk>& chunks, const std::vector<core::ParsedBlock>& blocks,
                  const std::vector<ChapterTitle>& titles, const base::Uuid& source_id,
                  const ChunkerConfig& config) {
  for (size_t b = 0; b < blocks.size(); ++b) {
    const core::ParsedBlock& block = blocks[b];
    const std::vector<std::string> path = path_with_chapter(block, chapter_title_at(titles, b));
    const PiecePlace place{path, block.page, block.bbox, true};
    for (std::string& piece : split_recursive(block.text, 0, config)) {
      add_piece(chunks, std::move(piece), place, source_id, config);
    }
  }
}

void chunk_sections(std::vector<core::Chunk>& chunks, const std::vector<HeadingSection>& sections,
                    std::string_view joined, const std::vector<size_t>& starts,
                    const core::ParsedDocument& doc, const base::Uuid& source_id,
                    const ChunkerConfig& config) {
  const std::vector<ChapterTitle> titles = chapter_titles(doc.blocks);
  for (const HeadingSection& section : sections) {
    // The block where the section's text begins: a heading on a block's first line matches from
    // the line feed before it, which belongs to the block before.
    const size_t lead = joined.size() - section.start -
                        base::unicode::trim_start_white_space(joined.substr(section.start)).size();
    const size_t at = section.start + lead;
    const size_t b =
        static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) -
        1;
    const core::ParsedBlock& block = doc.blocks[b];
    std::vector<std::string> path = path_with_chapter(block, chapter_title_at(titles, b));
    if (section.label) path.push_back(*section.label);
    const PiecePlace place{path, block.page, block.bbox, false};
    for (std::string& piece : split_recursive(section.text, 0, config)) {
      add_piece(chunks, std::move(piece), place, source_id, config);
    }
  }
}

// A Word file whose clauses its numbering gives, as the heading paths of its blocks: its lines
// are not read again for headings, so that a list inside a clause stays in it.
bool word_clauses(const core::ParsedDocument& doc) {
  return doc.kind == core::DocumentKind::Docx &&
         std::any_of(doc.blocks.begin(), doc.blocks.end(),
                     [](const core::ParsedBlock& b) { return !b.heading_path.empty(); });
}

// The blocks of a Word file's clauses: those of one clause (one heading path, with its chapter)
// cut as one text, as an article's section is, so that a clause's heading stands with its text
// (which names it: no heading prefix).
void chunk_clauses(std::vector<core::Chunk>& chunks, const std::vector<core::ParsedBlock>& blocks,
                   const std::vector<ChapterTitle>& titles, const base::Uuid& source_id,
                   const ChunkerConfig& config) {
  for (size_t b = 0; b < blocks.size();) {
    const std::vector<std::string> path = path_with_chapter(blocks[b], chapter_title_at(titles, b));
    std::string text = blocks[b].text;
    size_t next = b + 1;
    for (; next < blocks.size() &&
           path_with_chapter(blocks[next], chapter_title_at(titles, next)) == path;
         ++next) {
      text += "\n\n";
      text += blocks[next].text;
    }
    const PiecePlace place{path, blocks[b].page, blocks[b].bbox, false};
    for (std::string& piece : split_recursive(text, 0, config)) {
      add_piece(chunks, std::move(piece), place, source_id, config);
    }
    b = next;
  }
}

}  // namespace

size_t letter_count(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) n += base::unicode::is_alphabetic(base::utf::next(text, i));
  return n;
}

std::vector<std::string> char_windows(std::string_view text, size_t size, size_t overlap) {
  std::vector<size_t> offsets;  // byte offset of each character, then the end
  for (size_t i = 0; i < text.size(); base::utf::next(text, i)) offsets.push_back(i);
  const size_t n = offsets.size();
  offsets.push_back(text.size());
  std::vector<std::string> windows;
  if (n == 0) return windows;
  const size_t step = size > overlap ? size - overlap : 1;
  for (size_t start = 0;;) {
    const size_t end = std::min(start + size, n);
    windows.emplace_back(text.substr(offsets[start], offsets[end] - offsets[start]));
    if (start + size >= n) break;
    start += step;
    if (start >= n) break;
  }
  return windows;
}

std::vector<std::string> split_recursive(std::string_view text, size_t level,
                                         const ChunkerConfig& config) {
  if (fits(text, config.max_chars)) return {std::string(text)};
  if (level >= std::size(kSeparators) || kSeparators[level].empty()) {
    return char_windows(text, config.target_chars, config.overlap_chars);
  }
  const std::string_view sep = kSeparators[level];
  std::vector<std::string> merged;
  std::string current;
  size_t current_chars = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t hit = text.find(sep, start);
    const size_t end = hit == std::string_view::npos ? text.size() : hit + sep.size();
    const std::string_view part = text.substr(start, end - start);
    const size_t part_chars = chars(part);
    if (!current.empty() && current_chars + part_chars > config.target_chars) {
      merged.push_back(std::move(current));
      current = config.overlap_chars == 0
                    ? std::string()
                    : std::string(last_chars(merged.back(), config.overlap_chars));
      current_chars = chars(current);
    }
    current.append(part);
    current_chars += part_chars;
    start = end;
  }
  if (!current.empty()) merged.push_back(std::move(current));
  std::vector<std::string> pieces;
  for (std::string& piece : merged) {
    if (fits(piece, config.max_chars)) {
      pieces.push_back(std::move(piece));
      continue;
    }
    for (std::string& sub : split_recursive(piece, level + 1, config)) {
      pieces.push_back(std::move(sub));
    }
  }
  return pieces;
}

void add_piece(std::vector<core::Chunk>& chunks, std::string piece, const PiecePlace& place,
               const base::Uuid& source_id, const ChunkerConfig& config) {
  if (!carries_text(base::unicode::trim_white_space(piece))) return;
  if (config.min_chars > 0 && fits(piece, config.min_chars - 1) && !chunks.empty() &&
      chunks.back().heading_path == place.heading_path) {
    // A piece cut from the same text starts with the chunk's last characters: only the rest is
    // new.
    std::string& text = chunks.back().text;
    const size_t held = held_overlap(text, piece, config.overlap_chars);
    if (held > 0) {
      text.append(piece, held);
    } else {
      text += '\n';
      text += piece;
    }
    return;
  }
  core::Chunk& chunk = chunks.emplace_back();
  const std::string_view line = first_line(piece);
  chunk.summary = std::string(line.substr(0, base::utf::byte_offset_of_code_point(line, 80)));
  chunk.text = std::move(piece);
  if (place.prefix_allowed && config.heading_prefix && !place.heading_path.empty()) {
    const std::string_view h = base::unicode::trim_white_space(place.heading_path.back());
    if (!h.empty() && h.find_first_of("()") == std::string_view::npos &&
        !base::unicode::trim_start_white_space(chunk.text).starts_with("(")) {
      chunk.text.insert(0, "(" + std::string(h) + ")\n");
    }
  }
  chunk.id = next_chunk_id();
  chunk.source_id = source_id;
  chunk.ord = static_cast<uint32_t>(chunks.size() - 1);
  chunk.heading_path = place.heading_path;
  chunk.page = place.page;
  chunk.bbox = place.bbox;
}

std::vector<core::Chunk> split_text(const core::ParsedDocument& doc, const base::Uuid& source_id,
                                    const ChunkerConfig& config) {
  std::vector<core::Chunk> chunks;
  if (doc.kind == core::DocumentKind::Markdown) {
    chunk_blocks(chunks, doc.blocks, {}, source_id, config);
    return chunks;
  }
  if (word_clauses(doc)) {
    const std::vector<core::ParsedBlock> blocks = split_at_chapter_lines(doc.blocks);
    chunk_clauses(chunks, blocks, chapter_titles(blocks), source_id, config);
    return chunks;
  }
  std::string joined;
  std::vector<size_t> starts;
  for (const core::ParsedBlock& block : doc.blocks) {
    if (!starts.empty()) joined += "\n\n";
    starts.push_back(joined.size());
    joined += block.text;
  }
  auto sections = heading_sections(joined, article_regex(), std::nullopt);
  if (sections.size() < 3) sections = heading_sections(joined, english_article_regex(), 80);
  if (sections.size() >= 3) {
    chunk_sections(chunks, sections, joined, starts, doc, source_id, config);
    return chunks;
  }
  const std::vector<core::ParsedBlock> blocks = split_at_chapter_lines(doc.blocks);
  chunk_blocks(chunks, blocks, chapter_titles(blocks), source_id, config);
  return chunks;
}

}  // namespace toolkit::chunker

namespace toolkit {
namespace {

// letter_count(text) < n, reading no further than the n-th letter.
bool fewer_letters_than(std::string_view text, size_t n) {
  size_t letters = 0;
  for (size_t i = 0; i < text.size() && letters < n;) {
    letters += base::unicode::is_alphabetic(base::utf::next(text, i));
  }
  return letters < n;
}

// The character at s[i] of valid UTF-8; i moves past it.
char32_t next_valid(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  if (p[0] < 0x80) {
    ++i;
    return p[0];
  }
  if (p[0] < 0xE0) {
    i += 2;
    return static_cast<char32_t>((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
  }
  if (p[0] < 0xF0) {
    i += 3;
    return static_cast<char32_t>((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
  }
  i += 4;
  return static_cast<char32_t>((p[0] & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 |
                               (p[3] & 0x3F));
}

// fewer_letters_than for valid UTF-8; ASCII letters without the property lookup.
bool fewer_letters_than_utf8(std::string_view text, size_t n) {
  size_t letters = 0;
  for (size_t i = 0; i < text.size() && letters < n;) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      letters += static_cast<unsigned char>((b | 0x20) - 'a') < 26;
      ++i;
    } else {
      letters += base::unicode::is_alphabetic(next_valid(text, i));
    }
  }
  return letters < n;
}

bool is_leader(char32_t c) {
  return c == U'.' || c == 0xB7 || c == 0x2026 || c == 0x2500 || c == 0x2501 || c == 0x30FB;
}

// A line that starts with a digit and holds a "." within its first 8 characters.
bool is_numbered_line(std::string_view rest) {
  if (rest.empty() || rest[0] < '0' || rest[0] > '9') return false;
  const std::string_view head = rest.substr(0, base::utf::byte_offset_of_code_point(rest, 8));
  return head.find('.') != std::string_view::npos;
}

// The length of the sequence led by `b` in valid UTF-8.
size_t sequence_length(unsigned char b) { return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

// is_leader of the character at p[0..length) of valid UTF-8, from its bytes.
bool is_leader_bytes(const unsigned char* p, size_t length) {
  switch (length) {
    case 1:
      return p[0] == '.';
    case 2:
      return p[0] == 0xC2 && p[1] == 0xB7;  // ·
    case 3:
      if (p[0] == 0xE2) {
        return (p[1] == 0x80 && p[2] == 0xA6) || (p[1] == 0x94 && (p[2] == 0x80 || p[2] == 0x81));
      }
      return p[0] == 0xE3 && p[1] == 0x83 && p[2] == 0xBB;  // ・
    default:
      return false;
  }
}

#if defined(__SSE2__)
// Whether a leader starts at one of p[0..16), the bytes up to p[18) being readable. In valid
// UTF-8 the patterns can match only where a character starts.
bool leader_in_block(const unsigned char* p) {
  const auto load = [p](size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
  };
  const auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const __m128i b0 = load(0);
  const __m128i b1 = load(1);
  const __m128i b2 = load(2);
  const __m128i dot = eq(b0, '.');
  const __m128i middle_dot = _mm_and_si128(eq(b0, '\xC2'), eq(b1, '\xB7'));
  const __m128i e2 = eq(b0, '\xE2');
  const __m128i ellipsis = _mm_and_si128(_mm_and_si128(e2, eq(b1, '\x80')), eq(b2, '\xA6'));
  const __m128i box = _mm_and_si128(_mm_and_si128(e2, eq(b1, '\x94')),
                                    eq(_mm_and_si128(b2, _mm_set1_epi8('\xFE')), '\x80'));
  const __m128i katakana_dot =
      _mm_and_si128(_mm_and_si128(eq(b0, '\xE3'), eq(b1, '\x83')), eq(b2, '\xBB'));
  const __m128i any = _mm_or_si128(_mm_or_si128(dot, middle_dot),
                                   _mm_or_si128(_mm_or_si128(ellipsis, box), katakana_dot));
  return _mm_movemask_epi8(any) != 0;
}
#endif

// has_leader_run for valid UTF-8, without decoding each character; stretches of 16 bytes where
// no leader starts are passed over whole, since at least one other character starts there.
bool has_leader_run_utf8(std::string_view line) {
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const size_t n = line.size();
  int run = 0;
  for (size_t i = 0; i < n;) {
#if defined(__SSE2__)
    if (i + 18 <= n && !leader_in_block(p + i)) {
      run = 0;
      i += 16;
      while (i < n && (p[i] & 0xC0) == 0x80) ++i;
      continue;
    }
#endif
    const size_t length = std::min(sequence_length(p[i]), n - i);
    run = is_leader_bytes(p + i, length) ? run + 1 : 0;
    if (run >= 3) return true;
    i += length;
  }
  return false;
}

// count_code_points(text) > n for valid UTF-8, reading no further than needed.
bool more_code_points_utf8(std::string_view text, size_t n) {
  size_t count = 0;
  for (char c : text) {
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (count > n) return true;
  }
  return false;
}

bool has_leader_run(std::string_view line) {
  int run = 0;
  for (size_t i = 0; i < line.size();) {
    run = is_leader(base::utf::next(line, i)) ? run + 1 : 0;
    if (run >= 3) return true;
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The title of a numbered line: without its number, its trailing page number and the leaders
// before that. A single closing mark stays, as the end of a sentence.
std::string_view numbered_title(std::string_view rest) {
  size_t start = 0;
  while (start < rest.size() && (is_digit(rest[start]) || rest[start] == '.')) ++start;
  std::string_view title = base::unicode::trim_white_space(rest.substr(start));
  size_t end = title.size();
  while (end > 0 && is_digit(title[end - 1])) --end;
  if (end > 0 && end < title.size()) {
    size_t at = 0;
    const char32_t c = base::utf::previous(title, end, at);
    if (is_leader(c) || base::unicode::is_white_space(c)) title = title.substr(0, end);
  }
  size_t cut = title.size();
  size_t leaders = 0;
  while (cut > 0) {
    size_t at = 0;
    const char32_t c = base::utf::previous(title, cut, at);
    if (is_leader(c)) {
      ++leaders;
    } else if (!base::unicode::is_white_space(c)) {
      break;
    }
    cut = at;
  }
  if (leaders >= 2) title = title.substr(0, cut);
  return base::unicode::trim_white_space(title);
}

// Whether a line (a numbered line's title) reads as clause text rather than a heading or a
// contents entry: a sentence end, or more than a heading's length.
bool carries_clause_text(std::string_view title, bool valid) {
  constexpr size_t kHeadingChars = 64;
  if (valid ? more_code_points_utf8(title, kHeadingChars)
            : base::utf::count_code_points(title) > kHeadingChars) {
    return true;
  }
  if (title.find("\u3002") != std::string_view::npos) return true;  // 。
  for (std::string_view end : {".", "!", "?", ";", "\uFF01", "\uFF1F", "\uFF1B"}) {
    if (title.ends_with(end)) return true;
  }
  return false;
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// A sentence of at least five letters: one ending in "。", or an English one whose last word
// ends in ".", "!" or "?" before a blank or the end, that has two words or more and one of them
// in lower case (a title in capitals, "ACME Inc." or "Page 3." is no sentence).
bool holds_sentence(std::string_view t) {
  size_t letters = 0;
  size_t words = 0;
  bool lower_word = false;
  bool in_word = false;
  char32_t previous = 0;
  for (size_t i = 0; i < t.size();) {
    const char32_t c = base::utf::next(t, i);
    const bool letter = base::unicode::is_alphabetic(c);
    if (c == 0x3002) {  // 。
      if (letters >= 5) return true;
      letters = words = 0;
      lower_word = in_word = false;
    } else if ((c == U'.' || c == U'!' || c == U'?') && is_ascii_letter(previous)) {
      size_t next = i;
      const bool ends = i >= t.size() || base::unicode::is_white_space(base::utf::next(t, next));
      if (ends && letters >= 5 && words >= 2 && lower_word) return true;
      if (ends) {
        letters = words = 0;
        lower_word = in_word = false;
      }
    } else if (letter) {
      if (!in_word) {
        ++words;
        lower_word = lower_word || (c >= U'a' && c <= U'z');
      }
      ++letters;
    }
    in_word = letter || (in_word && (c == U'-' || c == U'\''));
    previous = c;
  }
  return false;
}

bool is_parenthesized(std::string_view s) {
  return (s.starts_with("(") && s.ends_with(")")) ||
         (s.starts_with("\uFF08") && s.ends_with("\uFF09"));
}

// What stands inside the parentheses around `s`, or `s` itself.
std::string_view inside_parentheses(std::string_view s) {
  if (!is_parenthesized(s)) return s;
  const size_t open = s.starts_with("(") ? 1 : std::string_view("\uFF08").size();
  return base::unicode::trim_white_space(s.substr(open, s.size() - 2 * open));
}

// A clause with text beyond its labels, captions and heading lines: five letters or more. Its
// label (after a caption line in parentheses standing above it) opens the text, or the text's
// heading path ends in a clause label. With a path, a text is content no less often than without.
bool is_clause_with_text(std::string_view t, std::span<const std::string> heading_path) {
  std::vector<std::string_view> lines = chunker::text_lines(t);
  size_t first = 0;
  while (first < lines.size() && base::unicode::trim_white_space(lines[first]).empty()) ++first;
  if (first < lines.size() && is_parenthesized(base::unicode::trim_white_space(lines[first]))) {
    ++first;
  }
  if (first >= lines.size()) return false;
  // A text that opens with a label is judged by itself; one that does not is a clause only when
  // its heading path names one, whose caption standing alone in the text is no text of it.
  std::string_view caption;
  if (!chunker::leading_clause_label(lines[first])) {
    if (heading_path.empty()) return false;
    const std::string_view heading = heading_path.back();
    const auto label = chunker::leading_clause_label(heading);
    if (!label) return false;
    caption = inside_parentheses(base::unicode::trim_white_space(heading.substr(label->end)));
  }
  size_t beyond = 0;
  for (size_t k = first; k < lines.size(); ++k) {
    std::string_view rest = base::unicode::trim_white_space(lines[k]);
    if (const auto label = chunker::leading_clause_label(rest)) {
      rest = base::unicode::trim_white_space(rest.substr(label->end));
      // A caption in parentheses just after the label.
      bool captioned = false;
      for (auto [open, close] :
           {std::pair<std::string_view, std::string_view>{"(", ")"}, {"\uFF08", "\uFF09"}}) {
        if (!rest.starts_with(open)) continue;
        const size_t end = rest.find(close);
        if (end == std::string_view::npos) continue;
        rest = rest.substr(end + close.size());
        captioned = true;
      }
      if (!captioned && chunker::reads_as_heading(rest)) continue;
    } else if (!caption.empty() && inside_parentheses(rest) == caption) {
      continue;  // the heading's caption standing alone
    }
    beyond += chunker::letter_count(rest);
    if (beyond >= 5) return true;
  }
  return false;
}

}  // namespace

bool is_low_content_text(std::string_view text, std::span<const std::string> heading_path) {
  const std::string_view t = base::unicode::trim_white_space(text);
  if (t.empty()) return true;
  const bool valid = base::utf::valid(t);
  // A short sentence or clause is content; the letter floor is for whatever else is short.
  if ((valid ? fewer_letters_than_utf8(t, 25) : fewer_letters_than(t, 25)) && !holds_sentence(t) &&
      !is_clause_with_text(t, heading_path)) {
    return true;
  }
  // Only a text of fewer than 60 characters is judged by its share of leaders.
  size_t count = 0;
  size_t leaders = 0;
  if (valid) {
    const auto* p = reinterpret_cast<const unsigned char*>(t.data());
    for (size_t i = 0; i < t.size() && count < 60; ++count) {
      const size_t length = sequence_length(p[i]);
      leaders += is_leader_bytes(p + i, length);
      i += length;
    }
  } else {
    for (size_t i = 0; i < t.size() && count < 60; ++count) {
      leaders += is_leader(base::utf::next(t, i));
    }
  }
  if (count < 60 && 10 * leaders >= 3 * count) return true;
  // A table of contents or a list of headings: at least two numbered heading lines, the other
  // lines holding fewer letters than the list, and no line of clause or sentence text.
  size_t headings = 0;
  size_t list_letters = 0;
  size_t other_letters = 0;
  for (std::string_view line : chunker::text_lines(t)) {
    const std::string_view rest = base::unicode::trim_white_space(line);
    if (is_numbered_line(rest)) {
      if (carries_clause_text(numbered_title(rest), valid)) return false;
      ++headings;
      list_letters += chunker::letter_count(rest);
    } else if (valid ? has_leader_run_utf8(rest) : has_leader_run(rest)) {
      list_letters += chunker::letter_count(rest);
    } else {
      if (carries_clause_text(rest, valid)) return false;
      other_letters += chunker::letter_count(rest);
    }
  }
  return headings >= 2 && other_letters < list_letters;
}

size_t searchable_chunk_count(std::span<const core::Chunk> chunks) {
  return static_cast<size_t>(std::count_if(chunks.begin(), chunks.end(), [](const core::Chunk& c) {
    return !is_low_content_text(c.text, c.heading_path);
  }));
}

}  // namespace toolkit
