/*
 * Scans a line's tokens from left to right, anchoring a passive finding on the auxiliary that
 * follows a verb and an active one on する after a サ変 noun. The token tests choose the candidates, a
 * LineWalk made for each call measures the verb group and looks for an earlier marker in the
 * sentence, and report stores the finding. A failed report ends the scan and becomes the result.
 */
#include "lint/voice_lint/voice_lints.hpp"

#include "lint/voice_lint/voice_rules.hpp"

namespace voice_lint {

using zarvi_lint_core::HookResult;

HookResult PassiveVoiceLint::check_line(zarvi_lint_core::LintContext& ctx,
                                        const zarvi_lint_core::Line& line) {
  const auto& tokens = line.tokens();
  zarvi_lint_core::LineChars chars(line.text());
  LineWalk walk(tokens, is_agent_marker);
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (!is_passive_auxiliary(tokens[i])) continue;
    const size_t e = walk.group_end(i);
    size_t start;
    std::string proposal;
    // Tested first because さ is an independent verb too, and that branch would propose a bare する.
    // For 締結 さ れる with れる at i = 2, start is 0 and the proposal is 締結する.
    if (i >= 2 && is_suru_verb(tokens[i - 1]) && is_sahen_noun(tokens[i - 2])) {
      start = i - 2;
      proposal = std::string(tokens[start].surface_text()) + "する";
    } else if (is_independent_verb(tokens[i - 1])) {
      start = i - 1;
      const std::string* base_form = slot(tokens[start], 6);
      proposal = base_form ? *base_form : std::string(tokens[start].surface_text());
      if (!aggressive_ && !walk.marked_before(start)) continue;
    } else {
      continue;
    }
    if (auto ok = report(ctx, name(), tokens, chars, start, e,
                         "受動態「{}」が使われています。能動態「{}」への変更を検討してください。",
                         proposal);
        !ok) {
      return ok;
    }
  }
  return {};
}

HookResult ActiveVoiceLint::check_line(zarvi_lint_core::LintContext& ctx,
                                       const zarvi_lint_core::Line& line) {
  const auto& tokens = line.tokens();
  zarvi_lint_core::LineChars chars(line.text());
  LineWalk walk(tokens, is_object_marker);
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (!is_suru_verb(tokens[i]) || !is_sahen_noun(tokens[i - 1])) continue;
    // する followed by れる belongs to a passive group, so it is no active finding.
    if (i + 1 < tokens.size() && is_passive_auxiliary(tokens[i + 1])) continue;
    if (!walk.marked_before(i - 1)) continue;
    const std::string proposal = std::string(tokens[i - 1].surface_text()) + "される";
    if (auto ok = report(ctx, name(), tokens, chars, i - 1, walk.group_end(i),
                         "能動態「{}」が使われています。文脈に応じて受動態「{}」も検討できます。",
                         proposal);
        !ok) {
      return ok;
    }
  }
  return {};
}

}  // namespace voice_lint
