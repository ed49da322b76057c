/*
 * Measures how alike two texts are and draws search terms from a query. For the measure, a text
 * becomes a sorted list of distinct neighbouring character pairs, and bigram_jaccard walks two
 * such lists side by side, which is correct only for lists in that form. BigramSets stores many
 * lists end to end and records where each one stops. query_terms goes another way and combines
 * ASCII words with pairs of Japanese characters.
 */
#include "toolkit/rag/similarity.hpp"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <limits>

#include "base/unicode.hpp"
#include "base/utf.hpp"

namespace toolkit::rag {

namespace {

bool japanese(char32_t c) {
  return (c >= 0x3041 && c <= 0x3093) || (c >= 0x30A1 && c <= 0x30F6) ||
         (c >= 0x4E00 && c <= 0x9FA5);
}

bool ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void add_ascii_words(std::string_view text, std::vector<std::string>& out) {
  for (size_t i = 0; i < text.size();) {
    if (!ascii_word_char(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    bool alnum = false;
    while (end < text.size() && ascii_word_char(text[end])) alnum |= text[end++] != '_';
    // A lone character or a run of underscores is no word: "a_" is kept, "a" and "__" are not.
    if (end - i >= 2 && alnum) {
      std::string word(text.substr(i, end - i));
      for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      out.push_back(std::move(word));
    }
    i = end;
  }
}

void add_japanese_pairs(std::string_view text, std::vector<std::string>& out) {
  char32_t previous = 0;  // the last content character; not Japanese before the first
  for (size_t i = 0; i < text.size();) {
    const char32_t c = base::utf::next(text, i);
    // Skipped characters leave previous as it was, so 契約の解除 gives 契約, 約解 and 解除, the middle pair
    // reaching across の. Other content, such as a Latin letter, does break the chain.
    if (!is_content_char(c)) continue;
    if (japanese(previous) && japanese(c)) {
      std::string pair;
      base::utf::append(pair, previous);
      base::utf::append(pair, c);
      out.push_back(std::move(pair));
    }
    previous = c;
  }
}

// Appends the distinct pairs of `text`, in ascending order, to `out`. The pairs are made distinct
// each time their count doubles, so that a long text of few distinct pairs never lists them all.
void append_char_bigrams(std::string_view text, std::vector<uint64_t>& out) {
  constexpr size_t kFewest = 4096;  // pairs before the first time
  const auto first = static_cast<std::ptrdiff_t>(out.size());
  auto distinct = first;  // out[first, distinct) is sorted and distinct already
  const auto make_distinct = [&] {
    // Just the new tail needs sorting before it is merged into the ordered part. Positions are
    // kept as offsets because push_back may reallocate the vector.
    std::sort(out.begin() + distinct, out.end());
    std::inplace_merge(out.begin() + first, out.begin() + distinct, out.end());
    out.erase(std::unique(out.begin() + first, out.end()), out.end());
    distinct = static_cast<std::ptrdiff_t>(out.size());
  };
  size_t next_time = out.size() + kFewest;
  char32_t previous = 0;
  bool have_previous = false;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = base::utf::next(text, i);
    if (base::unicode::is_white_space(c)) continue;
    // The earlier character fills the upper 32 bits, so AB and BA differ. White space is passed
    // over, so "A B" gives the same pair as "AB".
    if (have_previous) out.push_back(static_cast<uint64_t>(previous) << 32 | c);
    previous = c;
    have_previous = true;
    if (out.size() == next_time) {
      make_distinct();
      // If 10000 distinct pairs remain from this text, the next pass comes after 10000 more. A
      // turn adds at most one pair, so the equality test above cannot step over the mark.
      next_time = out.size() + std::max(kFewest, out.size() - static_cast<size_t>(first));
    }
  }
  make_distinct();
}

}  // namespace

Bigrams char_bigrams(std::string_view text) {
  Bigrams out;
  append_char_bigrams(text, out);
  return out;
}

void BigramSets::add(std::string_view text) {
  append_char_bigrams(text, pairs_);
  end_set();
}

// The pairs must already be sorted and distinct, as char_bigrams returns them, and must not lie in
// this object's own storage, which the insertion may move.
void BigramSets::add(std::span<const uint64_t> pairs) {
  pairs_.insert(pairs_.end(), pairs.begin(), pairs.end());
  end_set();
}

void BigramSets::end_set() {
  // 2^32 pairs would be 32 GiB of them: far past any store this serves.
  assert(pairs_.size() <= std::numeric_limits<uint32_t>::max());
  // A text without pairs still records an end, so the sets stay numbered by the order of the add
  // calls.
  ends_.push_back(static_cast<uint32_t>(pairs_.size()));
}

float bigram_jaccard(std::span<const uint64_t> a, std::span<const uint64_t> b) {
  // Also keeps the division below from meeting zero. A text of one character has no pairs and so
  // scores 0 even against itself.
  if (a.empty() || b.empty()) return 0;
  size_t shared = 0;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++shared;
      ++i;
      ++j;
    }
  }
  // Shared pairs are in both sizes and are taken off once: ABC and BCD have two pairs each and
  // share BC, giving 1 / (2 + 2 - 1), about 0.33.
  const size_t all = a.size() + b.size() - shared;
  return static_cast<float>(shared) / static_cast<float>(all);
}

float bigram_jaccard(std::string_view a, std::string_view b) {
  return bigram_jaccard(char_bigrams(a), char_bigrams(b));
}

float max_caption_similarity(std::string_view text,
                             const std::vector<store_core::CaptionItem>& items) {
  const Bigrams pairs = char_bigrams(text);
  // Stays the result when there are no captions.
  float best = 0;
  for (const auto& item : items)
    best = std::max(best, bigram_jaccard(pairs, char_bigrams(item.text)));
  return best;
}

bool is_content_char(char32_t c) {
  // Judges the character alone, not its role in a word: in できる the で is skipped as well, which
  // leaves きる as the only pair.
  switch (c) {
    case U'?':
    case U'、':
    case U'。':
    case U'が':
    case U'で':
    case U'と':
    case U'に':
    case U'の':
    case U'は':
    case U'へ':
    case U'や':
    case U'を':
    case U'？':
      return false;
    default:
      return !base::unicode::is_white_space(c);
  }
}

std::vector<std::string> query_terms(std::string_view text) {
  std::vector<std::string> out;
  add_ascii_words(text, out);
  add_japanese_pairs(text, out);
  // unique removes equal neighbours only, so the sort has to come first; the terms therefore come
  // out in byte order, not in the order of the query.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace toolkit::rag
