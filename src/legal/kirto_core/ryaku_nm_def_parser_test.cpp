/*
 * Runs the readers of short-name definitions over tables of Japanese wording and compares the
 * name, kind and scope left on a fresh HouNmMatch. Rejected texts must leave the match as it was,
 * which shows as kind 0. The item and article tables go through both the UTF-8 and the decoded
 * overloads, which must agree on the name. Positions are counted in characters, as the readers
 * expect.
 */
#include "legal/kirto_core/ryaku_nm_def_parser.hpp"

#include <gtest/gtest.h>

#include "base/utf.hpp"

namespace kirto_core {
namespace {

using ryaku_nm_def_parser::parse_article_definition;
using ryaku_nm_def_parser::parse_ika_definition;
using ryaku_nm_def_parser::parse_item_definition;
using ryaku_nm_def_parser::parse_scope_list;

struct Expected {
  std::string name;
  ScopeType type;
  std::vector<std::string> scope_texts;  // scope_text, or from~to, or ~to
  std::string error;
};

// Folds a scope into one string so that a table row can list its units. A bound has no start, so
// 次条まで reads ~次条.
std::string describe(const Scope& s) {
  if (!s.scope_text.empty()) return s.scope_text;
  return s.scope_text_from + "~" + s.scope_text_to;
}

TEST(IkaDefinition, FormsAndScopes) {
  const std::string missing = "法令名略称の適用範囲の終わりを示す文字列が無い[";
  // Rows cover the optional 、 and 。, an unquoted name, each scope type, the separators, wording
  // without において, and full-width spaces around the scope. A lone range or bound expects Multiple,
  // not Single.
  const std::vector<std::pair<std::string, Expected>> cases = {
      {"以下「法」という。", {"法", ScopeType::From, {}, ""}},
      {"以下、「法」という", {"法", ScopeType::From, {}, ""}},
      {"以下甲という。", {"甲", ScopeType::From, {}, ""}},
      {"以下この条において「甲」という。", {"甲", ScopeType::Single, {"この条"}, ""}},
      {"以下第三条から第五条までにおいて「甲」という。",
       {"甲", ScopeType::Multiple, {"第三条~第五条"}, ""}},
      {"以下次条までにおいて「甲」という。", {"甲", ScopeType::Multiple, {"~次条"}, ""}},
      {"以下第三条及び第五条において「甲」という。",
       {"甲", ScopeType::Multiple, {"第三条", "第五条"}, ""}},
      {"以下第三条並びに第五条、第六条,第七条において「甲」という。",
       {"甲", ScopeType::Multiple, {"第三条", "第五条", "第六条", "第七条"}, ""}},
      {"以下この条で「甲」という。", {"甲", ScopeType::From, {}, missing + "この条で]"}},
      {"以下　この条において　「甲」という。", {"甲", ScopeType::Single, {"この条"}, ""}},
  };
  for (const auto& [text, want] : cases) {
    HouNmMatch m;
    parse_ika_definition(text, m);
    EXPECT_EQ(m.ryaku_nm, want.name) << text;
    EXPECT_EQ(m.ryaku_def_kind, 1) << text;
    EXPECT_EQ(m.scope_info.scope_type, want.type) << text;
    EXPECT_EQ(m.scope_info.error_message, want.error) << text;
    std::vector<std::string> got;
    for (const auto& s : m.scope_info.scope_list) got.push_back(describe(s));
    EXPECT_EQ(got, want.scope_texts) << text;
  }
}

// The 、 inside the parentheses must not split the outer wording: the scope stays Single, and the
// two exceptions go to its exclude_list.
TEST(IkaDefinition, ExceptionsInParentheses) {
  HouNmMatch m;
  parse_ika_definition("以下第三条（第一項、第二項を除く。）において「甲」という。", m);
  EXPECT_EQ(m.scope_info.scope_type, ScopeType::Single);
  ASSERT_EQ(m.scope_info.scope_list.size(), 1u);
  const Scope& s = m.scope_info.scope_list[0];
  EXPECT_EQ(s.scope_text, "第三条");
  ASSERT_EQ(s.exclude_list.size(), 2u);
  EXPECT_EQ(s.exclude_list[0].scope_text, "第一項");
  // The reader does not strip を除く。, so it stays on the last exception.
  EXPECT_EQ(s.exclude_list[1].scope_text, "第二項を除く。");
}

// The rows fail for different reasons: no text, no closing という, a 」 without its 「, or nothing
// between 以下 and という.
TEST(IkaDefinition, NotADefinition) {
  for (const std::string text : {"", "平成十一年法律第八十七号", "以下「法」と呼ぶ。",
                                 "以下法」という。", "以下という。", "という", "以下「」という"}) {
    HouNmMatch m;
    // A value set beforehand shows that a rejected text does not clear the name.
    m.ryaku_nm = "keep";
    parse_ika_definition(text, m);
    if (text == "以下「」という") {
      // The brackets are there: an empty abbreviation, which the mapping list never maps.
      EXPECT_EQ(m.ryaku_def_kind, 1);
      continue;
    }
    EXPECT_EQ(m.ryaku_nm, "keep") << text;
    EXPECT_EQ(m.ryaku_def_kind, 0) << text;
  }
}

TEST(ScopeList, DeepParenthesesStayBounded) {
  std::string text = "第一条";
  // Each pass wraps the text once more, giving 5000 nested parentheses, which would mean as many
  // recursive calls without the depth limit.
  for (int i = 0; i < 5000; ++i) text = "第一条（" + text + "）";
  const auto scopes = parse_scope_list(text);
  ASSERT_EQ(scopes.size(), 1u);
  size_t depth = 0;
  for (const Scope* s = &scopes[0]; !s->exclude_list.empty(); s = &s->exclude_list[0]) ++depth;
  // The parser stops at 8 levels; the looser bound lets that limit change a little without
  // breaking the test.
  EXPECT_LT(depth, 16u);
  EXPECT_TRUE(parse_scope_list("").empty());
  // An unclosed parenthesis keeps the rest of the wording as one unit.
  ASSERT_EQ(parse_scope_list("第三条、第四条（第一項").size(), 2u);
}

// Law name 地方自治法 at [start, end) of each text.
struct ItemCase {
  std::string before;
  std::string after;
  std::string name;  // empty: no definition
};

TEST(ItemDefinition, ThreeShapes) {
  // The rejected rows have text after をいう。, no item number, an empty term between two spaces, or a
  // bare と before the law name.
  const std::vector<ItemCase> cases = {
      {"一　自治法　", "をいう。", "自治法"},
      {"二　自治法とは、", "をいう。", "自治法"},
      {"三　「自治法」とは", "をいう。", "自治法"},
      {"一　自治法　", "", "自治法"},
      {"一　自治法　", "をいう。また", ""},
      {"自治法　", "をいう。", ""},
      {"一　　", "をいう。", ""},
      {"一　自治法と", "をいう。", ""},
  };
  for (const auto& c : cases) {
    const std::string text = c.before + "地方自治法" + c.after;
    // Counts characters because a byte length would point past the law name. 地方自治法 has five
    // characters, hence start + 5.
    const uint64_t start = base::utf::count_code_points(c.before);
    HouNmMatch m;
    parse_item_definition(text, start, start + 5, m);
    HouNmMatch from_chars;  // the parser's form, over the decoded text
    parse_item_definition(base::utf::to_u32(text), start, start + 5, from_chars);
    EXPECT_EQ(from_chars.ryaku_nm, m.ryaku_nm) << text;
    EXPECT_EQ(m.ryaku_nm, c.name) << text;
    EXPECT_EQ(m.ryaku_def_kind, c.name.empty() ? 0 : 2) << text;
    if (!c.name.empty()) {
      EXPECT_EQ(m.scope_info.scope_type, ScopeType::All);
    }
  }
}

TEST(ArticleDefinition, WordListAndQuotes) {
  const std::vector<std::string> words = {"法律"};
  // The first three rows find the term after 、 with and without brackets, and directly after において.
  // The last two fail because 法律 is not in the word list and because no full-width space follows
  // the article number.
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
      {"第二条　この法律において、「新法」とは、", words, "新法"},
      {"第二条　この法律において、新法とは、", words, "新法"},
      {"第二条　この法律において「新法」とは、", words, "新法"},
      {"第二条　この法律において、「新法」とは、", {"章"}, ""},
      {"第二条この法律において、「新法」とは、", words, ""},
  };
  for (const auto& [before, list, name] : cases) {
    const std::string text = before + "地方自治法を改正する法律をいう。";
    const uint64_t start = base::utf::count_code_points(before);
    HouNmMatch m;
    parse_article_definition(text, start, start + 5, m, list);
    HouNmMatch from_chars;
    parse_article_definition(base::utf::to_u32(text), start, start + 5, from_chars, list);
    EXPECT_EQ(from_chars.ryaku_nm, m.ryaku_nm) << text;
    EXPECT_EQ(m.ryaku_nm, name) << text;
    EXPECT_EQ(m.ryaku_def_kind, name.empty() ? 0 : 3) << text;
  }
  HouNmMatch m;
  // The text before the law name has 19 characters, so the name spans 19 to 24, and the character
  // at 24 is の.
  parse_article_definition("第二条　この法律において「新法」とは、地方自治法の規定をいう。", 19, 24,
                           m, words);
  EXPECT_EQ(m.ryaku_def_kind, 0) << "the law name must be followed by を";
}

}  // namespace
}  // namespace kirto_core
