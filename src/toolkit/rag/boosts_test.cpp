/*
 * Checks each boost on short hit lists whose similarities can be worked out by hand, comparing
 * both the new scores and the order of the chunk numbers afterwards. Starting orders are often
 * chosen so that a sort, or its absence, is visible. The title and recency tests use a fake
 * provider that finds sources by the last byte of their id and records each question put to it.
 */
#include "toolkit/rag/boosts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "toolkit/rag/test_hits.hpp"

namespace toolkit::rag {
namespace {

using store_core::Origin;
using testing::chunk_numbers;
using testing::hit;
using testing::id;
using Numbers = std::vector<uint8_t>;

TEST(BoostCaptionTerms, CaptionAndTermParts) {
  // Against the question abcdefg: the caption abcdwxyz shares 3 of 10 pairs; the caption of hit
  // 2 shares 1 of 22, below 0.1, and its defined term ab 1 of 6.
  std::vector<ScoredChunk> hits = {
      hit(1, "(abcdwxyz) 本文", 1.0f),
      hit(2, "(abzyxwvutsrqponmlk)「ab」という。", 1.0f),
      hit(3, "本文だけ", 1.0f),
  };
  // The rarity decides the order: it halves the first hit's gain from 0.6 to 0.3, just under the
  // 0.333 that the second hit gets from its term. The second entry has no effect, as that caption
  // is below the floor.
  const CaptionRarity rarity = {{"abcdwxyz", 0.5f}, {"abzyxwvutsrqponmlk", 1.0f}};
  boost_caption_terms("abcdefg", hits, 2.0f, rarity);
  ASSERT_EQ(chunk_numbers(hits), (Numbers{2, 1, 3}));
  EXPECT_FLOAT_EQ(hits[0].score, 1.0f + 2.0f * (1.0f / 6));
  EXPECT_FLOAT_EQ(hits[1].score, 1.0f + 2.0f * 0.3f * 0.5f);
  EXPECT_FLOAT_EQ(hits[2].score, 1.0f);

  // Without a rarity entry the caption counts fully.
  std::vector<ScoredChunk> plain = {hit(1, "(abcdwxyz) 本文", 1.0f)};
  boost_caption_terms("abcdefg", plain, 2.0f, {});
  EXPECT_FLOAT_EQ(plain[0].score, 1.0f + 2.0f * 0.3f);
}

TEST(BoostCaptionTerms, TermWinsOverWeakCaption) {
  // abcdef against the caption: 1 shared pair of 20 (0.05); against the term ab: 0.2.
  std::vector<ScoredChunk> hits = {hit(1, "(abzyxwvutsrqponml)「ab」という。", 1.0f)};
  // The caption falls below 0.1 and gives nothing, so the score is 1 + 0.5 × 0.2 = 1.1.
  boost_caption_terms("abcdef", hits, 0.5f, {});
  EXPECT_FLOAT_EQ(hits[0].score, 1.0f + 0.5f * 0.2f);
}

TEST(Boosts, NothingToDoLeavesOrder) {
  // The lower score stands first, so any sort would swap the two hits, and both texts match the
  // question, so any boost would show in the scores.
  const std::vector<ScoredChunk> start = {hit(1, "(abc) abc", 1), hit(2, "(abc) abc", 3)};
  for (float w : {0.0f, -1.0f}) {
    auto hits = start;
    boost_caption_terms("abc", hits, w, {});
    boost_heading_match("abc", hits, w);
    boost_term_coverage("abc", hits, w);
    EXPECT_EQ(chunk_numbers(hits), (Numbers{1, 2}));
    EXPECT_EQ(hits[0].score, 1);
  }
  // A single kanji has no query terms: no change and no re-sort.
  auto hits = start;
  boost_term_coverage("甲", hits, 0.5f);
  EXPECT_EQ(chunk_numbers(hits), (Numbers{1, 2}));
}

TEST(BoostHeadingMatch, BestComponent) {
  std::vector<ScoredChunk> hits = {hit(1, "", 1.0f), hit(2, "", 1.0f), hit(3, "", 1.0f)};
  hits[1].chunk.heading_path = {"第1章 総則", "契約の解除"};
  hits[2].chunk.heading_path = {"契約の締結"};
  // Only the best heading counts: hit 2 has one equal to the question, and its unrelated chapter
  // heading does not lower the result. Hit 3 shares 2 of 6 pairs, a third, and a hit without
  // headings keeps its score.
  boost_heading_match("契約の解除", hits, 0.5f);
  ASSERT_EQ(chunk_numbers(hits), (Numbers{2, 3, 1}));
  EXPECT_FLOAT_EQ(hits[0].score, 1.5f);
  EXPECT_FLOAT_EQ(hits[1].score, 1.0f + 0.5f / 3);
  EXPECT_FLOAT_EQ(hits[2].score, 1.0f);
}

TEST(BoostHeadingMatch, NotANumberSortsLast) {
  // Not a number plus a boost stays not a number. It starts in front, so the sort has to move it
  // behind the real score.
  std::vector<ScoredChunk> hits = {hit(1, "", std::numeric_limits<float>::quiet_NaN()),
                                   hit(2, "", 1.0f)};
  hits[0].chunk.heading_path = {"契約の解除"};
  boost_heading_match("契約の解除", hits, 0.5f);
  ASSERT_EQ(chunk_numbers(hits), (Numbers{2, 1}));
  EXPECT_TRUE(std::isnan(hits[1].score));
}

TEST(BoostTermCoverage, ShareOfTerms) {
  std::vector<ScoredChunk> hits = {hit(1, "本契約を解除する", 1.0f), hit(2, "関係ない", 1.0f),
                                   hit(3, "The API Spec", 1.0f)};
  boost_term_coverage("契約の解除", hits, 0.5f);
  ASSERT_EQ(chunk_numbers(hits), (Numbers{1, 2, 3}));
  EXPECT_FLOAT_EQ(hits[0].score, 1.0f + 0.5f * 2 / 3);
  EXPECT_FLOAT_EQ(hits[1].score, 1.0f);

  // Works on the scores the first call left. Hit 3 contains one of two terms, found only because
  // its text is lower-cased, and its 1.5 passes the 1.333 of hit 1.
  boost_term_coverage("api の仕様", hits, 1.0f);
  ASSERT_EQ(chunk_numbers(hits), (Numbers{3, 1, 2}));
  EXPECT_FLOAT_EQ(hits[0].score, 1.0f + 1.0f / 2);
}

class Sources final : public SourceInfoProvider {
 public:
  std::map<uint8_t, SourceInfo> infos;
  mutable std::vector<uint8_t> asked;

  std::optional<SourceInfo> source_info(const base::Uuid& source_id) const override {
    // Recorded before the lookup, so questions about unknown sources are seen too.
    asked.push_back(source_id.bytes[15]);
    const auto it = infos.find(source_id.bytes[15]);
    if (it == infos.end()) return std::nullopt;
    return it->second;
  }
};

TEST(BoostTitleRecency, Table) {
  constexpr int64_t kDay = 86'400'000;
  constexpr int64_t kNow = 100 * kDay;
  struct Row {
    std::string question;
    SourceInfo info;
    bool title, recency;
    float factor;
  };
  // The age limits are exclusive: exactly 7 days gives 1.05, one millisecond less gives 1.1, and
  // exactly 30 days gives nothing. A time of 0 is unknown and earns no recency. `甲.` is too short
  // to match as a whole question, whereas `甲乙`, just as short, matches through a query term.
  const Row rows[] = {
      {"契約の解除", {"契約書ひな形", kNow - 3 * kDay}, true, true, 1.25f},
      {"契約の解除", {"契約書ひな形", kNow - 3 * kDay}, true, false, 1.15f},
      {"契約の解除", {"契約書ひな形", kNow - 3 * kDay}, false, true, 1.1f},
      {"契約の解除", {"就業規則", kNow - 7 * kDay}, true, true, 1.05f},
      {"契約の解除", {"就業規則", kNow - 7 * kDay + 1}, true, true, 1.1f},
      {"契約の解除", {"就業規則", kNow - 30 * kDay}, true, true, 1.0f},
      {"契約の解除", {"契約書", kNow - 20 * kDay}, true, true, 1.2f},
      {"契約の解除", {"契約書", 0}, true, true, 1.15f},
      {"契約の解除", {"就業規則", kNow + kDay}, true, true, 1.1f},
      {"契約の解除", {"就業規則", std::numeric_limits<int64_t>::max()}, false, true, 1.1f},
      {"nda の確認", {"NDA Template", 0}, true, true, 1.15f},
      {"甲.", {"甲.乙", 0}, true, true, 1.0f},
      {"甲.乙", {"甲.乙契約", 0}, true, true, 1.15f},
      {"甲乙", {"甲乙契約", 0}, true, true, 1.15f},
      {"契約の解除", {"契約書", kNow}, false, false, 1.0f},
  };
  for (const auto& r : rows) {
    Sources sources;
    sources.infos[7] = r.info;
    // A start of 2 tells a factor from a sum: 1.25 has to give 2.5, not 2.25.
    std::vector<ScoredChunk> hits = {hit(1, "", 2.0f, Origin::Vector, {}, 7)};
    boost_title_recency(r.question, hits, sources, kNow, r.title, r.recency);
    EXPECT_FLOAT_EQ(hits[0].score, 2.0f * r.factor) << r.question << " " << r.info.title;
  }

  // The far past of an extreme clock reading is no overflow.
  Sources sources;
  sources.infos[7] = {"", 5};
  std::vector<ScoredChunk> hits = {hit(1, "", 2.0f, Origin::Vector, {}, 7)};
  boost_title_recency("q", hits, sources, std::numeric_limits<int64_t>::min(), false, true);
  EXPECT_FLOAT_EQ(hits[0].score, 2.2f);
}

TEST(BoostTitleRecency, AsksPerHitInOrderAndResorts) {
  Sources sources;
  sources.infos[7] = {"契約書", 0};
  std::vector<ScoredChunk> hits = {hit(1, "", 1.1f, Origin::Vector, {}, 8),
                                   hit(2, "", 1.0f, Origin::Vector, {}, 7),
                                   hit(3, "", 0.5f, Origin::Vector, {}, 7)};
  boost_title_recency("契約", hits, sources, 0, true, false);
  // Source 7 is asked about twice, once for each of its hits. Source 8 is unknown, so hit 1 keeps
  // 1.1 and falls behind the 1.15 of hit 2.
  EXPECT_EQ(sources.asked, (Numbers{8, 7, 7}));
  EXPECT_EQ(chunk_numbers(hits), (Numbers{2, 1, 3}));
}

}  // namespace
}  // namespace toolkit::rag
