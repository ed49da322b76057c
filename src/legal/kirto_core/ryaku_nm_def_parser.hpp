// Readers of the three ways a statute defines a short name for a law it cites: 以下「X」という in
// the parentheses after the title (with the scope wording before X), the definition item
// 一　X　…をいう。, and the definition article この法律において「X」とは、…を…. A reader that
// recognises its form fills the match's abbreviation, scope and kind; otherwise it leaves the
// match untouched. Thread-safe (the patterns are compiled once and shared).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "legal/kirto_core/hou_nm_match.hpp"

namespace kirto_core::ryaku_nm_def_parser {

// The wording inside the parentheses after a law name; kind 1.
void parse_ika_definition(std::string_view text, HouNmMatch& match);
// The paragraph text and the char span [start, end) of the law name; kind 2, scope All.
void parse_item_definition(std::string_view text, uint64_t start, uint64_t end, HouNmMatch& match);
// As above, with the words that may stand between この and において; kind 3, scope All.
void parse_article_definition(std::string_view text, uint64_t start, uint64_t end,
                              HouNmMatch& match, const std::vector<std::string>& kono_words);
// The same two over the decoded characters of the paragraph text.
void parse_item_definition(std::u32string_view chars, uint64_t start, uint64_t end,
                           HouNmMatch& match);
void parse_article_definition(std::u32string_view chars, uint64_t start, uint64_t end,
                              HouNmMatch& match, const std::vector<std::string>& kono_words);
// The units of a scope wording (the part before において): single units, から…まで ranges and
// …まで bounds, with the exceptions in parentheses after a unit. Empty for an empty text.
std::vector<Scope> parse_scope_list(std::string_view text);

}  // namespace kirto_core::ryaku_nm_def_parser
