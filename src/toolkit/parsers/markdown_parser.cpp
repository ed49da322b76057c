/*
 * Turns Markdown into text blocks, each under the headings above it, by collecting in a Walk what
 * md4c reports through callbacks. Text callbacks append to one shared buffer; block callbacks
 * decide when that buffer becomes a line, a heading or a finished block. The callbacks return 0
 * because md4c stops on any other value. For a file, the bytes must first pass the UTF-8 check and
 * then the check for binary content.
 */
#include <md4c.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "toolkit/parsers/read_whole.hpp"
#include "toolkit/parsers/text_decode.hpp"
#include "toolkit/parsers/text_parser.hpp"

namespace toolkit::parsers {
namespace {

struct NamedEntity {
  std::string_view name;  // without "&" and ";"
  std::string_view text;
};

// Must stay sorted by name in byte order, because append_entity finds names by binary search.
constexpr NamedEntity kNamedEntities[] = {
#include "toolkit/parsers/html_entities.inc"
};

// `raw` is the reference as written, "&amp;" or "&#x41;"; an unknown name stays literal.
void append_entity(std::string& out, std::string_view raw) {
  if (raw.size() >= 3 && raw[1] == '#' && raw.back() == ';') {
    const bool hex = raw[2] == 'x' || raw[2] == 'X';
    // Cuts away "&#" or "&#x" and the final ";": "&#x41;" has 6 characters, so 2 are taken from
    // position 3, giving "41".
    const std::string_view digits = raw.substr(hex ? 3 : 2, raw.size() - (hex ? 4 : 3));
    uint32_t cp = 0;
    for (char c : digits) {
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : 99;
      if (d >= (hex ? 16 : 10)) return out.append(raw), void();
      // The cap stops a long digit string from wrapping round to a valid code point. At 0x110000
      // one more hex digit still fits 32 bits, and the value stays above 0x10FFFF, so it ends as
      // U+FFFD.
      cp = std::min<uint32_t>(cp * (hex ? 16 : 10) + static_cast<uint32_t>(d), 0x110000);
    }
    const bool invalid =
        digits.empty() || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF);
    base::utf::append(out, invalid ? 0xFFFD : cp);
    return;
  }
  if (raw.size() >= 3 && raw.back() == ';') {
    const std::string_view name = raw.substr(1, raw.size() - 2);
    const auto* end = std::end(kNamedEntities);
    const auto* it =
        std::lower_bound(std::begin(kNamedEntities), end, name,
                         [](const NamedEntity& e, std::string_view n) { return e.name < n; });
    if (it != end && it->name == name) return out.append(it->text), void();
  }
  out.append(raw);
}

struct Walk {
  std::vector<core::ParsedBlock> blocks;
  std::vector<std::pair<uint32_t, std::string>> headings;  // outermost first
  std::string buffer;
  // Set from the start of a heading to its end; meanwhile the buffer holds heading text.
  std::optional<uint32_t> heading_level;
  // Per open list, the next number and delimiter of an ordered one: an item's number is the
  // clause's label ("1." or "1)") and leads its text.
  std::vector<std::optional<std::pair<unsigned, char>>> lists;

  void close_block() {
    const std::string_view text = base::unicode::trim_white_space(buffer);
    if (!text.empty()) {
      core::ParsedBlock& block = blocks.emplace_back();
      block.text = text;
      for (const auto& h : headings) block.heading_path.push_back(h.second);
    }
    // Cleared last, because `text` is a view into the buffer until it has been copied into the
    // block.
    buffer.clear();
  }
};

int enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
  auto& w = *static_cast<Walk*>(user);
  if (type == MD_BLOCK_H) {
    // Text gathered so far belongs to the previous section, so it is closed while `headings` still
    // holds the old path.
    w.close_block();
    w.heading_level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
  } else if (type == MD_BLOCK_OL) {
    const auto* ol = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
    w.lists.emplace_back(std::pair<unsigned, char>(ol->start, ol->mark_delimiter));
  } else if (type == MD_BLOCK_UL) {
    // A bullet list pushes an empty entry, so its items get no number even inside an ordered list,
    // and the pop at the list's end stays in balance.
    w.lists.emplace_back();
  } else if (type == MD_BLOCK_LI && !w.lists.empty() && w.lists.back()) {
    auto& [number, delimiter] = *w.lists.back();
    w.buffer += std::to_string(number++);
    w.buffer += delimiter;
    w.buffer += ' ';
  }
  return 0;
}

int leave_block(MD_BLOCKTYPE type, void*, void* user) {
  auto& w = *static_cast<Walk*>(user);
  switch (type) {
    case MD_BLOCK_P:
    case MD_BLOCK_LI:
      if (!w.heading_level) w.buffer.push_back('\n');
      break;
    case MD_BLOCK_H: {
      const uint32_t level = w.heading_level.value_or(1);
      std::string text(base::unicode::trim_white_space(w.buffer));
      w.buffer.clear();
      // Headings of the same or a deeper level end here, before the new one is added: with A at
      // level 1 and C at level 3, a level 2 heading B drops C and leaves A, B.
      std::erase_if(w.headings, [&](const auto& h) { return h.first >= level; });
      w.headings.emplace_back(level, std::move(text));
      w.heading_level.reset();
      break;
    }
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
      if (!w.lists.empty()) w.lists.pop_back();
      // A list is closed together with the paragraph before it: "intro", items "a" and "b", then
      // "after" give the blocks "intro\na\nb" and "after".
      w.close_block();
      break;
    default:
      break;
  }
  return 0;
}

int span(MD_SPANTYPE, void*, void*) { return 0; }

int text(MD_TEXTTYPE type, const MD_CHAR* data, MD_SIZE size, void* user) {
  auto& w = *static_cast<Walk*>(user);
  const std::string_view t(data, size);
  switch (type) {
    case MD_TEXT_NORMAL:
    case MD_TEXT_CODE:
      w.buffer.append(t);
      break;
    case MD_TEXT_SOFTBR:
    case MD_TEXT_BR:
      // Soft and hard breaks both become a blank, so a paragraph stays on one line and line feeds
      // mark its end.
      w.buffer.push_back(' ');
      break;
    case MD_TEXT_NULLCHAR:
      base::utf::append(w.buffer, 0xFFFD);
      break;
    case MD_TEXT_ENTITY:
      append_entity(w.buffer, t);
      break;
    default:  // HTML
      break;
  }
  return 0;
}

}  // namespace

std::vector<core::ParsedBlock> markdown_blocks(std::string_view markdown) {
  MD_PARSER parser{};
  parser.abi_version = 0;
  // No extensions, which is plain CommonMark: the pipes of a table stay ordinary text.
  parser.flags = 0;
  parser.enter_block = enter_block;
  parser.leave_block = leave_block;
  parser.enter_span = span;
  parser.leave_span = span;
  parser.text = text;
  Walk walk;
  md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &walk);
  // Text after the last heading or list has no later event to close it.
  walk.close_block();
  return std::move(walk.blocks);
}

base::expected<std::vector<core::ParsedBlock>, core::Error> parse_markdown_file(
    const std::filesystem::path& path) {
  auto bytes = read_whole_file(path, kMaxTextFileBytes);
  if (!bytes) return base::unexpected(bytes.error());
  if (!base::utf::valid(*bytes)) {
    return base::unexpected(
        core::Error::io(path.string() + ": stream did not contain valid UTF-8"));
  }
  // Valid UTF-8 can still hold NUL bytes or many control characters. That is reported as Parse,
  // whereas bad encoding is Io.
  if (const auto reason = not_text_reason(*bytes)) {
    return base::unexpected(
        core::Error::parse(path.string() + ": not a text file: " + std::string(*reason)));
  }
  return markdown_blocks(*bytes);
}

}  // namespace toolkit::parsers
