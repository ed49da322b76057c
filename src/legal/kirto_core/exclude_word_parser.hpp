// Marks the jurisdiction's exclusion words in a text as plain "OTHER_TEXT" tokens so that no
// citation is read inside them; a word gives way to a law link it would cut into. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "legal/kirto_core/records.hpp"

namespace kirto_core::exclude_word_parser {

// Tokens in increasing offset; empty words are passed over.
std::vector<JbnTextToken> parse_exclude_words(const std::vector<std::string>* words,
                                              std::string_view text, const std::vector<Link>& links,
                                              const std::vector<uint64_t>& offsets);

}  // namespace kirto_core::exclude_word_parser
