/*
 * Pins down the answers of Enum and Class under each match mode, and the form an Enum takes for
 * its number of literals. The Enum cases run through a short list and through the same list padded
 * into automaton form, so the two search paths are held to one table of answers. Lists with an
 * empty literal and a first test made from several threads have their own cases. Class is checked
 * for name lookup, for ignoring the mode and for token lists shorter than the feature it asks for.
 */
#include "lint/youjiyougo_parser/predicates.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "lint/youjiyougo_parser/test_tokens.hpp"

namespace youjiyougo_parser {
namespace {

using testing::token;

// `literals` padded with literals of characters no test surface uses, so that the list reaches
// the automaton form without changing any answer.
std::vector<std::string> padded(std::vector<std::string> literals) {
  // Stops at 33 literals, one past the list limit: two literals gain 31 fillers. The running
  // number keeps the fillers distinct.
  for (int i = 0; literals.size() <= Enum::kMaxListForm; ++i) {
    literals.push_back("ﾟ" + std::to_string(i));
  }
  return literals;
}

TEST(Enum, FormFollowsTheNumberOfLiterals) {
  EXPECT_EQ(Enum({}).form(), Enum::Form::List);
  EXPECT_EQ(Enum({"a"}).form(), Enum::Form::Single);
  EXPECT_EQ(Enum({"a", "b"}).form(), Enum::Form::List);
  // The limit is inclusive and counts duplicates: 32 equal literals are still a List, not a
  // Single, and the 33 of the next line make an Automaton.
  EXPECT_EQ(Enum(std::vector<std::string>(32, "a")).form(), Enum::Form::List);
  EXPECT_EQ(Enum(padded({})).form(), Enum::Form::Automaton);
  EXPECT_EQ(Enum({"a", "\"b"}).debug(), "Enum([\"a\", \"\"b\"])");
}

TEST(Enum, ModesGiveTheSameAnswersInEveryForm) {
  struct Case {
    std::vector<std::string> literals;
    std::string surface;
    bool exact;
    bool partial;
    bool complemental;
  };
  // Complemental is true when some part of the surface is left uncovered, so an empty surface
  // gives false. Partial looks for a literal inside the surface and not the reverse, hence 前 does
  // not match 前条.
  const std::vector<Case> cases = {
      {{"年"}, "年", true, true, false},
      {{"年"}, "年度", false, true, true},
      {{"年"}, "年年", false, true, false},
      {{"年"}, "", false, false, false},
      {{"ab", "abc", "cd"}, "abcd", false, true, true},  // greedy: abc, then nothing for d
      {{"ab", "abc", "cd"},
       "abcd"
       "ab",
       false,
       true,
       true},
      {{"ab", "cd"}, "abcd", false, true, false},
      {{"前", "前条"}, "前条", true, true, false},
      {{"前条", "条"}, "前", false, false, true},
      {{"あ", "い", "う"}, "あいう", false, true, false},
      {{"あ", "い", "う"}, "あいえ", false, true, true},
      {{"あ", "い", "う"}, "", false, false, false},
  };
  for (const auto& c : cases) {
    // With one literal this is the Single form, so the table reaches all three forms.
    const Enum list(c.literals);
    const Enum automaton(padded(c.literals));
    for (const Enum* e : {&list, &automaton}) {
      SCOPED_TRACE(e->debug().substr(0, 40) + " on " + c.surface);
      const auto t = token(c.surface);
      EXPECT_EQ(e->test(t, MatchMode::Exact), c.exact);
      EXPECT_EQ(e->test(t, MatchMode::Partial), c.partial);
      EXPECT_EQ(e->test(t, MatchMode::Complemental), c.complemental);
    }
  }
}

TEST(Enum, EmptyListAndEmptyLiterals) {
  Enum none({});
  for (const char* s : {"a", "年度"}) {
    EXPECT_FALSE(none.test(token(s), MatchMode::Exact));
    EXPECT_FALSE(none.test(token(s), MatchMode::Partial));
    EXPECT_TRUE(none.test(token(s), MatchMode::Complemental));
  }
  EXPECT_FALSE(none.test(token(""), MatchMode::Complemental));
  // An empty literal occurs in every surface but covers nothing.
  const Enum lone({""});
  const Enum pair({"", "x"});
  // A match of length zero cannot advance the covering scan, so "a" stays uncovered in both the
  // Single and the List form.
  for (const Enum* e : {&lone, &pair}) {
    EXPECT_TRUE(e->test(token("a"), MatchMode::Partial));
    EXPECT_TRUE(e->test(token("a"), MatchMode::Complemental));
  }
  // The automaton cannot hold an empty literal; the list comparisons answer instead.
  Enum large(padded({"", "a"}));
  EXPECT_TRUE(large.test(token("a"), MatchMode::Exact));
  // True only through the empty literal, as no other literal occurs in "b".
  EXPECT_TRUE(large.test(token("b"), MatchMode::Partial));
  EXPECT_FALSE(large.test(token("aa"), MatchMode::Complemental));
}

TEST(Enum, LargeCharacterSetUnderComplementalFromManyThreads) {
  std::vector<std::string> chars;
  for (char32_t cp = U'ぁ'; cp <= U'ん'; ++cp) chars.push_back(base::utf::encode(cp));
  // Two code points, the second outside the range above. Taking か alone would leave the mark
  // uncovered, so the longest literal has to win.
  chars.push_back("か゚");
  Enum allowed(chars);
  ASSERT_EQ(allowed.form(), Enum::Form::Automaton);
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 4; ++t) {
    // Nothing has tested `allowed` yet, and form() builds nothing, so the threads compete for the
    // one build of the automaton.
    threads.emplace_back([&] {
      if (allowed.test(token("ひらがなか゚"), MatchMode::Complemental)) ++wrong;
      if (!allowed.test(token("ひら仮名"), MatchMode::Complemental)) ++wrong;
      if (!allowed.test(token("かA"), MatchMode::Complemental)) ++wrong;
      if (allowed.test(token("かき"), MatchMode::Exact)) ++wrong;
      if (!allowed.test(token("か゚"), MatchMode::Exact)) ++wrong;
    });
  }
  // The threads hold `allowed` and `wrong` by reference, so they must end before the count is
  // read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

using Def = std::map<std::string, std::string>;

TEST(Class, ComparesNamedFeaturesInEveryMode) {
  const auto noun = token("三", "名詞,数");
  struct Case {
    Def definition;
    bool matches;
  };
  // Every entry has to hold: 接尾 fails against 数 although the first entry matches. An empty
  // definition has no entry to fail.
  const std::vector<Case> cases = {
      {{{"品詞", "名詞"}, {"品詞1", "数"}}, true},
      {{{"pos", "名詞"}, {"pos1", "接尾"}}, false},
      {{{"surface", "三"}}, true},
      {{{"表層形", "四"}}, false},
      {{{"原形", "三"}, {"読み", "三"}}, true},
      {{{"品詞", "名詞"}, {"色", "赤"}}, false},  // unknown name: never matches
      {{}, true},
  };
  for (const auto& c : cases) {
    Class cls(c.definition);
    SCOPED_TRACE(cls.debug());
    for (MatchMode mode : {MatchMode::Exact, MatchMode::Partial, MatchMode::Complemental}) {
      EXPECT_EQ(cls.test(noun, mode), c.matches);
    }
  }
  EXPECT_TRUE(Class(Def{{"色", "赤"}}).unmatchable());
  EXPECT_EQ(Class(Def{{"品詞", "名詞"}}).debug(), "Class({\"品詞\": \"名詞\"})");
  EXPECT_EQ(Class(Def{{"品詞", "名詞"}}).first_tokens(), FirstTokens::unrestricted());

  // A feature index past the end of the token's list does not match.
  auto short_token = token("x");
  // Leaves index 0 alone, so 品詞 is still found while 読み lies past the end, and the surface "x"
  // does not stand in for it.
  short_token.features = tokenizer::FeatureList::make(std::vector<std::string>{"名詞"});
  EXPECT_TRUE(Class(Def{{"品詞", "名詞"}}).test(short_token, MatchMode::Exact));
  EXPECT_FALSE(Class(Def{{"読み", "x"}}).test(short_token, MatchMode::Exact));
}

TEST(Enum, FirstTokensAreItsLiterals) {
  // Duplicates collapse to one surface each.
  EXPECT_EQ(Enum({"b", "a", "b"}).first_tokens(), (FirstTokens{{"a", "b"}, false, false, false}));
}

}  // namespace
}  // namespace youjiyougo_parser
