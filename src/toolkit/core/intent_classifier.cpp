/*
 * Turns a query intent into one line of text by visiting the variant.
 */
#include "toolkit/core/intent_classifier.hpp"

#include "base/debug_text.hpp"

namespace toolkit::core {

std::string debug_form(const QueryIntent& intent) {
  struct Form {
    std::string operator()(const intent::Summary& s) const {
      return "Summary { topic: " +
             (s.topic ? "Some(" + base::debug_quoted(*s.topic) + ")" : "None") + " }";
    }
    std::string operator()(const intent::Lookup&) const { return "Lookup"; }
    std::string operator()(const intent::Compare& c) const {
      return "Compare { sources: " + base::debug_list(c.sources) + " }";
    }
    std::string operator()(const intent::Smalltalk&) const { return "Smalltalk"; }
  };
  // std::visit needs an overload for every alternative, so an intent added to the variant without
  // a form here does not compile.
  return std::visit(Form{}, intent);
}

}  // namespace toolkit::core
