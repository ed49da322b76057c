// A 128-bit UUID as requests carry it: parsed from its text forms, compared by value.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace api_types {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // Accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces, or after
  // "urn:uuid:"; hex digits in either case. The error is the parser's description of the fault.
  static base::expected<Uuid, std::string> parse(std::string_view text);
  // The hyphenated lower-case form.
  std::string text() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace api_types
