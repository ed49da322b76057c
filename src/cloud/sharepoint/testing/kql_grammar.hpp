// A small KQL grammar for tests: phrases with backslash escapes, property restrictions
// (name:value, name>=value, name<=value), AND, OR, parentheses and "*". It reads a query text
// into its clause tree, written back as AND(…), OR(…), "phrase" and name:"value" terms, so that
// a test sees whether an outside value stayed inside its own phrase.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sharepoint::testing {

// The tree of `query`, or none when the text is no well-formed query.
std::optional<std::string> kql_tree(std::string_view query);

}  // namespace sharepoint::testing
