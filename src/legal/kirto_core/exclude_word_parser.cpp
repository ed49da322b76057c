/*
 * Scans a text for the given words and returns one OTHER_TEXT token per hit, in text order and
 * without overlaps, passing over words that cut across an existing link. Positions and lengths
 * count characters, so offsets must hold the byte offset of each character and, last, the end of
 * the text.
 */
#include "legal/kirto_core/exclude_word_parser.hpp"

#include "legal/kirto_core/tokenizer_util.hpp"
#include "legal/tamsu/bexo_str_util.hpp"

namespace kirto_core::exclude_word_parser {

std::vector<JbnTextToken> parse_exclude_words(const std::vector<std::string>* words,
                                              std::string_view text, const std::vector<Link>& links,
                                              const std::vector<uint64_t>& offsets) {
  std::vector<JbnTextToken> out;
  if (text.empty() || words == nullptr || words->empty()) return out;
  const uint64_t n = offsets.size() - 1;
  uint64_t i = 0;
  while (i < n) {
    std::string_view rest = text.substr(offsets[i]);
    const std::string* word = nullptr;
    // The first listed word that fits wins, even if a longer one follows in the list.
    for (const auto& w : *words) {
      if (!w.empty() && rest.starts_with(w)) {
        word = &w;
        break;
      }
    }
    if (word == nullptr) {
      ++i;
      continue;
    }
    uint64_t c = tamsu::bexo_str_util::char_count(*word);
    const Link* clash = nullptr;
    for (const Link& link : links) {
      uint64_t start = link.offset;
      uint64_t end = link.offset + link.length;
      if (start == i && link.length == c) break;
      // For a word at 4 of length 3, links covering 4 to 9, 2 to 5 or 6 to 9 clash, while one from
      // 5 to 6 lies inside the word and does not.
      bool cuts = (start == i && link.length > c) || (start < i && end > i) ||
                  (start > i && start < i + c && end > i + c);
      if (cuts) {
        clash = &link;
        break;
      }
    }
    if (clash != nullptr) {
      // The scan resumes at the end of the link, whose wording belongs to the citation.
      i = std::max(i + 1, clash->offset + clash->length);
      continue;
    }
    JbnTextToken t = jbn_text_tokenizer_util::fresh_token(i);
    t.token_type = "OTHER_TEXT";
    t.process_type = "NONE";
    t.length = t.linked_length = c;
    out.push_back(std::move(t));
    i += c;
  }
  return out;
}

}  // namespace kirto_core::exclude_word_parser
