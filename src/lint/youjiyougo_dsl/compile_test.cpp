/*
 * Checks the rule compiler by compiling small rule texts and then matching the resulting patterns
 * against hand-made token lines, or by reading the patterns' debug text and the recorded errors.
 * The Rules helper ties the steps together: it parses and compiles a text, moves the arena into a
 * matching context, and looks names up in the environment that stays behind. The later tests put
 * rule files into a temporary folder to follow include through nesting, failures, cycles and
 * repeated reading.
 */
#include "lint/youjiyougo_dsl/compile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lint/youjiyougo_dsl/parser.hpp"
#include "lint/youjiyougo_parser/test_tokens.hpp"

namespace youjiyougo_dsl {
namespace {

namespace fs = std::filesystem;
namespace yp = youjiyougo_parser;
using tokenizer::Token;

// Tokens from "surface" or "surface/part of speech" words.
std::vector<Token> tokens(const std::vector<std::string>& words) {
  std::vector<Token> out;
  for (const std::string& word : words) {
    // Splits at the first slash, and what follows is passed on whole. It may hold several
    // features, as in "第３条/名詞,条文番号,章".
    const size_t slash = word.find('/');
    out.push_back(slash == std::string::npos
                      ? yp::testing::token(word)
                      : yp::testing::token(word.substr(0, slash), word.substr(slash + 1)));
  }
  return yp::testing::line(std::move(out));
}

// A compiled text with a matching context over its arena.
struct Rules {
  // After construction the names are still looked up in set.environment, but the patterns have
  // moved to ctx. Patterns must therefore be read through ctx.arena().
  explicit Rules(std::string_view text, const fs::path& base = {})
      : set(compile_rule_items(parse_str(text), base)), ctx(set.environment.take_arena()) {}

  // A missing name fails the test and yields a default id, so the caller can go on to its other
  // checks.
  Id id(const std::string& name, NameScope scope = NameScope::global()) const {
    auto found = set.environment.lookup(scope, name);
    EXPECT_TRUE(found) << name;
    return found.value_or(Id{});
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const CompileError& e : set.errors) out.push_back(e.message);
    return out;
  }
  // The end of the match, "-" when it does not match, or the error's text.
  std::string match(Id root, const std::vector<std::string>& words, uint64_t pos = 0) {
    const std::vector<Token> line = tokens(words);
    // One context serves many lines in a test, so what it holds from the previous line is cleared
    // before the next match.
    ctx.reset();
    auto r = ctx.parse_by_id(line, root, pos);
    if (!r) return r.error().message();
    return r->matched ? std::to_string(r->end) : "-";
  }
  std::string match(const std::string& name, const std::vector<std::string>& words,
                    uint64_t pos = 0) {
    return match(id(name), words, pos);
  }
  std::string debug(uint64_t idx) const {
    // An id is an index together with the id of its arena. This lets tests look at neighbouring
    // patterns by index; "none" stands for an index without a pattern.
    const yp::Parser* p = ctx.arena().get(Id{idx, ctx.arena().id()});
    return p ? p->debug() : "none";
  }

  // Must stay declared before ctx: members are initialised in this order, and ctx takes its arena
  // out of set.
  CompiledRuleSet set;
  yp::ParseContext ctx;
};

using Words = std::vector<std::string>;

TEST(CompileRules, MatchesOverTokens) {
  struct Case {
    std::string_view text;
    Words words;
    std::string expected;  // of phrase p at position 0
  };
  // 対応 is a bracketed group that may contain itself, or a run without brackets. Between ^ and $
  // only balanced lines pass, so 「「」」 ends at 4 while a lone opening or closing bracket fails.
  const std::string brackets =
      R"(enum 鉤括弧 ["「", "」"]; condition 非鉤括弧: !鉤括弧;
         phrase 対応: 非鉤括弧* "「" 対応+ "」" 非鉤括弧* / 非鉤括弧*;
         phrase p: ^ 対応+ $;)";
  // One or more 。 at the line start, then anything but an EOS token up to the end. A trailing
  // x/EOS stops the run before $ and the match fails.
  const std::string punctuation = R"(enum 句点 ["。"]; class 行末 {"品詞": "EOS"};
         condition 非行末: !行末; phrase p: ^ (句点)+ 非行末* $;)";
  // The first token has to be both a 接続詞 and the word ただし, and the next one must be there and not
  // be 、. With ただし tagged 名詞 the first condition already fails.
  const std::string conjunction = R"(class 接続詞 {"品詞": "接続詞"}; enum 接続語 ["ただし"];
         condition c: 接続詞 && 接続語; enum 読点 ["、"]; condition 非読点: !読点;
         phrase p: c 非読点;)";
  // The expected number is the token index where the match ends, not the length of the line. "a"
  // "b"? "c"* over a c c d gives 3: the missing "b" is skipped, two "c" are taken and "d" is left.
  // For %!ok with "a" and "b" listed, "ab" has nothing outside the list and fails, while the "c"
  // in "ac" lets it match.
  const Case cases[] = {
      {R"(phrase p: "一" "とつ";)", {"一", "とつ"}, "2"},
      {R"(phrase p: "一" "とつ";)", {"一", "つ"}, "-"},
      {R"(enum 活用 ["売り渡し", "売り渡して"]; phrase p: 活用;)", {"売り渡して"}, "1"},
      {R"(enum 特定用語 ["並み"]; condition 特定漢字: %特定用語; phrase p: 特定漢字;)",
       {"人並み"},
       "1"},
      {R"(enum 特定用語 ["並み"]; condition 特定漢字: %特定用語; phrase p: 特定漢字;)",
       {"並"},
       "-"},
      {punctuation, {"。", "。", "a"}, "3"},
      {punctuation, {"a", "。"}, "-"},
      {punctuation, {"。", "x/EOS"}, "-"},
      {conjunction, {"ただし/接続詞", "書く/動詞"}, "2"},
      {conjunction, {"ただし/接続詞", "、"}, "-"},
      {conjunction, {"ただし/名詞", "書く"}, "-"},
      {brackets, {"a", "「", "b", "」", "c"}, "5"},
      {brackets, {"「", "「", "」", "」"}, "4"},
      {brackets, {"「", "a"}, "-"},
      {brackets, {"a", "」"}, "-"},
      {R"(phrase p: "前" / "前条";)", {"前条"}, "1"},
      {R"(phrase p: "前" / "前条";)", {"前", "条"}, "1"},
      {R"(phrase p: "０" { 自.読み: "0",};)", {"０"}, "1"},
      {R"(enum ok ["a", "b"]; phrase p: %!ok;)", {"ab"}, "-"},
      {R"(enum ok ["a", "b"]; phrase p: %!ok;)", {"ac"}, "1"},
      {R"(phrase p: "a" "b"? "c"*;)", {"a", "c", "c", "d"}, "3"},
      {R"(phrase p: "a" "b"+;)", {"a", "c"}, "-"},
      {R"(phrase p: "x" && "y";)", {"x"}, "Dummy parser should be replaced by a real parser"},
      {R"(phrase p: missing;)", {"x"}, "Dummy parser should be replaced by a real parser"},
      {R"(phrase p: p;)", {"x"}, "Dummy parser should be replaced by a real parser"},
      {R"(phrase p: "a" $;)", {"a"}, "1"},
  };
  for (const Case& c : cases) {
    // Each case gets its own compilation, so one broken text can't disturb another.
    Rules rules(c.text);
    // A name can be present and still hold a placeholder, as with an undefined or left-recursive
    // name; then matching returns the error text. The other branch is for a phrase that was not
    // defined at all.
    if (rules.set.environment.lookup(NameScope::global(), "p")) {
      EXPECT_EQ(rules.match("p", c.words), c.expected) << c.text;
    } else {
      // The phrase did not compile: only the broken-text case above expects that.
      EXPECT_EQ(c.expected, "Dummy parser should be replaced by a real parser") << c.text;
      EXPECT_FALSE(rules.errors().empty());
    }
  }
}

TEST(CompileRules, NamesResolveAcrossSetsAndRecursion) {
  // 使う refers to a phrase of a later set, so its place is reserved first and filled once 後の句 is
  // defined. 自分 refers to itself, but only after "(" has been taken, which makes it a legal
  // recursion.
  Rules rules(R"x(
    set 先 { phrase 使う: 後の句; message m: 使う -> "x"; }
    set 後 { pub phrase 後の句: "a" "b"; }
    set { phrase 自分: "(" 自分* ")"; message n: 自分 -> "y"; }
    set { pub condition 公開: 非公開 || "z"; condition 非公開: "w"; phrase q: 公開; message o: q -> "z"; }
  )x");
  // The text after << is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(rules.errors().empty()) << rules.errors().front();
  ASSERT_EQ(rules.set.messages.size(), 3u);
  EXPECT_EQ(rules.match(rules.set.messages[0].phrase, {"a", "b"}), "2");
  EXPECT_EQ(rules.match(rules.set.messages[1].phrase, {"(", "(", ")", ")"}), "4");
  EXPECT_EQ(rules.match(rules.set.messages[1].phrase, {"(", "(", ")"}), "-");
  // The pub condition written before the non-pub one still sees it.
  EXPECT_EQ(rules.match(rules.set.messages[2].phrase, {"w"}), "1");
  EXPECT_EQ(rules.match(rules.set.messages[2].phrase, {"z"}), "1");
  // Only the pub condition is visible globally. 公開 still reaches the other one, because names are
  // bound to ids when the set is compiled and not when matching.
  EXPECT_FALSE(rules.set.environment.lookup(NameScope::global(), "非公開"));
}

TEST(CompileRules, APendingNameIsSatisfiedByTheNextDefinitionInAnyScope) {
  // The use in A is open when B defines 名前, so that definition fills it although it isn't pub. The
  // use in C comes later, can't see B's local name and opens a new request that nothing fills.
  Rules rules(R"(
    set A { phrase pa: 名前; message ma: pa -> ""; }
    set B { phrase 名前: "b"; }
    set C { phrase pc: 名前; message mc: pc -> ""; }
  )");
  ASSERT_EQ(rules.errors(), std::vector<std::string>{"Variable '名前' is not defined"});
  // At the use in C, not at the first use in A.
  EXPECT_EQ(rules.set.errors[0].span.line, 4u);
  ASSERT_EQ(rules.set.messages.size(), 2u);
  EXPECT_EQ(rules.match(rules.set.messages[0].phrase, {"b"}), "1");
  EXPECT_EQ(rules.match(rules.set.messages[1].phrase, {"b"}),
            "Dummy parser should be replaced by a real parser");
}

TEST(CompileRules, LocalNamesHideGlobalOnesFromTheirDefinitionOn) {
  // A use binds to what is visible at that point. "before" is compiled while only the global x
  // exists and matches "g"; "after" follows the local x and matches "l". The third set again
  // starts without a local x and defines its own.
  Rules rules(R"(
    phrase x: "g";
    set { phrase before: x; phrase x: "l"; phrase after: x; message m1: before -> ""; message m2: after -> ""; }
    set { phrase x: "k"; message m3: x -> ""; }
  )");
  EXPECT_TRUE(rules.errors().empty());
  ASSERT_EQ(rules.set.messages.size(), 3u);
  EXPECT_EQ(rules.match(rules.set.messages[0].phrase, {"g"}), "1");
  EXPECT_EQ(rules.match(rules.set.messages[1].phrase, {"l"}), "1");
  EXPECT_EQ(rules.match(rules.set.messages[2].phrase, {"k"}), "1");
}

TEST(CompileRules, PatternsAreAppendedInPostOrder) {
  Rules rules(R"(phrase p: ^ "a"+ $;)");
  // Parts are added before the pattern that holds them: ^ is 0, "a" is 1, its repetition 2, $ is 3
  // and the sequence 4. Ids in the debug text therefore point to lower indexes here.
  ASSERT_EQ(rules.ctx.arena().size(), 5u);
  EXPECT_EQ(rules.debug(0), "Head");
  EXPECT_EQ(rules.debug(1), "Symbol(Enum([\"a\"]))");
  EXPECT_EQ(rules.debug(2), "Repeat(1, None, Id { idx: 1 })");
  EXPECT_EQ(rules.debug(3), "Tail");
  EXPECT_EQ(rules.debug(4), "Sequence([Id { idx: 0 }, Id { idx: 2 }, Id { idx: 3 }])");
  EXPECT_EQ(rules.id("p").idx, 4u);

  // Undefined names are enough, as only the start of the debug text is compared: rfind with
  // position 0 tests for a prefix. A || in a condition becomes the same Choice as / in a phrase.
  Rules choices(R"(phrase p: a / b / c; condition c1: a && b && c; condition c2: a || b;)");
  EXPECT_EQ(choices.debug(choices.id("p").idx).rfind("Choice([", 0), 0u);
  EXPECT_EQ(choices.debug(choices.id("c1").idx).rfind("LogicalAnd([", 0), 0u);
  EXPECT_EQ(choices.debug(choices.id("c2").idx).rfind("Choice([", 0), 0u);

  // The inner %! is added just before the outer %, so it sits at the index one below p.
  Rules wrappers(R"(phrase p: %(%!x); phrase q: "０" { 親.品詞: 自.品詞1 };)");
  EXPECT_TRUE(wrappers.debug(wrappers.id("p").idx).ends_with(", Partial)"));
  EXPECT_EQ(wrappers.debug(wrappers.id("p").idx - 1).rfind("ModeWrapper(", 0), 0u);
  EXPECT_TRUE(wrappers.debug(wrappers.id("p").idx - 1).ends_with(", Complemental)"));
  EXPECT_EQ(wrappers.debug(wrappers.id("q").idx)
                .rfind("ConvertLayer { attributes: {\"品詞\": Derived(\"品詞1\")}", 0),
            0u);
}

TEST(CompileRules, LiteralsAndClassesAreInterned) {
  // Equal patterns share one id, even across sets. Classes A, B and C have the same entries in
  // different order and count as equal, and so do two empty classes. An enum with one word equals
  // the literal of that word. Enums of several words are not shared, even with the same list.
  Rules rules(R"(
    set { class A {"品詞": "名詞", "品詞1": "数"}; phrase pa: A; message m: pa -> ""; }
    set { class B {"品詞1": "数", "品詞": "名詞"}; pub class C {"品詞": "名詞", "品詞1": "数"}; }
    set { class E1 {}; class E2 {}; }
    set { enum 年 ["年"]; pub enum 二つ ["x", "y"]; }
    set { pub phrase lit: "年"; pub enum 二つ目 ["x", "y"]; }
  )");
  EXPECT_TRUE(rules.errors().empty());
  // local(n) names the scope of the n-th set entered, counted from 0, so A lives in local(0) and B
  // in local(1).
  const Id a = rules.id("A", NameScope::local(0));
  EXPECT_EQ(rules.id("B", NameScope::local(1)), a);
  EXPECT_EQ(rules.id("C"), a);
  EXPECT_EQ(rules.id("E1", NameScope::local(2)), rules.id("E2", NameScope::local(2)));
  EXPECT_EQ(rules.id("年", NameScope::local(3)), rules.id("lit"));
  EXPECT_NE(rules.id("二つ"), rules.id("二つ目"));

  std::string many;
  for (int i = 0; i < 300; ++i) many += R"(set { phrase p: "同じ"; message m: p -> ""; })";
  Rules repeated(many);
  // All 300 phrases resolve to the one pattern for "同じ", yet each set keeps its own message.
  EXPECT_EQ(repeated.ctx.arena().size(), 1u);
  EXPECT_EQ(repeated.set.messages.size(), 300u);
}

TEST(CompileRules, Errors) {
  struct Case {
    std::string_view text;
    std::vector<std::string> errors;
  };
  // Names clash within one scope only: two sets may both have a phrase d, but two pub ones meet in
  // Global. An unnamed set appears in the error as Local(0), a named one by its name. An undefined
  // name is reported once however often it is used. After a stray brace or a broken item,
  // compiling goes on with the next item, so one text can give several errors.
  const Case cases[] = {
      {"", {}},
      {R"(set { pub phrase d: "u"; } set S { pub phrase d: "v"; })",
       {"Environment error: Variable d already exists in Global"}},
      {R"(set { phrase d: "u"; } set { phrase d: "v"; })", {}},
      {R"(set S { phrase d: "u"; phrase d: "v"; })",
       {"Environment error: Variable d already exists in S"}},
      {R"(set { phrase d: "u"; phrase d: "v"; })",
       {"Environment error: Variable d already exists in Local(0)"}},
      {"phrase a: x x; phrase b: x; condition c: y;",
       {"Variable 'x' is not defined", "Variable 'y' is not defined"}},
      {R"(enum a ["x"]; enum b ["y"]; condition c: %(a && %!b);)",
       {"Cannot contain more than one partial symbol"}},
      {R"(condition c: %%x; enum x [];)", {"Cannot contain more than one partial symbol"}},
      {"phrase p: %(%!x); enum x [];", {}},
      // Syntax errors first, then compile problems, then undefined names.
      {R"(phrase u: zz; phrase a: ; set { pub phrase d: "u"; } set { pub phrase d: "v"; } })",
       {"Unexpected token: Token { kind: SemiColon, line: 1, column: 25, pos: 24 }, expected "
        "Include, Set, Message, Enum, Class, Condition, or Phrase",
        "Unexpected token: Token { kind: CloseBrace, line: 1, column: 81, pos: 80 }, expected "
        "Include, Set, Message, Enum, Class, Condition, or Phrase",
        "Environment error: Variable d already exists in Global", "Variable 'zz' is not defined"}},
      {"phrase p: a - b; message m: p -> \"x\";",
       {"Lex error: unexpected character `-` without `>`", "Variable 'p' is not defined"}},
      {"include rules;", {"Failed to get parent path"}},
      {"} phrase p: \"a\"; }",
       {"Unexpected token: Token { kind: CloseBrace, line: 1, column: 1, "
        "pos: 0 }, expected Include, Set, Message, Enum, Class, "
        "Condition, or Phrase",
        "Unexpected token: Token { kind: CloseBrace, line: 1, column: 18, "
        "pos: 17 }, expected Include, Set, Message, Enum, Class, "
        "Condition, or Phrase"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Rules(c.text).errors(), c.errors) << c.text;
}

TEST(CompileRules, LeftRecursionIsReported) {
  struct Case {
    std::string_view text;
    std::vector<std::string> errors;
  };
  // A phrase is left recursive when it can reach itself before a token is consumed. Parts that may
  // take nothing, such as "a"*, ^ and x?, don't count as progress, and the search goes through !,
  // % and feature braces. In a cycle of two phrases both are reported.
  const Case cases[] = {
      {"phrase p: p \"a\";", {"Left recursion in phrase 'p'"}},
      {"phrase p: \"a\"* q; phrase q: ^ p;",
       {"Left recursion in phrase 'p'", "Left recursion in phrase 'q'"}},
      {"phrase p: \"a\" / (x? p);\nenum x [];", {"Left recursion in phrase 'p'"}},
      {"condition c: c && \"a\";", {"Left recursion in condition 'c'"}},
      {"condition c: !c;", {"Left recursion in condition 'c'"}},
      {"phrase p: %(p) \"a\";", {"Left recursion in phrase 'p'"}},
      {"phrase p: q { 親.品詞: \"x\" } \"a\"; phrase q: p;",
       {"Left recursion in phrase 'p'", "Left recursion in phrase 'q'"}},
      // Recursion after a consumed token is fine.
      {"phrase p: \"(\" p* \")\";", {}},
      {"phrase p: \"a\" p / \"b\";", {}},
      {"enum b [\"「\", \"」\"]; condition nb: !b; phrase k: nb* \"「\" k+ \"」\" nb* / nb*; "
       "phrase l: ^ k+ $;",
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Rules(c.text).errors(), c.errors) << c.text;

  // A long chain of forward references is followed without deep recursion.
  std::string chain;
  // Phrase p0 needs p1, p1 needs p2 and so on to p20000, which leads back to p0. The cycle holds
  // 20001 phrases, so 20001 errors are expected.
  for (int i = 0; i < 20000; ++i) {
    chain += "phrase p" + std::to_string(i) + ": p" + std::to_string(i + 1) + " \"x\";\n";
  }
  chain += "phrase p20000: p0;";
  EXPECT_EQ(Rules(chain).errors().size(), 20001u);
}

TEST(CompileRules, ErrorSpans) {
  Rules dup(R"(set { pub phrase d: "u"; } set { pub phrase d: "v"; })");
  ASSERT_EQ(dup.set.errors.size(), 1u);
  // A span is start and end offset, line and column; offsets count from 0 with the end excluded,
  // columns from 1. Each set is 26 characters long and a space lies between them, so the second
  // runs from 27 to 53.
  EXPECT_EQ(dup.set.errors[0].span, (SourceSpan{27, 53, 1, 28}));  // the second set

  Rules undefined("phrase a: zz;\nphrase b: zz zz;");
  ASSERT_EQ(undefined.set.errors.size(), 1u);
  EXPECT_EQ(undefined.set.errors[0].span, (SourceSpan{10, 12, 1, 11}));  // the first use

  Rules partial(R"(condition c: %(a && %!b);)");
  ASSERT_EQ(partial.errors().front(), "Cannot contain more than one partial symbol");
  // Points at the inner %!b, characters 20 to 22, and not at the whole condition. It comes first
  // in the list because a and b, undefined here, are reported after compile problems.
  EXPECT_EQ(partial.set.errors[0].span, (SourceSpan{20, 23, 1, 21}));
}

TEST(CompileRules, NestedPartialLeavesAnUnfilledPlaceholder) {
  // The rejected inner part leaves its slot behind: c is the wrapper, one index below is the &&,
  // and two below is the placeholder. "x" satisfies a, so matching goes on to the placeholder and
  // gives an error, not a plain mismatch.
  Rules rules(R"(enum a ["x"]; enum b ["y"]; condition c: %(a && %!b);)");
  const Id c = rules.id("c");
  EXPECT_EQ(rules.debug(c.idx).rfind("ModeWrapper(", 0), 0u);
  EXPECT_EQ(rules.debug(c.idx - 1).rfind("LogicalAnd([", 0), 0u);
  EXPECT_EQ(rules.debug(c.idx - 2), "DummyParser");
  EXPECT_EQ(rules.match("c", {"x"}), "Dummy parser should be replaced by a real parser");
}

TEST(CompileRules, MessagesPhrasesAndConverts) {
  Rules rules(R"(
    set { phrase p: "a"; message m: p -> "first"; message m: p -> "JsYy0001, " "「" matched "」"; }
    set { phrase p: "b"; message m: p -> "other"; }
    phrase q: "c"; message top: q -> ;
    convert NH 章: 名詞 条文番号 章;
    convert N: 名詞;
  )");
  EXPECT_TRUE(rules.errors().empty());
  // Four message items with three entries in the result: the second m of the first set replaces
  // the first one at its place. The m of the second set is a separate entry, and so is the global
  // one.
  ASSERT_EQ(rules.set.messages.size(), 3u);
  const MessageEntry& first = rules.set.messages[0];
  EXPECT_EQ(first.name, "m");
  EXPECT_EQ(first.template_, (std::vector<MessagePart>{
                                 MessagePart::literal("JsYy0001, "), MessagePart::literal("「"),
                                 MessagePart::matched(), MessagePart::literal("」")}));
  EXPECT_EQ(rules.match(first.phrase, {"a"}), "1");
  EXPECT_EQ(rules.set.messages[1].template_,
            std::vector<MessagePart>{MessagePart::literal("other")});
  // A message may have an empty template; it is kept and doesn't count as an error.
  EXPECT_TRUE(rules.set.messages[2].template_.empty());
  EXPECT_EQ(yp::render_message(first.template_, "等"), "JsYy0001, 「等」");

  // One phrase per (set, name), in text order.
  ASSERT_EQ(rules.set.phrases.size(), 3u);
  EXPECT_EQ(rules.match(rules.set.phrases[0], {"a"}), "1");
  EXPECT_EQ(rules.match(rules.set.phrases[1], {"b"}), "1");
  EXPECT_EQ(rules.set.phrases[2], rules.id("q"));

  // The article fits both converts, since its first feature is 名詞 too, and gets the more specific
  // "NH 章". The plain noun fits only the short one and becomes "N". The new name goes into feature
  // 0.
  const Token article = tokens({"第３条/名詞,条文番号,章"})[0];
  EXPECT_EQ((*rules.set.converter.convert(article).features)[0], "NH 章");
  const Token noun = tokens({"犬/名詞,一般"})[0];
  EXPECT_EQ((*rules.set.converter.convert(noun).features)[0], "N");
}

TEST(CompileRules, EachCompilationHasItsOwnArena) {
  const auto items = parse_str(R"(phrase p: "a"; message m: p -> "x";)");
  CompiledRuleSet one = compile_rule_items(items);
  CompiledRuleSet two = compile_rule_items(items);
  ASSERT_EQ(one.messages.size(), 1u);
  ASSERT_EQ(two.messages.size(), 1u);
  // The same text gives the same indexes, so an index alone can't tell two rule sets apart; the
  // arena id in the Id does.
  EXPECT_EQ(one.messages[0].phrase.idx, two.messages[0].phrase.idx);
  EXPECT_NE(one.messages[0].phrase.arena, two.messages[0].phrase.arena);
  EXPECT_EQ(one.phrases.size(), two.phrases.size());

  CompiledRuleSet empty = compile_rule_items({});
  EXPECT_EQ(empty.environment.arena().size(), 0u);
  EXPECT_TRUE(empty.messages.empty() && empty.phrases.empty() && empty.errors.empty());
  EXPECT_TRUE(empty.converter.empty());
  // Even a compilation without items takes an arena id of its own.
  EXPECT_NE(empty.environment.arena().id(), two.environment.arena().id());
}

class IncludeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and a random number keep the folders of tests and of parallel runs apart, so a
    // leftover file can't change a result.
    dir_ = fs::temp_directory_path() /
           ("youjiyougo_dsl_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // compilation reads it. Binary mode keeps the bytes as given, which the test of invalid text
    // relies on.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // No test writes this file; only its parent folder matters, as the place from which include
  // paths resolve.
  fs::path base() const { return dir_ / "main.yy"; }

  fs::path dir_;
};

TEST_F(IncludeTest, ReadsFromTheBaseFolderAndCountsSets) {
  write("rules.yy", R"(set Inc { pub phrase inc: "i"; phrase local: "l"; })");
  write("other.txt", R"(phrase txt: "t";)");
  // A bare name gets the ending .yy, while the escaped dot lets a path bring its own ending. Set
  // First is empty but still counts as local(0).
  Rules rules(R"(set First { } include rules; include other\.txt; set Last { phrase z: "z"; })",
              base());
  EXPECT_TRUE(rules.errors().empty()) << rules.errors().front();
  EXPECT_EQ(rules.match("inc", {"i"}), "1");
  EXPECT_EQ(rules.match("txt", {"t"}), "1");
  // The included set is the second set entered, the one after the includes the third.
  EXPECT_TRUE(rules.set.environment.lookup(NameScope::local(1), "local"));
  EXPECT_TRUE(rules.set.environment.lookup(NameScope::local(2), "z"));
}

TEST_F(IncludeTest, FailuresAreRecorded) {
  write("broken.yy", R"(phrase ok: "o"; phrase bad: ;)");
  // A failed include doesn't stop the next one. Errors inside an included file carry its path in
  // front, and the sound phrase of that file still gets defined.
  Rules rules("include missing; include broken;", base());
  const auto errors = rules.errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("IO error: ")) << errors[0];
  EXPECT_NE(errors[0].find("missing.yy"), std::string::npos) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("In " + (dir_ / "broken.yy").string() + ": Unexpected token"))
      << errors[1];
  EXPECT_EQ(rules.match("ok", {"o"}), "1");

  // The byte 0xff can't occur in UTF-8, so the file is refused as a whole with an IO error.
  write("bytes.yy", "phrase p: \"\xff\";");
  EXPECT_EQ(Rules("include bytes;", base()).errors(),
            std::vector<std::string>{"IO error: stream did not contain valid UTF-8"});
  // The root as base path fails with the same error as the empty base of a text held in memory.
  EXPECT_EQ(Rules("include rules;", "/").errors(),
            std::vector<std::string>{"Failed to get parent path"});
}

TEST_F(IncludeTest, CyclesEndInAnError) {
  write("a.yy", R"(include b; phrase fa: "a";)");
  write("b.yy", R"(include a; phrase fb: "b";)");
  write("self.yy", R"(include self; phrase fs: "s";)");
  // a includes b, and b asks for a, which is still open: that request alone fails. The rest of b
  // and then the rest of a compile normally, so fa and fb both exist. A file including itself is
  // the shortest such cycle.
  Rules rules("include a; include self;", base());
  const auto errors = rules.errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Include cycle: " + (dir_ / "a.yy").string() + " is already being compiled");
  EXPECT_EQ(errors[1],
            "Include cycle: " + (dir_ / "self.yy").string() + " is already being compiled");
  EXPECT_EQ(rules.match("fa", {"a"}), "1");
  EXPECT_EQ(rules.match("fb", {"b"}), "1");
  EXPECT_EQ(rules.match("fs", {"s"}), "1");
}

TEST_F(IncludeTest, RepeatedIncludesAreBounded) {
  // Each level includes the next twice: without a budget this would read 2^40 files.
  for (int i = 0; i < 40; ++i) {
    // Each file also carries a literal of 65536 characters, so the text read grows quickly: the
    // first ten levels alone would mean 1023 reads and about 64 MiB. The phrase x is local to its
    // set, so reading a file twice is no name clash.
    const std::string next = "l" + std::to_string(i + 1);
    write("l" + std::to_string(i) + ".yy", "include " + next + "; include " + next +
                                               "; set { phrase x: \"" + std::string(1 << 16, 'x') +
                                               "\"; }");
  }
  // The last level exists and is empty, so the expected error doesn't come from a missing file.
  write("l40.yy", "");
  Rules rules("include l0;", base());
  // Getting here at all shows that reading was cut short; the kind of error is left open.
  EXPECT_FALSE(rules.errors().empty());
}

}  // namespace
}  // namespace youjiyougo_dsl
