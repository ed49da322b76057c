// Strict readers of the citation configuration and of the start-up file: each record from a JSON
// object (members in any order, unknown members skipped) or from an array of its field values
// in order, with the exact fault texts and the line and column where a fault was found. Pure.
#pragma once

#include <string_view>

#include "base/expected.hpp"
#include "base/json_reader.hpp"
#include "legal/kirto_core/config.hpp"
#include "legal/kirto_multi/init_param.hpp"

namespace kirto_multi {

// One JSON document holding one T; only whitespace may follow it. Defined for the records of
// kirto_core/config.hpp, std::vector<kirto_core::Hourei> (a law-list archive) and InitParam.
template <class T>
base::expected<T, base::json::Error> read_json(std::string_view text);

}  // namespace kirto_multi
