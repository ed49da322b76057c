/*
 * Searches through complete SDK facades and checks the hits, the scores, the log lines and the
 * calls that reach the store. The fixture tests write chunks straight into a memory store, while
 * the facade reads the same data through a counting wrapper, so that setup does not show in the
 * call counts. Hand-set vectors, a fake rewriter and a fake reranker decide what each stage
 * returns. The log is shared by the whole process and has to be drained before a test compares its
 * lines. The later tests use a SQLite store on disk and compare two facades over the same rows, or
 * ingest real documents and search them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <set>

#include "toolkit/chunker/chunker.hpp"
#include "toolkit/sdk/sdk_impl.hpp"
#include "toolkit/sdk/test_support.hpp"
#include "toolkit/store_memory/memory_store.hpp"

namespace toolkit::sdk {
namespace {

using namespace testing;

// Vector length shared by the embedders, the hand-made vectors and the SQLite stores, which have
// to agree on it.
constexpr size_t kAxes = 4;

// Unit vector along one axis: different axes are at right angles (cosine 0), and a sign of -1
// gives the exact opposite (cosine -1). The index is not checked, so `i` has to be below kAxes.
core::Vector axis(size_t i, float sign = 1.0f) {
  core::Vector v(kAxes, 0.0f);
  v[i] = sign;
  return v;
}

// Records each question before it can fail, so a test can tell a rewriter that failed from one
// that was not asked. The requested count is ignored: `variants` comes back in full.
class FakeRewriter : public core::QueryRewriter {
 public:
  std::vector<std::string> variants;
  bool fail = false;
  // Mutable because rewrite() is const and still has to record its calls.
  mutable std::vector<std::string> questions;
  asio::awaitable<base::expected<core::RewrittenQuery, Error>> rewrite(
      const std::string& question, size_t, const base::CancelFlag&) const override {
    questions.push_back(question);
    if (fail) co_return base::unexpected(Error::llm("rewriter down"));
    co_return core::RewrittenQuery{question, variants};
  }
};

// Scores passages from a table and can misbehave in two ways: by returning an error, or by
// returning fewer scores than passages. `calls` goes up before either happens, so failed requests
// are counted too.
class FakeReranker : public Reranker {
 public:
  std::map<std::string, float> scores;  // by passage text; 0 for others
  // How many scores to cut off the end of the answer; 1 turns three passages into two scores.
  size_t short_by = 0;
  bool fail = false;
  int calls = 0;
  asio::awaitable<base::expected<std::vector<float>, Error>> score_passages(
      const std::string&, const std::vector<std::string>& passages) override {
    ++calls;
    if (fail) co_return base::unexpected(Error::other("reranker down"));
    std::vector<float> out;
    // The contains() test keeps operator[] from inserting an entry for each unknown passage.
    for (const std::string& p : passages) out.push_back(scores.contains(p) ? scores[p] : 0.0f);
    // The sizes are unsigned, so the cut is capped at what is there: a cut of 5 from 3 scores
    // leaves 0 instead of wrapping to a huge size.
    out.resize(out.size() - std::min(short_by, out.size()));
    co_return out;
  }
};

// Gives each test empty stores and a scripted embedder. A test may replace memory_ and store_
// midway to start over with an empty corpus and zero counts; it then has to call make() again,
// because a facade built earlier was given the old store.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = std::make_shared<store_memory::MemoryStore>();
    store_ = std::make_shared<CountingStore>(memory_);
    embedder_ = std::make_shared<ScriptedEmbedder>(kAxes);
    // Throws away lines logged by earlier tests, so that the log checks see this test's lines
    // alone.
    Logs::get().take();
  }

  // Builds a new facade over whatever store_ points to at the time of the call. The optional parts
  // are handed to the builder when present and otherwise not mentioned to it at all. The builder's
  // setters are chained on an rvalue, hence the move and reassignment at each step.
  std::shared_ptr<Sdk> make(std::shared_ptr<Reranker> reranker = nullptr,
                            std::shared_ptr<core::QueryRewriter> rewriter = nullptr) {
    SdkBuilder b = SdkBuilder().with_embedder(embedder_).with_store(store_);
    if (reranker) b = std::move(b).with_reranker(reranker);
    if (rewriter) b = std::move(b).with_query_rewriter(rewriter);
    return *std::move(b).build();
  }

  // Stores a chunk with the given vector (the dummy one of its text by default).
  void add(uint32_t n, const std::string& text, uint32_t source = 1,
           std::vector<std::string> heading = {}, std::optional<core::Vector> vector = {}) {
    core::Chunk c;
    c.id = id_of(n);
    // Sources are numbered from 1000 up, so their ids stay apart from the small chunk numbers used
    // here: source 1 becomes 1001.
    c.source_id = id_of(1000 + source);
    c.ord = n;
    c.text = text;
    c.heading_path = std::move(heading);
    const std::vector<core::Chunk> chunks{c};
    const std::vector<Embedding> vectors{
        vector ? *vector : embed_dummy::DummyEmbedder(kAxes).vector_of(text)};
    // Goes to memory_ and not to store_, which keeps the write out of the call counts. ASSERT_TRUE
    // returns from the enclosing function, which is why add() has to return void.
    ASSERT_TRUE(run(memory_->upsert_chunks(base::Uuid::nil(), chunks, vectors)));
  }

  // For searches that should succeed. It uses EXPECT because it returns a value; after an error
  // the failure is recorded and the caller goes on with an empty list. Tests that want an error
  // call the facade directly.
  std::vector<ScoredChunk> search(Sdk& sdk, const std::string& q, const RetrievalOptions& o) {
    auto hits = run(sdk.search(q, o));
    EXPECT_TRUE(hits) << hits.error().message();
    return hits ? *hits : std::vector<ScoredChunk>{};
  }

  // Turns ids back into the numbers given to add(), from the last two bytes with the high one
  // first: 0x01 and 0x2C give 256 + 44 = 300. Numbers above 65535 would not survive this.
  static std::vector<uint32_t> ids(const std::vector<ScoredChunk>& hits) {
    std::vector<uint32_t> out;
    for (const ScoredChunk& h : hits)
      out.push_back(h.chunk.id.bytes[15] | h.chunk.id.bytes[14] << 8);
    return out;
  }

  // The same data as store_ sees: tests write here, and the facade reads through the counting
  // wrapper.
  std::shared_ptr<store_memory::MemoryStore> memory_;
  std::shared_ptr<CountingStore> store_;
  std::shared_ptr<ScriptedEmbedder> embedder_;
};

// Contains "deliver the goods" word for word, so the keyword search can find it. Tests append a
// suffix to get several distinct chunks that match alike.
const std::string kText =
    "The seller shall deliver the goods to the buyer within thirty days of the order date.";

// The query is typed in full-width letters, which NFKC maps to plain ASCII. Both the embedder and
// the keyword search have to receive the normalized form, or the stored ASCII text would not match
// by keyword.
TEST_F(SearchTest, QueryInNfkcFormAndLimitZero) {
  add(1, kText);
  auto sdk = make();
  RetrievalOptions o;
  const auto hits = search(*sdk, "ｄｅｌｉｖｅｒ ｔｈｅ ｇｏｏｄｓ", o);
  ASSERT_EQ(ids(hits), std::vector<uint32_t>{1});
  EXPECT_EQ(hits[0].origin, store_core::Origin::Fused);  // by vector and by keyword
  // One batch holding one text: the query is embedded once, without variants.
  EXPECT_EQ(embedder_->taken(), (std::vector<std::vector<std::string>>{{"deliver the goods"}}));
  EXPECT_EQ(store_->keyword_queries, std::vector<std::string>{"deliver the goods"});
  // One more than the 50 of each side, for a tie across the cut to show.
  EXPECT_EQ(store_->search_ks, std::vector<uint64_t>{51});

  // A limit of zero is a valid request with an empty answer, not an error; the helper would report
  // an error as a failure.
  o.limit = 0;
  EXPECT_TRUE(search(*sdk, "deliver", o).empty());

  embedder_->drop_one = true;
  // Uses fresh options because `o` still has limit 0.
  auto none = run(sdk->search("deliver", RetrievalOptions{}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "embed: batch size mismatch");
}

// With default options a rewriter and a reranker may be configured and are still left alone. The
// exact counts pin down how many store reads one search costs on a cold facade, so an extra read
// added to the search shows up here.
TEST_F(SearchTest, TheDocumentSimilaritySetSearchesTheQueryAlone) {
  add(1, kText);
  auto rewriter = std::make_shared<FakeRewriter>();
  rewriter->variants = {"goods delivery"};
  auto reranker = std::make_shared<FakeReranker>();
  auto sdk = make(reranker, rewriter);
  search(*sdk, "deliver the goods", RetrievalOptions{});
  EXPECT_TRUE(rewriter->questions.empty());
  EXPECT_EQ(reranker->calls, 0);
  EXPECT_EQ(embedder_->taken().size(), 1u);
  const auto calls = store_->calls();
  EXPECT_EQ(calls.at("search_vector"), 1);
  EXPECT_EQ(calls.at("search_keyword"), 1);
  EXPECT_EQ(calls.at("list_captions"), 1);  // expansion
  // No captions: the heading-path expansion, then the heading share's own read.
  EXPECT_EQ(calls.at("list_heading_paths"), 2);
  EXPECT_EQ(calls.at("count_chunks"), 1);
  EXPECT_EQ(calls.at("count_sources"), 1);  // automatic cap
}

TEST_F(SearchTest, RewriteAndRerankSkips) {
  // Three passages, because a rerank of fewer than two is not asked for and the call count would
  // then prove nothing.
  for (uint32_t i = 1; i <= 3; ++i) add(i, kText + " Item " + std::to_string(i) + ".");
  auto rewriter = std::make_shared<FakeRewriter>();
  rewriter->variants = {"goods delivery"};
  auto reranker = std::make_shared<FakeReranker>();
  RetrievalOptions o;
  // Both the rewrite and the rerank are requested, so whatever stays uncalled below was skipped by
  // a rule and not by the options.
  o.max_variants = 2;
  o.rerank_top_n = 12;

  // A specific question: no rewrite, so the rerank is not skipped.
  auto sdk = make(reranker, rewriter);
  search(*sdk, "第３条 delivery", o);
  EXPECT_TRUE(rewriter->questions.empty());
  EXPECT_EQ(reranker->calls, 1);
  // The logged query has an ordinary 3 where the input had a full-width one: the check for a
  // specific query runs on the normalized text.
  EXPECT_EQ(Logs::get().take_matching("DEBUG skipping"),
            std::vector<std::string>{
                "DEBUG skipping rewriter: query is specific (rule-based) — `第3条 delivery`"});

  // Rewrites asked for: the rerank is skipped whether or not a rewriter answers.
  for (const bool with_rewriter : {true, false}) {
    auto skipping = make(reranker, with_rewriter ? rewriter : nullptr);
    rewriter->fail = true;
    search(*skipping, "how is delivery handled", o);
    // Still the one call from the specific question above. The skip depends on rewriting being
    // requested, so it holds when the rewriter fails and when there is none.
    EXPECT_EQ(reranker->calls, 1);
    // Takes every line, so the next pass starts with an empty log. The filter keeps the order,
    // which matters: the failed rewrite is logged before the skipped rerank.
    const auto lines = Logs::get().take();
    std::vector<std::string> relevant;
    for (const std::string& l : lines) {
      if (l.starts_with("DEBUG skipping") || l.starts_with("WARN")) relevant.push_back(l);
    }
    std::vector<std::string> expected;
    if (with_rewriter) {
      expected.push_back(
          "WARN query rewrite failed: llm: rewriter down; falling back to passthrough");
    }
    expected.push_back(
        "DEBUG skipping CE rerank: rewriter active (variants=2) — see recall-evals Run 16");
    EXPECT_EQ(relevant, expected);
  }
  // A single entry: the specific question was not passed on, and the second pass had no rewriter.
  EXPECT_EQ(rewriter->questions, std::vector<std::string>{"how is delivery handled"});
}

TEST_F(SearchTest, RerankBlendsTheLeadingHits) {
  const std::string texts[] = {kText + " Alpha.", kText + " Bravo.", kText + " Charlie.",
                               kText + " Delta."};
  for (uint32_t i = 0; i < 4; ++i) add(i + 1, texts[i]);
  RetrievalOptions o;
  o.rerank_top_n = 3;
  // Without expansion the hits come from the two searches alone, so the fused scores of the plain
  // run can serve as input to the expected blend.
  o.expand = false;
  const auto plain = search(*make(), "deliver the goods", o);
  ASSERT_EQ(plain.size(), 4u);

  auto reranker = std::make_shared<FakeReranker>();
  // Gives 0, 0.1 and 0.2 to the first, second and third hit. The scores rise against the fused
  // order, so the blend works against the ranking instead of confirming it.
  for (size_t i = 0; i < 3; ++i)
    reranker->scores[plain[i].chunk.text] = 0.1f * static_cast<float>(i);
  auto sdk = make(reranker);
  const auto reranked = search(*sdk, "deliver the goods", o);
  // The largest absolute fused score among the reranked hits, with a tiny floor so that the
  // division below cannot be by zero.
  float d = 0.000001f;
  for (size_t i = 0; i < 3; ++i) d = std::max(d, std::abs(plain[i].score));
  std::vector<std::pair<float, uint32_t>> expected;
  for (size_t i = 0; i < 3; ++i) {
    // Seven parts reranker to three parts fused score, the latter scaled to 0..1. If the fused
    // scores were 0.8, 0.6 and 0.4, d would be 0.8 and the blends 0.3, 0.07 + 0.225 = 0.295 and
    // 0.14 + 0.15 = 0.29.
    const float blended = 0.7f * reranker->scores[plain[i].chunk.text] +
                          0.3f * std::clamp(plain[i].score / d, 0.0f, 1.0f);
    expected.emplace_back(blended, ids(plain)[i]);
  }
  // Stable, so hits with equal blends keep their fused order.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  ASSERT_EQ(reranked.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ids(reranked)[i], expected[i].second);
    EXPECT_FLOAT_EQ(reranked[i].score, expected[i].first);
  }
  EXPECT_EQ(ids(reranked)[3], ids(plain)[3]);  // past the first m: untouched
  EXPECT_FLOAT_EQ(reranked[3].score, plain[3].score);

  // A short score list or a failing reranker leaves the order as fused.
  reranker->short_by = 1;
  // Two scores for three passages cannot be matched up, so the whole answer is dropped. This
  // happens without a warning, unlike the reranker error below.
  EXPECT_EQ(ids(search(*sdk, "deliver the goods", o)), ids(plain));
  EXPECT_TRUE(Logs::get().take_matching("WARN").empty());
  reranker->fail = true;
  EXPECT_EQ(ids(search(*sdk, "deliver the goods", o)), ids(plain));
  EXPECT_EQ(
      Logs::get().take_matching("WARN"),
      std::vector<std::string>{
          "WARN ce rerank score_passages failed: reranker down; falling back to passthrough"});
  // Remembered because the earlier searches already raised it; the next one must add nothing.
  const int calls = reranker->calls;
  o.rerank_top_n = 1;  // fewer than 2 passages: not asked
  search(*sdk, "deliver the goods", o);
  EXPECT_EQ(reranker->calls, calls);
}

TEST_F(SearchTest, ExpansionByCaptionsAndTermsOrByHeadingPaths) {
  // Three captions; the one on 解除 is far from the query vector and holds no query text, so no
  // search finds it: the expansion adds it only as context of a found hit of its own source.
  embedder_->table["契約の解除"] = axis(0);
  // Starts over with empty stores and zero counts. Twelve clauses of source 1 lie exactly on the
  // query's vector, chunk 20 points the opposite way, and chunks 21 and 22 are at right angles to
  // it. `source_of_seven` and `heading` apply to chunk 20.
  auto corpus = [&](uint32_t source_of_seven, std::vector<std::string> heading = {}) {
    memory_ = std::make_shared<store_memory::MemoryStore>();
    store_ = std::make_shared<CountingStore>(memory_);
    for (uint32_t i = 1; i <= 12; ++i) {
      add(i, "当事者は、本契約に定める義務を誠実に履行するものとする。条項 " + std::to_string(i), 1,
          {}, axis(0));
    }
    add(20, "(解除)\n甲は、乙が義務に違反したときは、催告の上で本件を終了させることができる。",
        source_of_seven, heading, axis(0, -1));
    add(21, "(秘密保持)\n乙は、「秘密情報」という。)を第三者に開示してはならない。", 3, {},
        axis(1));
    add(22, "(損害賠償)\n違反した当事者は、相手方に生じた損害を賠償する。", 3, {}, axis(2));
  };
  RetrievalOptions o;
  // Just enough room for one found hit and one context chunk, although twelve clauses match the
  // vector equally well.
  o.limit = 2;
  // The automatic boost would read the heading paths for its own share, and the count of zero
  // below would no longer speak for the expansion.
  o.heading_boost_auto = false;
  // corpus(2) has three sources, where the automatic rule would hold source 1 to a single hit.
  o.diversify_auto = false;

  corpus(1);
  const auto hits = search(*make(), "契約の解除", o);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_TRUE(hits[0].semantic);  // found by the vector search
  EXPECT_EQ(ids(hits)[1], 20u);
  // A context chunk is labelled Fused like a hit found by both searches; `semantic` is what tells
  // the two apart.
  EXPECT_EQ(hits[1].origin, store_core::Origin::Fused);
  EXPECT_FALSE(hits[1].semantic);
  EXPECT_LE(hits[1].score, hits[0].score);
  // With captions in the store the candidates are captions and defined terms, and the heading
  // paths stay unread.
  EXPECT_EQ(store_->calls("list_defined_terms"), 1);
  EXPECT_EQ(store_->calls("list_heading_paths"), 0);
  EXPECT_EQ(store_->calls("get_chunks"), 1);

  // A later boost that lifts the context above the found hit leaves it below.
  corpus(1, {"契約の解除"});
  // Chunk 20 now has the query as its heading, so the boost favours it over the clauses, which
  // have no heading.
  o.heading_boost = true;
  const auto boosted = search(*make(), "契約の解除", o);
  ASSERT_EQ(boosted.size(), 2u);
  EXPECT_TRUE(boosted[0].semantic);
  EXPECT_EQ(ids(boosted)[1], 20u);
  EXPECT_LE(boosted[1].score, boosted[0].score);
  // `o` is reused by the searches below, which have to run without the boost.
  o.heading_boost = false;

  // In a document no search found, the same chunk is not a hit at all.
  corpus(2);
  // Chunk 20 is now the one chunk of source 2, so no found hit shares its source and both places
  // go to clauses found by vector.
  const auto elsewhere = search(*make(), "契約の解除", o);
  ASSERT_EQ(elsewhere.size(), 2u);
  for (const ScoredChunk& h : elsewhere) EXPECT_TRUE(h.semantic) << h.chunk.text;

  // Without captions the heading paths are the candidates.
  memory_ = std::make_shared<store_memory::MemoryStore>();
  store_ = std::make_shared<CountingStore>(memory_);
  for (uint32_t i = 1; i <= 12; ++i) {
    add(i, "当事者は、本契約に定める義務を誠実に履行するものとする。条項 " + std::to_string(i), 1,
        {"総則"}, axis(0));
  }
  // The heading alone holds the whole query: the text does not, and the vector points away from
  // it. The list of heading paths is therefore what leads to this chunk.
  add(20, "甲は、乙が義務に違反したときは、催告の上で本件を終了させることができる。", 1,
      {"第5章 契約の解除"}, axis(0, -1));
  const auto by_heading = search(*make(), "契約の解除", o);
  ASSERT_EQ(by_heading.size(), 2u);
  EXPECT_EQ(ids(by_heading)[1], 20u);
  EXPECT_EQ(store_->calls("list_defined_terms"), 0);
  EXPECT_EQ(store_->calls("list_heading_paths"), 1);
}

TEST_F(SearchTest, ADocumentsOwnTextFindsItFirstPastResemblingCaptions) {
  const std::string own =
      "ELF is the Executable and Linking Format. An executable file holds a program header "
      "table, and a relocatable file holds a section header table.";
  // `near` is the vector of the document's own text and `far` its exact opposite. The short query
  // is given `near` as well, so for it the vectors favour the document and its neighbours over the
  // captioned chunks.
  const core::Vector near = embed_dummy::DummyEmbedder(kAxes).vector_of(own);
  core::Vector far = near;
  for (float& x : far) x = -x;
  embedder_->table["Executable and Linking Format"] = near;
  add(1, own, 1);
  // Enough chunks of another document near the query to fill every vector list.
  for (uint32_t i = 2; i <= 50; ++i) {
    add(i, "The program header describes segment " + std::to_string(i) + " to the loader.", 2, {},
        near);
  }
  // Other documents whose captions resemble the query but whose text holds none of it.
  for (uint32_t i = 60; i <= 69; ++i) {
    add(i, "(Executable and Linking " + std::to_string(i) + ")\nPlant the seedlings in spring.", i,
        {}, far);
  }
  RetrievalOptions o;
  o.limit = 8;  // what similar-docs asks of each query chunk
  o.vector_weight = 0.7f;
  // Once with the document's entire text and once with a phrase out of it; the same chunk must
  // lead both times.
  for (const std::string& query : {own, std::string("Executable and Linking Format")}) {
    const auto hits = search(*make(), query, o);
    ASSERT_FALSE(hits.empty()) << query;
    EXPECT_EQ(ids(hits)[0], 1u) << query;
    // Among these chunks just the captioned ones begin with a parenthesis, so the first character
    // is enough to recognise them.
    for (const ScoredChunk& h : hits) EXPECT_NE(h.chunk.text[0], '(') << query;
  }
}

TEST_F(SearchTest, AutomaticHeadingBoostFromAShareOfEightyPercent) {
  const std::string heading = "第一章 総則/第一条 目的";
  // Builds 100 chunks, so `headed` is also the percentage. The remaining chunks do have a heading,
  // but a single short word: the share has to depend on the kind of heading and not on its mere
  // presence.
  auto fill = [&](int headed) {
    memory_ = std::make_shared<store_memory::MemoryStore>();
    store_ = std::make_shared<CountingStore>(memory_);
    for (int i = 0; i < 100; ++i) {
      add(static_cast<uint32_t>(i + 1), kText + " Number " + std::to_string(i) + ".", 1,
          i < headed ? std::vector<std::string>{"第一章 総則", "第一条 目的"}
                     : std::vector<std::string>{"short"});
    }
  };
  RetrievalOptions automatic;
  automatic.limit = 3;
  automatic.expand = false;
  // `forced` and `off` are the two outcomes the automatic rule can choose between; each run is
  // compared with both.
  RetrievalOptions forced = automatic;
  forced.heading_boost = true;
  RetrievalOptions off = automatic;
  off.heading_boost_auto = false;
  // The two sides of the threshold: at 80 of 100 the automatic scores must equal the forced ones,
  // at 79 those without the boost.
  for (const int headed : {80, 79}) {
    fill(headed);
    const auto got = search(*make(), "総則 目的 deliver", automatic);
    const auto want = search(*make(), "総則 目的 deliver", headed == 80 ? forced : off);
    const auto other = search(*make(), "総則 目的 deliver", headed == 80 ? off : forced);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(got[i].score, want[i].score) << headed;
    // The rejected outcome must differ in its top score; if boosting changed nothing, the equality
    // above would hold for either choice.
    EXPECT_NE(got[0].score, other[0].score) << headed;
  }
  (void)heading;
}

TEST_F(SearchTest, OneHitPerSourceFromThreeSources) {
  for (uint32_t s = 1; s <= 3; ++s) {
    for (uint32_t i = 0; i < 3; ++i)
      add(s * 10 + i, kText + " Part " + std::to_string(s * 10 + i), s);
  }
  // The largest number of hits that any one source has, or 0 for an empty list.
  auto per_source = [&](const std::vector<ScoredChunk>& hits) {
    std::map<base::Uuid, int> n;
    for (const ScoredChunk& h : hits) ++n[h.chunk.source_id];
    int most = 0;
    for (const auto& [source, count] : n) most = std::max(most, count);
    return most;
  };
  RetrievalOptions o;
  o.expand = false;
  EXPECT_EQ(per_source(search(*make(), "deliver", o)), 1);
  o.max_per_source = 2;  // explicit wins over the automatic rule
  EXPECT_EQ(per_source(search(*make(), "deliver", o)), 2);
  o.max_per_source = 0;
  // Zero hands the decision back to the automatic rule. Removing source 3 leaves two sources, too
  // few for the cap, so all three chunks of a source may appear again. The next make() gives a
  // facade that has not counted the sources before.
  ASSERT_EQ(*run(memory_->delete_by_source(id_of(1003))), 3u);
  EXPECT_EQ(per_source(search(*make(), "deliver", o)), 3);
}

TEST_F(SearchTest, TheSecondSearchIsServedFromTheCaches) {
  // The three chunks supply captions, a defined term, headings and three sources, so the search
  // has a use for each list and count checked below.
  add(1, "(解除)\n" + kText, 1, {"第一章 総則"});
  add(2, "(納品)\n" + kText + " Again.", 2, {"第二章 納品"});
  add(3, "(検収)\n「検収」という。" + kText + " Once more.", 3, {"第三章 検収"});
  auto sdk = make();
  RetrievalOptions o;
  search(*sdk, "deliver the goods", o);
  const auto first = store_->calls();
  for (const char* op : {"list_captions", "list_defined_terms", "count_chunks",
                         "list_heading_paths", "count_sources"}) {
    // count() on the map says whether the operation was called at all, not how often.
    EXPECT_EQ(first.count(op), 1u) << op;
  }
  search(*sdk, "deliver the goods", o);
  auto second = store_->calls();
  for (const auto& [op, n] : second) {
    const int before = first.count(op) ? first.at(op) : 0;
    // These depend on the query and are expected to reach the store again. Any other operation
    // must keep its earlier count, which also rules out one that appears for the first time.
    if (op == "search_vector" || op == "search_keyword" || op == "get_chunks") continue;
    EXPECT_EQ(n, before) << op;
  }
  EXPECT_EQ(second.at("search_vector"), 2);
  sdk->invalidate_caches();
  search(*sdk, "deliver the goods", o);
  // One read by the first search and one after the invalidation; the second search added none.
  EXPECT_EQ(store_->calls("list_captions"), 2);
  EXPECT_EQ(store_->calls("count_sources"), 2);
}

TEST_F(SearchTest, CaptionFilterAndAFailureInTheSecondVariant) {
  add(1, "(納品)\n" + kText, 1);
  add(2, "(検収)\n" + kText + " Again.", 1);
  auto rewriter = std::make_shared<FakeRewriter>();
  rewriter->variants = {"x", "まったく別の話題", "何か"};
  auto sdk = make(nullptr, rewriter);
  RetrievalOptions o;
  o.max_variants = 3;
  o.caption_threshold = 0.2f;
  search(*sdk, "納品の期限", o);
  // Four is the question plus the three variants.
  EXPECT_EQ(Logs::get().take_matching("DEBUG variant"),
            std::vector<std::string>{"DEBUG variant caption filter: kept 1/4 (threshold=0.2)"});
  // The question and its variants are embedded together in one batch.
  EXPECT_EQ(embedder_->taken().size(), 1u);

  rewriter->variants = {"納品"};
  o.caption_threshold = 0;
  // The question and its one variant need a vector search each. An error in one of them fails the
  // search as a whole instead of returning the hits of the other.
  store_->fail("search_vector", 2);
  auto failed = run(sdk->search("納品の期限", o));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "store: injected search_vector");
}

// Runs of white space as one space: a PDF line break may fall inside a phrase.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    // Drops a blank at the start or after another blank, so "a \n b" becomes "a b". A run at the
    // end still leaves one space.
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// A store that reads hits in part gives the hits of one that reads them whole: captions, defined
// terms and low-content chunks, context added by the expansion, boosts that read headings and
// text, and the per-source caps.
TEST(LightHitsTest, SameHitsAsWholeRows) {
  // Cycles through five kinds of text: a caption, a numbered clause, defined terms, a fragment too
  // short to say much, and English prose. All but the fragment end in a tail with shared words and
  // their own number, so the queries meet many near-equal candidates.
  const auto text_of = [](uint32_t n) {
    const std::string tail = " 本契約の条項 licensed software " + std::to_string(n);
    switch (n % 5) {
      case 0:
        return "(秘密保持)甲は乙の秘密情報を第三者に開示してはならない。" + tail;
      case 1:
        return "第" + std::to_string(n) + "条 契約期間\n本契約の有効期間は一年とする。" + tail;
      case 2:
        return "甲が委託する業務（以下「本件業務」という。）及び「成果物」をいう。" + tail;
      case 3:
        return "契約 " + std::to_string(n);
      default:
        return "The licensee shall keep the licensed software confidential." + tail;
    }
  };
  RetrievalOptions capped;
  capped.max_per_source = 3;
  RetrievalOptions covered;
  covered.term_coverage_boost = true;
  // The 150 chunks come from 12 sources, so the automatic cap would apply; switching it off lets
  // this set return several hits of one source.
  covered.diversify_auto = false;
  covered.vector_weight = 0.7f;
  for (bool headed : {false, true}) {
    SCOPED_TRACE(headed ? "headed" : "no headings");
    const fs::path dir = scratch_dir("light");
    auto built = SdkBuilder().with_dummy_embedder(kAxes).with_sqlite_store(dir / "store.db", kAxes);
    ASSERT_TRUE(built) << built.error().message();
    const std::shared_ptr<Sdk> light = *std::move(*built).build();
    // Wraps the very store that `light` uses, so both facades search the same rows and differ in
    // how they read the hits.
    const std::shared_ptr<Sdk> whole =
        *SdkBuilder()
             .with_dummy_embedder(kAxes)
             .with_store(std::make_shared<CountingStore>(light->store()))
             .build();
    std::vector<core::Chunk> chunks;
    std::vector<Embedding> vectors;
    for (uint32_t n = 1; n <= 150; ++n) {
      core::Chunk c;
      c.id = id_of(n);
      c.source_id = id_of(1000 + n % 12);
      c.ord = n;
      c.text = text_of(n);
      if (headed)
        c.heading_path = {"第一章 総則と定義", "第" + std::to_string(n) + "条 契約の目的"};
      // Computed before the chunk is moved into the list, since the move may leave its text empty.
      vectors.push_back(embed_dummy::DummyEmbedder(kAxes).vector_of(c.text));
      chunks.push_back(std::move(c));
    }
    // Written past the facades but before any search, so no cached list can be older than the
    // rows.
    ASSERT_TRUE(run(light->store()->upsert_chunks(base::Uuid::nil(), chunks, vectors)));
    for (const RetrievalOptions& options : {RetrievalOptions{}, capped, covered}) {
      for (const char* query :
           {"秘密情報の開示", "契約期間", "本件業務の成果物", "licensed software"}) {
        for (uint64_t limit : {1, 10, 40}) {
          RetrievalOptions o = options;
          o.limit = limit;
          const auto got = run(light->search(query, o));
          const auto want = run(whole->search(query, o));
          ASSERT_TRUE(got && want);
          ASSERT_EQ(got->size(), want->size()) << query << " " << limit;
          for (size_t i = 0; i < want->size(); ++i) {
            EXPECT_EQ((*got)[i].chunk, (*want)[i].chunk) << query << " " << limit << " " << i;
            // Compared with exact equality, not FLOAT_EQ: reading less of a row must not change
            // the arithmetic at all.
            EXPECT_EQ((*got)[i].score, (*want)[i].score) << query << " " << limit << " " << i;
            EXPECT_EQ((*got)[i].semantic, (*want)[i].semantic) << query << " " << i;
            EXPECT_EQ((*got)[i].origin, (*want)[i].origin) << query << " " << i;
          }
        }
      }
    }
    fs::remove_all(dir);
  }
}

}  // namespace

// The cached lists of a facade, as a search leaves them.
struct SdkProbe {
  // Ties are ordered by the sources' paths that the index cache holds: a facade with the same
  // store and cache.
  static std::shared_ptr<Sdk> sharing_cache(const Sdk& with, std::shared_ptr<Sdk> sdk) {
    sdk->impl_->index_cache = with.impl_->index_cache;
    return sdk;
  }
  // Takes a pointer to a member of Impl, so one function can read the caption, heading or term
  // cache. An unfilled slot gives an empty list, the same as a cached list without items.
  static std::vector<CaptionItem> cached(const Sdk& sdk, CacheSlot<SharedItems> Sdk::Impl::*slot) {
    const auto list = ((*sdk.impl_).*slot).get();
    return list ? (*list)->items : std::vector<CaptionItem>{};
  }
  // Whether each item of the cached list has its own text's pair set.
  static bool pairs_in_line(const Sdk& sdk, CacheSlot<SharedItems> Sdk::Impl::*slot) {
    // Items and pair sets are parallel arrays, so a refresh that replaces some sources' items has
    // to move both alike. The sizes are compared first because the loop indexes both; an unfilled
    // slot passes, having nothing to compare.
    const auto list = ((*sdk.impl_).*slot).get();
    if (!list) return true;
    const ItemList& l = **list;
    if (l.bigrams.size() != l.items.size()) return false;
    for (size_t i = 0; i < l.items.size(); ++i) {
      if (!std::ranges::equal(l.bigrams[i], rag::char_bigrams(l.items[i].text))) return false;
    }
    return true;
  }
};

namespace {

// Ends when `done` is set, which it checks between searches; a search already under way is
// finished first.
asio::awaitable<void> search_until(Sdk& sdk, const std::atomic<bool>& done) {
  while (!done.load()) {
    auto hits = co_await sdk.search("秘密保持", RetrievalOptions{});
    EXPECT_TRUE(hits);
  }
}

asio::awaitable<base::expected<FolderIndexReport, Error>> index_then_stop(
    Sdk& sdk, const fs::path& folder, const FolderIndexOptions& options, std::atomic<bool>& done) {
  auto report = co_await sdk.ingest_dir(folder, options);
  // Set for an error report as well as for a success. Otherwise search_until would go on and the
  // pair awaiting both would not finish.
  done = true;
  co_return report;
}

// ingest_dir while searches run on other threads.
asio::awaitable<base::expected<FolderIndexReport, Error>> index_while_searching(
    Sdk& sdk, const fs::path& folder, const FolderIndexOptions& options) {
  using namespace asio::experimental::awaitable_operators;
  // Both coroutines hold a reference to this flag. It lives in this frame, which waits for both of
  // them before it ends.
  std::atomic<bool> done{false};
  // Waits for both sides. The search side returns void and drops out of the result, so `both` is
  // just the report.
  auto both = co_await (index_then_stop(sdk, folder, options, done) && search_until(sdk, done));
  co_return std::move(both);
}

// Index runs that add, replace and remove files, several at once: the facade whose caches were
// warm answers as a fresh one whose caches list the whole store, and it lists again only the
// changed sources' records. The changed files' records interleave in the store, and searches
// on other threads fill and read the caches while the runs change it.
TEST(CacheRefreshTest, ChangedSourcesAnswerAsAFreshFacade) {
  const fs::path dir = scratch_dir("refresh");
  const fs::path folder = dir / "docs";
  auto built = SdkBuilder().with_dummy_embedder(kAxes).with_sqlite_store(dir / "store.db", kAxes);
  ASSERT_TRUE(built) << built.error().message();
  // The facade that opened the store is a temporary; the shared pointer keeps the store for the
  // two facades compared below.
  const std::shared_ptr<store_core::ChunkStore> store = (*std::move(*built).build())->store();
  auto counting = std::make_shared<CountingStore>(store);
  // The counts below expect the lists to be read through list_placed_items and not through
  // list_captions.
  counting->places = true;
  const std::shared_ptr<Sdk> warm =
      *SdkBuilder().with_dummy_embedder(kAxes).with_store(counting).build();
  // A file of 30 clauses, each under its own heading, with a caption and a defined term.
  const auto file_text = [](const std::string& name, int version) {
    std::string text;
    for (int n = 1; n <= 30; ++n) {
      // A mark unique to file, version and clause: clause 5 of version 1 of "a" is "a105", which
      // is also one of the queries. With 30 clauses the step of 100 keeps the versions from
      // overlapping.
      const std::string tag = name + std::to_string(version * 100 + n);
      // Every third clause has the same caption in all files, which produces ties; the other
      // captions carry the clause's own mark.
      text += "## 第" + std::to_string(n) + "条 " + name + "の定め\n\n(" +
              (n % 3 == 0 ? "秘密保持" : "納品" + tag) + ")甲は乙に対し「成果物" + tag +
              "」という。を納入する。The licensee keeps the software " + tag + ".\n\n";
    }
    return text;
  };
  struct Step {
    const char* what;
    std::vector<std::pair<std::string, int>> written;  // file name, text version
    std::vector<std::string> removed;
  };
  // Each step builds on the files left by the one before, so the order matters. After the fourth,
  // a, b, e and f remain, which are the ones the last step removes.
  const Step steps[] = {
      {"first run", {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}}, {}},
      {"one added", {{"e", 0}}, {}},
      {"one replaced, one removed", {{"b", 1}}, {"c"}},
      {"two replaced, one added, one removed", {{"a", 1}, {"e", 1}, {"f", 0}}, {"d"}},
      {"all removed", {}, {"a", "b", "e", "f"}},
  };
  const char* queries[] = {"秘密保持", "納品 成果物", "第2条の定め", "licensee keeps the software",
                           "成果物a105"};
  FolderIndexOptions options;
  options.concurrency = 3;
  int full_listings = 0;  // by the searches during the first run
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (const auto& [name, version] : step.written) {
      write(folder / (name + ".md"), file_text(name, version));
    }
    for (const std::string& name : step.removed) fs::remove(folder / (name + ".md"));
    const auto report = run_threaded(index_while_searching(*warm, folder, options), 4);
    ASSERT_TRUE(report) << report.error().message();
    // Fixed once the first run has listed the store; later steps are measured against it and do
    // not move it.
    if (full_listings == 0) full_listings = counting->calls("list_placed_items");
    // A new facade for each step, on the bare store, so its own full listings do not enter the
    // counts of `counting`.
    const std::shared_ptr<Sdk> fresh = SdkProbe::sharing_cache(
        *warm, *SdkBuilder().with_dummy_embedder(kAxes).with_store(store).build());
    for (const char* query : queries) {
      for (const bool expand : {true, false}) {
        RetrievalOptions o;
        o.limit = 12;
        o.expand = expand;
        const auto got = run(warm->search(query, o));
        const auto want = run(fresh->search(query, o));
        ASSERT_TRUE(got && want);
        ASSERT_EQ(got->size(), want->size()) << query;
        for (size_t i = 0; i < want->size(); ++i) {
          EXPECT_EQ((*got)[i].chunk, (*want)[i].chunk) << query << " " << i;
          EXPECT_EQ((*got)[i].score, (*want)[i].score) << query << " " << i;
          EXPECT_EQ((*got)[i].origin, (*want)[i].origin) << query << " " << i;
        }
      }
    }
    // The lists in the store's order, as listing it again gives them.
    for (const auto& [slot, lister] :
         {std::pair{&Sdk::Impl::caption_cache, &store_core::ChunkStore::list_captions},
          std::pair{&Sdk::Impl::heading_path_cache, &store_core::ChunkStore::list_heading_paths},
          std::pair{&Sdk::Impl::defined_term_cache, &store_core::ChunkStore::list_defined_terms}}) {
      // Has to come after the searches. As an unfilled slot reads as empty, this also requires the
      // cache to be filled whenever the store has such items.
      EXPECT_EQ(SdkProbe::cached(*warm, slot), *run(((*store).*lister)(std::nullopt)));
      EXPECT_TRUE(SdkProbe::pairs_in_line(*warm, slot));
    }
    // The whole scope is not listed again once the caches are warm.
    EXPECT_EQ(counting->calls("list_placed_items"), full_listings);
    EXPECT_EQ(counting->calls("list_captions"), 0);
  }
  // Shows that lists were read for single sources, so the unchanged number of full listings is not
  // just the result of nothing being refreshed.
  EXPECT_GT(counting->calls("list_placed_items of sources"), 0);
  fs::remove_all(dir);
}

// A numbered contract written by python-docx, as Word file and as LibreOffice's PDF: each clause
// is found by its own words, while its contents page, stored, is never a hit.
TEST(NumberedClausesTest, EveryClauseIsFoundAndTheContentsPageIsNot) {
  const std::string clauses[] = {
      "computer program that the Licensor supplies",
      "company that accepts the terms",
      "non-exclusive licence to install",
      "sublicense, rent or lend",
      "within thirty days of the invoice date",
      "bear interest at two percent",
      "sixty days written notice",
      "survive the termination",
      "installation media by courier",
      "confirms receipt of the media",
      "納品日から十四日以内",
  };
  for (const char* name : {"numbered_contract.docx", "numbered_contract.pdf"}) {
    SCOPED_TRACE(name);
    const fs::path dir = scratch_dir("numbered");
    auto built = SdkBuilder().with_dummy_embedder(kAxes).with_sqlite_store(dir / "store.db", kAxes);
    ASSERT_TRUE(built) << built.error().message();
    auto sdk = *std::move(*built).build();
    // The test data directory comes from the environment, so the variable has to be set before the
    // run.
    auto ingested =
        run(sdk->ingest_file(fs::path(std::getenv("TAVU_TESTDATA")) / "chunker" / name));
    // Ingesting can end in other ways than Indexed, and std::get below would throw for those.
    ASSERT_TRUE(ingested && std::holds_alternative<Indexed>(*ingested));
    const base::Uuid source = std::get<Indexed>(*ingested).report.source_id;

    const auto texts = *run(sdk->store()->source_text(source));
    size_t contents = 0;
    for (const std::string& text : texts) {
      if (text.find("Scope of the licence") != std::string::npos) {
        ++contents;
        EXPECT_TRUE(is_low_content_text(text)) << text;
      }
    }
    // The contents page must really be stored; otherwise its absence from the hits at the end
    // would prove nothing.
    EXPECT_GT(contents, 0u);

    for (const std::string& clause : clauses) {
      const auto hits = run(sdk->search(clause, RetrievalOptions{}));
      ASSERT_TRUE(hits) << hits.error().message();
      // The clause may be in any hit, not necessarily the first. The text is flattened to single
      // spaces because the PDF can break a line inside the phrase.
      EXPECT_TRUE(std::any_of(hits->begin(), hits->end(), [&](const ScoredChunk& h) {
        return one_line(h.chunk.text).find(clause) != std::string::npos;
      })) << clause;
    }
    // Words taken from the contents page itself, the query most likely to bring it up if
    // low-content chunks were let through.
    const auto hits = run(sdk->search("Scope of the licence Restrictions Survival", {}));
    ASSERT_TRUE(hits);
    for (const ScoredChunk& h : *hits) {
      EXPECT_EQ(h.chunk.text.find("Scope of the licence"), std::string::npos) << h.chunk.text;
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace toolkit::sdk
