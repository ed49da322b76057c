/*
 * Tests the hit-list operations on small hand-made hits, naming chunks by number so that an
 * expected order reads as a list of numbers. Texts are either a long clause that passes the noise
 * filter or short ones such as 目次 that do not, which makes ranks and scores easy to work out by
 * hand. Beyond the single operations, the tests check that the memo does not alter a fusion, that
 * traits stay with their hits through fusing, sorting and capping, and that caption scoring gives
 * the same result across its parts.
 */
#include "toolkit/rag/fusion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "toolkit/rag/similarity.hpp"
#include "toolkit/rag/test_hits.hpp"

namespace toolkit::rag {
namespace {

using store_core::Origin;
using testing::chunk_numbers;
using testing::hit;
using testing::id;
using Numbers = std::vector<uint8_t>;

// Long enough to pass the noise filter.
const std::string kBody =
    "当事者は、相手方が本契約に違反した場合には、書面により通知して直ちに本契約を解除することができ"
    "る。";

// The ties show the stability: 1 stays before 5, both with score 1, and 2 before 4, both NaN.
TEST(SortByScore, StableWithNotANumberLast) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<ScoredChunk> hits = {hit(1, "", 1),   hit(2, "", nan), hit(3, "", 3),
                                   hit(4, "", nan), hit(5, "", 1),   hit(6, "", 2)};
  sort_by_score(hits);
  EXPECT_EQ(chunk_numbers(hits), (Numbers{3, 6, 1, 5, 2, 4}));
}

TEST(DropLowContent, KeepsOrder) {
  const std::vector<ScoredChunk> hits = {hit(1, kBody), hit(2, "目次"), hit(3, "  "),
                                         hit(4, kBody)};
  const auto kept = drop_low_content(hits);
  ASSERT_EQ(kept.size(), 2u);
  // Addresses are compared, not contents: the result must point at the caller's hits.
  EXPECT_EQ(kept[0], &hits[0]);
  EXPECT_EQ(kept[1], &hits[3]);
}

// 目次 opens the second list but takes no rank, so chunk 1 gets 1/61 from both lists, while chunks 2
// and 3 get 1/62 each. The lists of weight 0 and -1 do not even bring in their chunks.
TEST(FuseRankedLists, WeightedReciprocalRank) {
  const std::vector<RankedList> lists = {
      {{hit(1, kBody, 0.9f, Origin::Vector, 0.9f), hit(2, kBody, 0.8f, Origin::Vector, 0.8f)}, 1},
      {{hit(9, "目次", 5, Origin::Keyword), hit(1, kBody, 4, Origin::Keyword),
        hit(3, kBody, 3, Origin::Keyword)},
       1},
      {{hit(4, kBody, 7, Origin::Keyword)}, 0},
      {{hit(5, kBody, 7, Origin::Keyword)}, -1},
  };
  const auto fused = fuse_ranked_lists(lists, 10);
  ASSERT_EQ(chunk_numbers(fused), (Numbers{1, 2, 3}));
  EXPECT_FLOAT_EQ(fused[0].score, 2.0f / 61);
  EXPECT_EQ(fused[0].origin, Origin::Fused);
  EXPECT_EQ(fused[0].semantic, 0.9f);
  // Equal scores keep the order in which the chunks first appeared.
  EXPECT_FLOAT_EQ(fused[1].score, 1.0f / 62);
  EXPECT_EQ(fused[1].origin, Origin::Vector);
  EXPECT_EQ(fused[1].semantic, 0.8f);
  EXPECT_FLOAT_EQ(fused[2].score, 1.0f / 62);
  EXPECT_EQ(fused[2].origin, Origin::Keyword);
  EXPECT_EQ(fused[2].semantic, std::nullopt);

  EXPECT_TRUE(fuse_ranked_lists(lists, 0).empty());
  EXPECT_EQ(chunk_numbers(fuse_ranked_lists(lists, 1)), Numbers{1});
  EXPECT_TRUE(fuse_ranked_lists({}, 5).empty());
}

// Chunk 2 leads three lists of weight 1 and gets 3/61. Its semantic score goes from 0.4 to 0.7,
// and the keyword hit in between, having none, does not erase it. Chunk 1 takes ranks 0 and 1 of
// the same list and collects both shares.
TEST(FuseRankedLists, RepeatsAndSemantic) {
  const std::vector<RankedList> lists = {
      {{hit(1, kBody, 1, Origin::Keyword), hit(1, kBody, 1, Origin::Keyword)}, 0.5f},
      {{hit(2, kBody, 1, Origin::Vector, 0.4f)}, 1},
      {{hit(2, kBody, 1, Origin::Keyword)}, 1},
      {{hit(2, kBody, 1, Origin::Vector, 0.7f)}, 1},
  };
  const auto fused = fuse_ranked_lists(lists, 10);
  ASSERT_EQ(chunk_numbers(fused), (Numbers{2, 1}));
  EXPECT_FLOAT_EQ(fused[0].score, 3.0f / 61);
  EXPECT_EQ(fused[0].semantic, 0.7f);
  EXPECT_EQ(fused[1].origin, Origin::Fused);  // twice in one list
  EXPECT_FLOAT_EQ(fused[1].score, 0.5f / 61 + 0.5f / 62);
}

// A NaN weight is not <= 0, so its list is not skipped: chunk 1 gets a NaN score and stays in the
// result, behind every number.
TEST(FuseRankedLists, NotANumberSortsLast) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<RankedList> lists = {{{hit(1, kBody)}, nan}, {{hit(2, kBody)}, 1}};
  const auto fused = fuse_ranked_lists(lists, 10);
  ASSERT_EQ(chunk_numbers(fused), (Numbers{2, 1}));
  EXPECT_TRUE(std::isnan(fused[1].score));
}

TEST(LowContentMemo, RemembersVerdictsOfOneGenerationWithinItsBound) {
  LowContentMemo memo(2);
  uint64_t g = memo.generation();
  // The remembered verdict answers for the id: a changed text is not judged again.
  EXPECT_TRUE(memo.is_low_content(id(1), "目次", g));
  EXPECT_TRUE(memo.is_low_content(id(1), kBody, g));
  EXPECT_FALSE(memo.is_low_content(id(2), kBody, g));
  EXPECT_FALSE(memo.is_low_content(id(2), "目次", g));
  // A third id empties the full memo first.
  EXPECT_FALSE(memo.is_low_content(id(3), kBody, g));
  // Chunk 1 was remembered as low before, so false for the long text shows that its verdict went
  // when the memo was emptied.
  EXPECT_FALSE(memo.is_low_content(id(1), kBody, g));

  // After a clear nothing is remembered, and a caller of the old generation neither reads
  // nor writes verdicts.
  memo.clear();
  // Chunk 3 was remembered as not low; true here comes from judging 目次 itself. The next call then
  // shows that this verdict was not stored either.
  EXPECT_TRUE(memo.is_low_content(id(3), "目次", g));
  EXPECT_FALSE(memo.is_low_content(id(3), kBody, g));
  g = memo.generation();
  // With the current generation the memo works again: the first call stores false, and the second
  // gets it back in spite of the changed text.
  EXPECT_FALSE(memo.is_low_content(id(3), kBody, g));
  EXPECT_FALSE(memo.is_low_content(id(3), "目次", g));

  // With capacity 0 nothing is stored, so each call answers for the text it is given.
  LowContentMemo none(0);
  EXPECT_TRUE(none.is_low_content(id(1), "目次", none.generation()));
  EXPECT_FALSE(none.is_low_content(id(1), kBody, none.generation()));
}

TEST(FuseRankedLists, AMemoLeavesTheFusionAsItWas) {
  const std::vector<RankedList> lists = {
      {{hit(1, kBody, 1, Origin::Vector, 0.5f), hit(9, "目次"), hit(2, kBody)}, 0.7f},
      {{hit(9, "目次", 1, Origin::Keyword), hit(3, "  ", 1, Origin::Keyword),
        hit(2, kBody, 1, Origin::Keyword)},
       0.3f},
  };
  const auto plain = fuse_ranked_lists(lists, 10);
  LowContentMemo memo(100);
  for (int round = 0; round < 2; ++round) {  // judged, then remembered
    const auto fused = fuse_ranked_lists(lists, 10, &memo, memo.generation());
    ASSERT_EQ(chunk_numbers(fused), chunk_numbers(plain));
    for (size_t i = 0; i < fused.size(); ++i) {
      // Compared exactly rather than within a tolerance, since the memo must not change the
      // arithmetic at all.
      EXPECT_EQ(fused[i].score, plain[i].score);
      EXPECT_EQ(fused[i].origin, plain[i].origin);
      EXPECT_EQ(fused[i].semantic, plain[i].semantic);
    }
  }
  // Both hits ahead of chunk 2 in the second list are noise, so it scores 0.7/62 + 0.3/61, about
  // 0.0162, against 0.7/61, about 0.0115, for chunk 1.
  EXPECT_EQ(chunk_numbers(plain), (Numbers{2, 1}));
}

// Hits read in part have no text: their traits judge them, and then go where the hits go.
TEST(FuseRankedLists, TraitsFollowTheirHits) {
  const auto traits = [](bool low, std::string caption) {
    return std::optional<store_core::TextTraits>(
        store_core::TextTraits{low, std::move(caption), {}});
  };
  // Chunk 1 has no text but is kept by its traits, scoring 1/61 + 1/62. Chunk 4 follows with 1/61
  // and chunk 3 with 1/62, and chunk 2 is dropped because its traits call it low.
  std::vector<RankedList> lists = {
      {{hit(1, "", 0, Origin::Vector), hit(3, kBody, 0, Origin::Vector),
        hit(2, "", 0, Origin::Vector)},
       1},
      {{hit(4, kBody, 0, Origin::Keyword), hit(1, "", 0, Origin::Keyword)}, 1},
  };
  std::vector<HitTraits> in = {{traits(false, "甲"), std::nullopt, traits(true, "乙")},
                               {std::nullopt, traits(false, "甲")}};
  HitTraits out;
  auto fused = fuse_ranked_lists(lists, 10, nullptr, 0, in, &out);
  ASSERT_EQ(chunk_numbers(fused), (Numbers{1, 4, 3}));
  ASSERT_EQ(out, (HitTraits{traits(false, "甲"), std::nullopt, std::nullopt}));
  // Without them the textless hits are noise.
  EXPECT_EQ(chunk_numbers(fuse_ranked_lists(lists, 10)), (Numbers{3, 4}));

  // Chunk 3 moves from last place to first, and its empty traits entry must move with it.
  fused[2].score = 1;
  sort_by_score(fused, &out);
  EXPECT_EQ(chunk_numbers(fused), (Numbers{3, 1, 4}));
  EXPECT_EQ(out, (HitTraits{std::nullopt, traits(false, "甲"), std::nullopt}));
  // Chunk 4 gets a source of its own, so the cap of one removes chunk 1 alone, which shares its
  // source with chunk 3.
  fused[2].chunk.source_id = id(7);
  cap_per_source(fused, 1, &out);
  EXPECT_EQ(chunk_numbers(fused), (Numbers{3, 4}));
  EXPECT_EQ(out, (HitTraits{std::nullopt, std::nullopt}));
}

TEST(CaptionRarity, Table) {
  using Items = std::vector<CaptionItem>;
  // Two distinct texts give ln(3/2) / ln(3/2) = 1. A text that every item has gives ln 1 = 0, also
  // for a single item, where the norm is at its lower bound.
  EXPECT_EQ(caption_rarity(Items{{id(1), "目的"}, {id(2), "定義"}}),
            (CaptionRarity{{"目的", 1}, {"定義", 1}}));
  EXPECT_EQ(caption_rarity(Items{{id(1), "目的"}, {id(2), "目的"}}), (CaptionRarity{{"目的", 0}}));
  EXPECT_EQ(caption_rarity(Items{{id(1), "目的"}}), (CaptionRarity{{"目的", 0}}));
  EXPECT_TRUE(caption_rarity({}).empty());
  const auto three = caption_rarity(Items{{id(1), "a"}, {id(2), "a"}, {id(3), "b"}});
  EXPECT_FLOAT_EQ(three.at("a"), std::log(4.0f / 3) / std::log(2.0f));
  EXPECT_FLOAT_EQ(three.at("b"), 1);
}

TEST(MergeCaptionHits, Candidates) {
  // The question has five pairs of neighbouring characters, and abcd shares three of them without
  // adding another, hence 3/5 = 0.6. Chunk 1 is hit twice, and its later score of 0.7 is the one
  // that counts.
  const std::vector<ScoredChunk> hits = {hit(1, "", 0.5f), hit(2, "", 0.2f), hit(1, "", 0.7f)};
  // Against the question abcdef: ab scores 0.2 (× rarity 0.4 = 0.08, no candidate), abcd 0.6,
  // abc 0.4, bcde 0.6 × rarity 0.5.
  const std::vector<CaptionItem> items = {
      {id(3), "ab"}, {id(4), "abcd"}, {id(1), "abc"}, {id(4), "bcde"}, {id(5), "xyz"}};
  const CaptionRarity rarity = {{"ab", 0.4f}, {"bcde", 0.5f}};
  using Map = std::unordered_map<base::Uuid, float>;
  const Map own = {{id(1), 0.7f}, {id(2), 0.2f}};
  EXPECT_EQ(merge_caption_hits("abcdef", hits, items, 0, 0.5f, rarity), own);

  // The single place goes to abcd with 0.5 × 0.6 = 0.3. Chunk 4 has no hit, so this is its whole
  // score, and chunk 1 gets nothing for abc.
  const auto one = merge_caption_hits("abcdef", hits, items, 1, 0.5f, rarity);
  EXPECT_EQ(one.size(), 3u);
  EXPECT_FLOAT_EQ(one.at(id(4)), 0.3f);
  EXPECT_FLOAT_EQ(one.at(id(1)), 0.7f);

  // Chunk 4 now collects both abcd and bcde. Chunks 3 and 5 stay out of the map, since ab and xyz
  // do not reach the threshold.
  const auto all = merge_caption_hits("abcdef", hits, items, 10, 0.5f, rarity);
  EXPECT_EQ(all.size(), 3u);
  EXPECT_FLOAT_EQ(all.at(id(4)), 0.5f * 0.6f + 0.5f * 0.3f);
  EXPECT_FLOAT_EQ(all.at(id(1)), 0.7f + 0.5f * 0.4f);
  EXPECT_FLOAT_EQ(all.at(id(2)), 0.2f);
}

// A list of every chunk is measured in parts: the items at the edges of the parts are found with
// their own scores, in the list's order where scores tie, with and without their pairs known.
TEST(CaptionAdditions, LongListsFindEveryItemInTheirOrder) {
  // With parts of 8192 items, 8191 is the last of the first part, 8192 the first of the second,
  // and 19999 the last of the short third.
  std::vector<CaptionItem> items(20000, {id(9), "xyz"});
  items[0] = {id(1), "abcd"};
  items[8191] = {id(2), "abc"};
  items[8192] = {id(3), "abcd"};
  items[19999] = {id(4), "bcdef"};
  BigramSets bigrams;
  // Added in the items' order, because the sets are looked up by the item's index.
  for (const CaptionItem& item : items) bigrams.add(item.text);
  using Found = std::vector<std::pair<base::Uuid, float>>;
  // Against abcdef: abcd 0.6, abc 0.4, bcdef 0.8, each × 2.
  const Found expected = {{id(4), 1.6f}, {id(1), 1.2f}, {id(3), 1.2f}, {id(2), 0.8f}};
  EXPECT_EQ(caption_additions("abcdef", items, 10, 2.0f, {}, &bigrams), expected);
  EXPECT_EQ(caption_additions("abcdef", items, 10, 2.0f, {}), expected);
}

// Three of the four hits share source 10, with the one of source 11 between them, so a removed hit
// leaves a gap that a later one has to fill.
TEST(CapPerSource, Table) {
  const auto sources = [](size_t max) {
    std::vector<ScoredChunk> hits = {
        hit(1, "", 0, Origin::Vector, {}, 10), hit(2, "", 0, Origin::Vector, {}, 10),
        hit(3, "", 0, Origin::Vector, {}, 11), hit(4, "", 0, Origin::Vector, {}, 10)};
    cap_per_source(hits, max);
    return chunk_numbers(hits);
  };
  EXPECT_EQ(sources(1), (Numbers{1, 3}));
  EXPECT_EQ(sources(2), (Numbers{1, 2, 3}));
  EXPECT_EQ(sources(0), (Numbers{1, 2, 3, 4}));
  // The kept hits keep their texts, those left in place too.
  std::vector<ScoredChunk> hits = {hit(1, "one", 0, Origin::Vector, {}, 10),
                                   hit(2, "two", 0, Origin::Vector, {}, 10),
                                   hit(3, "three", 0, Origin::Vector, {}, 11)};
  // Chunk 1 stays at index 0 while chunk 3 moves from index 2 to 1. The heading path is checked
  // along with the text because a move onto itself could empty either.
  hits[0].chunk.heading_path = {"H"};
  cap_per_source(hits, 1);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].chunk.text, "one");
  EXPECT_EQ(hits[0].chunk.heading_path, std::vector<std::string>{"H"});
  EXPECT_EQ(hits[1].chunk.text, "three");
}

}  // namespace
}  // namespace toolkit::rag
