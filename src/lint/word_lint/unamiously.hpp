// The `unamiously` lint: reports each word that one document writes in more than one way
// (及び and および): tokens that agree in reading, part of speech, first sub-class and
// conjugation but differ in surface. Nouns are never considered. Used by one check at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "lint/word_lint/line_at.hpp"
#include "lint/zarvi_lint_core/hooks.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace word_lint {

// What makes two tokens one word: IPADIC features 7, 0, 1, 4 and 5.
struct UnamiousKey {
  std::optional<std::string> reading;
  std::optional<std::string> pos;
  std::optional<std::string> pos1;
  std::optional<std::string> conjugated_type;
  std::optional<std::string> conjugated_form;
  bool operator==(const UnamiousKey&) const = default;
};

struct UnamiousKeyHash {
  size_t operator()(const UnamiousKey& k) const;
};

class UnamiouslyLint : public zarvi_lint_core::LintHooks {
 public:
  // With the shipped key pairs.
  static base::expected<std::unique_ptr<UnamiouslyLint>, zarvi_lint_core::LintError> create(
      std::vector<zarvi_lint_core::IgnoreTextRule> ignore_rules);
  // `pairs_json`: an array of {"from": key, "to": key}; a key is an object of the five fields
  // (string or null) or an array of five strings or nulls.
  static base::expected<std::unique_ptr<UnamiouslyLint>, zarvi_lint_core::LintError> create(
      std::vector<zarvi_lint_core::IgnoreTextRule> ignore_rules, std::string_view pairs_json);

  std::string_view name() const override { return "unamiously"; }
  void reset() override;
  bool wants_line() const override { return true; }
  bool wants_token() const override { return true; }
  bool wants_document_end() const override { return true; }
  zarvi_lint_core::HookResult check_line(zarvi_lint_core::LintContext& ctx,
                                         const zarvi_lint_core::Line& line) override;
  zarvi_lint_core::HookResult check_token(zarvi_lint_core::LintContext& ctx,
                                          const zarvi_lint_core::Token& token) override;
  zarvi_lint_core::HookResult check_document_end(zarvi_lint_core::LintContext& ctx) override;

 private:
  UnamiouslyLint() = default;
  // Whether an ignore rule exempts `surface` at `start`..`end` (block, character) positions.
  bool ignored(std::string_view surface, std::pair<size_t, size_t> start,
               std::pair<size_t, size_t> end) const;
  size_t group_of(const zarvi_lint_core::Token& token);
  std::optional<std::pair<size_t, size_t>> form_of(const zarvi_lint_core::Token& token,
                                                   size_t block, size_t char_offset, size_t* start);

  std::vector<std::pair<UnamiousKey, UnamiousKey>> pairs_;
  std::vector<zarvi_lint_core::IgnoreTextRule> ignore_rules_;  // sorted by `to`
  // Per check:
  std::vector<UnamiousKey> groups_;
  std::unordered_map<UnamiousKey, size_t, UnamiousKeyHash> group_ids_;
  // A dictionary entry's tokens share one feature list, so a repeated word skips the key.
  std::unordered_map<const std::vector<std::string>*, size_t> feature_cache_;
  // A written form and how often it occurs.
  struct Form {
    std::string text;
    uint32_t length = 0;  // characters
    uint64_t count = 0;
  };
  // By group number: the written forms in order of first use.
  std::vector<std::vector<Form>> occurrences_;
  std::vector<LineAt> lines_;  // the lines walked where a token had a form
  bool line_used_ = true;      // the last of lines_ had one
  void drop_unused_line();
};

}  // namespace word_lint
