#include "lint/youjiyougo_parser/parser.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "lint/youjiyougo_parser/patterns.hpp"
#include "lint/youjiyougo_parser/predicates.hpp"
#include "lint/youjiyougo_parser/test_tokens.hpp"

namespace youjiyougo_parser {

void PrintTo(const ParseError& e, std::ostream* os) { *os << e.message(); }

namespace {

using testing::surfaces;
using Kind = MatchNode::Kind;

// Counts its parses; matches one token whatever it is.
class CountingAny final : public Parser {
 public:
  explicit CountingAny(std::atomic<int>& calls) : calls_(calls) {}
  std::string debug() const override { return "CountingAny"; }
  ParseResult parse(Tokens tokens, uint64_t pos, ParseContext&) const override {
    ++calls_;
    if (pos >= tokens.size()) return ParseOutput{empty_node(), pos, false};
    return ParseOutput{one_node(pos), pos + 1, true};
  }
  FirstTokens first_tokens(const Arena&, FirstTokensCache&) const override {
    return FirstTokens::unrestricted();
  }

 private:
  std::atomic<int>& calls_;
};

// Builds an arena, then matches in a context over it.
struct Rig {
  Arena arena{7};
  std::optional<ParseContext> ctx;

  template <class P, class... A>
  Id add(A&&... args) {
    return arena.add(std::make_shared<P>(std::forward<A>(args)...));
  }
  Id lit(std::vector<std::string> words) {
    return add<Symbol>(std::make_shared<Enum>(std::move(words)));
  }
  Id lit(const std::string& word) { return lit(std::vector<std::string>{word}); }
  ParseOutput run(Id id, const std::vector<Token>& tokens, uint64_t pos) {
    if (!ctx) ctx.emplace(arena);
    auto r = ctx->parse_by_id(tokens, id, pos);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : ParseOutput{};
  }
  ParseError error(Id id, const std::vector<Token>& tokens, uint64_t pos) {
    if (!ctx) ctx.emplace(arena);
    auto r = ctx->parse_by_id(tokens, id, pos);
    EXPECT_FALSE(r);
    return r ? ParseError::other("matched") : r.error();
  }
};

std::vector<uint64_t> indices(const ParseOutput& out) {
  auto list = out.node->token_indices();
  return {list.begin(), list.end()};
}

TEST(ParseError, DisplayTexts) {
  EXPECT_EQ((Id{7, 3}.debug()), "Id { idx: 7 }");
  EXPECT_EQ(ParseError::not_found({12, 0}).message(),
            "Parser with ID Id { idx: 12 } not found in arena");
  EXPECT_EQ(ParseError::dummy_parser().message(),
            "Dummy parser should be replaced by a real parser");
  EXPECT_EQ(ParseError::mode_wrapper_not_found({4, 1}).message(),
            "Mode wrapper parser with ID Id { idx: 4 } not found");
  EXPECT_EQ(ParseError::invalid_configuration().message(), "Invalid parser configuration");
  EXPECT_EQ(ParseError::invalid_feature_name("x").message(), "Invalid feature name: x");
  EXPECT_EQ(ParseError::other("y").message(), "Other parse error: y");
}

TEST(Symbol, MatchesOneTokenAndNamesTheRejectedOne) {
  Rig rig;
  Id a = rig.lit("a");
  auto tokens = surfaces({"a", "b"});
  auto hit = rig.run(a, tokens, 0);
  EXPECT_TRUE(hit.matched);
  EXPECT_EQ(hit.end, 1u);
  EXPECT_EQ(hit.node->kind, Kind::One);
  auto miss = rig.run(a, tokens, 1);
  EXPECT_FALSE(miss.matched);
  EXPECT_EQ(miss.end, 1u);
  EXPECT_EQ(indices(miss), std::vector<uint64_t>{1});
  auto past = rig.run(a, tokens, 2);
  EXPECT_FALSE(past.matched);
  EXPECT_EQ(past.end, 2u);
  EXPECT_EQ(past.node, empty_node());
}

TEST(Sequence, MatchesPartsInOrderAndCarriesTheFailingChildsNode) {
  Rig rig;
  Id a = rig.lit("a");
  Id b = rig.lit("b");
  Id ab = rig.add<Sequence>(std::vector<Id>{a, b});
  Id none = rig.add<Sequence>(std::vector<Id>{});
  auto ok = rig.run(ab, surfaces({"x", "a", "b"}), 1);
  EXPECT_TRUE(ok.matched);
  EXPECT_EQ(ok.end, 3u);
  EXPECT_EQ(ok.node->kind, Kind::Many);
  EXPECT_EQ(indices(ok), (std::vector<uint64_t>{1, 2}));

  rig.ctx->reset();
  auto bad = rig.run(ab, surfaces({"a", "c"}), 0);
  EXPECT_FALSE(bad.matched);
  EXPECT_EQ(bad.end, 0u);
  EXPECT_EQ(indices(bad), std::vector<uint64_t>{1});

  auto empty = rig.run(none, surfaces({"a", "c"}), 1);
  EXPECT_TRUE(empty.matched);
  EXPECT_EQ(empty.end, 1u);
  EXPECT_EQ(empty.node->kind, Kind::Many);
  EXPECT_TRUE(indices(empty).empty());
}

TEST(Repeat, GreedyWithBoundsAndNodeShapes) {
  struct Case {
    uint64_t min;
    std::optional<uint64_t> max;
    std::vector<std::string> words;
    bool matched;
    uint64_t end;
    Kind kind;
    std::vector<uint64_t> indices;
  };
  const std::vector<Case> cases = {
      {0, std::nullopt, {"b"}, true, 0, Kind::Empty, {}},
      {1, std::nullopt, {"b"}, false, 0, Kind::Empty, {}},
      {1, std::nullopt, {"a", "b"}, true, 1, Kind::One, {0}},
      {1, std::nullopt, {"a", "a", "a", "b"}, true, 3, Kind::Many, {0, 1, 2}},
      {0, 1, {"a", "a"}, true, 1, Kind::One, {0}},
      {3, std::nullopt, {"a", "a"}, false, 0, Kind::Empty, {}},
  };
  for (const auto& c : cases) {
    Rig rig;
    Id rep = rig.add<Repeat>(rig.lit("a"), c.min, c.max);
    auto out = rig.run(rep, surfaces(c.words), 0);
    SCOPED_TRACE(rig.arena.get(rep)->debug());
    EXPECT_EQ(out.matched, c.matched);
    EXPECT_EQ(out.end, c.end);
    EXPECT_EQ(out.node->kind, c.kind);
    EXPECT_EQ(indices(out), c.indices);
  }
}

TEST(Repeat, StopsAfterAnEmptyMatchAndDropsCapturedIndices) {
  Rig rig;
  Id empty_seq = rig.add<Sequence>(std::vector<Id>{});
  Id rep_empty = rig.add<Repeat>(empty_seq, 1, std::nullopt);
  Id layer = rig.add<ConvertLayer>(
      std::map<std::string, AttributeValue>{{"品詞", AttributeValue::literal("X")}}, rig.lit("a"));
  Id rep_layer = rig.add<Repeat>(layer, 2, std::nullopt);
  auto tokens = surfaces({"a", "a", "b"});
  auto e = rig.run(rep_empty, tokens, 0);
  EXPECT_TRUE(e.matched);
  EXPECT_EQ(e.end, 0u);
  // Outside preprocessing the layer passes its child's One node through, so the indices stay.
  auto plain = rig.run(rep_layer, tokens, 0);
  EXPECT_EQ(indices(plain), (std::vector<uint64_t>{0, 1}));
  rig.ctx->reset();
  rig.ctx->set_preprocessing(true);
  auto captured = rig.run(rep_layer, tokens, 0);
  EXPECT_TRUE(captured.matched);
  EXPECT_EQ(captured.end, 2u);
  EXPECT_EQ(captured.node, empty_node());
}

TEST(LogicalAnd, FirstChildGivesNodeAndFirstNonEmptyEnd) {
  Rig rig;
  Id a = rig.lit("a");
  Id ab = rig.add<Sequence>(std::vector<Id>{a, rig.lit("b")});
  Id head = rig.add<Head>();
  Id both = rig.add<LogicalAnd>(std::vector<Id>{ab, a});
  Id empty_first = rig.add<LogicalAnd>(std::vector<Id>{head, a});
  Id failing = rig.add<LogicalAnd>(std::vector<Id>{a, rig.lit("z")});
  Id none = rig.add<LogicalAnd>(std::vector<Id>{});
  auto tokens = surfaces({"a", "b"});
  auto r = rig.run(both, tokens, 0);
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(r.end, 2u);
  EXPECT_EQ(indices(r), (std::vector<uint64_t>{0, 1}));
  auto e = rig.run(empty_first, tokens, 0);
  EXPECT_TRUE(e.matched);
  EXPECT_EQ(e.end, 1u);
  EXPECT_EQ(e.node, empty_node());
  auto f = rig.run(failing, tokens, 0);
  EXPECT_FALSE(f.matched);
  EXPECT_EQ(f.end, 0u);
  auto n = rig.run(none, tokens, 1);
  EXPECT_TRUE(n.matched);
  EXPECT_EQ(n.end, 1u);
}

TEST(LogicalNot, ConsumesOneTokenAndRunsPastTheEnd) {
  Rig rig;
  Id no_a = rig.add<LogicalNot>(rig.lit("a"));
  auto tokens = surfaces({"a", "b"});
  auto at_a = rig.run(no_a, tokens, 0);
  EXPECT_FALSE(at_a.matched);
  EXPECT_EQ(at_a.end, 0u);
  auto at_b = rig.run(no_a, tokens, 1);
  EXPECT_TRUE(at_b.matched);
  EXPECT_EQ(at_b.end, 2u);
  EXPECT_EQ(indices(at_b), std::vector<uint64_t>{1});
  auto at_end = rig.run(no_a, tokens, 2);
  EXPECT_TRUE(at_end.matched);
  EXPECT_EQ(at_end.end, 3u);
  EXPECT_EQ(at_end.node, empty_node());
}

TEST(Anchors, HeadAtZeroTailAtTheEnd) {
  Rig rig;
  Id head = rig.add<Head>();
  Id tail = rig.add<Tail>();
  auto tokens = surfaces({"a", "b"});
  for (uint64_t pos : {0, 1, 2, 3}) {
    auto h = rig.run(head, tokens, pos);
    EXPECT_EQ(h.matched, pos == 0) << pos;
    EXPECT_EQ(h.end, pos);
    auto t = rig.run(tail, tokens, pos);
    EXPECT_EQ(t.matched, pos == 2) << pos;
    EXPECT_EQ(t.end, pos);
    if (h.matched) {
      EXPECT_EQ(h.node, empty_node());
    }
    if (t.matched) {
      EXPECT_EQ(t.node, empty_node());
    }
    EXPECT_EQ(t.node->kind, pos < 2 ? Kind::One : Kind::Empty);
  }
}

TEST(ModeWrapper, SetsTheModeForItsChildAndRestoresIt) {
  Rig rig;
  Id word = rig.lit("年");
  Id partial = rig.add<ModeWrapper>(word, MatchMode::Partial);
  Id complemental = rig.add<ModeWrapper>(word, MatchMode::Complemental);
  auto tokens = surfaces({"年度"});
  EXPECT_FALSE(rig.run(word, tokens, 0).matched);
  EXPECT_TRUE(rig.run(partial, tokens, 0).matched);
  EXPECT_TRUE(rig.run(complemental, tokens, 0).matched);
  EXPECT_EQ(rig.ctx->mode(), MatchMode::Exact);
  // The child's outcomes are memoised under each mode apart.
  EXPECT_FALSE(rig.run(word, tokens, 0).matched);
}

TEST(Memo, StoresOutcomesPerPositionAndMode) {
  std::atomic<int> calls = 0;
  Rig rig;
  Id counted = rig.add<CountingAny>(calls);
  // Two patterns refer to it, so its outcomes are kept.
  rig.add<LogicalNot>(counted);
  Id wrapped =
      rig.add<ModeWrapper>(rig.add<Sequence>(std::vector<Id>{counted}), MatchMode::Partial);
  auto tokens = surfaces({"a", "b"});
  rig.run(counted, tokens, 0);
  rig.run(counted, tokens, 0);
  EXPECT_EQ(calls, 1);
  rig.run(counted, tokens, 1);
  EXPECT_EQ(calls, 2);
  rig.run(wrapped, tokens, 0);
  EXPECT_EQ(calls, 3);
  rig.ctx->reset();
  EXPECT_EQ(rig.ctx->memo_size(), 0u);
  rig.run(counted, tokens, 0);
  EXPECT_EQ(calls, 4);
}

// A repetition kept at every position of a long run holds ever longer index lists: past the
// budget the parse fails with MemoryLimit; a scan that forgets the positions it has passed stays
// within it, and release gives the storage back.
TEST(Memo, BudgetForgettingAndRelease) {
  Rig rig;
  Id run = rig.add<Repeat>(rig.lit("a"), 1, std::nullopt);
  rig.add<LogicalNot>(run);
  Id root = rig.add<Sequence>(std::vector<Id>{run});  // a second referrer: `run` is memoised
  const std::vector<Token> tokens = surfaces(std::vector<std::string>(3000, "a"));
  rig.ctx.emplace(rig.arena);
  rig.ctx->set_memo_budget(size_t{1} << 20);
  bool limited = false;
  for (uint64_t p = 0; p < tokens.size() && !limited; ++p) {
    auto r = rig.ctx->parse_by_id(tokens, root, p);
    limited = !r && r.error().kind() == ParseError::Kind::MemoryLimit;
    if (limited) {
      EXPECT_EQ(r.error().message(),
                "Line too complex for the term-usage rules: matching it needs more than 1 MiB of "
                "memory");
    }
  }
  EXPECT_TRUE(limited);

  rig.ctx->reset();
  for (uint64_t p = 0; p < tokens.size(); ++p) {
    rig.ctx->forget_before(p);
    auto r = rig.ctx->parse_by_id(tokens, root, p);
    ASSERT_TRUE(r) << p << " " << r.error().message();
    EXPECT_EQ(r->end, tokens.size());
  }
  EXPECT_GT(rig.ctx->memo_bytes(), 0u);
  rig.ctx->release(0);
  EXPECT_EQ(rig.ctx->memo_bytes(), 0u);
  EXPECT_EQ(rig.ctx->memo_size(), 0u);
}

// A pattern at the line's head that runs over the whole line memoises only the window's
// positions; past it outcomes are parsed again, with the same result, and a left recursion there
// is still found.
TEST(Memo, WindowBoundsALineLongParse) {
  std::atomic<int> calls = 0;
  Rig rig;
  Id counted = rig.add<CountingAny>(calls);
  Id step = rig.add<Sequence>(std::vector<Id>{counted});
  rig.add<LogicalNot>(step);  // a second referrer: `step` is memoised
  // whole "z" / whole: the second run over the line asks for every position again.
  Id whole = rig.add<Repeat>(step, 0, std::nullopt);
  Id again = rig.add<Repeat>(step, 0, std::nullopt);
  Id twice = rig.add<Choice>(
      std::vector<Id>{rig.add<Sequence>(std::vector<Id>{whole, rig.lit("z")}), again});
  const size_t n = 5 * ParseContext::kWindow;
  const std::vector<Token> tokens = surfaces(std::vector<std::string>(n, "a"));
  const ParseOutput out = rig.run(twice, tokens, 0);
  EXPECT_TRUE(out.matched);
  EXPECT_EQ(out.end, n);
  EXPECT_EQ(out.node->token_indices().size(), n);
  EXPECT_LE(rig.ctx->memo_size(), ParseContext::kWindow + 1);
  // The second alternative found the window's positions in the memo and parsed the rest again.
  EXPECT_EQ(calls, static_cast<int>(n + (n - ParseContext::kWindow)));
  EXPECT_LT(rig.ctx->memo_bytes(), size_t{4} << 20);

  // x: x "a" / "a", reached past the window.
  Id x = rig.add<DummyParser>();
  Id a = rig.lit("a");
  rig.arena.replace(
      x, std::make_shared<Choice>(std::vector<Id>{rig.add<Sequence>(std::vector<Id>{x, a}), a}));
  rig.add<LogicalNot>(x);
  Id bs = rig.add<Repeat>(rig.lit("b"), 0, std::nullopt);
  Id far = rig.add<Sequence>(std::vector<Id>{bs, x});
  std::vector<std::string> words(ParseContext::kWindow + 10, "b");
  words.push_back("a");
  rig.ctx.reset();
  EXPECT_EQ(rig.error(far, surfaces(words), 0).message(),
            "Other parse error: Left recursion in pattern " + x.debug());
}

// A repetition tried at every token of a long run that the rest of its pattern then rejects, as
// `数 "年"` over a run of numerals without 年: each start must not parse the rest of the run again.
TEST(Repeat, TriedAlongARunParsesEachTokenOnce) {
  std::atomic<int> calls = 0;
  Rig rig;
  Id counted = rig.add<CountingAny>(calls);
  Id run = rig.add<Repeat>(counted, 2, std::nullopt);
  Id then_z = rig.add<Sequence>(std::vector<Id>{run, rig.lit("z")});
  const size_t n = 20000;
  const std::vector<Token> tokens = surfaces(std::vector<std::string>(n, "a"));
  rig.ctx.emplace(rig.arena);
  for (uint64_t p = 0; p < n; ++p) {
    rig.ctx->forget_before(p);
    auto r = rig.ctx->parse_by_id(tokens, then_z, p);
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->matched) << p;
  }
  // Once along the run and once at its end; tried afresh at each start it was n * n / 2.
  EXPECT_LE(calls, static_cast<int>(n + 2));

  // Started inside the run the outcome is the one a fresh parse gives.
  struct Case {
    uint64_t pos;
    bool matched;
    Kind kind;
    uint64_t first, count;
  };
  for (const Case& c :
       {Case{1, true, Kind::Many, 1, n - 1}, Case{n - 2, true, Kind::Many, n - 2, 2},
        Case{n - 1, false, Kind::Empty, 0, 0}}) {
    SCOPED_TRACE(c.pos);
    auto reused = rig.ctx->parse_by_id(tokens, run, c.pos);
    ASSERT_TRUE(reused);
    ParseContext fresh(rig.arena);
    auto again = fresh.parse_by_id(tokens, run, c.pos);
    ASSERT_TRUE(again);
    for (const ParseOutput* out : {&*reused, &*again}) {
      EXPECT_EQ(out->matched, c.matched);
      EXPECT_EQ(out->end, c.matched ? n : c.pos);
      EXPECT_EQ(out->node->kind, c.kind);
      if (c.count > 0) {
        EXPECT_EQ(out->node->first_index(), c.first);
        EXPECT_EQ(out->node->index_count(), c.count);
      }
    }
  }
  // Another token list or a reset parses anew.
  const std::vector<Token> other = surfaces({"a", "a", "a"});
  calls = 0;
  EXPECT_EQ(rig.run(run, other, 1).end, 3u);
  EXPECT_EQ(calls, 2);
  rig.ctx->reset();
  calls = 0;
  EXPECT_EQ(rig.run(run, tokens, 5).end, n);
  EXPECT_EQ(calls, static_cast<int>(n - 5));
}

TEST(Errors, ForeignIdsPlaceholdersAndTheirReach) {
  Rig rig;
  Id dummy = rig.add<DummyParser>();
  Id a = rig.lit("a");
  Id guarded = rig.add<Sequence>(std::vector<Id>{a, dummy});
  const Id foreign{0, 99};
  const Id beyond{50, 7};
  Id wrap_foreign = rig.add<ModeWrapper>(foreign, MatchMode::Partial);
  Id wrap_beyond = rig.add<ModeWrapper>(beyond, MatchMode::Partial);
  Id layer_beyond = rig.add<ConvertLayer>(std::map<std::string, AttributeValue>{}, beyond);
  auto tokens = surfaces({"b"});
  EXPECT_EQ(rig.error(foreign, tokens, 0), ParseError::not_found(foreign));
  EXPECT_EQ(rig.error(beyond, tokens, 0).message(),
            "Parser with ID Id { idx: 50 } not found in arena");
  EXPECT_EQ(rig.error(wrap_foreign, tokens, 0), ParseError::mode_wrapper_not_found(foreign));
  EXPECT_EQ(rig.error(wrap_beyond, tokens, 0), ParseError::mode_wrapper_not_found(beyond));
  EXPECT_EQ(rig.error(layer_beyond, tokens, 0), ParseError::mode_wrapper_not_found(beyond));
  // The placeholder is reached only behind a matching "a".
  EXPECT_FALSE(rig.run(guarded, tokens, 0).matched);
  rig.ctx->reset();
  EXPECT_EQ(rig.error(guarded, surfaces({"a"}), 0), ParseError::dummy_parser());
  EXPECT_EQ(rig.ctx->mode(), MatchMode::Exact);
}

TEST(Errors, LeftRecursionFailsAndDeepNestingMatches) {
  Rig rig;
  // x: x "a" / "a"   (left recursive; used elsewhere too, so its outcomes are memoised)
  Id x = rig.add<DummyParser>();
  Id a = rig.lit("a");
  Id xa = rig.add<Sequence>(std::vector<Id>{x, a});
  rig.arena.replace(x, std::make_shared<Choice>(std::vector<Id>{xa, a}));
  rig.add<LogicalNot>(x);
  // z: z "a" / "a"   (left recursive through entries that nothing else refers to)
  Id z = rig.add<DummyParser>();
  Id za = rig.add<Sequence>(std::vector<Id>{z, a});
  rig.arena.replace(z, std::make_shared<Choice>(std::vector<Id>{za, a}));
  // y: %y   (a wrapper around itself, which bypasses the memo)
  Id y = rig.add<DummyParser>();
  rig.arena.replace(y, std::make_shared<ModeWrapper>(y, MatchMode::Partial));
  // n: "(" n ")" / "a"   (right recursion whose depth the line controls)
  Id n = rig.add<DummyParser>();
  Id open = rig.lit("(");
  Id close = rig.lit(")");
  Id nested = rig.add<Sequence>(std::vector<Id>{open, n, close});
  rig.arena.replace(n, std::make_shared<Choice>(std::vector<Id>{nested, a}));

  auto tokens = surfaces({"a", "a"});
  EXPECT_EQ(rig.error(x, tokens, 0).message(),
            "Other parse error: Left recursion in pattern " + x.debug());
  EXPECT_EQ(rig.error(z, tokens, 0).message(),
            "Other parse error: Left recursion in pattern " + z.debug());
  EXPECT_EQ(rig.error(y, tokens, 0), ParseError::other("Pattern nesting too deep"));
  EXPECT_EQ(rig.ctx->mode(), MatchMode::Exact);

  std::vector<std::string> shallow = {"(", "(", "a", ")", ")"};
  rig.ctx->reset();
  EXPECT_EQ(rig.run(n, surfaces(shallow), 0).end, 5u);
  std::vector<std::string> deep(5000, "(");
  deep.push_back("a");
  deep.insert(deep.end(), 5000, ")");
  rig.ctx->reset();
  const ParseOutput out = rig.run(n, surfaces(deep), 0);
  EXPECT_EQ(out.end, deep.size());
  EXPECT_EQ(out.node->token_indices().size(), deep.size());
  rig.ctx->reset();
  EXPECT_TRUE(rig.run(n, surfaces(shallow), 0).matched);
}

// The bracket check of the shipped rules, k: other* "(" k+ ")" other* / other*, line: ^ k+ $,
// over thousands of brackets: they nest deeper than the stack holds and reach past the memo's
// window, and each line must still give the outcome of counting its brackets, with each
// position's token tested a few times only.
TEST(Nesting, BracketsBeyondTheStackAndTheWindowMatchInLinearWork) {
  std::atomic<int> calls = 0;
  Rig rig;
  Id open = rig.lit("(");
  Id close = rig.lit(")");
  Id other = rig.add<LogicalAnd>(std::vector<Id>{
      rig.add<CountingAny>(calls), rig.add<LogicalNot>(open), rig.add<LogicalNot>(close)});
  Id k = rig.add<DummyParser>();
  Id nested = rig.add<Sequence>(std::vector<Id>{rig.add<Repeat>(other, 0, std::nullopt), open,
                                                rig.add<Repeat>(k, 1, std::nullopt), close,
                                                rig.add<Repeat>(other, 0, std::nullopt)});
  rig.arena.replace(k, std::make_shared<Choice>(
                           std::vector<Id>{nested, rig.add<Repeat>(other, 0, std::nullopt)}));
  Id line = rig.add<Sequence>(
      std::vector<Id>{rig.add<Head>(), rig.add<Repeat>(k, 1, std::nullopt), rig.add<Tail>()});

  const auto times = [](std::vector<std::string> words, size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.insert(out.end(), words.begin(), words.end());
    return out;
  };
  const auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<std::vector<std::string>> lines = {
      times({"(", "x", "y", "z"}, 3000),  // unclosed, as a run of "「（。、"
      join({times({"("}, 4000), {"x"}, times({")"}, 4000)}),
      join({times({"x", "("}, 3000), times({")"}, 2999)}),
      join({times({"(", "x"}, 2500), times({")", "y"}, 2500), times({"(", ")"}, 500)}),
      join({times({"("}, 3000), times({")"}, 3000), {")"}}),
      times({"(", "x", "y", "z"}, 6000),
      times({"(", "x", "y", "z"}, 9000),
  };
  std::vector<int> counted;
  for (const auto& words : lines) {
    long depth = 0;
    bool balanced = true;
    for (const auto& w : words) {
      depth += w == "(" ? 1 : w == ")" ? -1 : 0;
      balanced = balanced && depth >= 0;
    }
    balanced = balanced && depth == 0;
    calls = 0;
    rig.ctx.reset();
    const ParseOutput out = rig.run(line, surfaces(words), 0);
    EXPECT_EQ(out.matched, balanced) << words.size();
    EXPECT_LE(calls, static_cast<int>(5 * words.size())) << words.size();
    counted.push_back(calls);
  }
  // Each further 3,000 unclosed brackets cost the same.
  const int step = counted[5] - counted[0];
  EXPECT_LE(counted[6] - counted[5], step * 11 / 10) << step;
}

// The quotation of the shipped rules, q: "「" (!("」" ("と" / "、")))* "」", tried at each "「"
// of lines where a quotation closes late or never. The repetition's last steps match with the
// node of the close that failed: an empty one at the line's end, or the token after the "」".
// A scan must stay linear, and each outcome must be the one a parse of its own gives.
TEST(Nesting, AQuotationTriedAtEachOpeningStaysLinear) {
  Rig rig;
  Id open = rig.lit("「");
  Id close = rig.lit("」");
  Id closing = rig.add<Sequence>(
      std::vector<Id>{close, rig.add<Choice>(std::vector<Id>{rig.lit("と"), rig.lit("、")})});
  Id quote = rig.add<Sequence>(
      std::vector<Id>{open, rig.add<Repeat>(rig.add<LogicalNot>(closing), 0, std::nullopt), close});
  for (const std::vector<std::string>& end :
       {std::vector<std::string>{"」"}, {"」", "）"}, {"」", "と"}, {"」", "）", "」"}, {}}) {
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) words.insert(words.end(), {"「", "x"});
    words.insert(words.end(), end.begin(), end.end());
    const auto tokens = surfaces(words);
    rig.ctx.emplace(rig.arena);
    const uint64_t before = rig.ctx->parse_calls();
    std::vector<ParseOutput> scanned;
    for (uint64_t p = 0; p < tokens.size(); ++p) {
      rig.ctx->forget_before(p);
      if (words[p] == "「") scanned.push_back(rig.run(quote, tokens, p));
    }
    EXPECT_LE(rig.ctx->parse_calls() - before, 20 * tokens.size()) << end.size();
    for (size_t i = 0; i < scanned.size(); i += scanned.size() / 7) {
      ParseContext alone(rig.arena);
      auto r = alone.parse_by_id(tokens, quote, 2 * i);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->matched, scanned[i].matched) << i;
      EXPECT_EQ(r->end, scanned[i].end) << i;
      EXPECT_EQ(indices(*r), indices(scanned[i])) << i;
    }
  }
}

// Quotations and lists of them, tried at every opening of long lines whose closing brackets mostly
// close nothing: a repetition's run with steps of several tokens, or with closings whose nodes are
// not their own token's, is started again at each later opening and must not be parsed again,
// whether the match of its first run is still held there (the lists' matches kept) or not. The
// outcomes sampled equal those of a parse of their own, indices included.
TEST(Nesting, QuotationListsTriedAtEachOpeningStayLinear) {
  Rig rig;
  const Id open = rig.lit("「");
  const Id close = rig.lit("」");
  const Id comma = rig.lit("、");
  const Id closing = rig.add<Sequence>(
      std::vector<Id>{close, rig.add<Choice>(std::vector<Id>{rig.lit("と"), comma})});
  const Id quote = rig.add<Sequence>(
      std::vector<Id>{open, rig.add<Repeat>(rig.add<LogicalNot>(closing), 0, std::nullopt), close});
  const Id list = rig.add<Sequence>(std::vector<Id>{
      quote, rig.add<Repeat>(rig.add<Sequence>(std::vector<Id>{comma, quote}), 0, std::nullopt)});
  const Id reading = rig.add<Sequence>(std::vector<Id>{list, rig.lit("と")});
  const auto repeated = [](const std::vector<std::string>& unit, int times,
                           const std::vector<std::string>& end) {
    std::vector<std::string> words;
    for (int i = 0; i < times; ++i) words.insert(words.end(), unit.begin(), unit.end());
    words.insert(words.end(), end.begin(), end.end());
    return words;
  };
  const std::vector<std::vector<std::string>> lines = {
      repeated({"「", "x", "」"}, 2000, {}),
      repeated({"「", "x", "」"}, 2000, {"と"}),
      repeated({"「", "x", "」", "、"}, 1500, {}),
      repeated({"「", "x", "」", "、"}, 1500, {"「", "x", "」", "と"}),
      repeated({"「", "「", "x", "」", "」"}, 1200, {"、"}),
  };
  for (size_t n = 0; n < 2 * lines.size(); ++n) {
    const bool held = n >= lines.size();
    const auto& words = lines[n % lines.size()];
    const auto tokens = surfaces(words);
    rig.ctx.emplace(rig.arena);
    const uint64_t before = rig.ctx->parse_calls();
    std::vector<std::pair<uint64_t, ParseOutput>> scanned;
    for (uint64_t p = 0; p < tokens.size(); ++p) {
      rig.ctx->forget_before(p);
      if (words[p] != "「") continue;
      scanned.emplace_back(p, rig.run(held ? list : quote, tokens, p));
      scanned.emplace_back(p, rig.run(reading, tokens, p));
    }
    EXPECT_LE(rig.ctx->parse_calls() - before, 40 * tokens.size()) << n;
    for (size_t i = 0; i < scanned.size(); i += scanned.size() / 9 + 1) {
      ParseContext alone(rig.arena);
      const auto& [p, out] = scanned[i];
      auto r = alone.parse_by_id(tokens, i % 2 == 1 ? reading : held ? list : quote, p);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->matched, out.matched) << n << " at " << p;
      EXPECT_EQ(r->end, out.end) << n << " at " << p;
      EXPECT_EQ(indices(*r), indices(out)) << n << " at " << p;
    }
  }
}

// Gives an outcome made from the position it is asked at.
class Fixed final : public Parser {
 public:
  explicit Fixed(std::function<ParseOutput(uint64_t)> at) : at_(std::move(at)) {}
  std::string debug() const override { return "Fixed"; }
  ParseResult parse(Tokens, uint64_t pos, ParseContext&) const override { return at_(pos); }
  FirstTokens first_tokens(const Arena&, FirstTokensCache&) const override {
    return FirstTokens::unrestricted();
  }

 private:
  std::function<ParseOutput(uint64_t)> at_;
};

// Bracket checks anchored at the line's head, k: "x"* "(" k+ ")" "x"* / "x"*, line: ^ k+ $, each
// over a recursion of its own and tried one after another at the head of one deep nesting, as the
// term-usage rules try theirs: while each runs, the memo holds its own recursion past the window,
// not also those of the checks before it.
TEST(Memo, ChecksTriedInTurnAtOnePositionHoldOneRecursionAtATime) {
  Rig rig;
  const Id open = rig.lit("(");
  const Id close = rig.lit(")");
  const Id x = rig.lit("x");
  size_t held = 0;  // memo bytes once the check's recursion has matched the whole line
  const Id probe = rig.add<Fixed>([&](uint64_t q) {
    held = std::max(held, rig.ctx->memo_bytes());
    return ParseOutput{empty_node(), q, true};
  });
  const auto check = [&] {
    const auto xs = [&] { return rig.add<Repeat>(x, 0, std::nullopt); };
    const Id k = rig.add<DummyParser>();
    const Id nested = rig.add<Sequence>(
        std::vector<Id>{xs(), open, rig.add<Repeat>(k, 1, std::nullopt), close, xs()});
    rig.arena.replace(k, std::make_shared<Choice>(std::vector<Id>{nested, xs()}));
    return rig.add<Sequence>(std::vector<Id>{rig.add<Head>(), rig.add<Repeat>(k, 1, std::nullopt),
                                             probe, rig.add<Tail>()});
  };
  const Id first = check();
  const Id second = check();
  std::vector<std::string> words(20000, "(");
  words.push_back("x");
  words.insert(words.end(), 20000, ")");
  const auto tokens = surfaces(words);
  std::vector<size_t> peaks;
  for (const Id rule : {first, second, first}) {
    held = 0;
    const ParseOutput out = rig.run(rule, tokens, 0);
    EXPECT_TRUE(out.matched);
    EXPECT_EQ(out.end, tokens.size());
    peaks.push_back(held);
  }
  // Megabytes past the window, about as many for each check (the window keeps a little of each).
  EXPECT_GT(peaks[0], size_t{2} << 20);
  EXPECT_LE(peaks[1], peaks[0] * 5 / 4);
  EXPECT_LE(peaks[2], peaks[0] * 5 / 4);
}

// A recursive pattern past the window keeps its outcomes in a compact memo: each shape of node
// must read back as it was parsed, and the ones it makes again (One, one run) count the same
// against the budget wherever their indices lie.
TEST(Memo, OutcomesPastTheWindowReadBackAsParsed) {
  const uint64_t p = ParseContext::kWindow + 5;
  const auto many = [](std::vector<uint64_t> list) { return many_node(IndexList(list)); };
  struct Case {
    const char* name;
    std::function<ParseOutput(uint64_t)> at;
    bool counted_as_one;
  };
  const std::vector<Case> cases = {
      {"one here",
       [](uint64_t q) {
         return ParseOutput{one_node(q), q + 1, true};
       },
       true},
      {"one further",
       [](uint64_t q) {
         return ParseOutput{one_node(q + 2), q + 3, true};
       },
       true},
      {"run to end",
       [&](uint64_t q) {
         return ParseOutput{many({q, q + 1, q + 2}), q + 3, true};
       },
       true},
      {"run short of end",
       [&](uint64_t q) {
         return ParseOutput{many({q, q + 1}), q + 4, true};
       },
       true},
      {"run after start",
       [&](uint64_t q) {
         return ParseOutput{many({q + 1, q + 2}), q + 3, true};
       },
       true},
      {"run of another start",
       [&](uint64_t q) {
         return ParseOutput{many({q + 1, q + 2}), q + 2, true};
       },
       true},
      {"two runs",
       [&](uint64_t q) {
         return ParseOutput{many({q, q + 2}), q + 3, true};
       },
       false},
      {"empty",
       [](uint64_t q) {
         return ParseOutput{empty_node(), q, true};
       },
       true},
      {"captured",
       [](uint64_t q) {
         return ParseOutput{captured_node({{9, "x"}}, IndexList{q}), q + 1, true};
       },
       false},
  };
  std::optional<size_t> one_cost;
  for (const Case& c : cases) {
    Rig rig;
    Id k = rig.add<DummyParser>();
    Id nested = rig.add<Sequence>(std::vector<Id>{rig.lit("("), k, rig.lit(")")});
    rig.arena.replace(k, std::make_shared<Choice>(std::vector<Id>{nested, rig.add<Fixed>(c.at)}));
    const auto tokens = surfaces(std::vector<std::string>(p + 8, "x"));
    const ParseOutput want = c.at(p);
    rig.ctx.emplace(rig.arena);
    const size_t before = rig.ctx->memo_bytes();
    const ParseOutput first = rig.run(k, tokens, p);
    const size_t cost = rig.ctx->memo_bytes() - before;
    const ParseOutput again = rig.run(k, tokens, p);
    for (const ParseOutput* out : {&first, &again}) {
      EXPECT_EQ(out->end, want.end) << c.name;
      EXPECT_TRUE(out->matched) << c.name;
      EXPECT_EQ(out->node->kind, want.node->kind) << c.name;
      EXPECT_EQ(indices(*out), indices(want)) << c.name;
      EXPECT_EQ(out->node->attributes, want.node->attributes) << c.name;
    }
    if (!one_cost) one_cost = cost;
    EXPECT_EQ(cost == *one_cost, c.counted_as_one) << c.name << " " << cost;
  }
}

TEST(Choice, TakesTheFirstAlternativeThatMatches) {
  std::atomic<int> calls = 0;
  Rig rig;
  Id mae = rig.lit("前");
  Id counted = rig.add<CountingAny>(calls);
  Id choice = rig.add<Choice>(std::vector<Id>{mae, rig.lit("前条"), counted});
  Id failing = rig.add<Choice>(std::vector<Id>{rig.lit("x"), rig.lit("y")});
  Id none = rig.add<Choice>(std::vector<Id>{});
  auto r = rig.run(choice, surfaces({"前条"}), 0);
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(r.end, 1u);
  EXPECT_EQ(calls, 0);
  rig.ctx->reset();
  EXPECT_TRUE(rig.run(choice, surfaces({"前"}), 0).matched);
  EXPECT_EQ(calls, 0);
  auto f = rig.run(failing, surfaces({"a", "b"}), 1);
  EXPECT_FALSE(f.matched);
  EXPECT_EQ(f.end, 1u);
  EXPECT_EQ(indices(f), std::vector<uint64_t>{1});
  auto n = rig.run(none, surfaces({"a"}), 0);
  EXPECT_FALSE(n.matched);
  EXPECT_EQ(n.node, empty_node());
}

TEST(ConvertLayer, RecordsAttributesOnlyWhilePreprocessing) {
  using Attrs = std::map<std::string, AttributeValue>;
  Rig rig;
  Id a = rig.lit("a");
  Id reading = rig.add<ConvertLayer>(Attrs{{"読み", AttributeValue::derived("表層形")}}, a);
  Id twice = rig.add<ConvertLayer>(
      Attrs{{"pos", AttributeValue::literal("P")}, {"品詞", AttributeValue::literal("Q")}}, a);
  Id inner = rig.add<ConvertLayer>(Attrs{{"品詞1", AttributeValue::literal("I")}}, a);
  Id outer = rig.add<ConvertLayer>(Attrs{{"品詞2", AttributeValue::literal("O")}}, inner);
  Id bad_target = rig.add<ConvertLayer>(Attrs{{"色", AttributeValue::literal("x")}}, a);
  Id bad_source = rig.add<ConvertLayer>(Attrs{{"読み", AttributeValue::derived("色")}}, a);
  Id empty_child =
      rig.add<ConvertLayer>(Attrs{{"読み", AttributeValue::derived("表層形")}}, rig.add<Head>());
  auto tokens = testing::line({testing::token("a")});

  // Outside preprocessing: the wrapped pattern's own output, bad names included.
  for (Id id : {reading, bad_target, bad_source}) {
    auto plain = rig.run(id, tokens, 0);
    EXPECT_TRUE(plain.matched);
    EXPECT_EQ(plain.node->kind, Kind::One);
  }

  rig.ctx->reset();
  rig.ctx->set_preprocessing(true);
  auto r = rig.run(reading, tokens, 0);
  EXPECT_EQ(r.node->kind, Kind::Captured);
  EXPECT_EQ(r.node->attributes, (std::map<uint64_t, std::string>{{7, "a"}}));
  EXPECT_EQ(indices(r), std::vector<uint64_t>{0});
  EXPECT_EQ(rig.run(twice, tokens, 0).node->attributes,
            (std::map<uint64_t, std::string>{{0, "Q"}}));
  auto o = rig.run(outer, tokens, 0);
  EXPECT_EQ(o.node->attributes, (std::map<uint64_t, std::string>{{2, "O"}}));
  EXPECT_FALSE(o.node->token_span());
  EXPECT_EQ(rig.error(bad_target, tokens, 0), ParseError::invalid_feature_name("色"));
  EXPECT_EQ(rig.error(bad_source, tokens, 0), ParseError::invalid_feature_name("色"));
  auto e = rig.run(empty_child, tokens, 0);
  EXPECT_TRUE(e.matched);
  EXPECT_TRUE(e.node->attributes.empty());
}

TEST(Sequence, PassesCapturedAttributesOnLaterChildWinning) {
  using Attrs = std::map<std::string, AttributeValue>;
  Rig rig;
  Id first = rig.add<ConvertLayer>(
      Attrs{{"品詞", AttributeValue::literal("A")}, {"品詞1", AttributeValue::literal("B")}},
      rig.lit("x"));
  Id second = rig.add<ConvertLayer>(Attrs{{"品詞", AttributeValue::literal("C")}}, rig.lit("y"));
  Id seq = rig.add<Sequence>(std::vector<Id>{first, rig.lit("z"), second});
  rig.ctx.emplace(rig.arena);
  rig.ctx->set_preprocessing(true);
  auto r = rig.run(seq, surfaces({"x", "z", "y"}), 0);
  EXPECT_EQ(r.node->kind, Kind::Captured);
  EXPECT_EQ(r.node->attributes, (std::map<uint64_t, std::string>{{0, "C"}, {1, "B"}}));
  EXPECT_EQ(indices(r), (std::vector<uint64_t>{0, 1, 2}));
}

TEST(FirstTokens, ByKind) {
  Rig rig;
  Id head = rig.add<Head>();
  Id a = rig.lit(std::vector<std::string>{"a", "b"});
  Id cls = rig.add<Symbol>(
      std::make_shared<Class>(std::map<std::string, std::string>{{"品詞", "名詞"}}));
  Id head_a = rig.add<Sequence>(std::vector<Id>{head, a});
  Id cls_a = rig.add<Sequence>(std::vector<Id>{cls, a});
  Id opt_a = rig.add<Repeat>(a, 0, 1);
  Id opt_then_c = rig.add<Sequence>(std::vector<Id>{opt_a, rig.lit("c")});
  Id choice = rig.add<Choice>(std::vector<Id>{opt_a, rig.lit("d")});
  Id tail = rig.add<Tail>();
  Id not_a = rig.add<LogicalNot>(a);
  Id loop = rig.add<DummyParser>();
  rig.arena.replace(loop, std::make_shared<Sequence>(std::vector<Id>{loop, a}));

  using S = decltype(FirstTokens::surfaces);
  EXPECT_EQ(first_tokens_of(rig.arena, head_a), (FirstTokens{S{"a", "b"}, false, true, false}));
  EXPECT_EQ(first_tokens_of(rig.arena, cls_a), FirstTokens::unrestricted());
  EXPECT_EQ(first_tokens_of(rig.arena, opt_then_c),
            (FirstTokens{S{"a", "b", "c"}, false, false, false}));
  EXPECT_EQ(first_tokens_of(rig.arena, choice),
            (FirstTokens{S{"a", "b", "d"}, false, false, true}));
  EXPECT_EQ(first_tokens_of(rig.arena, tail), (FirstTokens{S{}, true, false, true}));
  EXPECT_EQ(first_tokens_of(rig.arena, not_a), FirstTokens::unrestricted());
  EXPECT_EQ(first_tokens_of(rig.arena, loop), FirstTokens::unrestricted());
  EXPECT_EQ(first_tokens_of(rig.arena, Id{0, 1}), FirstTokens::unrestricted());
}

TEST(FirstTokens, LongReferenceChainsStopAtTheDepthCap) {
  // p_i: p_(i+1) "x", the last one "y".
  for (size_t length : {10, 20000}) {
    Arena arena(1);
    std::vector<Id> chain;
    for (size_t i = 0; i < length; ++i) chain.push_back(arena.add(std::make_shared<DummyParser>()));
    const Id x =
        arena.add(std::make_shared<Symbol>(std::make_shared<Enum>(std::vector<std::string>{"x"})));
    for (size_t i = 0; i + 1 < length; ++i) {
      arena.replace(chain[i], std::make_shared<Sequence>(std::vector<Id>{chain[i + 1], x}));
    }
    arena.replace(chain.back(),
                  std::make_shared<Symbol>(std::make_shared<Enum>(std::vector<std::string>{"y"})));
    const auto f = first_tokens_of(arena, chain[0]);
    EXPECT_EQ(f.any, length > ParseContext::kMaxDepth) << length;
    EXPECT_EQ(f.surfaces.contains("y"), length <= ParseContext::kMaxDepth) << length;
  }
}

TEST(MatchResults, MatchedTextAndMessages) {
  auto tokens = surfaces({"前", "条", "等"});
  EXPECT_FALSE(matched_text(*empty_node(), tokens));
  EXPECT_FALSE(matched_text(*many_node({}), tokens));
  auto t = matched_text(*many_node({1, 2}), tokens);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "条等");
  EXPECT_EQ(t->byte_start, 3u);
  EXPECT_EQ(t->length, 2u);
  const std::vector<MessagePart> parts = {MessagePart::literal("JsYy9102, "),
                                          MessagePart::literal("「"), MessagePart::matched(),
                                          MessagePart::literal("」"), MessagePart::matched()};
  EXPECT_EQ(render_message(parts, "等"), "JsYy9102, 「等」等");
}

}  // namespace
}  // namespace youjiyougo_parser
