// The request side of the driver: paragraphs and the as-of date.
#include <chrono>
#include <utility>

#include "base/utf.hpp"
#include "legal/kirto_core/input_util.hpp"
#include "legal/kirto_multi/driver.hpp"
#include "legal/tamsu/bexo_date_util.hpp"

namespace kirto_multi {

namespace {

base::unexpected<ParseError> failure(std::string text) {
  return base::unexpected(ParseError{std::move(text)});
}

}  // namespace

// Absent text is an error, while empty text is valid and gives a document without paragraphs.
base::expected<Document, ParseError> split_paragraphs(
    const std::optional<std::string>& parse_text) {
  if (!parse_text) return failure("parseText is missing");
  return kirto_core::split_lines(*parse_text);
}

base::expected<uint64_t, ParseError> as_of_date(const std::optional<std::string>& naiyo_gz_ymd) {
  // The length is counted in code points, not bytes. Seven full-width digits take 21 bytes but
  // still count as seven, so they reach the digit test and are refused instead of being replaced
  // by today's date.
  if (!naiyo_gz_ymd || base::utf::count_code_points(*naiyo_gz_ymd) != 7) {
    return tamsu::bexo_date_util::era_date_number(std::chrono::system_clock::now());
  }
  std::string_view digits = *naiyo_gz_ymd;
  // One leading plus sign counts towards the seven characters but not the value: "+123456" gives
  // 123456.
  if (digits.front() == '+') digits.remove_prefix(1);
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return failure("naiyoGzYmd \"" + *naiyo_gz_ymd + "\" is not a decimal number");
    }
    // At most seven digits arrive here, so the value cannot overflow.
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (digits.empty())
    return failure("naiyoGzYmd \"" + *naiyo_gz_ymd + "\" is not a decimal number");
  return value;
}

}  // namespace kirto_multi
