#include "lint/tokenizer/tokenizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "lint/tokenizer/text_key.hpp"

namespace tokenizer {
namespace {

TEST(TextKey, PublishedVectors) {
  EXPECT_EQ(text_key("abc"), (TextKey{0x4924575484479b0dULL, 0xe499b891e4361354ULL, 3}));
  EXPECT_EQ(text_key(""), (TextKey{0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL, 0}));
  // A trailing zero byte changes only the length: the last word is padded with zeros.
  const TextKey padded = text_key(std::string_view("abc\0", 4));
  EXPECT_EQ(padded.lane_a, text_key("abc").lane_a);
  EXPECT_EQ(padded.length, 4u);
  EXPECT_NE(text_key("abcdefgh"), text_key("abcdefgi"));
  EXPECT_NE(text_key("abcdefghX"), text_key("abcdefghY"));
}

TEST(FeatureIndex, NamesAndPositions) {
  EXPECT_EQ(feature_index("pos"), 0u);
  EXPECT_EQ(feature_index("品詞0"), 0u);
  EXPECT_EQ(feature_index("活用形"), 5u);
  EXPECT_EQ(feature_index("pron"), 8u);
  EXPECT_EQ(feature_index("表層形"), 9u);
  EXPECT_EQ(feature_index("Pos"), std::nullopt);
  EXPECT_EQ(feature_index("pos "), std::nullopt);
  EXPECT_EQ(feature_index(""), std::nullopt);
}

TEST(TokenFeature, SurfaceAndShortLists) {
  Token t;
  t.surface = tokenizer::Text::make("犬");
  t.features = tokenizer::FeatureList::make(
      std::vector<std::string>{"名詞", "一般", "*", "*", "*", "*", "犬"});
  EXPECT_EQ(t.feature("surface"), "犬");
  EXPECT_EQ(t.feature("pos"), "名詞");
  EXPECT_EQ(t.feature("lemma"), "犬");
  EXPECT_EQ(t.feature("kana"), std::nullopt);  // only seven entries
  EXPECT_EQ(t.feature("reading"), std::nullopt);
}

// Every list reads back as it was made, whether it is kept whole or as its one entry beside
// "*"; a list so kept takes one entry's heap.
TEST(FeatureValues, ReadBackAsMade) {
  using List = std::vector<std::string>;
  const List cases[] = {
      {},
      {"*"},
      {"名詞"},
      {"*", "*", "*", "*", "*", "*", "*", "*"},
      {"*", "*", "*", "*", "*", "*", "agreement", "*"},
      {"NN", "*", "*", "*", "*", "*", "*", "*"},
      {"*", "*", "*", "*", "*", "*", "*", "a long entry past the short-string store"},
      {"NN", "*", "*", "*", "*", "*", "party", "*"},
      {"名詞", "一般", "*", "*", "*", "*", "犬", "イヌ", "イヌ"},
      {"", "*"},
  };
  for (const List& entries : cases) {
    const FeatureValues values(entries);
    ASSERT_EQ(values.size(), entries.size());
    EXPECT_EQ(values.empty(), entries.empty());
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(values[i], entries[i]) << i;
    EXPECT_EQ(List(values.begin(), values.end()), entries);
    EXPECT_EQ(List(values), entries);
    EXPECT_TRUE(values == entries);
    EXPECT_TRUE(values == FeatureValues(entries));
    const size_t others = std::count_if(entries.begin(), entries.end(),
                                        [](const std::string& e) { return e != "*"; });
    if (others <= 1) {
      EXPECT_LE(values.heap_bytes(), sizeof(std::string) + 64);
    }
    // Copies, moves and assignments read back the same.
    FeatureValues copy(values);
    FeatureValues moved(std::move(copy));
    FeatureValues assigned(List{"x", "y"});
    assigned = moved;
    FeatureValues moved_in(List{"x"});
    moved_in = std::move(moved);
    EXPECT_TRUE(assigned == entries);
    EXPECT_TRUE(moved_in == entries);
    moved = values;
    EXPECT_TRUE(moved == entries);
  }
  EXPECT_FALSE(FeatureValues(List{"*", "a"}) == FeatureValues(List{"a", "*"}));
  EXPECT_FALSE(FeatureValues(List{"*"}) == FeatureValues(List{"*", "*"}));
  EXPECT_FALSE(FeatureValues(List{"*", "a"}) == List({"*", "b"}));
  EXPECT_EQ(FeatureValues(3, "x"), List({"x", "x", "x"}));
}

TEST(FeatureValues, OneEntryFromASharedText) {
  using List = std::vector<std::string>;
  const Text lemma = Text::make("party");
  {
    const FeatureValues values(4, 2, lemma);
    EXPECT_EQ(values, List({"*", "*", "party", "*"}));
    EXPECT_EQ(&values[2], lemma.get());
    EXPECT_EQ(lemma.use_count(), 2u);
    EXPECT_EQ(values.heap_bytes(), 0u);  // the text is counted by its other holders
    FeatureValues copy = values;
    EXPECT_EQ(&copy[2], lemma.get());
  }
  EXPECT_EQ(lemma.use_count(), 1u);
  // The list keeps its text when every other handle is gone.
  const FeatureValues alone(3, 0, Text::make("NN"));
  EXPECT_EQ(alone, List({"NN", "*", "*"}));
  EXPECT_GT(alone.heap_bytes(), 0u);
  // No text, or a place past the end: every entry is "*".
  EXPECT_EQ(FeatureValues(3, 1, Text()), List({"*", "*", "*"}));
  EXPECT_EQ(FeatureValues(2, 5, lemma), List({"*", "*"}));
}

// A token's word id and unknown flag are its feature list's mark; without one, 0 and no flag.
TEST(TokenFeature, WordIdAndUnknownFlagFromTheMark) {
  Token t;
  EXPECT_EQ(t.word_id(), 0u);
  EXPECT_FALSE(t.unknown());
  t.features = FeatureList::make(std::vector<std::string>{"名詞"});
  EXPECT_EQ(t.word_id(), 0u);
  EXPECT_FALSE(t.unknown());
  for (const uint32_t raw : {0x00000007u, 0x80000007u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    t.features = FeatureList::make_marked(raw, std::vector<std::string>{"名詞"});
    const Token copy = t;
    EXPECT_EQ(copy.word_id(), raw & 0x7FFFFFFFu) << raw;
    EXPECT_EQ(copy.unknown(), raw >= 0x80000000u) << raw;
    EXPECT_EQ((*copy.features)[0], "名詞");
  }
}

// Copies of a token share its texts; the last handle dropped frees them (seen by the count of
// a handle kept aside).
TEST(SharedText, CopiesShareOneValueAndCount) {
  Token t;
  EXPECT_FALSE(t.surface);
  EXPECT_EQ(t.surface_text(), "");
  t.surface = Text::make("犬");
  const Text kept = t.surface;
  {
    std::vector<Token> copies(3, t);
    EXPECT_EQ(kept.use_count(), 5u);
    EXPECT_EQ(copies[2].surface.get(), kept.get());
    Token moved = std::move(copies[0]);
    EXPECT_FALSE(copies[0].surface);
    EXPECT_EQ(kept.use_count(), 5u);
  }
  EXPECT_EQ(kept.use_count(), 2u);
  t.surface = Text();
  EXPECT_EQ(kept.use_count(), 1u);
  // Equal texts made apart are different values.
  EXPECT_FALSE(Text::make("犬") == kept);
  EXPECT_TRUE(Text(kept) == kept);
}

// A holder that takes references ahead hands them out without counting; the value stays until
// the unclaimed ones are given back and every handle is dropped.
TEST(SharedText, ReferencesTakenAheadKeepTheValueUntilTheLast) {
  static int freed;
  struct Probe {
    ~Probe() { ++freed; }
  };
  freed = 0;
  auto holder = Shared<Probe>::make();
  holder.reserve(3);
  EXPECT_EQ(holder.use_count(), 4u);
  Shared<Probe> token = holder.claim();
  {
    const Shared<Probe> other = holder.claim();
    EXPECT_TRUE(other == holder);
    EXPECT_EQ(holder.use_count(), 4u);
  }
  EXPECT_EQ(holder.use_count(), 3u);
  holder.release(1);  // the one never claimed
  EXPECT_EQ(holder.use_count(), 2u);
  holder = Shared<Probe>();
  EXPECT_EQ(freed, 0);
  token = Shared<Probe>();  // the last handle
  EXPECT_EQ(freed, 1);
}

// Handles made, copied and dropped on many threads at once, values handed between threads and
// numbers used again: every handle keeps naming its own value.
TEST(SharedText, HandlesOnManyThreadsKeepTheirValues) {
  constexpr int kThreads = 12, kRounds = 20000;
  std::vector<std::vector<Text>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &kept] {
      std::vector<Text> mine;
      for (int i = 0; i < kRounds; ++i) {
        Text a = Text::make(std::to_string(t) + ":" + std::to_string(i));
        Text copy = a;
        if (i % 3 == 0) mine.push_back(std::move(copy));
        if (i % 7 == 0 && !mine.empty()) mine.erase(mine.begin() + i % mine.size());
      }
      kept[t] = std::move(mine);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_FALSE(kept[t].empty());
    for (const Text& text : kept[t]) {
      const std::string& value = *text;
      ASSERT_EQ(value.substr(0, value.find(':')), std::to_string(t));
      ASSERT_EQ(text.use_count(), 1u);
    }
  }
  // Dropped on another thread than the one that made them.
  std::thread([&kept] { kept.clear(); }).join();
  const Text after = Text::make("after");
  EXPECT_EQ(*after, "after");
}

TEST(TokenBoundary, StartsAndEndsOfTokensWithGapsBetween) {
  std::vector<Token> tokens(3);
  const std::pair<size_t, size_t> ranges[] = {{0, 3}, {4, 6}, {6, 9}};  // a space at 3
  for (size_t i = 0; i < 3; ++i) {
    tokens[i].byte_start = ranges[i].first;
    tokens[i].byte_end = ranges[i].second;
  }
  for (size_t b : {0, 3, 4, 6, 9}) EXPECT_TRUE(is_token_boundary(tokens, b)) << b;
  for (size_t b : {1, 2, 5, 7, 10}) EXPECT_FALSE(is_token_boundary(tokens, b)) << b;
  EXPECT_FALSE(is_token_boundary({}, 0));
}

// Token lists as tokenizers make them, whitespace removed between some tokens, and every byte
// around them: the starts and ends of tokens are boundaries, their insides and gaps are not.
TEST(TokenBoundary, EveryByteAroundTokenLists) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::vector<size_t> boundaries;  // of the bytes 0 to 16
  };
  const Case cases[] = {
      {{}, {}},
      {{{0, 3}}, {0, 3}},
      {{{2, 4}}, {2, 4}},                                             // a gap before the first
      {{{0, 3}, {5, 6}, {6, 9}, {12, 15}}, {0, 3, 5, 6, 9, 12, 15}},  // gaps of 2 and 3 bytes
      {{{0, 1}, {1, 2}, {2, 3}}, {0, 1, 2, 3}},  // one-byte tokens side by side
  };
  for (const Case& c : cases) {
    std::vector<Token> tokens(c.ranges.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
      tokens[i].byte_start = c.ranges[i].first;
      tokens[i].byte_end = c.ranges[i].second;
    }
    for (size_t b = 0; b <= 16; ++b) {
      const bool want =
          std::find(c.boundaries.begin(), c.boundaries.end(), b) != c.boundaries.end();
      EXPECT_EQ(is_token_boundary(tokens, b), want) << c.ranges.size() << " tokens, byte " << b;
    }
  }
}

// Splits at spaces; counts calls so that cache hits can be seen.
class CountingTokenizer : public Tokenizer {
 public:
  explicit CountingTokenizer(std::string_view name) : name_(name) {}
  std::string_view type_name() const override { return name_; }
  TokenizeResult tokenize(std::string_view text) override {
    ++calls;
    if (text.find('!') != std::string_view::npos)
      return base::unexpected(TokenizerError::tokenize("bang"));
    Token t;
    t.surface = tokenizer::Text::make(text);
    t.byte_end = text.size();
    return Tokens{t};
  }
  int calls = 0;

 private:
  std::string_view name_;
};

TEST(TokenizeCached, SharedAcrossInstancesOfOneType) {
  CountingTokenizer a("test::A"), a2("test::A"), b("test::B");
  ASSERT_TRUE(a.tokenize_cached("shared line one"));
  auto again = a2.tokenize_cached("shared line one");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->front().surface_text(), "shared line one");
  EXPECT_EQ(a.calls + a2.calls, 1);
  // Another type name is another entry.
  ASSERT_TRUE(b.tokenize_cached("shared line one"));
  EXPECT_EQ(b.calls, 1);
  ASSERT_TRUE(b.tokenize_cached("shared line one"));
  EXPECT_EQ(b.calls, 1);
}

TEST(TokenizeCached, FailuresAreNotCached) {
  CountingTokenizer t("test::Failing");
  auto r = t.tokenize_cached("no!");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Tokenize error: bang");
  EXPECT_FALSE(t.tokenize_cached("no!"));
  EXPECT_EQ(t.calls, 2);
}

TEST(TokenizeCached, EvictsTheLeastRecentlyUsed) {
  CountingTokenizer t("test::Evict");
  ASSERT_TRUE(t.tokenize_cached("line 0"));
  for (int i = 1; i <= 64; ++i) {
    ASSERT_TRUE(t.tokenize_cached("line " + std::to_string(i)));
  }
  EXPECT_EQ(t.calls, 65);
  ASSERT_TRUE(t.tokenize_cached("line 64"));
  EXPECT_EQ(t.calls, 65);
  ASSERT_TRUE(t.tokenize_cached("line 0"));  // evicted by the 65th line
  EXPECT_EQ(t.calls, 66);
}

TEST(TokenizerError, Messages) {
  EXPECT_EQ(TokenizerError::load("x").message(), "Tokenizer load error: x");
  EXPECT_EQ(TokenizerError::cache_lock().message(), "Cache lock error");
}

}  // namespace
}  // namespace tokenizer
