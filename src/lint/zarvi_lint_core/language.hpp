// Which language stores look at a text: its language mask (1 Japanese, 2 English, 3 both).
#pragma once

#include <string_view>

#include "lint/tokenizer/text_key.hpp"
#include "lint/zarvi_lint_core/lang.hpp"

namespace zarvi_lint_core {

// Japanese when the text has hiragana or CJK ideographs and no ASCII letter, or when the
// language detector says Japanese or Chinese; both for a single word with an ASCII letter or a
// text with hiragana or an ideographic comma or full stop; else English. Never fails.
LangMask detect_language(std::string_view text);

// detect_language through a process-wide cache of 131072 masks keyed by the text's TextKey.
LangMask detect_language_cached(std::string_view text);
// The same for a text whose key the caller has computed; without `keep` a mask not found is not
// put in the cache (the texts of a check of very many texts are not kept for the next check).
LangMask detect_language_cached(std::string_view text, const tokenizer::TextKey& key,
                                bool keep = true);

}  // namespace zarvi_lint_core
