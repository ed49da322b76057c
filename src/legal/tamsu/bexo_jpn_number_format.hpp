// Rewrites every numeral of a text in one JpnNumberStyle so that texts written in different
// notations compare equal ('第十二条' and '第１２条' both become '第12条' in Hankaku). Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "legal/tamsu/bexo_jpn_number_matcher.hpp"

namespace tamsu::bexo_jpn_number_format {

// Numerals whose value reaches 2^63 (only through 京, where the read value may have saturated)
// are copied as written rather than rewritten.
std::string format_numbers(std::string_view text, JpnNumberStyle style);

// Appends `value` and the fraction of `number` in `style`.
void write_number(std::string& out, JpnNumberStyle style, uint64_t value, const JpnNumber& number);

}  // namespace tamsu::bexo_jpn_number_format
