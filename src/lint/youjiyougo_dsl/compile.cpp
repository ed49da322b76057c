/*
 * Compiles parsed rule items in a fresh arena with one compiler, which gathers the results and the
 * problems until finish hands them over.
 */
#include "lint/youjiyougo_dsl/compile.hpp"

#include "lint/youjiyougo_dsl/compiler.hpp"

namespace youjiyougo_dsl {

CompiledRuleSet compile_rule_items(const std::vector<RuleItem>& items,
                                   const std::filesystem::path& base_path) {
  Compiler compiler(next_arena_id(), base_path);
  // Syntax errors are recorded first so that they precede the compile problems.
  for (const RuleItem& item : items) {
    if (const auto* error = std::get_if<RuleItem::Error>(&item.node)) {
      compiler.record(error->error.display(), item.span);
    }
  }
  for (const RuleItem& item : items) compiler.compile_item(item);
  return std::move(compiler).finish();
}

}  // namespace youjiyougo_dsl
