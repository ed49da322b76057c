// The compile driver: the items of one rule text to a compiled rule set (the arena of patterns
// with the environment that names them, the message rules, the phrase roots, the converter of
// the `convert` items) and the problems met on the way. Never fails.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lint/youjiyougo_dsl/environment.hpp"
#include "lint/youjiyougo_dsl/syntax.hpp"
#include "lint/youjiyougo_parser/preprocess.hpp"

namespace youjiyougo_dsl {

using youjiyougo_parser::PosConverter;

struct MessageEntry {
  std::string name;
  std::vector<MessagePart> template_;
  Id phrase;
};

struct CompileError {
  std::string message;
  SourceSpan span;
  bool operator==(const CompileError&) const = default;
};

struct CompiledRuleSet {
  Environment environment;
  std::vector<MessageEntry> messages;  // in text order
  std::vector<Id> phrases;             // roots of the phrase definitions, in text order
  std::vector<CompileError> errors;    // syntax errors, then compile problems, then undefined names
  PosConverter converter;
};

// Compiles `items` in a new arena; `include` paths resolve from the folder of `base_path`, and
// the empty base path (what a text held in memory has) resolves none.
CompiledRuleSet compile_rule_items(const std::vector<RuleItem>& items,
                                   const std::filesystem::path& base_path = {});

}  // namespace youjiyougo_dsl
