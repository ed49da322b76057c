/*
 * Decodes base64 strictly and cuts text into paragraphs at line feeds, in plain functions without
 * shared state. The decoder settles the shape of the padding first, then gathers six bits per
 * symbol and gives out a byte whenever eight are there; a failure returns a message and no bytes.
 */
#include "legal/kirto_core/input_util.hpp"

namespace kirto_core {

namespace jsvalue_util {

namespace {

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

base::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text) {
  // Padding only at the very end, as the third and fourth or the fourth symbol of a group.
  size_t body = text.size();
  // At most two signs are taken off. In "====" the other two stay in the body and are refused as
  // characters outside the alphabet.
  size_t pads = 0;
  while (body > 0 && text[body - 1] == '=' && pads < 2) {
    --body;
    ++pads;
  }
  if (pads > 0 && text.size() % 4 != 0) {
    return base::unexpected(std::string("base64 padding is not at the end of a four-symbol group"));
  }
  // A single symbol carries six bits, too few for a byte.
  if (body % 4 == 1) return base::unexpected(std::string("base64 text ends with a single symbol"));
  if (pads > 0 && body % 4 + pads != 4) {
    return base::unexpected(std::string("base64 padding does not complete its group"));
  }
  std::vector<uint8_t> out;
  out.reserve(body / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < body; ++i) {
    int v = symbol_value(text[i]);
    if (v < 0) {
      return base::unexpected("base64 text holds a character outside the alphabet at byte " +
                              std::to_string(i));
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Keeps just the bits not yet given out, so the accumulator cannot overflow and holds
      // exactly the leftover at the end.
      acc &= (1u << bits) - 1;
    }
  }
  // "YQ==" leaves 0000 after its byte and passes; "YR==" leaves 0001 and is refused, so two
  // spellings cannot decode to the same bytes.
  if (acc != 0) return base::unexpected(std::string("base64 text has non-zero leftover bits"));
  return out;
}

}  // namespace jsvalue_util

std::vector<Paragraph> split_lines(std::string_view text) {
  std::vector<Paragraph> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      TextParagraph p;
      p.text = std::string(text.substr(start, end - start));
      out.emplace_back(std::move(p));
    }
    // Without a further line feed, end is the text size, so start passes it and the loop ends.
    start = end + 1;
  }
  return out;
}

}  // namespace kirto_core
