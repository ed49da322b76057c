/*
 * Judges each [N] marker of an answer by cutting out the sentence around it, reducing that
 * sentence and the cited hit's text to sorted token sets, and measuring what share of the
 * sentence's tokens the source holds as well.
 */
#include "toolkit/rag/citation.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "toolkit/rag/patterns.hpp"

namespace toolkit::rag {

namespace {

bool terminator(char32_t c) {
  return c == U'\n' || c == U'!' || c == U'.' || c == U'?' || c == U'。';
}

}  // namespace

CitationCheck check_citations(std::string_view answer,
                              const std::vector<store_core::ScoredChunk>& hits) {
  CitationCheck check;
  for (const base::RegexMatch& m : patterns::cite().find_all(answer)) {
    const std::string_view digits = m.group(1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    ++check.markers;
    size_t n = 0;
    for (char c : digits) n = n * 10 + static_cast<size_t>(c - '0');
    // The tests stand in this order so that hits[n - 1] is read only for n from 1 to the size:
    // with five hits, [0] and [7] count as unsupported without a look at any text.
    if (n == 0 || n > hits.size() ||
        !sentence_supported(sentence_around(answer, m.begin()), hits[n - 1].chunk.text)) {
      ++check.unsupported;
    }
  }
  return check;
}

std::string sentence_around(std::string_view text, size_t offset) {
  size_t start = 0;
  size_t end = text.size();
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    if (!terminator(base::utf::next(text, i))) continue;
    // Each terminator before the offset moves the start past itself, so the last one wins; the
    // first at or after the offset ends the sentence.
    if (at < offset) {
      start = i;
    } else {
      end = at;
      break;
    }
  }
  return std::string(base::unicode::trim_white_space(text.substr(start, end - start)));
}

bool sentence_supported(std::string_view sentence, std::string_view source) {
  const std::vector<std::string> s = content_tokens(sentence);
  if (s.empty()) return true;
  const std::vector<std::string> t = content_tokens(source);
  if (t.empty()) return false;
  const auto m = std::count_if(s.begin(), s.end(), [&](const std::string& token) {
    return std::binary_search(t.begin(), t.end(), token);
  });
  // One match among 20 tokens gives 0.05 and passes; one among 21 gives about 0.048 and fails.
  return static_cast<float>(m) / static_cast<float>(s.size()) >= 0.05f;
}

std::vector<std::string> content_tokens(std::string_view text) {
  std::vector<std::string> out;
  for (const base::RegexMatch& m : patterns::token().find_all(text)) {
    out.push_back(base::unicode::to_lower(m.str()));
  }
  // The binary search in sentence_supported needs this order, and dropping repeats makes its share
  // one of distinct tokens.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace toolkit::rag
