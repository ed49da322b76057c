#include "lint/zarvi_lint_core/language.hpp"

#include <cld2/public/compact_lang_det.h>

#include <climits>
#include <mutex>

#include "base/lru_cache.hpp"
#include "base/utf.hpp"
#include "lint/tokenizer/text_key.hpp"

namespace zarvi_lint_core {
namespace {

bool is_hiragana(char32_t c) { return c >= 0x3041 && c <= 0x3096; }
bool is_cjk(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool detector_says_japanese(std::string_view text) {
  const std::string clean = base::utf::valid(text) ? std::string(text) : base::utf::sanitize(text);
  bool reliable = false;
  const int length = static_cast<int>(std::min<size_t>(clean.size(), INT_MAX));
  const CLD2::Language lang = CLD2::DetectLanguage(clean.data(), length, true, &reliable);
  return lang == CLD2::JAPANESE || lang == CLD2::CHINESE || lang == CLD2::CHINESE_T;
}

// Room for every text of a long document (an entry is about a hundred bytes), so that a check of
// a document of more than a few thousand texts does not evict its own masks and detect every
// text again.
struct LangDetectCache {
  std::mutex mutex;
  base::LruCache<tokenizer::TextKey, LangMask, tokenizer::TextKeyHash> entries{size_t{1} << 17};
};

}  // namespace

LangMask detect_language(std::string_view text) {
  bool has_kana_or_kanji = false;
  bool has_ascii_letter = false;
  bool has_japanese_mark = false;  // hiragana, 、 or 。
  size_t words = 0;
  bool word_has_letter = false;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = base::utf::next(text, i);
    has_kana_or_kanji |= is_hiragana(c) || is_cjk(c);
    has_ascii_letter |= is_ascii_letter(c);
    has_japanese_mark |= is_hiragana(c) || c == 0x3001 || c == 0x3002;
    if (is_white_space(c)) {
      in_word = false;
    } else {
      if (!in_word) ++words;
      in_word = true;
      word_has_letter |= is_ascii_letter(c);
    }
  }
  if (has_kana_or_kanji && !has_ascii_letter) return 1;
  if (detector_says_japanese(text)) return 1;
  if (words == 1 && word_has_letter) return 3;
  if (has_japanese_mark) return 3;
  return 2;
}

// The lock is held while detecting on a miss, so one text is detected once.
LangMask detect_language_cached(std::string_view text) {
  return detect_language_cached(text, tokenizer::text_key(text));
}

LangMask detect_language_cached(std::string_view text, const tokenizer::TextKey& key, bool keep) {
  static LangDetectCache cache;
  std::lock_guard lock(cache.mutex);
  if (auto hit = cache.entries.get(key)) return *hit;
  const LangMask mask = detect_language(text);
  if (keep) cache.entries.put(key, mask);
  return mask;
}

}  // namespace zarvi_lint_core
