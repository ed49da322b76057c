// The ways a Japanese contract line defines a term: inline (以下「甲」という, 「…」とは…をいう,
// …（…をいう。）), numbered definition items and definition blocks, and party designations
// (〈name〉を甲とし、…). Each procedure reads one line and returns definitions with empty
// occurrence lists and spans in characters of the block (`base` is the line's offset in it).
// The compiled patterns are process-wide and read-only; the procedures keep no state.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lint/zarvi_lint_core/document.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace reference_resolver::ja {

using ByteRange = std::pair<size_t, size_t>;

struct TextSpan {
  std::string text;
  zarvi_lint_core::Span span;
  bool operator==(const TextSpan&) const = default;
};

// Skips the conjunction and particle tokens that start inside [s, e) at its front; the range
// from the first other token starting inside it, or the range unchanged when there is none.
ByteRange trim_leading_particles(ByteRange range, std::span<const zarvi_lint_core::Token> tokens);

// 株式会社ABC（以下「甲」という。）: the term after 以下, the clause before it as meaning; also
// 以下、甲といいます, 以下単に「甲」と称する… inside or outside an aside, after …を
// (…のことを、以下「甲」と呼ぶ), and …を「甲」という without 以下.
std::vector<zarvi_lint_core::Definition> referrer_first_definitions(
    const zarvi_lint_core::Line& line, size_t block, size_t base);
// 本件業務（甲が乙に委託する業務をいう。）: the clause before the parenthesis as term.
std::vector<zarvi_lint_core::Definition> referee_first_definitions(
    const zarvi_lint_core::Line& line, size_t block, size_t base);
// 「本件製品」とは、甲が製造する製品をいう。
std::vector<zarvi_lint_core::Definition> simaltaneously_definitions(
    const zarvi_lint_core::Line& line, size_t block, size_t base);

// 次に掲げる用語は…次に定義する意味を有する
bool is_definition_block_header(std::string_view text);
// The text up to the first をいう / をいいます.
std::optional<TextSpan> definition_meaning(const zarvi_lint_core::Line& line, size_t block,
                                           size_t base);
// A list label followed by one word that ends the line.
std::optional<TextSpan> definition_term_line(const zarvi_lint_core::Line& line, size_t block,
                                             size_t base);
// A list label, a term and its meaning ending in をいう / をいいます; at most one per line.
std::vector<zarvi_lint_core::Definition> definition_items(const zarvi_lint_core::Line& line,
                                                          size_t block, size_t base);
// 〈A〉を甲とし、〈B〉を乙とする: each party letter with the name before its を.
std::vector<zarvi_lint_core::Definition> find_party_designations(const zarvi_lint_core::Line& line,
                                                                 size_t block, size_t base);

}  // namespace reference_resolver::ja
