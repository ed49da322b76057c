// SHA-256 keys of secrets: a list of texts is digested so that the texts themselves need not be
// kept, and keys are compared in constant time.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace base {

using Digest = std::array<uint8_t, 32>;

// SHA-256 of the parts, each with its length first, so that no two lists give the same input.
// The joined input is wiped before it is freed.
Digest framed_digest(std::initializer_list<std::string_view> parts);

// Equality in a time that does not depend on where the keys differ.
bool same_digest(const Digest& a, const Digest& b);

}  // namespace base
