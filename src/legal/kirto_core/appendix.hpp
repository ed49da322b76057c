// Appended tables (別表), forms (様式, 書式) and appendices (付録, 別記 …): the patterns that
// find them, the free-text position keys that stand for them, and the look-up of the paragraph
// key whose title a citation names. The compiled patterns are built once and shared read-only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.hpp"
#include "legal/tamsu/bexo_poskey.hpp"

namespace kirto_core {

// Every "@" replaced by the number place (one or more kanji, full-width or ASCII digits).
std::string expand_number_placeholder(std::string_view pattern);

const base::Regex& furoku_regex();
const base::Regex& beppyou_regex();
const base::Regex& youshiki_regex();

tamsu::BexoPosKey furoku_key(std::string_view title);
tamsu::BexoPosKey beppyou_key(std::string_view title);
tamsu::BexoPosKey youshiki_key(std::string_view title);
// Part kind "A", kind "0": the law as a whole.
tamsu::BexoPosKey whole_law_key();

// "―" (U+2015) becomes "－" (U+FF0D).
std::string unify_dashes(std::string_view text);
// The first free-text key outside the supplementary provisions whose title equals the title
// (or begins with it, with `prefix`), spaces and numeral spellings ignored; counters set to 0.
std::optional<tamsu::BexoPosKey> match_appendix_title(const std::vector<tamsu::BexoPosKey>& keys,
                                                      std::string_view title, bool prefix);
std::optional<tamsu::BexoPosKey> find_appendix_key(const std::vector<tamsu::BexoPosKey>& keys,
                                                   std::string_view title);

}  // namespace kirto_core
