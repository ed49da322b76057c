// The Japanese clause-number and cross-reference expressions. Each is compiled once, on first
// use, and shared read-only by all threads; group numbers are listed with each.
#pragma once

#include <functional>
#include <string_view>

#include "base/regex.hpp"

namespace numbering_matcher::ja::regex {

// 1 article part (第 3 条), 2 its number, 3 branch part (の2), 4 branch number.
const base::Regex& JA_ARTICLE_HEADING();
// JA_ARTICLE_HEADING followed by one delimiter; groups as there.
const base::Regex& JA_ARTICLE_HEADING_DELIMITED();
// 1 number part, 2 number, 3 branch part, 4 branch number; a delimiter (also "." or "．") follows.
const base::Regex& JA_BARE_NUMBER_HEADING();
// 1/2 label and number in parentheses, 3/4 in square brackets, 5/6 before a closing parenthesis,
// 7 an iroha letter, 8 kanji numerals; a space follows.
const base::Regex& JA_LABEL_HEADING();
// 1 article part, 2 prefix, 3 number; 4/5 article branch; 6 paragraph part, 7 prefix, 8 number;
// 9/10 paragraph branch; 11 item part, 12 prefix, 13 number; 14/15 item branch.
const base::Regex& JA_FULL_REFERENCE();
// JA_FULL_REFERENCE compiled anchored, for a search that begins where a match of it began: it
// runs compiled, where a match_at of the unanchored pattern runs interpreted.
const base::Regex& JA_FULL_REFERENCE_AT();
// The matches of JA_FULL_REFERENCE that a search from left to right over the whole text would
// find, in order; each handed to `take`.
void for_each_full_reference(std::string_view text,
                             const std::function<void(base::RegexMatch&)>& take);
// 1 kw (前条 or 次条); 2 paragraph part, 3 prefix, 4 number; 5/6 paragraph branch; 7 item part,
// 8 prefix, 9 number; 10/11 item branch.
const base::Regex& JA_PREV_NEXT_ARTICLE();
// As JA_PREV_NEXT_ARTICLE with kw 本条.
const base::Regex& JA_THIS_ARTICLE();
// 1 kw (同条); 2/3 article branch; 4 the rest; 5 paragraph part, 6 prefix, 7 number; 8/9 paragraph
// branch; 10 item part, 11 prefix, 12 number; 13/14 item branch.
const base::Regex& JA_SAME_ARTICLE();
// 1 kw (前項, 次項, 本項, 同項), 2 gou, 3 gou_prefix, 4 gou_num, 5 gou_branch, 6 gou_branch_num.
const base::Regex& JA_RELATIVE_PARAGRAPH();
// A paragraph named without its article (第二項, 第二項第一号), read in the current article: 1
// paragraph part, 2 prefix, 3 number; 4/5 paragraph branch; 6 item part, 7 prefix, 8 number;
// 9/10 item branch. Or an item named without its paragraph (第二号), read in the current
// paragraph: 11 item part, 12 prefix, 13 number; 14/15 item branch.
const base::Regex& JA_BARE_REFERENCE();
// What follows the numbers that open an aside when the aside names them as parts of the reference
// before it (第四項及び第五項を除く, 第二号に係る部分に限る, 第一項本文を除き): more numbers, words
// such as 本文, then を除, に限, に係る部分 or に関する部分. For a match at the end of the first
// number.
const base::Regex& JA_PART_NAMING_TAIL();
// 1 kw (前号, 次号, 同号).
const base::Regex& JA_RELATIVE_ITEM();
// A paragraph listed without 第 (及び3項): 1 connector, 2 number. Anchored: it matches only where a
// search begins.
const base::Regex& JA_LIST_PARAGRAPH();
// An item listed without 第 (又は2号): 1 connector, 2 number. Anchored as JA_LIST_PARAGRAPH.
const base::Regex& JA_LIST_ITEM();
// The matches of JA_LIST_ITEM (`items`) or JA_LIST_PARAGRAPH that a search from left to right
// over the whole text would find, in order; each handed to `take`.
void for_each_list_match(std::string_view text, bool items,
                         const std::function<void(base::RegexMatch&)>& take);
// An article number written with a dot (第3.2条); 1 and 2 the two numbers.
const base::Regex& JA_DOTTED_ARTICLE();

bool has_dotted_article_number(std::string_view text);

// Whether `cp` is one of the numerals of kNumber (half- and full-width digits, kanji numerals).
bool is_numeral(char32_t cp);

// The words that join the next number of a list to the reference before it, in each spelling
// (kanji, hiragana, and the katakana of older statutes).
inline constexpr size_t kConnectorCount = 20;
extern const std::string_view kConnectors[kConnectorCount];

// Building blocks shared with the exclusion patterns.
extern const std::string_view kKanjiNumeral;
extern const std::string_view kNumber;

}  // namespace numbering_matcher::ja::regex
