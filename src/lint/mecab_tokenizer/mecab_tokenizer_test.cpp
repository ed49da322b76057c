#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "lint/mecab_tokenizer/test_cache.hpp"

namespace mecab_tokenizer {
namespace {

class MecabTokenizerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto t = MecabTokenizer::from_path(testing::shipped_dictionary().string());
    if (!t) FAIL() << t.error().message();
    base_ = std::move(*t).release();
  }
  static void TearDownTestSuite() { delete base_; }

  std::vector<tokenizer::Token> tokens(std::string_view text) {
    auto r = base_->tokenize(text);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::vector<tokenizer::Token>{};
  }
  static std::string surfaces(const std::vector<tokenizer::Token>& ts) {
    std::string out;
    for (const auto& t : ts) out += (out.empty() ? "" : "|") + *t.surface;
    return out;
  }
  static MecabTokenizer* base_;
};
MecabTokenizer* MecabTokenizerTest::base_ = nullptr;

TEST_F(MecabTokenizerTest, EmptyAndWhitespaceOnly) {
  EXPECT_TRUE(tokens("").empty());
  EXPECT_TRUE(tokens(" \t\r\n\f ").empty());
}

TEST_F(MecabTokenizerTest, PositionsAndFeatures) {
  const std::string text = "  すもももももももものうち\t";
  const auto ts = tokens(text);
  ASSERT_EQ(surfaces(ts), "すもも|も|もも|も|もも|の|うち");
  EXPECT_EQ(ts[0].byte_start, 2u);
  EXPECT_EQ(ts[1].byte_start, 11u);
  EXPECT_EQ(ts.back().byte_end, text.size() - 1);
  for (size_t i = 0; i < ts.size(); ++i) {
    ASSERT_EQ(ts[i].features->size(), 9u);
    EXPECT_EQ(std::string_view(text).substr(ts[i].byte_start, ts[i].byte_end - ts[i].byte_start),
              *ts[i].surface);
  }
  EXPECT_EQ(*ts[0].features, (std::vector<std::string>{"名詞", "一般", "*", "*", "*", "*", "すもも",
                                                       "スモモ", "スモモ"}));
  EXPECT_FALSE(ts[0].unknown());
  // The same word twice shares its surface and feature list.
  EXPECT_EQ(ts[2].surface.get(), ts[4].surface.get());
  EXPECT_EQ(ts[1].features.get(), ts[3].features.get());
  // So does a short unknown word met again on a later line.
  const auto first = tokens("ギョエテ");
  const auto again = tokens("ギョエテとは");
  ASSERT_TRUE(first[0].unknown());
  EXPECT_EQ(first[0].surface.get(), again[0].surface.get());
}

TEST_F(MecabTokenizerTest, PositionsAreBytesOfTheLine) {
  const std::string text = "é 東京";  // two-byte, space, three-byte characters
  const auto ts = tokens(text);
  ASSERT_FALSE(ts.empty());
  EXPECT_EQ(ts.back().byte_start, 3u);
  EXPECT_EQ(ts.back().byte_end, text.size());
}

TEST_F(MecabTokenizerTest, TokenAcrossRemovedWhitespaceIsSplit) {
  // Without the space the analyser sees 東京, one word: it comes back as two runs.
  const auto ts = tokens("東 京");
  ASSERT_EQ(surfaces(ts), "東|京");
  EXPECT_EQ(ts[0].features.get(), ts[1].features.get());
  EXPECT_EQ(ts[0].word_id(), ts[1].word_id());
  EXPECT_EQ(ts[0].byte_end, 3u);
  EXPECT_EQ(ts[1].byte_start, 4u);
}

// Ill-formed bytes next to removed whitespace: whitespace that the analyser's character spans
// would cover still splits the token.
TEST_F(MecabTokenizerTest, IllFormedBytesBesideWhitespace) {
  struct Case {
    std::string_view text;
    std::string_view tokens;  // surface@byte_start-byte_end, one after another
  };
  const Case cases[] = {
      {"\xE3 \x81\x82", "\xE3@0-1 \x81\x82@2-4"},
      {" \xE6\x97 \xA5本 ", "\xE6\x97@1-3 \xA5本@4-8"},
      {"東京 \xED\xA0\x80都\t", "東京@0-6 \xED\xA0\x80@7-10 都@10-13"},
  };
  for (const Case& c : cases) {
    std::string got;
    for (const tokenizer::Token& t : tokens(c.text)) {
      got += (got.empty() ? "" : " ") + *t.surface + "@" + std::to_string(t.byte_start) + "-" +
             std::to_string(t.byte_end);
    }
    EXPECT_EQ(got, c.tokens);
  }
}

// Lines one after the other through the same tokenizer, long and short, with whitespace at
// either end, in runs and between every character, and control bytes that are not whitespace:
// every token is its own bytes of the line, free of whitespace, after the one before it, and the
// tokens together are the line without its whitespace.
TEST_F(MecabTokenizerTest, TokensMapOntoTheLineWhateverItsWhitespace) {
  std::string spaced;
  for (const char* c : {"東", "京", "都", "の", "会", "議", "室", "で", "A", "1"}) {
    spaced += c;
    spaced += ' ';
  }
  std::string long_line;
  while (long_line.size() < (size_t{1} << 21))
    long_line += "本契約は、甲 と乙との\t間の業務委託です。\n";
  const std::string lines[] = {
      "  東京都の会議室で打ち合わせがありました。  ",
      "ＡＢＣ  株式会社\t\t（以下「甲」という。）\r\nと\fXYZ Corp.",
      spaced,
      "a\vb\x01c 東京\x1F大阪 \x7F 名古屋の\x0Bなか",
      long_line,
      "第三条 甲は、乙に対し",
      "改行も空白もない文。",
  };
  for (const std::string& line : lines) {
    const auto ts = tokens(line);
    std::string joined, kept;
    size_t seen_to = 0;
    for (size_t i = 0; i < ts.size(); ++i) {
      const tokenizer::Token& t = ts[i];
      const std::string_view at(line.data() + t.byte_start, t.byte_end - t.byte_start);
      ASSERT_EQ(*t.surface, at) << i;
      ASSERT_EQ(at.find_first_of(" \t\n\f\r"), std::string_view::npos) << i;
      ASSERT_GE(t.byte_start, seen_to) << i;
      seen_to = t.byte_end;
      joined += at;
    }
    for (char c : line) {
      if (std::string_view(" \t\n\f\r").find(c) == std::string_view::npos) kept += c;
    }
    EXPECT_EQ(joined, kept) << line.substr(0, 40);
  }
}

TEST_F(MecabTokenizerTest, IdeographicSpaceAndVerticalTabReachTheAnalyser) {
  const auto ts = tokens("東京\xE3\x80\x80大阪");
  ASSERT_EQ(ts.size(), 3u);
  EXPECT_EQ(*ts[1].surface, "\xE3\x80\x80");
  EXPECT_EQ(ts[2].byte_start, 9u);
  const auto vt = tokens("a\vb");
  EXPECT_NE(surfaces(vt).find('\v'), std::string::npos);
}

TEST_F(MecabTokenizerTest, UnknownWords) {
  const auto ts = tokens("ヴァルキュリアスとヴァルキュリアス");
  ASSERT_EQ(ts.size(), 3u);
  EXPECT_TRUE(ts[0].unknown());
  EXPECT_EQ(*ts[0].surface, "ヴァルキュリアス");
  EXPECT_EQ((*ts[0].features)[0], "名詞");
  EXPECT_NE(ts[0].surface.get(), ts[2].surface.get());  // unknown surfaces are never cached
  const auto other = tokens("ギョエテ");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].word_id(), ts[0].word_id());
  EXPECT_EQ(*other[0].surface, "ギョエテ");
  // 𠮷 lies above U+FFFF: one token of four bytes and one character.
  const auto yoshi = tokens("𠮷野家");
  ASSERT_FALSE(yoshi.empty());
  EXPECT_EQ(yoshi[0].byte_end, 4u);
  EXPECT_EQ(yoshi[1].byte_start, 4u);
}

TEST_F(MecabTokenizerTest, AnalysisFailureIsReported) {
  auto r = base_->tokenize("東京\xE6");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Tokenize error: tokenization failed: tokenize failed: InvalidDictionary");
  EXPECT_EQ(surfaces(tokens("東京")), "東京");  // still usable
}

TEST_F(MecabTokenizerTest, SharedTokenizersAgreeAcrossThreads) {
  auto a = base_->share();
  auto b = base_->share();
  ASSERT_TRUE(a && b);
  const std::string text = "今日は東京都で会議があります。契約書の第3条を確認してください。";
  std::vector<tokenizer::Token> ra, rb;
  std::thread ta([&] {
    for (int i = 0; i < 50; ++i) ra = *(*a)->tokenize(text);
  });
  std::thread tb([&] {
    for (int i = 0; i < 50; ++i) rb = *(*b)->tokenize(text);
  });
  ta.join();
  tb.join();
  ASSERT_EQ(surfaces(ra), surfaces(rb));
  ASSERT_EQ(surfaces(ra), surfaces(tokens(text)));
  EXPECT_EQ((*a)->type_name(), base_->type_name());
}

// Tokens outlive their tokenizer, which gives back what it held of their texts when it goes.
TEST_F(MecabTokenizerTest, TokensOwnTheirTextsAfterTheTokenizerIsGone) {
  auto shared = base_->share();
  ASSERT_TRUE(shared);
  const std::vector<tokenizer::Token> ts = *(*shared)->tokenize("東京の東京");
  ASSERT_EQ(surfaces(ts), "東京|の|東京");
  EXPECT_EQ(ts[0].features.use_count(), ts[2].features.use_count());
  shared->reset();
  EXPECT_EQ(ts[0].surface.use_count(), 2u);
  EXPECT_EQ(ts[0].features.use_count(), 2u);
  EXPECT_EQ(ts[1].features.use_count(), 1u);
  EXPECT_EQ(*ts[2].surface, "東京");
  EXPECT_EQ((*ts[2].features)[0], "名詞");
}

TEST(NormalizeAsciiWhitespace, Maps) {
  EXPECT_FALSE(normalize_ascii_whitespace("abc"));
  auto m = normalize_ascii_whitespace(" a  é\t");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "aé");
  const std::vector<size_t> starts = {1, 4, 5, 6}, ends = {0, 2, 5, 6};
  for (size_t i = 0; i <= m->text.size(); ++i) {
    EXPECT_EQ(m->start(i), starts[i]) << i;
    EXPECT_EQ(m->end(i), ends[i]) << i;
  }
}

// A line of several pieces gives the tokens of the analyser's one best path over the whole line,
// also around sentences whose 。 may not be cut (after a kanji, a symbol, in モー娘。, before 」).
TEST_F(MecabTokenizerTest, LongLineInPiecesMatchesOneAnalysis) {
  const std::string sentences =
      "甲は、乙に対し、本契約に基づく業務を委託する。乙はこれを受託した。モー娘。が歌う。"
      "「承諾する。」と述べた。※。。期限は第３条に定める。Ｔｈｅ　notice．"
      "なお、前項の規定は適用しない。";
  std::string line;
  while (line.size() < 300'000) line += sentences;
  const auto pieces = tokens(line);

  auto dictionary = NativeDictionary::load_file(testing::shipped_dictionary());
  ASSERT_TRUE(dictionary);
  analyser::Worker* worker = analyser::worker_new(dictionary->handle());
  ASSERT_NE(worker, nullptr);
  ASSERT_EQ(analyser::worker_tokenize(worker, line.data(), line.size()), 0);
  const uint64_t n = analyser::worker_token_count(worker);
  std::vector<uint64_t> starts(n), ends(n);
  std::vector<uint32_t> ids(n);
  analyser::worker_token_spans(worker, starts.data(), ends.data(), ids.data(), n);
  analyser::worker_free(worker);
  ASSERT_EQ(pieces.size(), n);
  for (uint64_t i = 0; i < n; ++i) {
    ASSERT_EQ(pieces[i].byte_start, starts[i]) << i;
    ASSERT_EQ(pieces[i].byte_end, ends[i]) << i;
    ASSERT_EQ(pieces[i].word_id(), ids[i] & 0x7FFFFFFFu) << i;
  }
}

TEST_F(MecabTokenizerTest, CancelledBetweenPiecesOfALongLine) {
  auto shared = base_->share();
  ASSERT_TRUE(shared);
  auto flag = base::CancelFlag::make(true);
  (*shared)->set_cancel(&flag);
  std::string line;
  while (line.size() < 200'000) line += "本契約は、両当事者の合意により変更することができる。";
  auto stopped = (*shared)->tokenize(line);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), tokenizer::TokenizerError::Kind::Cancelled);
  // A line of one piece is not looked at; with the flag down the long one goes through.
  EXPECT_TRUE((*shared)->tokenize("本契約は変更できる。"));
  auto down = base::CancelFlag::make();
  (*shared)->set_cancel(&down);
  EXPECT_TRUE((*shared)->tokenize(line));
}

TEST(NativeErrors, DisplayAndLoadFailures) {
  EXPECT_EQ(NativeError::nul().message(), "path contains interior NUL byte");
  EXPECT_EQ(NativeError::tokenization("abc").message(), "tokenization failed: abc");
  EXPECT_EQ(NativeError::invalid_dictionary("x").message(), "invalid dictionary: x");
  EXPECT_EQ(MecabTokenizer::from_path(std::string_view("a\0b", 3)).error().kind(),
            NativeError::Kind::Nul);
  auto missing = MecabTokenizer::from_path("/nonexistent/tavu.dic");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), NativeError::Kind::Io);
  const auto bad = std::filesystem::temp_directory_path() /
                   ("tavu_bad_dictionary_" + std::to_string(::getpid()) + ".dic");
  std::ofstream(bad) << "SVTDIC02 but nothing else of a dictionary";
  auto refused = MecabTokenizer::from_path(bad.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "tokenization failed: failed to load borrowed binary dictionary bytes: "
            "InvalidDictionary");
  std::filesystem::remove(bad);
}

}  // namespace
}  // namespace mecab_tokenizer
