// The two ways an English contract line defines a term: quoted terms in a bracket, as in
// (the “Agreement”) or (“Party” or “Parties”), and a quoted or capitalised term next to a
// defining expression (means, is defined, hereinafter referred to as, collectively, known as).
// Only the referrer is filled; the referee is empty at (block, 0, 0). The patterns are
// process-wide and read-only.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "lint/zarvi_lint_core/outputs.hpp"

namespace reference_resolver::en {

std::vector<zarvi_lint_core::Definition> paren_definitions(std::string_view text, size_t block,
                                                           size_t base);
// `subject_form`, when given, tells for each definition whether its term is an unquoted subject
// (Confidential Information includes …), which restates a term already defined rather than
// defining it again.
std::vector<zarvi_lint_core::Definition> keyword_definitions(
    std::string_view text, size_t block, size_t base, std::vector<bool>* subject_form = nullptr);

}  // namespace reference_resolver::en
