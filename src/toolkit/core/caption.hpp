// Captions and defined terms of Japanese statute and contract text: the words in parentheses at
// the start of an article, the words after an article heading such as 第一条, and the terms a text
// defines with 「…」という. Pure functions; the results are views into the argument.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace toolkit::core::caption {

// The text inside one pair of parentheses records an amendment (条例 with 改正, 全改, 追加, 削除
// or 旧).
bool is_revision_note(std::string_view note);
// The note in ASCII parentheses at the start of the text; a revision note gives way to a second
// group right after it.
std::optional<std::string_view> paren_caption(std::string_view text);
// The words after 第…条 (and a branch number after の) up to 。 or a line feed, at most 80
// characters.
std::optional<std::string_view> article_caption(std::string_view text);
// paren_caption, else article_caption.
std::optional<std::string_view> extract_caption(std::string_view text);
// The distinct terms of 「term」という or 「term」をいう, in order of first appearance.
std::vector<std::string_view> extract_defined_terms(std::string_view text);

}  // namespace toolkit::core::caption
