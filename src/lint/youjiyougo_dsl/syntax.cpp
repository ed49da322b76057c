/*
 * Renders both error types as text: the kind picks the fixed wording and which of the stored
 * strings follow it.
 */
#include "lint/youjiyougo_dsl/syntax.hpp"

namespace youjiyougo_dsl {

std::string SyntaxError::display() const {
  if (kind == Kind::Lex) return "Lex error: " + message;
  return "Unexpected token: " + found + ", expected " + expected;
}

std::string DslError::display() const {
  switch (kind) {
    case Kind::FailedToGetParentPath:
      return "Failed to get parent path";
    case Kind::MultiplePartialSymbols:
      return "Cannot contain more than one partial symbol";
    case Kind::Io:
      return "IO error: " + text;
    case Kind::Environment:
      return "Environment error: " + text;
  }
  // Reached just for a value outside the enumerators, since the cases above all return.
  return {};
}

}  // namespace youjiyougo_dsl
