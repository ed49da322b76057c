#include "lint/youjiyougo_parser/preprocess.hpp"

#include <gtest/gtest.h>

#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"
#include "lint/mecab_tokenizer/test_cache.hpp"
#include "lint/youjiyougo_parser/patterns.hpp"
#include "lint/youjiyougo_parser/predicates.hpp"
#include "lint/youjiyougo_parser/test_tokens.hpp"

namespace youjiyougo_parser {
namespace {

using testing::surfaces;
using testing::token;
using Attrs = std::map<std::string, AttributeValue>;
using Def = std::map<std::string, std::string>;

std::vector<Token> ipadic(std::string_view text) {
  static auto tokenizer = [] {
    auto t = mecab_tokenizer::MecabTokenizer::from_path(
        mecab_tokenizer::testing::shipped_dictionary().string());
    if (!t) throw std::runtime_error("dictionary");
    return std::move(*t);
  }();
  auto tokens = tokenizer->tokenize(text);
  if (!tokens) throw std::runtime_error("tokenize");
  return *tokens;
}

std::vector<std::string> words(const std::vector<Token>& tokens) {
  std::vector<std::string> out;
  for (const auto& t : tokens) out.emplace_back(t.surface_text());
  return out;
}

std::string pos_path(const Token& t, size_t n = 3) {
  std::string out;
  for (size_t i = 0; i < n && i < t.features->size(); ++i) {
    out += (i ? "," : "") + (*t.features)[i];
  }
  return out;
}

// Preprocessing rules over literal symbols, added to one arena.
struct Rules {
  Arena arena{3};
  std::vector<Id> roots;
  PosConverter converter;

  Id lit(const std::string& w) {
    return arena.add(std::make_shared<Symbol>(std::make_shared<Enum>(std::vector<std::string>{w})));
  }
  Id seq(const std::vector<std::string>& ws) {
    std::vector<Id> ids;
    for (const auto& w : ws) ids.push_back(lit(w));
    return arena.add(std::make_shared<Sequence>(ids));
  }
  void rule(Id root) { roots.push_back(root); }
  base::expected<std::vector<Token>, ParseError> run(const std::vector<Token>& tokens) {
    Preprocessor p{ParseContext(arena), roots, std::move(converter)};
    auto out = preprocess(p, tokens);
    converter = std::move(p.converter);
    EXPECT_FALSE(p.context.mode() != MatchMode::Exact);
    return out;
  }
  std::vector<std::string> merged(const std::vector<std::string>& line) {
    auto out = run(surfaces(line));
    EXPECT_TRUE(out) << out.error().message();
    return out ? words(*out) : std::vector<std::string>{};
  }
};

TEST(Preprocess, MergeChoiceAmongOverlappingRecords) {
  struct Case {
    std::vector<std::vector<std::string>> rules;
    std::vector<std::string> line;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{{"a", "b"}}, {}, {}},
      {{{"a", "b"}}, {"x", "y"}, {"x", "y"}},
      // Two rules at one start: the later rule's record is taken.
      {{{"a", "b", "c"}, {"a", "b"}}, {"a", "b", "c"}, {"ab", "c"}},
      {{{"a", "b"}, {"a", "b", "c"}}, {"a", "b", "c"}, {"abc"}},
      // A match that starts inside an earlier merge is dropped, longer or not.
      {{{"a", "b"}, {"b", "c", "d"}}, {"a", "b", "c", "d"}, {"ab", "c", "d"}},
      // [2, 5) and [3, 4).
      {{{"c", "d", "e"}, {"d"}}, {"a", "b", "c", "d", "e", "f"}, {"a", "b", "cde", "f"}},
      // One rule matching twice; the scan resumes after each match.
      {{{"a", "b", "c"}, {"d", "e"}}, {"a", "b", "c", "d", "e"}, {"abc", "de"}},
      {{{"a", "b"}}, {"a", "b", "a", "b", "a"}, {"ab", "ab", "a"}},
  };
  for (const auto& c : cases) {
    Rules rules;
    for (const auto& r : c.rules) rules.rule(rules.seq(r));
    EXPECT_EQ(rules.merged(c.line), c.expected);
  }
}

// A phrase merged again and again along a line keeps one surface and one feature list for all
// its places, with the same texts as a merge of its own.
TEST(Preprocess, RepeatedMergesShareTheirTexts) {
  Rules rules;
  rules.rule(rules.seq({"a", "b"}));
  std::vector<std::string> line;
  for (int i = 0; i < 100; ++i) line.insert(line.end(), {"a", "b", "x"});
  auto out = rules.run(surfaces(line));
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->size(), 200u);
  const Token& first = (*out)[0];
  EXPECT_EQ(first.surface_text(), "ab");
  for (size_t i = 2; i < out->size(); i += 2) {
    EXPECT_EQ((*out)[i].surface.get(), first.surface.get()) << i;
    EXPECT_EQ((*out)[i].features.get(), first.features.get()) << i;
    EXPECT_EQ((*out)[i].byte_start, first.byte_start + (i / 2) * 3) << i;
  }
  const auto alone = rules.run(surfaces({"a", "b"}));
  ASSERT_TRUE(alone);
  EXPECT_EQ(*(*alone)[0].features, *first.features);

  // Many distinct phrases, each twice: each keeps its own texts, shared by its two places.
  Rules many;
  std::vector<std::string> twice;
  for (int i = 0; i < 100; ++i) many.rule(many.seq({"a", std::to_string(i)}));
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100; ++i) twice.insert(twice.end(), {"a", std::to_string(i)});
  }
  auto merged = many.run(surfaces(twice));
  ASSERT_TRUE(merged) << merged.error().message();
  ASSERT_EQ(merged->size(), 200u);
  for (size_t i = 0; i < 100; ++i) {
    EXPECT_EQ((*merged)[i].surface_text(), "a" + std::to_string(i));
    EXPECT_EQ((*merged)[i + 100].surface.get(), (*merged)[i].surface.get()) << i;
  }
}

// A long run keeps no surface of its own; each read makes its whole text again.
TEST(Preprocess, LongRunReadsBackItsWholeSurface) {
  Rules rules;
  const std::vector<std::string> run(40, "ab");
  rules.rule(rules.seq(run));
  std::vector<std::string> line = {"x"};
  for (int i = 0; i < 3; ++i) line.insert(line.end(), run.begin(), run.end());
  auto out = rules.run(surfaces(line));
  ASSERT_TRUE(out) << out.error().message();
  std::string joined;
  for (const auto& piece : run) joined += piece;
  EXPECT_EQ(words(*out), (std::vector<std::string>{"x", joined, joined, joined}));
  EXPECT_EQ((*out)[3].byte_end - (*out)[3].byte_start, joined.size());
}

// A released line holds none of its merged texts, also after its tokens were read.
TEST(Preprocess, ReleasedLineHoldsNoMergedText) {
  Rules rules;
  rules.rule(rules.seq({"a", "b"}));
  Preprocessor p{ParseContext(rules.arena), rules.roots, std::move(rules.converter)};
  PreprocessedLine line;
  const auto tokens = surfaces({"x", "a", "b", "x"});
  ASSERT_TRUE(preprocess_into(p, tokens, line));
  ASSERT_EQ(line.size(), 3u);
  tokenizer::Text merged = line.at(1).surface;
  EXPECT_EQ(*merged, "ab");
  for (size_t i = 0; i < line.size(); ++i) line.at(i);
  EXPECT_GT(merged.use_count(), 1u);
  line.release(size_t{1} << 20);
  EXPECT_EQ(merged.use_count(), 1u);
}

// A line of more merges than one piece of the list holds, of one to three tokens, next to each
// other or with tokens of the line between them, reads back in place token by token, in any
// order: surfaces and byte ranges.
TEST(Preprocess, LineOfManyMergesReadsBackInPlace) {
  Rules rules;
  rules.rule(rules.seq({"a", "b", "c"}));
  rules.rule(rules.seq({"d", "e"}));
  rules.rule(rules.seq({"f"}));
  rules.rule(rules.arena.add(std::make_shared<ConvertLayer>(
      Attrs{{"品詞", AttributeValue::literal("G")}}, rules.lit("g"))));
  for (const std::vector<std::string>& end :
       {std::vector<std::string>{}, {"x"}, {"d", "e"}, {"x", "x", "g"}}) {
    std::vector<std::string> line, expected;
    for (int i = 0; i < 3000; ++i) {
      line.insert(line.end(), {"a", "b", "c", "d", "e", "x", "f", "g", "x", "x"});
      expected.insert(expected.end(), {"abc", "de", "x", "f", "g", "x", "x"});
    }
    line.insert(line.end(), end.begin(), end.end());
    for (const auto& w : end) expected.push_back(w == "d" ? "de" : w);
    if (!end.empty() && end.front() == "d") expected.pop_back();
    const auto tokens = surfaces(line);
    Preprocessor p{ParseContext(rules.arena), rules.roots, PosConverter()};
    PreprocessedLine out;
    ASSERT_TRUE(preprocess_into(p, tokens, out));
    ASSERT_EQ(out.size(), expected.size()) << end.size();
    // Reads scattered over the line, and then each in turn.
    std::vector<size_t> order;
    for (size_t i = 0; i < expected.size(); ++i) order.push_back(i * 7919 % expected.size());
    for (size_t i = 0; i < expected.size(); ++i) order.push_back(i);
    size_t byte = 0;
    std::vector<size_t> starts;
    for (const auto& w : expected) {
      starts.push_back(byte);
      byte += w.size();
    }
    for (size_t i : order) {
      const Token& t = out.at(i);
      ASSERT_EQ(t.surface_text(), expected[i]) << i;
      EXPECT_EQ(t.byte_start, starts[i]) << i;
      EXPECT_EQ(t.byte_end, starts[i] + expected[i].size()) << i;
    }
    EXPECT_EQ((*out.at(4).features)[0], "G");
  }
}

// Rules tried where a token of their first surfaces stands, at the line's head, or anywhere, in
// any order of the three: of two merges at one start the later rule's is taken.
TEST(Preprocess, RulesAreTriedWhereTheyMayStart) {
  struct Case {
    std::vector<std::string> line;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"a", "b", "c", "a", "b"}, {"abc", "ab"}},
      {{"x", "a", "b", "y"}, {"x", "ab", "y"}},
      {{"h", "a", "b"}, {"ha", "b"}},
      {{"a", "h", "a"}, {"a", "h", "a"}},
      {{"b", "b", "h", "a"}, {"bb", "h", "a"}},
      {{"h", "b"}, {"hb"}},
  };
  Rules rules;
  const Id head = rules.arena.add(std::make_shared<Head>());
  rules.rule(rules.seq({"a", "b"}));
  // Anywhere: a token that is not "a", then "b".
  rules.rule(rules.arena.add(std::make_shared<Sequence>(std::vector<Id>{
      rules.arena.add(std::make_shared<LogicalNot>(rules.lit("a"))), rules.lit("b")})));
  rules.rule(rules.arena.add(
      std::make_shared<Sequence>(std::vector<Id>{head, rules.lit("h"), rules.lit("a")})));
  rules.rule(rules.seq({"a", "b", "c"}));
  for (const auto& c : cases) EXPECT_EQ(rules.merged(c.line), c.expected);
}

TEST(Preprocess, EmptyMatchesNeitherHangNorMerge) {
  Rules rules;
  rules.rule(rules.arena.add(std::make_shared<Head>()));
  rules.rule(rules.arena.add(std::make_shared<Repeat>(rules.lit("z"), 0, std::nullopt)));
  rules.rule(rules.seq({"a", "b"}));
  EXPECT_EQ(rules.merged({"a", "b", "c"}), (std::vector<std::string>{"ab", "c"}));
}

TEST(Preprocess, MatchWithoutTokenSpanIsDropped) {
  // A layer around a layer: the outer node lists no index.
  Rules rules;
  Id inner = rules.arena.add(std::make_shared<ConvertLayer>(
      Attrs{{"品詞", AttributeValue::literal("I")}}, rules.lit("a")));
  rules.rule(rules.arena.add(
      std::make_shared<ConvertLayer>(Attrs{{"品詞1", AttributeValue::literal("O")}}, inner)));
  EXPECT_EQ(rules.merged({"a", "b"}), (std::vector<std::string>{"a", "b"}));
}

// A match whose first listed token lies past the position it was found at waits for the matches
// found at that token: of two records starting there, the later rule's is still taken.
TEST(Preprocess, RecordStartingPastItsParsePositionKeepsTheOrder) {
  Rules rules;
  const Id unlisted = rules.arena.add(std::make_shared<ConvertLayer>(
      Attrs{{"品詞1", AttributeValue::literal("O")}},
      rules.arena.add(std::make_shared<ConvertLayer>(Attrs{{"品詞", AttributeValue::literal("I")}},
                                                     rules.lit("a")))));
  rules.rule(
      rules.arena.add(std::make_shared<Sequence>(std::vector<Id>{unlisted, rules.lit("b")})));
  rules.rule(rules.seq({"b", "c"}));
  EXPECT_EQ(rules.merged({"a", "b", "c", "a", "b", "d"}),
            (std::vector<std::string>{"a", "bc", "a", "b", "d"}));
}

TEST(Preprocess, ErrorOfARuleEndsTheRun) {
  Rules rules;
  rules.rule(rules.seq({"a"}));
  rules.rule(rules.arena.add(
      std::make_shared<ConvertLayer>(Attrs{{"色", AttributeValue::literal("x")}}, rules.lit("b"))));
  auto out = rules.run(surfaces({"a", "b"}));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "Invalid feature name: 色");
  EXPECT_EQ(rules.run(surfaces({"a", "c"}))->size(), 2u);
}

TEST(MergeNode, JoinsIpadicTokensAndAppliesAttributes) {
  auto tokens = ipadic("第３条");
  ASSERT_EQ(words(tokens), (std::vector<std::string>{"第", "３", "条"}));
  auto plain = merge_node(*many_node({0, 1, 2}), tokens);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->surface_text(), "第３条");
  const auto& f = *plain->features;
  const auto& first = *tokens[0].features;
  EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 6),
            std::vector<std::string>(first.begin(), first.begin() + 6));
  for (size_t i : {6, 7, 8}) {
    EXPECT_EQ(f[i], (*tokens[0].features)[i] + (*tokens[1].features)[i] + (*tokens[2].features)[i]);
  }
  EXPECT_EQ(plain->byte_start, 0u);
  EXPECT_EQ(plain->byte_end, tokens[2].byte_end);

  auto captured = merge_node(
      *captured_node({{9, "S"}, {8, "P"}, {1, "条文番号"}, {10, "ignored"}}, {0, 2}), tokens);
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->surface_text(), "S");
  EXPECT_EQ((*captured->features)[8], "P");
  EXPECT_EQ((*captured->features)[1], "条文番号");
  EXPECT_EQ((*captured->features)[7], (*plain->features)[7]);
  EXPECT_EQ(captured->features->size(), 9u);

  // A token inside the span that the node does not list is merged too, never dropped.
  auto gap = merge_node(*many_node({0, 2}), tokens);
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->surface_text(), "第３条");
  EXPECT_EQ((*gap->features)[7], (*plain->features)[7]);

  // Features left out of `joined` keep the first token's, sharing its list when none is joined.
  auto reading = merge_node(*many_node({0, 1, 2}), tokens, nullptr, FieldMask{1} << 7);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->surface_text(), "第３条");
  EXPECT_EQ((*reading->features)[7], f[7]);
  EXPECT_EQ((*reading->features)[6], first[6]);
  auto bare = merge_node(*many_node({0, 1, 2}), tokens, nullptr, 0);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->surface_text(), "第３条");
  EXPECT_EQ(bare->features, tokens[0].features);

  EXPECT_FALSE(merge_node(*empty_node(), tokens));
  EXPECT_FALSE(merge_node(*captured_node({{0, "x"}}, {}), tokens));
  // The input keeps its own storage.
  EXPECT_EQ(tokens[0].surface_text(), "第");
}

TEST(MergePair, ShortFeatureListsContributeEmptyText) {
  auto acc = token("a");
  auto next = token("b");
  next.features = tokenizer::FeatureList::make(std::vector<std::string>{"x"});
  next.byte_end = 42;
  auto merged = merge_pair(acc, next);
  EXPECT_EQ(merged.surface_text(), "ab");
  EXPECT_EQ((*merged.features)[6], "a");
  EXPECT_EQ(merged.byte_end, 42u);
  // A short accumulated token is padded instead of read past its end.
  auto reversed = merge_pair(next, acc);
  EXPECT_EQ(reversed.features->size(), 9u);
  EXPECT_EQ((*reversed.features)[7], "a");
}

PosConverter shipped_like_converter() {
  PosConverter c;
  c.insert({"名詞"}, "N");
  c.insert({"名詞", "接尾", "助数詞"}, "NJ");
  c.insert({"名詞", "接尾", "一般"}, "NY");
  c.insert({"名詞", "条文番号", "節"}, "JB");
  c.insert({"形容詞", "非自立"}, "K");
  c.insert({"記号", "空白"}, "ｱｷ");
  c.insert({"助詞", "格助詞"}, "JK");
  c.insert({"助詞", "連体化"}, "JK");
  c.insert({"名詞", "数"}, "ｽｳｼﾞ");
  c.insert({"名詞", "数"}, "ｽｳｼﾞ");
  return c;
}

TEST(PosConverter, DeepestNodeReachedDecides) {
  const PosConverter c = shipped_like_converter();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"名詞,接尾,助数詞", "NJ"}, {"名詞,接尾,一般", "NY"},     {"形容詞,非自立", "K"},
      {"記号,空白", "ｱｷ"},        {"動詞,自立", "動詞"},        {"名詞,一般", "N"},
      {"名詞,条文番号,節", "JB"}, {"名詞,条文番号,款", "名詞"}, {"名詞,接尾,特殊", "名詞"},
      {"助詞,連体化", "JK"},
  };
  for (const auto& [pos, tag] : cases) {
    auto t = token("w", pos);
    auto out = c.convert(t);
    EXPECT_EQ((*out.features)[0], tag) << pos;
    EXPECT_EQ(std::vector<std::string>(out.features->begin() + 1, out.features->end()),
              std::vector<std::string>(t.features->begin() + 1, t.features->end()));
    if (tag == pos.substr(0, pos.find(','))) {
      EXPECT_EQ(out.features, t.features) << "storage kept";
    }
  }
  auto bare = token("w");
  bare.features = tokenizer::FeatureList::make();
  EXPECT_EQ(c.convert(bare).features, bare.features);
  // A path ending where the token's features end leaves the token unchanged.
  auto one = token("w");
  one.features = tokenizer::FeatureList::make(std::vector<std::string>{"名詞"});
  EXPECT_EQ((*c.convert(one).features)[0], "名詞");
}

// A cut-down article-number rule over the analyser's tokens:
// "第" 数+ 条文接尾辞 { 品詞: "名詞", 品詞1: "条文番号", 品詞2: 表層形 }
TEST(Preprocess, ArticleNumbersOfIpadicTokensMergeAndConvert) {
  Rules rules;
  Id number =
      rules.arena.add(std::make_shared<Symbol>(std::make_shared<Class>(Def{{"品詞1", "数"}})));
  Id numbers = rules.arena.add(std::make_shared<Repeat>(number, 1, std::nullopt));
  Id suffix = rules.arena.add(
      std::make_shared<Symbol>(std::make_shared<Enum>(std::vector<std::string>{"条", "項", "節"})));
  Id tagged = rules.arena.add(
      std::make_shared<ConvertLayer>(Attrs{{"品詞", AttributeValue::literal("名詞")},
                                           {"品詞1", AttributeValue::literal("条文番号")},
                                           {"品詞2", AttributeValue::derived("表層形")}},
                                     suffix));
  rules.rule(rules.arena.add(
      std::make_shared<Sequence>(std::vector<Id>{rules.lit("第"), numbers, tagged})));
  rules.converter = shipped_like_converter();

  auto tokens = ipadic("第１２節の規定");
  auto out = rules.run(tokens);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_GE(out->size(), 2u);
  EXPECT_EQ((*out)[0].surface_text(), "第１２節");
  EXPECT_EQ(pos_path((*out)[0]), "JB,条文番号,節");
  EXPECT_EQ((*out)[0].byte_end, (*out)[1].byte_start);
  EXPECT_EQ((*out)[1].surface_text(), "の");
  EXPECT_EQ(pos_path((*out)[1], 2), "JK,連体化");
  // The same rule run again over another line starts from an empty memo.
  auto again = rules.run(ipadic("第３条"));
  ASSERT_TRUE(again);
  EXPECT_EQ(words(*again), std::vector<std::string>{"第３条"});
  EXPECT_EQ(pos_path((*again)[0]), "名詞,条文番号,条");
  // A merged token's converted features belong to that token alone: the run's memory, which
  // outlives it, keeps only the conversions of the line's own feature lists.
  Preprocessor kept{ParseContext(rules.arena), rules.roots, shipped_like_converter()};
  auto merged = preprocess(kept, tokens);
  ASSERT_TRUE(merged);
  EXPECT_EQ(pos_path((*merged)[0]), "JB,条文番号,節");
  EXPECT_EQ((*merged)[0].features.use_count(), 1);
  EXPECT_EQ(pos_path((*merged)[1], 2), "JK,連体化");
}

}  // namespace
}  // namespace youjiyougo_parser
