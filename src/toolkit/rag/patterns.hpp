// The fixed patterns of the retrieval rules, compiled once per process on first use and shared
// read-only. A pattern that does not compile stops the process with its name.
#pragma once

#include "base/regex.hpp"

namespace toolkit::rag::patterns {

// 第…条, Article N, Section N, Sec. N.
const base::Regex& article();
// A quoted phrase of at least two characters.
const base::Regex& quote();
// A URL scheme or an e-mail-like token.
const base::Regex& urlish();
// A content token: two or more Han characters, or two or more ASCII letters and digits.
const base::Regex& token();
// A citation marker [N] with one or two decimal digits.
const base::Regex& cite();

}  // namespace toolkit::rag::patterns
