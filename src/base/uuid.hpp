// A 128-bit UUID: parsed from its text forms, compared, ordered and hashed by value.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace base {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // The all-zero UUID.
  static constexpr Uuid nil() { return {}; }
  bool is_nil() const { return *this == nil(); }

  // Accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces, or after
  // "urn:uuid:"; hex digits in either case. The error is the parser's description of the fault.
  static expected<Uuid, std::string> parse(std::string_view text);
  // The hyphenated lower-case form.
  std::string text() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  // Byte order, which is also the order of the text forms.
  friend std::strong_ordering operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace base

template <>
struct std::hash<base::Uuid> {
  size_t operator()(const base::Uuid& u) const noexcept;
};
