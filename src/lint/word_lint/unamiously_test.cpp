#include "lint/word_lint/unamiously.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/utf.hpp"
#include "lint/testing/ipadic_replay.hpp"

namespace word_lint {
namespace {

using zarvi_lint_core::IgnoreTextRule;
using zarvi_lint_core::Inconsistency;
using zarvi_lint_core::InconsistencyOutput;
using zarvi_lint_core::LintContext;
using zarvi_lint_core::Span;

const std::string kOyobiConj = "接続詞,*,*,*,*,*,及び,オヨビ,オヨビ";
const std::string kOyobiParticle = "助詞,接続助詞,*,*,*,*,および,オヨビ,オヨビ";

// Where the clause-heading label of a line (block, line) ends, as the document marks it.
using Headings = std::map<std::pair<size_t, size_t>, uint32_t>;

// Blocks of lines, each line an IPADIC listing; the tokens are walked as the store walks them.
std::vector<Inconsistency> check(UnamiouslyLint& lint,
                                 const std::vector<std::vector<std::string>>& blocks,
                                 const Headings& headings = {}) {
  LintContext ctx;
  lint.reset();
  std::vector<zarvi_lint_core::BlockRef> keep;  // the blocks stay alive for the whole check
  for (size_t b = 0; b < blocks.size(); ++b) {
    ctx.block_index = b;
    auto block = std::make_shared<zarvi_lint_core::Block>();
    for (size_t l = 0; l < blocks[b].size(); ++l) {
      auto tokens = lint_testing::ipadic_tokens(blocks[b][l]);
      const std::string text = lint_testing::joined_surfaces(tokens);
      zarvi_lint_core::Line& line = block->add_line(text, std::move(tokens));
      if (const auto h = headings.find({b, l}); h != headings.end()) line.heading_end = h->second;
    }
    EXPECT_TRUE(lint.check_whole_block(ctx, keep.emplace_back(std::move(block))));
  }
  EXPECT_TRUE(lint.check_document_end(ctx));
  return ctx.outputs.get<InconsistencyOutput>("unamiously")->inconsisitencies;
}

// Key, then the forms with their counts, sorted (item order is not defined).
std::vector<std::pair<std::string, std::vector<std::pair<std::string, uint64_t>>>> summary(
    const std::vector<Inconsistency>& groups) {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, uint64_t>>>> out;
  for (const auto& g : groups) {
    auto& items = out.emplace_back(g.key, std::vector<std::pair<std::string, uint64_t>>{}).second;
    for (const auto& i : g.items) {
      EXPECT_EQ(i.count, i.spans.size());
      items.emplace_back(i.text, i.count);
    }
    std::sort(items.begin(), items.end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

using Summary = decltype(summary({}));

std::unique_ptr<UnamiouslyLint> make(std::vector<IgnoreTextRule> rules = {}) {
  auto lint = UnamiouslyLint::create(std::move(rules));
  EXPECT_TRUE(lint) << lint.error().message();
  return std::move(*lint);
}

std::string token(std::string surface, std::string features) {
  return surface + "\t" + features + "\n";
}

TEST(Unamiously, OneWordWrittenTwoWays) {
  auto lint = make();
  const std::string line = token("甲", "名詞,一般,*,*,*,*,甲,コウ,コー") +
                           token("及び", kOyobiConj) +
                           token("乙", "名詞,一般,*,*,*,*,乙,オツ,オツ");
  const auto groups =
      check(*lint, {{line, line, token("および", kOyobiConj) + token("及び", kOyobiConj)}});
  EXPECT_EQ(summary(groups), (Summary{{"オヨビ", {{"および", 1}, {"及び", 3}}}}));
  // Spans are block offsets: line 2 starts after 4 characters and a line break.
  const auto& kanji = *std::find_if(groups[0].items.begin(), groups[0].items.end(),
                                    [](const auto& i) { return i.text == "及び"; });
  EXPECT_EQ(kanji.spans, (std::vector<Span>{{0, 1, 3}, {0, 6, 8}, {0, 13, 15}}));
  // One way only, however often: an output with no groups.
  EXPECT_TRUE(check(*lint, {{line, line}}).empty());
}

// A block too large for the block cache is counted first and scanned for its places only when
// it holds a reported word: the same groups and places as when the cache keeps it, in every
// check. Its last line, without tokens, sets its size.
TEST(Unamiously, ABlockTheCacheDoesNotKeepGivesTheSamePlaces) {
  auto lint = make();
  const auto run = [&](const std::string& middle, size_t filler) {
    LintContext ctx;
    lint->reset();
    std::vector<zarvi_lint_core::BlockRef> blocks;
    for (size_t b = 0; b < 3; ++b) {
      auto block = std::make_shared<zarvi_lint_core::Block>();
      auto tokens = lint_testing::ipadic_tokens(b == 1 ? middle : token("及び", kOyobiConj));
      const std::string text = lint_testing::joined_surfaces(tokens);
      block->add_line(text, std::move(tokens));
      if (b == 1) block->add_line(std::string(filler, 'x'));
      EXPECT_EQ(zarvi_lint_core::block_cache_keeps(*block), b != 1 || filler < 1000) << filler;
      ctx.block_index = b;
      EXPECT_TRUE(lint->check_whole_block(ctx, blocks.emplace_back(std::move(block))));
    }
    EXPECT_TRUE(lint->check_document_end(ctx));
    return ctx.outputs.get<InconsistencyOutput>("unamiously")->inconsisitencies;
  };
  const std::string other = token("および", kOyobiConj);
  for (const std::string& middle : {token("及び", kOyobiConj) + other + other,  // reported
                                    token("及び", kOyobiConj)}) {               // not
    const auto kept = run(middle, 10);
    for (int round = 0; round < 2; ++round) EXPECT_EQ(run(middle, 17 << 20), kept) << round;
  }
  EXPECT_EQ(summary(run(token("及び", kOyobiConj) + other + other, 17 << 20)),
            (Summary{{"オヨビ", {{"および", 2}, {"及び", 3}}}}));
}

// In a check of very many texts the copies of a text share one block, which the cache does not
// keep: each copy counts and is placed where it stands, as a block of its own would be, and a
// block without a word leaves nothing.
TEST(Unamiously, CopiesOfABlockOfAVeryLargeCheckCountEachTime) {
  auto lint = make();
  const std::string other = token("および", kOyobiConj);
  const std::vector<std::string> listings = {token("及び", kOyobiConj) + other,
                                             token("甲", "名詞,一般,*,*,*,*,甲,コウ,コー"),
                                             token("及び", kOyobiConj)};
  const size_t order[] = {0, 1, 0, 2, 1, 0, 2};
  const auto run = [&](bool shared) {
    LintContext ctx;
    lint->reset();
    std::vector<zarvi_lint_core::BlockRef> made;
    zarvi_lint_core::Blocks blocks;
    ctx.blocks = &blocks;
    for (const std::string& listing : listings) {
      auto block = std::make_shared<zarvi_lint_core::Block>();
      auto tokens = lint_testing::ipadic_tokens(listing);
      block->add_line(lint_testing::joined_surfaces(tokens), std::move(tokens));
      block->passing = shared;
      made.push_back(std::move(block));
    }
    for (size_t b = 0; b < std::size(order); ++b) {
      ctx.block_index = b;
      zarvi_lint_core::BlockRef block = shared ? made[order[b]] : nullptr;
      if (!shared) {
        auto own = std::make_shared<zarvi_lint_core::Block>();
        auto tokens = lint_testing::ipadic_tokens(listings[order[b]]);
        own->add_line(lint_testing::joined_surfaces(tokens), std::move(tokens));
        block = std::move(own);
      }
      blocks.push_back(block);
      EXPECT_TRUE(lint->check_whole_block(ctx, block));
    }
    EXPECT_TRUE(lint->check_document_end(ctx));
    return ctx.outputs.get<InconsistencyOutput>("unamiously")->inconsisitencies;
  };
  const auto alone = run(false);
  EXPECT_EQ(summary(alone), (Summary{{"オヨビ", {{"および", 3}, {"及び", 5}}}}));
  for (int round = 0; round < 2; ++round) EXPECT_EQ(run(true), alone) << round;
  EXPECT_EQ(run(false), alone);
}

TEST(Unamiously, KeyPairJoinsTheParticleToTheConjunction) {
  auto lint = make();
  const auto joined = check(*lint, {{token("及び", kOyobiConj)},
                                    {token("および", kOyobiParticle), token("及び", kOyobiConj)}});
  EXPECT_EQ(summary(joined), (Summary{{"オヨビ", {{"および", 1}, {"及び", 2}}}}));
  // Each place in its own block, at its offset within that block.
  for (const auto& [text, spans] : {std::pair{"及び", std::vector<Span>{{0, 0, 2}, {1, 4, 6}}},
                                    std::pair{"および", std::vector<Span>{{1, 0, 3}}}}) {
    const auto& item = *std::find_if(joined[0].items.begin(), joined[0].items.end(),
                                     [&](const auto& i) { return i.text == text; });
    EXPECT_EQ(item.spans, spans) << text;
  }
  // With another conjugation field the particle is not replaced and stands alone.
  const std::string other = "助詞,接続助詞,*,*,*,連用形,および,オヨビ,オヨビ";
  EXPECT_EQ(summary(check(*lint, {{token("及び", kOyobiConj) + token("および", other) +
                                   token("及び", other)}})),
            (Summary{{"オヨビ", {{"および", 1}, {"及び", 1}}}}));
}

TEST(Unamiously, SkippedTokensAndSeparateGroups) {
  auto lint = make();
  const std::vector<std::pair<std::string, std::string>> never = {
      {"名詞,一般,*,*,*,*,子供,コドモ,コドモ", "名詞,一般,*,*,*,*,子ども,コドモ,コドモ"},
      {"接頭詞,名詞接続,*,*,*,*,御,ゴ,ゴ", "接頭詞,名詞接続,*,*,*,*,ご,ゴ,ゴ"},
      {"記号,一般,*,*,*,*,＊,*,*", "記号,一般,*,*,*,*,*,*,*"},
      {"動詞,自立,*,*", "動詞,自立,*,*"},  // too short to have a reading
  };
  for (const auto& [a, b] : never) {
    EXPECT_TRUE(check(*lint, {{token("X", a) + token("Y", b)}}).empty()) << a;
  }
  const std::string prefix = "接頭詞,動詞接続,*,*,*,*,お,オ,オ";
  EXPECT_EQ(summary(check(*lint, {{token("お", prefix) + token("御", prefix)}})),
            (Summary{{"オ", {{"お", 1}, {"御", 1}}}}));
  // Same reading, other part of speech: two groups with the same key text.
  const std::string adverb = "副詞,一般,*,*,*,*,及び,オヨビ,オヨビ";
  EXPECT_EQ(summary(check(*lint, {{token("及び", kOyobiConj) + token("および", kOyobiConj) +
                                   token("及び", adverb) + token("および", adverb)}})),
            (Summary{{"オヨビ", {{"および", 1}, {"及び", 1}}},
                     {"オヨビ", {{"および", 1}, {"及び", 1}}}}));
  // Width variants are different forms.
  const std::string num = "副詞,一般,*,*,*,*,ＡＢ,エービー,エービー";
  EXPECT_EQ(summary(check(*lint, {{token("AB", num) + token("ＡＢ", num)}})),
            (Summary{{"エービー", {{"AB", 1}, {"ＡＢ", 1}}}}));
}

// A sub-item's label (ヘ　株主が…) is tagged like the particle へ; as the clause-heading label of
// its line it is no written form of that particle.
TEST(Unamiously, TheLabelThatBeginsALineIsNoWord) {
  auto lint = make();
  const std::string he = "助詞,格助詞,一般,*,*,*,ヘ,ヘ,エ";
  const std::string noun = "名詞,一般,*,*,*,*,株主,カブヌシ,カブヌシ";
  const std::string particle = token("監査役", noun) + token("へ", he);
  const std::string label =
      token("ヘ", he) + token("　", "記号,空白,*,*,*,*,　,　,　") + token("株主", noun);
  // The label ends after the blank, at byte 6.
  EXPECT_TRUE(check(*lint, {{particle}, {label}}, {{{1, 0}, 6}}).empty());
  EXPECT_EQ(summary(check(*lint, {{particle}, {label}})),
            (Summary{{"ヘ", {{"へ", 1}, {"ヘ", 1}}}}));
  // A ヘ after the label is a word again.
  EXPECT_EQ(summary(check(*lint, {{particle}, {label + token("ヘ", he)}}, {{{1, 0}, 6}})),
            (Summary{{"ヘ", {{"へ", 1}, {"ヘ", 1}}}}));
}

// A katakana letter right after 号, or after another sub-item letter and the words joining
// them, names a sub-item inside a sentence too; so does the ノ of an old article number.
TEST(Unamiously, LettersThatNameASubItemAreNoWords) {
  auto lint = make();
  const std::map<std::string, std::string> features = {
      {"第", "接頭詞,数接続,*,*,*,*,第,ダイ,ダイ"},
      {"二", "名詞,数,*,*,*,*,二,ニ,ニ"},
      {"号", "名詞,接尾,一般,*,*,*,号,ゴウ,ゴー"},
      {"条", "名詞,接尾,助数詞,*,*,*,条,ジョウ,ジョー"},
      {"同", "接頭詞,名詞接続,*,*,*,*,同,ドウ,ドー"},
      {"前", "名詞,副詞可能,*,*,*,*,前,マエ,マエ"},
      {"次号", "名詞,一般,*,*,*,*,次号,ジゴウ,ジゴー"},
      {"番号", "名詞,一般,*,*,*,*,番号,バンゴウ,バンゴー"},
      {"規定", "名詞,サ変接続,*,*,*,*,規定,キテイ,キテイ"},
      {"ヘ", "助詞,格助詞,一般,*,*,*,ヘ,ヘ,エ"},
      {"へ", "助詞,格助詞,一般,*,*,*,へ,ヘ,エ"},
      {"ヲ", "助詞,格助詞,一般,*,*,*,ヲ,ヲ,ヲ"},
      {"を", "助詞,格助詞,一般,*,*,*,を,ヲ,ヲ"},
      {"ノ", "助詞,格助詞,一般,*,*,*,ノ,ノ,ノ"},
      {"の", "助詞,格助詞,一般,*,*,*,の,ノ,ノ"},
      {"イ", "名詞,一般,*,*,*,*,*,*,*"},
      {"ロ", "名詞,固有名詞,組織,*,*,*,ロ,ロ,ロ"},
      {"、", "記号,読点,*,*,*,*,、,、,、"},
      {"又は", "接続詞,*,*,*,*,*,又は,マタハ,マタワ"},
      {"から", "助詞,格助詞,一般,*,*,*,から,カラ,カラ"},
      {"(", "名詞,サ変接続,*,*,*,*,*"},
      {")", "名詞,サ変接続,*,*,*,*,*"},
      {"2", "名詞,数,*,*,*,*,*"},
  };
  const auto line = [&](std::initializer_list<std::string> surfaces) {
    std::string out;
    for (const auto& s : surfaces) out += token(s, features.at(s));
    return out;
  };
  // The particle of each letter, written in hiragana elsewhere in the document.
  const std::string particles = line({"番号", "へ", "規定", "を", "規定", "の"});
  const std::vector<std::pair<std::string, Summary>> cases = {
      {line({"第", "二", "号", "ヘ", "の"}), {}},
      {line({"同", "号", "ヘ", "の", "前", "号", "ヲ"}), {}},
      {line({"次号", "ヘ"}), {}},
      {line({"第", "二", "号", "イ", "、", "ロ", "又は", "ヘ"}), {}},
      {line({"第", "二", "号", "イ", "から", "ヘ"}), {}},
      {line({"第", "二", "条", "ノ", "二"}), {}},
      {line({"第", "二", "号", "の", "二", "ヘ"}), {}},
      {line({"第", "二", "号", "(", "2", ")", "ヘ"}), {}},
      {line({"第", "二", "号", "イ", "(", "ヘ", ")"}), {}},
      // Not after a sub-item number: the written forms of the particles.
      {line({"番号", "ヘ"}), {{"ヘ", {{"へ", 1}, {"ヘ", 1}}}}},
      {line({"第", "二", "号", "の", "規定", "ヘ"}), {{"ヘ", {{"へ", 1}, {"ヘ", 1}}}}},
      {line({"第", "二", "号", "規定", "ヲ"}), {{"ヲ", {{"を", 1}, {"ヲ", 1}}}}},
      {line({"第", "二", "条", "ノ", "規定"}), {{"ノ", {{"の", 1}, {"ノ", 1}}}}},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(summary(check(*lint, {{particles, text}})), want) << text;
  }
}

TEST(Unamiously, IgnoreRulesExemptTheirTextWithinTheirRange) {
  auto lint = make({{{0, 0}, {0, 2}, "および"}, {{1, 0}, {1, 10}, "及び"}});
  const std::string line = token("および", kOyobiConj) + token("及び", kOyobiConj);
  EXPECT_FALSE(check(*lint, {{line}}).empty());     // および at 0..3 lies outside 0..2
  EXPECT_TRUE(check(*lint, {{}, {line}}).empty());  // 及び in block 1 is exempt
  auto wide = make({{{0, 0}, {0, 3}, "および"}});
  EXPECT_TRUE(check(*wide, {{line}}).empty());
}

TEST(Unamiously, PairListReading) {
  const std::string arrays = R"([{"from": ["オヨビ", "助詞", "接続助詞", "*", "*"],
                                  "to": ["オヨビ", "接続詞", null, "*", "*"], "note": 1}])";
  auto lint = UnamiouslyLint::create({}, arrays);
  ASSERT_TRUE(lint) << lint.error().message();
  const std::vector<std::string> broken = {
      R"({})",
      R"([{"from": {}}])",
      R"([{"from": {}, "to": 3}])",
      R"([{"from": ["a", "b", "c", "d"], "to": {}}])",
      R"([{"from": {"pos": 1}, "to": {}}])",
      R"([] [])",
  };
  for (const auto& text : broken) {
    auto bad = UnamiouslyLint::create({}, text);
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().kind(), zarvi_lint_core::LintError::Kind::Json) << text;
  }
}

}  // namespace
}  // namespace word_lint
