// The `oversight` lint: reports each group of interchangeable spellings (＄ and $, 及び and および,
// colour and color) of which one document uses two or more, with every place of each word used.
// The groups ship with the program; Japanese words are matched exactly on token boundaries,
// English compounds on lower-cased lines and English spellings at the start of token surfaces.
// Used by one check at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "lint/aho_corasick/aho_corasick.hpp"
#include "lint/word_lint/chunked_list.hpp"
#include "lint/word_lint/line_at.hpp"
#include "lint/word_lint/word_lists.hpp"
#include "lint/zarvi_lint_core/hooks.hpp"
#include "lint/zarvi_lint_core/lint.hpp"

namespace word_lint {

// The groups of one list and an automaton over their distinct words.
class OversightMatcher {
 public:
  // A span in 32-bit numbers, while the check runs.
  struct Site {
    uint32_t block;
    uint32_t start;
    uint32_t end;
  };
  struct Tally {
    uint64_t count = 0;
    bool wanted = false;  // its places are collected
    ChunkedList<Site> spans;
  };
  struct Pair {
    std::string key;
    std::vector<std::string> words;
    std::vector<size_t> tally_of;  // word index to its entry in tallies (equal words share one)
    std::vector<Tally> tallies;
  };
  struct Place {
    size_t pair;
    size_t word;
  };

  static base::expected<OversightMatcher, zarvi_lint_core::LintError> build(
      std::vector<WordGroup> groups, aho_corasick::MatchKind kind);

  std::vector<Pair> pairs;
  std::optional<aho_corasick::Automaton> automaton;  // none for an empty list
  std::vector<std::vector<Place>> pattern_targets;   // by pattern id
};

class OversightLint : public zarvi_lint_core::LintHooks {
 public:
  // With the shipped lists of `lang`.
  static base::expected<std::unique_ptr<OversightLint>, zarvi_lint_core::LintError> create(
      zarvi_lint_core::Lang lang);
  // From list texts: `line_list` is searched in lines, `token_list` (empty for none) in token
  // surfaces.
  static base::expected<std::unique_ptr<OversightLint>, zarvi_lint_core::LintError> create(
      zarvi_lint_core::Lang lang, std::string_view line_list, std::string_view token_list);

  std::string_view name() const override { return "oversight"; }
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
  OversightLint(zarvi_lint_core::Lang lang, OversightMatcher token_matcher,
                OversightMatcher line_matcher)
      : lang_(lang),
        token_matcher_(std::move(token_matcher)),
        line_matcher_(std::move(line_matcher)) {}

  template <class Found>
  void scan_line(const zarvi_lint_core::Line& line, Found&& found);
  // The places of the line matcher's words in the groups that use two or more.
  void collect_line_places();

  zarvi_lint_core::Lang lang_;
  OversightMatcher token_matcher_;
  OversightMatcher line_matcher_;
  std::string scratch_;                     // the lower-cased English line
  std::vector<aho_corasick::Match> found_;  // reused by every search
  std::vector<LineAt> lines_;               // the lines with line matches
};

}  // namespace word_lint
