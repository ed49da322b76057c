#include "toolkit/store_core/tokenizer.hpp"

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

// Emits the tokens of one run; `starts` holds the byte offset of each character of a CJK run.
void emit(std::string_view run, bool cjk, const std::vector<size_t>& starts,
          const TextTokenizer::Take& take) {
  if (run.empty()) return;
  if (!cjk) {
    take(base::unicode::to_lower(run));
    return;
  }
  if (starts.size() == 1) {
    take(run);
    return;
  }
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    const size_t end = i + 2 < starts.size() ? starts[i + 2] : run.size();
    take(run.substr(starts[i], end - starts[i]));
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

void CjkBigramTokenizer::each(std::string_view text, const Take& take) const {
  std::vector<size_t> starts;  // of the current run's characters, relative to run_begin
  size_t run_begin = 0;
  size_t run_end = 0;
  bool run_cjk = false;
  const auto end_run = [&] {
    emit(text.substr(run_begin, run_end - run_begin), run_cjk, starts, take);
    starts.clear();
    run_begin = run_end;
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
    if (run_end == run_begin) run_begin = at;
    starts.push_back(at - run_begin);
    run_end = i;
    run_cjk = cjk;
  }
  end_run();
}

void NfkcTokenizer::each(std::string_view text, const Take& take) const {
  inner_->each(base::unicode::nfkc(text), take);
}

}  // namespace toolkit::store_core
