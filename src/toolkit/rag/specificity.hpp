// Rule-based decisions about a question taken before any search: whether it is specific enough
// to search unchanged, and how the fusion weight is split between vector and keyword hits. Pure
// and thread-safe; the question is expected in NFKC form.
#pragma once

#include <string_view>

namespace toolkit::rag {

// An article or section reference, a quoted phrase, a URL or e-mail token, program code, or at
// least 50 characters.
bool is_specific_query(std::string_view question);
// Four capitals or underscores in a row, two code punctuation marks, a snake_case word or a
// CamelCase word.
bool has_code_identifier(std::string_view text);
// `base` nudged up by kana and down by kanji, ASCII letters and digits, within [0.05, 0.95];
// `base` unchanged for fewer than 4 characters or nothing but white space.
float adaptive_alpha(float base, std::string_view question);
// The vector list's share of the fusion weight: `alpha` clamped to [0, 1]; the keyword list gets
// the rest.
float vector_share(float alpha);
float keyword_share(float alpha);

}  // namespace toolkit::rag
