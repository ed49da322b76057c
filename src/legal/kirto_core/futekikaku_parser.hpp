// The exclusion filter: whether a law-title, abbreviation or other law-name link is no citation
// (OtherWord) or a citation not to be linked (LinkDel), by the context rules of the own
// jurisdiction. Stateless; reads the configuration only.
#pragma once

#include <string_view>
#include <vector>

#include "legal/kirto_core/config.hpp"
#include "legal/kirto_core/records.hpp"

namespace kirto_core {

// The link's wording is chars [offset, offset + length) of the text.
FutekikakuKind futekikaku_check(const Config& config, std::string_view text, const Link& link);
// The same with `offsets` = char_byte_offsets(text), for many links of one text.
FutekikakuKind futekikaku_check(const Config& config, std::string_view text,
                                const std::vector<uint64_t>& offsets, const Link& link);

// Checks every link (of the listed types only, when a list is given and not empty); a link
// with an objection gets it in `futekikaku` and `delete_flg` set.
void futekikaku_apply(const Config& config, std::string_view text, std::vector<Link>& links,
                      const std::vector<LinkType>* types = nullptr);

}  // namespace kirto_core
