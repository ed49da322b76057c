/*
 * Parses UUIDs from text, formats them in lower-case hyphenated form and hashes them. Parsing
 * first tries the four accepted layouts, told apart by length alone, and each ends in from_hex.
 * Only when that fails is the text scanned again to word an error, so valid input never pays for
 * the diagnosis.
 */
#include "base/uuid.hpp"

#include <optional>

#include "base/hex.hpp"
#include "base/utf.hpp"

namespace base {
namespace {

// Offsets of the five groups in the hyphenated form; the hyphen before a group sits one place
// earlier.
constexpr size_t kGroupStarts[5] = {0, 9, 14, 19, 24};

std::optional<Uuid> from_hex(std::string_view digits) {
  Uuid u;
  for (size_t i = 0; i < 16; ++i) {
    // Needs 32 digits, which both callers ensure; there is no length check here.
    int hi = hex_value(digits[2 * i]);
    int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return u;
}

std::optional<Uuid> from_hyphenated(std::string_view s) {
  if (s.size() != 36) return std::nullopt;
  char digits[32];
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // Rejects both a missing hyphen and a misplaced one. With 36 characters and four hyphen
    // places, exactly 32 others fill `digits`.
    if (hyphen_place != (s[i] == '-')) return std::nullopt;
    if (!hyphen_place) digits[n++] = s[i];
  }
  return from_hex(std::string_view(digits, n));
}

std::optional<Uuid> try_parse(std::string_view s) {
  switch (s.size()) {
    case 32:
      return from_hex(s);
    case 36:
      return from_hyphenated(s);
    case 38:
      if (s.front() != '{' || s.back() != '}') return std::nullopt;
      return from_hyphenated(s.substr(1, 36));
    case 45:
      if (s.substr(0, 9) != "urn:uuid:") return std::nullopt;
      return from_hyphenated(s.substr(9));
    default:
      return std::nullopt;
  }
}

// Why a text that is not a UUID failed, judged after the fact.
std::string describe_failure(std::string_view input) {
  std::string_view body = input;
  size_t offset = 0;
  bool simple = true;
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    offset = 1;
    simple = false;
  } else if (input.substr(0, 9) == "urn:uuid:") {
    body = input.substr(9);
    offset = 9;
    simple = false;
  }
  size_t hyphens = 0;
  size_t bounds[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < body.size();) {
    size_t at = i;
    // Decodes whole characters so the message can quote a non-ASCII one intact. The position
    // reported is a byte position counted from 1 in the full input, prefix or brace included.
    char32_t c = utf::next(body, i);
    if (c == '-') {
      if (hyphens < 4) bounds[hyphens] = at;
      ++hyphens;
    } else if (c >= 0x80 || hex_value(static_cast<char>(c)) < 0) {
      return "invalid character: found `" + utf::encode(c) + "` at " +
             std::to_string(at + offset + 1);
    }
  }
  // Wrapped text without hyphens goes on to the next check instead: "{}" is reported as one group
  // found, not as a bad length.
  if (hyphens == 0 && simple) return "invalid length: found " + std::to_string(input.size());
  if (hyphens != 4) return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
  constexpr size_t kLengths[5] = {8, 4, 4, 4, 12};
  for (size_t g = 0; g < 4; ++g) {
    // Groups are checked in order, so those before `g` have the right length and the subtraction
    // cannot go below zero. A first hyphen at offset 9 reports 9 found for group 0.
    if (bounds[g] != kGroupStarts[g + 1] - 1) {
      return "invalid group length in group " + std::to_string(g) + ": expected " +
             std::to_string(kLengths[g]) + ", found " + std::to_string(bounds[g] - kGroupStarts[g]);
    }
  }
  return "invalid group length in group 4: expected 12, found " +
         std::to_string(body.size() - kGroupStarts[4]);
}

}  // namespace

expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  if (auto u = try_parse(text)) return *u;
  return unexpected(describe_failure(text));
}

std::string Uuid::text() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which makes the 8-4-4-4-12 grouping that `parse`
    // accepts.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace base

size_t std::hash<base::Uuid>::operator()(const base::Uuid& u) const noexcept {
  // Hashes the sixteen bytes in place through a view, so equal bytes give equal hashes.
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(u.bytes.data()), u.bytes.size()));
}
