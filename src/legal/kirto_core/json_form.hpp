// The JSON form of the records the citation parse returns: every field under its own name in
// order, an absent optional value as null, an enumeration member as its variant name, and a
// paragraph as an object with the single member "Text" or "CellGroup".
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "legal/kirto_core/records.hpp"

namespace kirto_core {

nlohmann::ordered_json to_json(const Paragraph& paragraph);
nlohmann::ordered_json to_json(const Link& link);
nlohmann::ordered_json to_json(const JbnTextToken& token);

}  // namespace kirto_core
