// The English `reference_resolver` lint: finds the terms a contract defines on each line and,
// on the same and later lines, their uses: runs of consecutive tokens whose singular base forms
// equal the term's (Agreement, agreements, AGREEMENTS). Records no meanings and no undefined
// terms. Used by one check at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "lint/reference_resolver/types.hpp"

namespace reference_resolver::en {

// The singular form of a lower-cased term, through the process-wide SINGULAR_CACHE.
std::string singular_form(const std::string& term);

class EnReferenceResolver : public zarvi_lint_core::LintHooks {
 public:
  std::string_view name() const override { return kLintName; }
  void reset() override;
  bool wants_line() const override { return true; }
  bool wants_document_end() const override { return true; }
  zarvi_lint_core::HookResult check_line(zarvi_lint_core::LintContext& ctx,
                                         const zarvi_lint_core::Line& line) override;
  zarvi_lint_core::HookResult check_document_end(zarvi_lint_core::LintContext& ctx) override;

 private:
  void find_definitions(std::string_view text, size_t block, size_t base);
  void index_term(const std::string& referrer);

  std::vector<Definition> definitions_;
  // By definition: the one its term named before it was redefined.
  std::vector<std::optional<size_t>> previous_definition_;
  std::vector<Occurrence> occurrences_;
  std::unordered_map<std::string, size_t> term_index_;
  // Kept as definitions arrive instead of rebuilt per line: the key (base forms joined by
  // spaces) of every defined text, the defined text of every key, and the key lengths.
  std::unordered_map<std::string, std::string> term_keys_;
  std::set<size_t> word_counts_;
  std::string window_;
};

}  // namespace reference_resolver::en
