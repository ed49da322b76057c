/*
 * Turns plain-text bytes into blocks by decoding them to UTF-8 first and cutting afterwards, so
 * the cut looks for the same line feeds whatever the encoding was. The file entry also limits the
 * size and refuses decoded content that is not text, two checks text_blocks leaves out.
 */
#include "toolkit/parsers/text_parser.hpp"

#include "base/unicode.hpp"
#include "toolkit/parsers/read_whole.hpp"
#include "toolkit/parsers/text_decode.hpp"

namespace toolkit::parsers {

namespace {

// Paragraphs at blank lines, trimmed; empty ones dropped.
std::vector<core::ParsedBlock> paragraphs(const std::string& text) {
  std::vector<core::ParsedBlock> blocks;
  const std::string_view all(text);
  size_t start = 0;
  while (start <= all.size()) {
    size_t cut = all.find("\n\n", start);
    // The last part runs to the end; start then becomes size + 2, which ends the loop.
    if (cut == std::string_view::npos) cut = all.size();
    const std::string_view part = base::unicode::trim_white_space(all.substr(start, cut - start));
    if (!part.empty()) blocks.emplace_back().text = part;
    start = cut + 2;
  }
  return blocks;
}

}  // namespace

std::vector<core::ParsedBlock> text_blocks(std::string_view bytes) {
  return paragraphs(decode_text(bytes));
}

base::expected<std::vector<core::ParsedBlock>, core::Error> parse_text_file(
    const std::filesystem::path& path) {
  auto bytes = read_whole_file(path, kMaxTextFileBytes);
  if (!bytes) return base::unexpected(bytes.error());
  const std::string text = decode_text(*bytes);
  if (const auto reason = not_text_reason(text)) {
    return base::unexpected(
        core::Error::parse(path.string() + ": not a text file: " + std::string(*reason)));
  }
  return paragraphs(text);
}

}  // namespace toolkit::parsers
