// The built-in term lists that tell a reference to another document (覚書, a Purchase Agreement)
// from one to the document at hand (本契約): two small texts in a TOML-like form, one per
// language, and the reader that picks one list out of them.
#pragma once

#include <string_view>
#include <vector>

namespace numbering_matcher::dictionary {

extern const std::string_view kJaTerms;
extern const std::string_view kEnTerms;

// The quoted terms of the first `key =` line in table `[table]`, as views into `text`; empty when
// the table or the key is missing or malformed.
std::vector<std::string_view> load_terms(std::string_view text, std::string_view table,
                                         std::string_view key);

// Read from kJaTerms once, on first use.
const std::vector<std::string_view>& JA_SELF_REFERENCE_TERMS();
const std::vector<std::string_view>& JA_EXTERNAL_DOCUMENT_TERMS();

}  // namespace numbering_matcher::dictionary
