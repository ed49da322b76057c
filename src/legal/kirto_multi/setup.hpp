// Set-up of the citation configuration from the start-up file: decodes the encoded
// configuration and law lists (base64, then the first entry of a ZIP archive, then JSON), gives
// every jurisdiction its law master and builds the law-code, law-title and external-abbreviation
// tables, then checks what the parser relies on. Runs once, before the configuration is shared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "legal/kirto_core/config.hpp"
#include "legal/kirto_multi/init_param.hpp"

namespace kirto_multi {

// A set-up failure; the message names the failing step and, for a law list, the jurisdiction
// and the file, or the record that the parser cannot use.
struct SetupError {
  std::string text;
  const std::string& message() const { return text; }
};

// Replaces `config` with the decoded configuration and its tables; on failure `config` is left
// empty.
base::expected<void, SetupError> init(kirto_core::Config& config, std::string_view config_text,
                                      const std::vector<InitParamJtt>& jititai_list);

// What the parser needs of a decoded configuration: its own jurisdiction listed; no empty
// connective, same-law expression, exclusion word, suffix word or external abbreviation in it;
// suitability entries as long as their tests read; dates 0 or seven-digit era dates; position
// bounds that read as position keys; table indexes inside their lists.
base::expected<void, SetupError> validate(const kirto_core::Config& config);

}  // namespace kirto_multi
