#include "lint/zarvi_lint_core/document.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "lint/zarvi_lint_core/language.hpp"
#include "lint/zarvi_lint_core/lint.hpp"
#include "lint/zarvi_lint_core/test_tokenizer.hpp"

namespace zarvi_lint_core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::WordTokenizer;

TEST(SplitLines, LineFeedsAndCarriageReturns) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"\n", {""}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb", {"a\rb"}},
      {"\r\n", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
  // A block's lines are cut the same way, from a lent text or from one given up, which is left
  // empty either way.
  WordTokenizer t;
  for (const Case& c : cases) {
    for (const std::string& padding : {std::string(), std::string(40, 'x')}) {
      std::vector<std::string> texts = {padding + std::string(c.text)};
      std::vector<std::string_view> lines = split_lines(texts[0]);
      std::vector<std::string> want(lines.begin(), lines.end());
      const std::vector<LangMask> masks = {1};
      auto lent = parse_document(texts, masks, t, Lang::Ja, false);
      std::vector<std::string> taken = texts;
      auto given = parse_document(taken, masks, t, Lang::En, false, {}, taken);
      ASSERT_TRUE(lent && given);
      for (const Blocks* blocks : {&*lent, &*given}) {
        std::vector<std::string> got;
        for (const Line& line : (*blocks)[0]->lines) got.emplace_back(line.text());
        EXPECT_EQ(got, want) << c.text;
        EXPECT_EQ((*blocks)[0]->lines.size(), want.size());
      }
      EXPECT_EQ(texts[0], padding + std::string(c.text));
      EXPECT_EQ(taken[0], "") << c.text;
    }
  }
}

std::vector<uint32_t> lengths(const Block& block) {
  std::vector<uint32_t> out;
  for (const Line& line : block.lines) out.push_back(line.length);
  return out;
}

Blocks parse(std::vector<std::string> texts, std::vector<LangMask> masks, WordTokenizer& t,
             Lang lang = Lang::Ja, bool filter = false) {
  auto blocks = parse_document(texts, masks, t, lang, filter);
  EXPECT_TRUE(blocks) << blocks.error().message();
  return blocks ? *blocks : Blocks{};
}

TEST(ParseDocument, BlocksLinesAndLengths) {
  WordTokenizer t;
  const auto blocks = parse({"x\r\nsecond line", "", "\n", "one\rtwo"}, {1, 2, 1, 1}, t);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_THAT(lengths(*blocks[0]), ElementsAre(1, 11));
  EXPECT_EQ(blocks[0]->lines[1].text(), "second line");
  ASSERT_EQ(blocks[0]->lines[1].tokens().size(), 2u);
  EXPECT_EQ(blocks[0]->lines[1].tokens()[1].byte_start, 7u);
  EXPECT_EQ(blocks[0]->lang_mask, 1);
  EXPECT_THAT(blocks[1]->lines, IsEmpty());
  EXPECT_THAT(lengths(*blocks[2]), ElementsAre(0));
  EXPECT_THAT(lengths(*blocks[3]), ElementsAre(7));  // the lone CR counts
}

// Each line reads its own text and tokens wherever they lie: in the text given up or a copy, in
// an array shared by many short lines, or in the array a line of very many tokens came with.
TEST(ParseDocument, LinesReadTheirOwnTextAndTokens) {
  std::string many;
  for (size_t k = 0; k < 300; ++k) many += "y ";
  std::string text;
  std::vector<std::string> want;
  for (size_t i = 0; i < 40000; ++i) {
    want.push_back(i == 100 ? many + "end" : "l" + std::to_string(i) + " x");
    text += want.back() + "\n";
  }
  WordTokenizer t;
  const std::vector<LangMask> masks = {1};
  for (bool give : {false, true}) {
    std::vector<std::string> texts = {text};
    auto blocks = give ? parse_document(texts, masks, t, Lang::En, false, {}, texts)
                       : parse_document(texts, masks, t, Lang::En, false);
    ASSERT_TRUE(blocks);
    const Block& block = *(*blocks)[0];
    ASSERT_EQ(block.lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const Line& line = block.lines[i];
      ASSERT_EQ(line.text(), want[i]) << i;
      ASSERT_EQ(line.length, want[i].size());
      const auto tokens = line.tokens();
      ASSERT_EQ(tokens.size(), i == 100 ? 301u : 2u) << i;
      EXPECT_EQ(tokens.back().surface_text(), i == 100 ? "end" : "x");
      EXPECT_EQ(line.text().substr(tokens[0].byte_start, tokens[0].byte_end - tokens[0].byte_start),
                tokens[0].surface_text());
    }
  }
}

// Lines added one by one stay right as the block's text grows and moves.
TEST(Block, AddedLinesFollowTheirTextWhenItMoves) {
  Block block;
  std::vector<std::string> want;
  for (size_t i = 0; i < 1000; ++i) {
    want.push_back(std::string(i % 50, 'a' + static_cast<char>(i % 26)));
    block.add_line(want.back());
  }
  block.shrink();
  ASSERT_EQ(block.lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(block.lines[i].text(), want[i]) << i;
}

// The texts that the tokens of one long line share among themselves count for its block, once
// each; those of a short line are the tokenizer's to keep.
TEST(ParseDocument, LongLinesCountTheTextsTheirTokensShare) {
  struct Sharing : testing::WordTokenizer {
    Sharing() : WordTokenizer("test::Sharing") {}
    tokenizer::TokenizeResult tokenize(std::string_view text) override {
      auto tokens = WordTokenizer::tokenize(text);
      for (auto& t : *tokens) t = {tokens->front().surface, tokens->front().features};
      return tokens;
    }
  };
  const auto words = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "word" + std::to_string(i) + " ";
    return s;
  };
  testing::WordTokenizer own;
  Sharing shared;
  // Each with a mask of its own: the block cache does not tell the tokenizers apart.
  const auto bytes = [](testing::WordTokenizer& t, const std::string& text, LangMask mask) {
    return parse({text}, {mask}, t)[0]->shared_bytes();
  };
  const size_t each = bytes(own, words(5000), 1);
  EXPECT_GE(each, 5000 * (2 * sizeof(std::string) + sizeof(std::vector<std::string>)));
  EXPECT_EQ(bytes(own, words(4000), 1), 0u);
  const size_t once = bytes(shared, words(5000), 2);
  EXPECT_GT(once, 0u);
  EXPECT_LT(once, 1000u);
}

TEST(ParseDocument, ExtraTextsBeyondTheMasksAreIgnored) {
  WordTokenizer t;
  EXPECT_EQ(parse({"extra a", "extra b"}, {1}, t).size(), 1u);
}

TEST(ParseDocument, BlocksAreCachedByTextMaskLanguageAndFilter) {
  auto calls = std::make_shared<int>(0);
  WordTokenizer t("test::CacheCount", calls);
  const auto first = parse({"cached text alpha"}, {1}, t);
  const auto again = parse({"cached text alpha"}, {1}, t);
  EXPECT_EQ(first[0], again[0]);  // the same shared block
  EXPECT_EQ(*calls, 1);
  const auto filtered = parse({"cached text alpha"}, {1}, t, Lang::Ja, true);
  EXPECT_NE(filtered[0], first[0]);
  const auto english = parse({"cached text alpha"}, {1}, t, Lang::En, false);
  EXPECT_NE(english[0], first[0]);
  // The line itself came from the tokenize cache each time.
  EXPECT_EQ(*calls, 1);
}

TEST(ParseDocument, FilteredForeignBlocksAreNotTokenised) {
  auto calls = std::make_shared<int>(0);
  WordTokenizer t("test::Skip", calls);
  const auto blocks =
      parse({"第1条 foreign\nline two", "mask zero words"}, {2, 0}, t, Lang::Ja, true);
  EXPECT_EQ(blocks[0]->lines[0].text(), "第1条 foreign");
  EXPECT_THAT(blocks[0]->lines[0].tokens(), IsEmpty());
  EXPECT_FALSE(blocks[0]->lines[0].has_heading());
  EXPECT_THAT(lengths(*blocks[0]), ElementsAre(11, 8));
  EXPECT_EQ(blocks[1]->lines[0].tokens().size(), 3u);  // mask 0 is always tokenised
  EXPECT_EQ(*calls, 1);
}

TEST(ParseDocument, HeadingsOnlyForTheJapaneseStore) {
  WordTokenizer t;
  const std::string text = "第１２条（目的）本契約";
  const auto ja = parse({text}, {1}, t, Lang::Ja);
  EXPECT_EQ(ja[0]->lines[0].heading_end, 12u);
  EXPECT_EQ(ja[0]->lines[0].after_heading(), 12u);
  // The label's end is counted from the line's start, past the spaces before it.
  const auto indented = parse({"\u3000第1条 本契約"}, {1}, t, Lang::Ja);
  EXPECT_EQ(indented[0]->lines[0].after_heading(), 10u);
  const auto en = parse({text}, {1}, t, Lang::En);
  EXPECT_FALSE(en[0]->lines[0].has_heading());
  const auto none = parse({"本契約は"}, {1}, t, Lang::Ja);
  EXPECT_FALSE(none[0]->lines[0].has_heading());
  EXPECT_EQ(none[0]->lines[0].after_heading(), 0u);
}

TEST(ParseDocument, TokenizerFailureIsReturnedAndNothingOfTheBlockIsCached) {
  auto calls = std::make_shared<int>(0);
  WordTokenizer t("test::Fail", calls);
  std::vector<std::string> texts = {"good block", "fine\nFAIL here"};
  std::vector<LangMask> masks = {1, 1};
  auto r = parse_document(texts, masks, t, Lang::Ja, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LintError::Kind::Tokenizer);
  EXPECT_EQ(r.error().message(), "Tokenize error: cannot tokenize");
  EXPECT_EQ(*calls, 3);
  // The first block stayed cached; the failed one is parsed (and fails) again.
  EXPECT_FALSE(parse_document(texts, masks, t, Lang::Ja, false));
  EXPECT_EQ(*calls, 4);
}

// The cache is bounded by bytes: every text of a long document stays, a text of tens of
// megabytes is parsed again each time, and a block handed out stays valid either way.
TEST(ParseDocument, CacheKeepsALongDocumentButNotAHugeText) {
  auto calls = std::make_shared<int>(0);
  WordTokenizer t("test::Evict", calls);
  std::vector<std::string> document;
  for (int i = 0; i < 10'000; ++i) document.push_back("evict me " + std::to_string(i));
  const std::vector<LangMask> masks(document.size(), 1);
  ASSERT_TRUE(parse_document(document, masks, t, Lang::Ja, false));
  EXPECT_EQ(*calls, 10'000);
  ASSERT_TRUE(parse_document(document, masks, t, Lang::Ja, false));
  EXPECT_EQ(*calls, 10'000);

  const std::string huge(70'000'000, 'x');
  const auto held = parse({huge}, {1}, t);
  EXPECT_EQ(*calls, 10'001);
  // Built again (its one token comes from the tokenizer's cache).
  const auto again = parse({huge}, {1}, t);
  EXPECT_NE(again[0], held[0]);
  EXPECT_EQ(held[0]->lines[0].tokens().size(), 1u);
}

// The blocks of a check of very many texts stay out of the cache, but copies of a text met shortly
// before share one block.
TEST(ParseDocument, VeryManyTextsAreNotCachedAndCopiesShareABlock) {
  auto calls = std::make_shared<int>(0);
  WordTokenizer t("test::ManyTexts", calls);
  const size_t copies = kMostKeptTexts / 2;
  std::vector<std::string> texts(copies, "same words");
  for (size_t i = copies; i <= kMostKeptTexts; ++i) texts.push_back("word " + std::to_string(i));
  const std::vector<LangMask> masks(texts.size(), 1);
  const auto blocks = parse_document(texts, masks, t, Lang::Ja, false);
  ASSERT_TRUE(blocks);
  EXPECT_EQ(*calls, 1 + static_cast<int>(texts.size() - copies));
  EXPECT_EQ((*blocks)[0], (*blocks)[copies - 1]);
  EXPECT_NE((*blocks)[0], (*blocks)[copies]);
  EXPECT_FALSE(block_cache_keeps(*(*blocks)[0]));
  const auto alone = parse({texts[0]}, {1}, t);
  EXPECT_NE(alone[0], (*blocks)[0]);
  EXPECT_TRUE(block_cache_keeps(*alone[0]));
  // A block the cache serves is listed as it is beside those the parse makes, and held once for
  // all its copies.
  const long holders = alone[0].use_count();
  const auto again = parse_document(texts, masks, t, Lang::Ja, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(alone[0].use_count(), holders + 1);
  EXPECT_EQ((*again)[0], alone[0]);
  EXPECT_EQ((*again)[copies - 1], alone[0]);
  EXPECT_EQ((*again)[copies]->lines[0].text(), texts[copies]);
}

// The blocks of a check of very many texts, their lines, the lines' texts and tokens held apart
// from the texts it gives up (or the lines' texts in the packed texts), are those the texts make
// alone: lines of every kind, a line whose text and tokens are too long to share the arena's
// arrays, and a text of too many lines to share its array of lines.
TEST(ParseDocument, VeryManyTextsGiveTheBlocksTheyMakeAlone) {
  WordTokenizer t("test::Arena");
  std::string long_line, many_lines;
  for (int i = 0; i < 9000; ++i) long_line += "w" + std::to_string(i % 10) + " ";
  long_line += std::string(300000, 'x');
  for (int i = 0; i < 9000; ++i) many_lines += "l" + std::to_string(i) + "\n";
  std::vector<std::string> texts = {"first line\nsecond\r\nthird", "",        "\n", "a\rb\n\nc",
                                    long_line + "\nend",           many_lines};
  for (size_t i = texts.size(); i <= kMostKeptTexts; ++i) texts.push_back("t " + std::to_string(i));
  const std::vector<LangMask> masks(texts.size(), 1);
  std::vector<std::string> given = texts;
  const auto taken = parse_document(texts, masks, t, Lang::Ja, false, base::CancelFlag(), given);
  ASSERT_TRUE(taken);
  given.clear();
  // Packed, the texts are held by the blocks, whose lines' texts lie in them.
  auto packed = std::make_shared<const PackedTexts>(std::vector<std::string>(texts));
  ASSERT_EQ(packed->size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ((*packed)[i], texts[i]);
  const char* const first = (*packed)[0].data();
  const auto in_place = parse_document(Texts(packed), masks, t, Lang::Ja, false);
  ASSERT_TRUE(in_place);
  const std::weak_ptr<const PackedTexts> held = packed;
  packed.reset();
  EXPECT_FALSE(held.expired());
  EXPECT_EQ((*in_place)[0]->lines[0].text().data(), first);
  for (const Blocks* blocks : {&*taken, &*in_place}) {
    for (size_t i :
         {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, kMostKeptTexts}) {
      const auto alone = parse({texts[i]}, {1}, t);
      const Block& a = *alone[0];
      const Block& b = *(*blocks)[i];
      ASSERT_EQ(b.lines.size(), a.lines.size()) << i;
      for (size_t k = 0; k < a.lines.size(); ++k) {
        EXPECT_EQ(b.lines[k].text(), a.lines[k].text()) << i << " " << k;
        EXPECT_EQ(b.lines[k].length, a.lines[k].length);
        ASSERT_EQ(b.lines[k].tokens().size(), a.lines[k].tokens().size());
        for (size_t j = 0; j < a.lines[k].tokens().size(); ++j) {
          EXPECT_EQ(b.lines[k].tokens()[j].surface_text(), a.lines[k].tokens()[j].surface_text());
          EXPECT_EQ(b.lines[k].tokens()[j].byte_start, a.lines[k].tokens()[j].byte_start);
        }
      }
    }
  }
}

// Without the foreign blocks, the texts the filter leaves untokenised give no block in a check of
// very many texts, only their line counts when the texts are taken; a smaller check still makes
// them.
TEST(ParseDocument, VeryManyTextsMakeNoBlockForTheOtherLanguage) {
  auto calls = std::make_shared<int>(0);
  WordTokenizer t("test::Foreign", calls);
  for (const size_t n : {size_t{8}, kMostKeptTexts + 1}) {
    std::vector<std::string> texts;
    std::vector<LangMask> masks;
    for (size_t i = 0; i < n; ++i) {
      texts.push_back(i % 2 ? "line " + std::to_string(i) + "\nand\r\nmore" : "mine");
      masks.push_back(i % 2 ? 2 : 1);
    }
    for (const bool taken : {false, true}) {
      std::vector<std::string> given = taken ? texts : std::vector<std::string>();
      LastParse last;
      const auto blocks = parse_document(texts, masks, t, Lang::Ja, true, base::CancelFlag(), given,
                                         {}, &last, false);
      ASSERT_TRUE(blocks);
      ASSERT_EQ(blocks->size(), n);
      EXPECT_EQ((*blocks)[0]->lines[0].tokens().size(), 1u) << n;
      EXPECT_EQ((*blocks)[1] == nullptr, n > kMostKeptTexts);
      if (!taken && n > kMostKeptTexts) {
        EXPECT_THAT(last.line_counts, IsEmpty());
        continue;
      }
      ASSERT_EQ(last.line_counts.size(), n);
      EXPECT_EQ(last.line_counts[1], 3u);
      EXPECT_EQ(last.line_counts[0], 1u);
    }
  }
}

TEST(ParseDocument, ConcurrentChecksShareTheCaches) {
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i)
    texts.push_back("第" + std::to_string(i) + "条 shared by threads\nline " +
                    std::to_string(i % 7));
  const std::vector<LangMask> masks(texts.size(), 1);
  std::vector<Blocks> results(4);
  std::vector<std::thread> threads;
  for (auto& out : results) {
    threads.emplace_back([&] {
      WordTokenizer t("test::Threads");
      for (int round = 0; round < 20; ++round) {
        auto r = parse_document(texts, masks, t, Lang::Ja, false);
        ASSERT_TRUE(r);
        out = std::move(*r);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const Blocks& blocks : results) {
    ASSERT_EQ(blocks.size(), texts.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i]->lines[0].tokens().size(), 4u);
      EXPECT_TRUE(blocks[i]->lines[0].has_heading());
      EXPECT_EQ(blocks[i]->lines[1].text(), results[0][i]->lines[1].text());
    }
  }
}

TEST(ToDocument, KeepsSurfacesAndFeaturesOfEveryBlock) {
  WordTokenizer t;
  const auto blocks = parse({"to doc a b", "to doc skipped"}, {1, 2}, t, Lang::Ja, true);
  const Document doc = to_document(blocks);
  ASSERT_EQ(doc.blocks.size(), 2u);
  ASSERT_EQ(doc.blocks[0].lines[0].tokens.size(), 4u);
  EXPECT_EQ(doc.blocks[0].lines[0].tokens[2].surface, "a");
  EXPECT_THAT(doc.blocks[0].lines[0].tokens[2].features, ElementsAre("word", "a"));
  ASSERT_EQ(doc.blocks[1].lines.size(), 1u);
  EXPECT_THAT(doc.blocks[1].lines[0].tokens, IsEmpty());
}

TEST(DetectLanguage, Masks) {
  struct Case {
    std::string_view text;
    LangMask mask;
  };
  const Case cases[] = {
      {"", 2},
      {"本契約　第１２条", 1},
      {"甲は乙に対し", 1},
      {"contract", 3},
      {"the contract", 2},
      {"the contract、", 3},
      {"the contract。", 3},
      {"the contract is here", 2},
      {" word\u3000", 3},
      {"12345", 2},
      {"コンピュータソフトウェア", 1},  // katakana only: the detector answers Japanese
  };
  for (const Case& c : cases) EXPECT_EQ(detect_language(c.text), c.mask) << c.text;
  EXPECT_EQ(detect_language_cached("the contract"), 2);
  EXPECT_EQ(detect_language_cached("the contract"), 2);
}

TEST(DetectLanguage, MixedTextGoesToTheDetector) {
  // Kanji with ASCII letters: the detector decides; a Japanese sentence with a Latin name
  // stays Japanese, an English sentence with one kanji does not.
  EXPECT_EQ(
      detect_language("本契約は、ABC株式会社と甲との間で締結されるものとし、以下の条件に従う。"),
      1);
  EXPECT_EQ(detect_language("This agreement is made between the parties named 甲 and 乙 below."),
            2);
}

TEST(Span, FromByteRange) {
  // Three-byte characters: bytes 3..9 are characters 1..3.
  EXPECT_EQ(Span::from_byte_range("甲乙丙丁", {4, 3, 9}, 10), (Span{4, 11, 13}));
  EXPECT_EQ(Span::from_byte_range("abc", {0, 2, 2}, 5), (Span{0, 7, 7}));
}

TEST(Span, LineCharsAgreesWithFromByteRange) {
  // Every byte pair, asked in any order, past the end and inside sequences, ill-formed ones too;
  // the long text is counted from checkpoints that fall inside sequences.
  std::string long_text;
  for (int i = 0; i < 30; ++i) long_text += i % 3 ? "a甲😀\xC3\xA9" : "\xE3\x81y\xFF\xF0\x9F\x98";
  for (const std::string& text : {std::string(""),
                                  std::string("a甲b😀\xC3\xA9"
                                              "c"),
                                  std::string("x\xE3\x81y\xFF\xF0\x9F\x98"), long_text}) {
    LineChars chars(text);
    for (size_t e = text.size() + 2; e-- > 0;) {
      for (size_t s = 0; s <= e; ++s) {
        EXPECT_EQ(chars.span({3, s, e}, 7), Span::from_byte_range(text, {3, s, e}, 7))
            << text << " " << s << ".." << e;
      }
    }
  }
}

// A token's place in characters is counted from its line: near the last offset asked and far
// from it, forward and back, on a line longer than the reach of counting on, and for the bytes
// of ill-formed sequences beside whitespace, each of which counts as one character.
TEST(Span, LineCharsCountsCharactersBeforeAnyOffset) {
  struct Case {
    std::string text;
    std::vector<std::pair<size_t, size_t>> bytes_and_chars;  // asked in this order
  };
  // Pieces of nine characters in 21 bytes, 239 of them; byte 1 of 第 counts as one character.
  const std::string piece = "第1条、甲😀\xC3\xA9 x";
  std::string long_text;
  while (long_text.size() < 5000) long_text += piece;
  const size_t p = piece.size();
  const std::vector<Case> cases = {
      {"\xE3 \x81\x82", {{0, 0}, {2, 2}, {4, 4}}},
      {" \xE6\x97 \xA5本 ", {{1, 1}, {4, 4}, {8, 6}}},
      {"東京 \xED\xA0\x80都\t", {{0, 0}, {7, 3}, {10, 6}, {13, 7}}},
      {"é 東京", {{3, 2}, {0, 0}, {6, 3}, {3, 2}}},
      {long_text,
       {{p, 9},
        {p + 3, 10},
        {100 * p, 900},
        {2 * p + 1, 19},
        {2 * p + 2, 20},
        {200 * p, 1800},
        {199 * p + 3, 1792},
        {150 * p + 1, 1351},
        {0, 0},
        {long_text.size() + 5, 9 * 239}}},
  };
  for (const Case& c : cases) {
    LineChars chars(c.text);
    for (const auto& [byte, want] : c.bytes_and_chars) {
      EXPECT_EQ(chars.chars_before(byte), want) << c.text.substr(0, 20) << " @" << byte;
      EXPECT_EQ(chars.chars_before(byte), Span::from_byte_range(c.text, {0, byte, byte}, 0).start);
    }
  }
}

TEST(LintError, Messages) {
  EXPECT_EQ(LintError::tokenizer(TokenizerError::cache_lock()).message(), "Cache lock error");
  EXPECT_EQ(LintError::language_not_found(Lang::En).message(), "Language not found: En");
  EXPECT_EQ(LintError::check("x").message(), "Check failed: x");
  EXPECT_EQ(LintError::cancelled().message(), "Lint was cancelled by caller");
  EXPECT_EQ(LintError::from_json("bad at 1:2").message(), "JSON error: bad at 1:2");
}

}  // namespace
}  // namespace zarvi_lint_core
