// The UTF-8 check of 32-byte blocks with AVX2, shared by the validators that scan text in such
// blocks. Callers choose it at run time (`__builtin_cpu_supports("avx2")`).
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace base::utf::avx2 {

// Whether this processor runs the AVX2 code, asked once.
inline bool supported() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// The faults of a 32-byte block of UTF-8 that follows `prev`, by looking up each byte with the
// one before it (the lookup method of Keiser and Lemire): the bits of a byte pair's classes meet
// only where the pair is ill-formed, and a continuation byte must follow two or three places
// after a lead of three or four bytes exactly when it follows one. Zero when the block is good
// but for a character that runs on past it.
__attribute__((target("avx2"))) inline __m256i utf8_faults(__m256i input, __m256i prev) {
  constexpr char kTooShort = 1 << 0;                     // a lead, then no continuation
  constexpr char kTooLong = 1 << 1;                      // ASCII, then a continuation
  constexpr char kOverlong3 = 1 << 2;                    // E0 80..9F
  constexpr char kTooLarge = 1 << 3;                     // F4 90.., F5..
  constexpr char kSurrogate = 1 << 4;                    // ED A0..BF
  constexpr char kOverlong2 = 1 << 5;                    // C0, C1
  constexpr char kTooLarge1000 = 1 << 6;                 // F5.. 80..8F
  constexpr char kOverlong4 = 1 << 6;                    // F0 80..8F
  constexpr char kTwoConts = static_cast<char>(1 << 7);  // continuation after continuation
  constexpr char kCarry = kTooShort | kTooLong | kTwoConts;
  const __m256i prev_input = _mm256_permute2x128_si256(prev, input, 0x21);
  const __m256i prev1 = _mm256_alignr_epi8(input, prev_input, 15);
  const __m256i prev2 = _mm256_alignr_epi8(input, prev_input, 14);
  const __m256i prev3 = _mm256_alignr_epi8(input, prev_input, 13);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i byte_1_high = _mm256_shuffle_epi8(
      _mm256_setr_epi8(
          kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
          kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
          kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
          kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
          kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
          kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),
      _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
  constexpr char kLarge = kCarry | kTooLarge | kTooLarge1000;
  const __m256i byte_1_low = _mm256_shuffle_epi8(
      _mm256_setr_epi8(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry,
                       kCarry, kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
                       kLarge, kLarge, kLarge | kSurrogate, kLarge, kLarge,
                       kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry,
                       kCarry, kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
                       kLarge, kLarge, kLarge | kSurrogate, kLarge, kLarge),
      _mm256_and_si256(prev1, nibble));
  constexpr char kCont = kTooLong | kOverlong2 | kTwoConts;
  const __m256i byte_2_high = _mm256_shuffle_epi8(
      _mm256_setr_epi8(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                       kTooShort, kCont | kOverlong3 | kTooLarge1000 | kOverlong4,
                       kCont | kOverlong3 | kTooLarge, kCont | kSurrogate | kTooLarge,
                       kCont | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort,
                       kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                       kTooShort, kCont | kOverlong3 | kTooLarge1000 | kOverlong4,
                       kCont | kOverlong3 | kTooLarge, kCont | kSurrogate | kTooLarge,
                       kCont | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort),
      _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
  const __m256i pairs = _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);
  // Two or three places after a lead of three or four bytes: the high bit.
  const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must_continue =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must_continue, pairs);
}

}  // namespace base::utf::avx2
#endif
