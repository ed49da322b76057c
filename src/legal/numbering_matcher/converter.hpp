// Numerals and list labels to numbers, and numbers back to text in a digit style. Clause numbers
// come as ASCII digits, full-width digits or kanji numerals; list labels also as roman numerals,
// Latin letters and katakana in the iroha or gojuon order. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "legal/numbering_matcher/records.hpp"

namespace numbering_matcher::converter {

// One trailing "." is dropped ("1." is 1; "1.2" is no number); then full-width digits without a
// leading zero, kanji numerals, or a signed ASCII decimal.
std::optional<int32_t> parse_number(std::string_view text);
// An optional "+" or "-" and ASCII digits, within 32 bits.
std::optional<int32_t> parse_decimal(std::string_view text);
NumType num_type_of(std::string_view text);
// The style of the first number written after 第 in the text (第四十一条 gives Kanji), if any.
std::optional<NumType> first_number_style(std::string_view text);
std::optional<std::string> format_number(int32_t n, NumType style);
// 0 to 9999 only.
std::optional<std::string> to_kanji_number(int32_t n);
std::optional<int32_t> kanji_to_number(std::string_view text);
std::optional<int32_t> zenkaku_to_number(std::string_view text);
std::optional<int32_t> iroha_ordinal(std::string_view text);
std::optional<int32_t> gojuon_ordinal(std::string_view text);
// "i" to "xx" in either letter case give 1 to 20.
std::optional<int32_t> roman_ordinal(std::string_view text);
// The ordinal of a label body of any family (untrimmed; brackets are the caller's business).
std::optional<int32_t> label_to_ordinal(std::string_view text);
// "4.2.1" gives 4, 2, 1; an empty or unreadable piece fails the whole reading.
std::optional<std::vector<int32_t>> parse_dotted_number(std::string_view text);

}  // namespace numbering_matcher::converter
