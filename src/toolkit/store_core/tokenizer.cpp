#include "toolkit/store_core/tokenizer.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "base/utf.hpp"

namespace toolkit::store_core {
namespace {

bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9D);
}

bool is_word(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return is_cjk(c) || base::unicode::is_alphabetic(c) || base::unicode::is_numeric(c);
}

// The token of a run of word characters other than CJK: the run lower-cased.
void take_word(std::string_view run, const TextTokenizer::Take& take) {
  const bool lower = std::all_of(run.begin(), run.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && (c < 'A' || c > 'Z');
  });
  if (lower) {
    take(run);
  } else {
    take(base::unicode::to_lower(run));
  }
}

}  // namespace

std::vector<std::string> TextTokenizer::tokenize(std::string_view text) const {
  std::vector<std::string> tokens;
  each(text, [&](std::string_view token) { tokens.emplace_back(token); });
  return tokens;
}

std::string TextTokenizer::tokenize_joined(std::string_view text) const {
  std::string joined;
  each(text, [&](std::string_view token) {
    if (!joined.empty()) joined.push_back(' ');
    joined += token;
  });
  return joined;
}

// A CJK run's bigrams are handed on as each one's second character is read, so that a run of any
// length is never listed.
void CjkBigramTokenizer::each(std::string_view text, const Take& take) const {
  size_t run_begin = 0;
  size_t run_end = 0;
  size_t last_start = 0;  // of the run's last character
  bool run_cjk = false;
  bool bigrams = false;  // the CJK run has handed on a bigram
  const auto end_run = [&] {
    if (run_end > run_begin) {
      if (!run_cjk) {
        take_word(text.substr(run_begin, run_end - run_begin), take);
      } else if (!bigrams) {
        take(text.substr(run_begin, run_end - run_begin));
      }
    }
    run_begin = run_end;
    bigrams = false;
  };
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t c = base::utf::next(text, i);
    if (!is_word(c)) {
      end_run();
      run_begin = run_end = i;
      continue;
    }
    const bool cjk = is_cjk(c);
    if (run_end > run_begin && cjk != run_cjk) end_run();
    if (run_end == run_begin) {
      run_begin = at;
    } else if (cjk) {
      take(text.substr(last_start, i - last_start));
      bigrams = true;
    }
    last_start = at;
    run_end = i;
    run_cjk = cjk;
  }
  end_run();
}

void NfkcTokenizer::each(std::string_view text, const Take& take) const {
  if (base::unicode::is_nfkc(text)) {
    inner_->each(text, take);
  } else {
    inner_->each(base::unicode::nfkc(text), take);
  }
}

}  // namespace toolkit::store_core
