/*
 * Answers Unicode questions about characters and UTF-8 text through ICU. The trims walk one code
 * point at a time and return views into their input, so that text must outlive them; lowercasing
 * and NFKC build new strings and fall back to a copy of the input when ICU reports a failure.
 */
#include "base/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include "base/utf.hpp"

namespace base::unicode {
bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

bool is_alphabetic(char32_t cp) { return u_isUAlphabetic(static_cast<UChar32>(cp)); }

bool is_numeric(char32_t cp) {
  // Goes by general category, so Ⅷ and ½ count, but 三, which is a letter to Unicode, does not.
  const int8_t type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_start_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t i = begin;
    // begin moves only after the character proved to be white space, so the first other one is
    // kept whole.
    if (!is_white_space(utf::next(s, i))) break;
    begin = i;
  }
  return s.substr(begin);
}

std::string_view trim_end_white_space(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = 0;
    if (!is_white_space(utf::previous(s, end, start))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) {
  // Text of white space alone is empty after the first trim, and the second then has nothing to
  // do.
  return trim_end_white_space(trim_start_white_space(s));
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink,
                            nullptr, status);
  // Part of the result may already be in out, so a copy of the input is returned instead.
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

std::string nfkc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  if (U_SUCCESS(status)) {
    normalizer->normalizeUTF8(0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink,
                              nullptr, status);
  }
  // ICU fails only without its data or memory; the text then stays as it is.
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

bool is_nfkc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return true;  // nfkc() leaves the text as it is then
  const bool normal = normalizer->isNormalizedUTF8(
      icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), status);
  // A failed check counts as normal, in line with nfkc(), which returns the text unchanged when
  // ICU fails.
  return U_FAILURE(status) || normal;
}

}  // namespace base::unicode
