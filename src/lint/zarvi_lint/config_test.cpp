/*
 * Pins the exact text debug_string gives for a whole configuration, the form Linter::create puts
 * into its trace span.
 */
#include "lint/zarvi_lint/config.hpp"

#include <gtest/gtest.h>

namespace zarvi_lint {
namespace {

TEST(LinterConfig, DebugFormListsTheSeventeenFieldsInOrder) {
  LinterConfig c;
  c.ng_word = true;
  // Braces fill the rule as from pair, to pair, text, so the pairs must print as (1, 2) and (3,
  // 4).
  c.ignore_text_rule = {{{1, 2}, {3, 4}, "甲"}};
  c.notation_unify_en = true;
  // An absent id has to print as a bare None, unlike the quoted Some of the next rule.
  c.notation_unify_rules_ja = {{std::nullopt, "下さい", "ください", "ひらがなで"}};
  // The quote in the id and the newline in the message must come out escaped.
  c.notation_unify_rules_en = {{"r\"1", "e-mail", "email", "use\nemail"}};
  c.law_name = true;
  EXPECT_EQ(debug_string(c),
            "LinterConfig { output_document: false, ng_word: true, unamiously: false, "
            "ignore_text_rule: [IgnoreTextRule { from: (1, 2), to: (3, 4), text: \"甲\" }], "
            "oversight_ja: false, oversight_en: false, reference_resolver_ja: false, "
            "reference_resolver_en: false, youjiyougo: false, notation_unify_ja: false, "
            "notation_unify_en: true, notation_unify_rules_ja: [NotationUnifyRule { id: None, "
            "from: \"下さい\", to: \"ください\", message: \"ひらがなで\" }], "
            "notation_unify_rules_en: [NotationUnifyRule { id: Some(\"r\\\"1\"), from: "
            "\"e-mail\", to: \"email\", message: \"use\\nemail\" }], passive_voice: false, "
            "passive_voice_aggressive: false, active_voice: false, law_name: true }");
}

}  // namespace
}  // namespace zarvi_lint
