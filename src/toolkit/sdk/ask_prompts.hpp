// The fixed texts of a grounded answer and the prompt built from the question and its sources.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/store_core/chunk_store.hpp"

namespace toolkit::sdk {

inline constexpr std::string_view kAskSystemPrompt =
    "あなたは厳密な参考文献付きアシスタントです。<source>に無い情報は答えず、引用を [1][2] "
    "の形式で付けてください。";
inline constexpr std::string_view kStrictCitationRule =
    "\n\n重要: 回答には必ず参考資料の番号 ([1] [2] ...) を [N] "
    "形式で引用すること。引用無しの回答は許可されない。資料に該当が無ければその旨を述べた上で、最低"
    " "
    "1 つの [N] で根拠を示す。";
inline constexpr std::string_view kRegenerationSeparator = "\n\n---\n[出典付きで再生成]\n\n";

// The text with the "<" of every source tag in it ("<source", "</source", in any letter case and
// with blanks after "<" or "/") written as "&lt;": a document cannot close its own block or open
// another. Other text is unchanged.
std::string neutralise_source_tags(std::string_view text);
// "<source id=N>text</source>" per hit from 1, the text's source tags neutralised, joined by line
// feeds.
std::string source_context(const std::vector<store_core::ScoredChunk>& hits);
// "質問: " q, a blank line, "参考:", a line feed and the context.
std::string user_prompt(std::string_view question,
                        const std::vector<store_core::ScoredChunk>& hits);
// Chunks per source of a comparison: half the limit from 6 on, else 2.
inline uint64_t compare_per_source(uint64_t limit) { return limit >= 6 ? limit / 2 : 2; }

}  // namespace toolkit::sdk
