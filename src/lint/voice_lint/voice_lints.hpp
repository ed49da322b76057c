// The voice lints of Japanese text, over the IPADIC features of its tokens: `passive_voice`
// reports a passive verb group and proposes the active form; `active_voice` reports a サ変 noun
// with する and an object marked by を, and proposes the passive form. Both add each finding to
// their VoiceLintOutput as they go; neither keeps state between calls.
#pragma once

#include "lint/zarvi_lint_core/hooks.hpp"

namespace voice_lint {

class PassiveVoiceLint : public zarvi_lint_core::LintHooks {
 public:
  // `aggressive` also reports a plain verb in the passive without an agent (により …).
  explicit PassiveVoiceLint(bool aggressive) : aggressive_(aggressive) {}
  std::string_view name() const override { return "passive_voice"; }
  bool wants_line() const override { return true; }
  zarvi_lint_core::HookResult check_line(zarvi_lint_core::LintContext& ctx,
                                         const zarvi_lint_core::Line& line) override;

 private:
  bool aggressive_;
};

class ActiveVoiceLint : public zarvi_lint_core::LintHooks {
 public:
  std::string_view name() const override { return "active_voice"; }
  bool wants_line() const override { return true; }
  zarvi_lint_core::HookResult check_line(zarvi_lint_core::LintContext& ctx,
                                         const zarvi_lint_core::Line& line) override;
};

}  // namespace voice_lint
