/*
 * Pins the behaviour of Regex that callers lean on: Unicode classes, unset groups, walks over
 * empty matches, replacement syntax, and compile errors returned as values. Further cases show
 * that a runaway pattern or an ill-formed subject ends as no match, and which parts of a text a
 * checked scope covers.
 */
#include "base/regex.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

TEST(Regex, SearchesWithUnicodeClassesAndGroups) {
  // \p{Nd} takes the full-width ３, and the optional second group is what the second subject leaves
  // unset.
  const Regex re = Regex::must(R"(第(\p{Nd}+)条(?:の(\d+))?)");
  auto m = re.search("本契約第３条の2により");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->str(), "第３条の2");
  EXPECT_EQ(m->group(1), "３");
  EXPECT_TRUE(m->has_group(2));
  auto m2 = re.search("第12条");
  ASSERT_TRUE(m2);
  EXPECT_FALSE(m2->has_group(2));
}

TEST(Regex, CompileErrorIsAValue) {
  auto r = Regex::compile("(unclosed");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("offset"), std::string::npos);
}

TEST(Regex, FindAllAdvancesOverEmptyMatchesByCharacter) {
  const Regex re = Regex::must("x*");
  const auto all = re.find_all("あxa");
  ASSERT_EQ(all.size(), 4u);  // "", "x", "", "" — never splits a character
  EXPECT_EQ(all[1].str(), "x");
}

TEST(Regex, ReplaceAllExpandsGroupsAndDollar) {
  const Regex re = Regex::must("(\\d+)-(\\d+)");
  // For the first match, $2 gives 2, ~ is copied, ${1} gives 1 and $$ gives one dollar: 2~1$.
  EXPECT_EQ(re.replace_all("1-2 and 30-40", "$2~${1}$$"), "2~1$ and 40~30$");
}

TEST(Regex, FullMatchConsidersLaterAlternatives) {
  // The leftmost search on ab stops at a, bytes 0 to 1, so only the anchored retry sees the whole;
  // abc fails both ways.
  const Regex re = Regex::must("a|ab");
  EXPECT_TRUE(re.full_match("ab"));
  EXPECT_FALSE(re.full_match("abc"));
}

TEST(Regex, MatchAtLooksOnlyAtItsStart) {
  const auto re = Regex::must("第([0-9]+)項|第([0-9]+)");
  const std::string text = "x第1項y第22";
  const size_t first = text.find("第"), second = text.rfind("第");
  const auto at = re.match_at(text, first);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->group(0), "第1項");  // the alternative search takes there
  EXPECT_EQ(at->group(0), re.search(text, first)->group(0));
  EXPECT_FALSE(re.match_at(text, 0));  // search from 0 finds the later one
  EXPECT_TRUE(re.search(text, 0));
  // No 項 follows 22, so the first alternative fails and the number lands in group 2.
  EXPECT_EQ(re.match_at(text, second)->group(2), "22");
  EXPECT_FALSE(re.match_at(text, text.size() + 1));
}

TEST(Regex, MatchLimitStopsCatastrophicBacktracking) {
  RegexOptions opts;
  opts.match_limit = 10000;
  // 40 letters can be split among the nested repeats in exponentially many ways, and the final b
  // makes each one fail; the limit turns that into no match.
  const Regex re = Regex::compile("(a+)+$", opts).value();
  EXPECT_FALSE(re.search(std::string(40, 'a') + "b").has_value());
}

TEST(Regex, SharedAcrossThreads) {
  const Regex re = Regex::must("[0-9]+");
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) hits += re.search("abc " + std::to_string(i)) ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(hits.load(), 4000);
}

}  // namespace
}  // namespace base

namespace base {
namespace {

TEST(Regex, IllFormedSubjectHasNoMatchInsteadOfAFault) {
  const Regex re = Regex::must("(?:a|\\x{3042})+b");
  // あ is E3 81 82; here b follows its first two bytes, so the character is cut short.
  const std::string bad = std::string("aa\xE3\x81") + "b" + std::string(1000, '\xff');
  EXPECT_FALSE(re.search(bad).has_value());
  EXPECT_TRUE(re.find_all(bad).empty());
  EXPECT_TRUE(re.search("xaあb").has_value());
}

// A checked text covers its parts on character boundaries only; a text outside every scope, or
// a part cut inside a character, is checked as before.
TEST(Regex, CheckedTextIsCheckedOnce) {
  const Regex re = Regex::must("\\x{3042}+");
  const std::string text = "xあああyあ";
  const std::string_view view = text;
  {
    CheckedUtf8Scope scope(view);
    EXPECT_TRUE(CheckedUtf8Scope::covers(view));
    // x is byte 0 and the first three あ take bytes 1 to 9, so this part is exactly two of them.
    EXPECT_TRUE(CheckedUtf8Scope::covers(view.substr(1, 6)));
    EXPECT_TRUE(CheckedUtf8Scope::covers(view.substr(view.size())));
    EXPECT_FALSE(CheckedUtf8Scope::covers(view.substr(2)));     // inside あ
    EXPECT_FALSE(CheckedUtf8Scope::covers(view.substr(0, 2)));  // ends inside あ
    EXPECT_FALSE(CheckedUtf8Scope::covers(std::string(text)));
    const auto all = re.find_all(view);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].str(), "あああ");
    EXPECT_EQ(re.search(view.substr(10))->str(), "あ");
    {
      CheckedUtf8Scope inner(view.substr(0, 1));
      // The inner scope hides the outer one: only x is covered until it ends.
      EXPECT_FALSE(CheckedUtf8Scope::covers(view));
    }
    EXPECT_TRUE(CheckedUtf8Scope::covers(view));
    // A part cut inside a character is checked, so it has no match instead of a fault.
    EXPECT_TRUE(re.find_all(view.substr(2)).empty());
  }
  EXPECT_FALSE(CheckedUtf8Scope::covers(view));
}

TEST(Regex, DollarEndOnlyRefusesTheFinalLineFeed) {
  EXPECT_TRUE(Regex::must("^a$").contains("a\n"));
  EXPECT_FALSE(Regex::must("^a$", {.dollar_endonly = true}).contains("a\n"));
  EXPECT_TRUE(Regex::must("^a$", {.dollar_endonly = true}).contains("a"));
}

}  // namespace
}  // namespace base
