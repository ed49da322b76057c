// The JSON form of the records the citation parse returns: every field under its own name in
// order, an absent optional value as null, an enumeration member as its variant name, and a
// paragraph as an object with the single member "Text" or "CellGroup". Written straight into the
// text, compact, as the JSON library writes it.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "legal/kirto_core/records.hpp"

namespace kirto_core {

void append_json(std::string& out, const Paragraph& paragraph);
// The same, letting each link go once written and then the paragraph, so that a paragraph of
// many links and its text are not both held whole.
void append_json_taken(std::string& out, Paragraph& paragraph);
void append_json(std::string& out, const Link& link);
void append_json(std::string& out, const JbnTextToken& token);

// The same form as a value tree.
nlohmann::ordered_json to_json(const Paragraph& paragraph);

}  // namespace kirto_core
