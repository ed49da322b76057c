/*
 * Judges a question by its characters alone. is_specific_query tries the shared patterns, then the
 * code-identifier rules, then the length, and stops at the first that holds. adaptive_alpha shifts
 * a base weight by the balance of kana against dense characters, and vector_share and
 * keyword_share split a weight into two parts that add up to one. The code rules scan bytes,
 * whereas the weight and the length count code points.
 */
#include "toolkit/rag/specificity.hpp"

#include <algorithm>
#include <cstddef>

#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "toolkit/rag/patterns.hpp"

namespace toolkit::rag {

namespace {

bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool letter(char c) { return upper(c) || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The rules only look at ASCII characters, and every byte of a multi-byte character ends a run
// just as that character would, so the text is scanned by bytes.
bool has_constant_name(std::string_view s) {
  // A run may mix capitals and underscores: ABC_ reaches 4, while the space in AB CD starts the
  // count again.
  size_t run = 0;
  for (char c : s) {
    run = upper(c) || c == '_' ? run + 1 : 0;
    if (run >= 4) return true;
  }
  return false;
}

// The marks are counted over the whole text and need not be adjacent: a<b> has two, x(y only one.
bool has_code_punctuation(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += std::string_view("%();<=>{}").find(c) != std::string_view::npos;
  return n >= 2;
}

bool has_snake_case(std::string_view s) {
  size_t run = 0;
  bool underscore = false;
  // Goes one step past the end, where the '\0' closes a run that reaches the end of the text.
  for (size_t i = 0; i <= s.size(); ++i) {
    const char c = i < s.size() ? s[i] : '\0';
    if (letter(c) || digit(c) || c == '_') {
      ++run;
      underscore |= c == '_';
      continue;
    }
    // The length counts the underscores too: ab_1 has 4 characters and passes, a_b has 3 and does
    // not.
    if (underscore && run >= 4) return true;
    run = 0;
    underscore = false;
  }
  return false;
}

// Looks for a run of at least five letters that starts with a capital and has another from its
// third letter on: McDonald passes by its D, while HaSh is too short. A digit ends the run, so
// Hash1Map is judged as Hash and Map.
bool has_camel_case(std::string_view s) {
  size_t run = 0;
  bool first_upper = false;
  bool later_upper = false;
  for (size_t i = 0; i <= s.size(); ++i) {
    const char c = i < s.size() ? s[i] : '\0';
    if (letter(c)) {
      if (run == 0) first_upper = upper(c);
      if (run >= 2) later_upper |= upper(c);
      ++run;
      continue;
    }
    if (run >= 5 && first_upper && later_upper) return true;
    run = 0;
    later_upper = false;
  }
  return false;
}

}  // namespace

bool has_code_identifier(std::string_view text) {
  return has_constant_name(text) || has_code_punctuation(text) || has_snake_case(text) ||
         has_camel_case(text);
}

bool is_specific_query(std::string_view question) {
  return patterns::article().contains(question) || patterns::quote().contains(question) ||
         patterns::urlish().contains(question) || has_code_identifier(question) ||
         base::utf::count_code_points(question) >= 50;
}

float adaptive_alpha(float base, std::string_view question) {
  // White space counts towards these 4 characters but not towards n below, so four spaces pass
  // here and return at the n == 0 test.
  if (base::utf::count_code_points(question) < 4) return base;
  size_t n = 0;
  size_t kana = 0;
  size_t dense = 0;
  for (size_t i = 0; i < question.size();) {
    const char32_t c = base::utf::next(question, i);
    if (base::unicode::is_white_space(c)) continue;
    ++n;
    if (c >= 0x3040 && c <= 0x30FF) {
      ++kana;
    } else if ((c >= 0x4E00 && c <= 0x9FFF) ||
               (c < 0x80 && (letter(static_cast<char>(c)) || digit(static_cast<char>(c)))) ||
               (c >= 0xFF10 && c <= 0xFF19)) {
      ++dense;
    }
  }
  if (n == 0) return base;
  const float total = static_cast<float>(n);
  // For あいう。 this is 3/4 - 0 = 0.75, so a base of 0.5 becomes 0.5 + 0.2 * 0.75 = 0.65.
  const float d =
      std::clamp(static_cast<float>(kana) / total - static_cast<float>(dense) / total, -1.0f, 1.0f);
  return std::clamp(base + 0.2f * d, 0.05f, 0.95f);
}

float vector_share(float alpha) { return std::clamp(alpha, 0.0f, 1.0f); }

// Taken from the clamped share, so the two add up to one even for an alpha outside [0, 1].
float keyword_share(float alpha) { return 1.0f - vector_share(alpha); }

}  // namespace toolkit::rag
