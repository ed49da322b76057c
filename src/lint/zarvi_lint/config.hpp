// Which lints a Linter registers when it is created, with the lists some of them need, and the
// result of one check: one optional member per lint family. Plain data, copied in full.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lint/zarvi_lint_core/document.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace zarvi_lint {

using zarvi_lint_core::IgnoreTextRule;
using zarvi_lint_core::NotationUnifyRule;

// Every field is set by whoever builds a configuration; none has a default that means anything.
struct LinterConfig {
  bool output_document = false;
  bool ng_word = false;
  bool unamiously = false;
  std::vector<IgnoreTextRule> ignore_text_rule;
  bool oversight_ja = false;
  bool oversight_en = false;
  bool reference_resolver_ja = false;
  bool reference_resolver_en = false;
  bool youjiyougo = false;
  bool notation_unify_ja = false;
  bool notation_unify_en = false;
  std::vector<NotationUnifyRule> notation_unify_rules_ja;
  std::vector<NotationUnifyRule> notation_unify_rules_en;
  bool passive_voice = false;
  bool passive_voice_aggressive = false;
  bool active_voice = false;
  bool law_name = false;
};

// "LinterConfig { output_document: false, ng_word: true, … }", the seventeen fields in order.
std::string debug_string(const LinterConfig& config);
std::string debug_string(const NotationUnifyRule& rule);
std::string debug_string(const IgnoreTextRule& rule);

struct CheckOutput {
  std::optional<zarvi_lint_core::Document> document;
  std::optional<zarvi_lint_core::NgWordOutput> ng_word;
  std::optional<zarvi_lint_core::InconsistencyOutput> unamiously;
  std::optional<zarvi_lint_core::InconsistencyOutput> oversight;
  std::optional<zarvi_lint_core::ReferenceResolverOutput> reference_resolver;
  std::optional<zarvi_lint_core::YoujiYougoOutput> youjiyougo;
  std::optional<zarvi_lint_core::NotationUnifyOutput> notation_unify;
  std::optional<zarvi_lint_core::VoiceLintOutput> passive_voice;
  std::optional<zarvi_lint_core::VoiceLintOutput> active_voice;
  std::optional<zarvi_lint_core::LawNameOutput> law_name;

  bool operator==(const CheckOutput&) const = default;
};

}  // namespace zarvi_lint
