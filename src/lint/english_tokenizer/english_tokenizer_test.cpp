/*
 * Checks the tokenizer from the outside: the pieces it cuts and their offsets, which tokens share
 * a text or a feature list, and what slots 0 and 6 hold. The two free functions it leans on, the
 * singular form and the lower-casing, get tables of their own. Sharing is tested by comparing
 * addresses, content by comparing values. A line's first 1024 tokens go through the shared caches
 * and later ones through a table kept for that line, so several tests build lines of thousands of
 * words to reach both paths.
 */
#include "lint/english_tokenizer/english_tokenizer.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "base/regex.hpp"
#include "base/utf.hpp"
#include "lint/english_tokenizer/singular.hpp"

namespace english_tokenizer {
namespace {

// What a test expects of one token. Only the surface and the byte offsets come from the token
// itself; `shape` works out the index and the character offset.
struct Expect {
  std::string surface;
  size_t index, char_start, byte_start, byte_end;
  bool operator==(const Expect&) const = default;
};

// Tokenizes with a new tokenizer, tagging off and singular forms on, and flattens the tokens for
// comparison. A failed result is reported but not stopped on, so it suits only lines that are
// expected to succeed.
std::vector<Expect> shape(const std::string& text) {
  EnglishTokenizer t(false, true);
  auto tokens = t.tokenize(text);
  EXPECT_TRUE(tokens);
  std::vector<Expect> out;
  for (const auto& tok : *tokens) {
    // A token begins on a character boundary, so the bytes before it are whole characters and
    // their count is its character offset.
    const size_t chars =
        base::utf::count_code_points(std::string_view(text).substr(0, tok.byte_start));
    out.push_back(
        {std::string(tok.surface_text()), out.size(), chars, tok.byte_start, tok.byte_end});
  }
  return out;
}

TEST(EnglishTokenizer, PositionsOfWordsAndMarks) {
  // The apostrophe is neither a word character nor white space, so it ends the run before it and
  // stands as a piece of its own: "don't" makes three tokens.
  EXPECT_EQ(shape("I don't agree."), (std::vector<Expect>{{"I", 0, 0, 0, 1},
                                                          {"don", 1, 2, 2, 5},
                                                          {"'", 2, 5, 5, 6},
                                                          {"t", 3, 6, 6, 7},
                                                          {"agree", 4, 8, 8, 13},
                                                          {".", 5, 13, 13, 14}}));
  EXPECT_EQ(shape("U.S.-based"), (std::vector<Expect>{{"U", 0, 0, 0, 1},
                                                      {".", 1, 1, 1, 2},
                                                      {"S", 2, 2, 2, 3},
                                                      {".", 3, 3, 3, 4},
                                                      {"-", 4, 4, 4, 5},
                                                      {"based", 5, 5, 5, 10}}));
  // White space of any kind makes no token but counts; non-ASCII words are one token, and
  // after them bytes and characters differ, as beyond the BMP.
  EXPECT_EQ(shape("a \t\u3000b"), (std::vector<Expect>{{"a", 0, 0, 0, 1}, {"b", 1, 4, 6, 7}}));
  // The é takes two bytes, so the second word starts at character 5 but byte 6; its three
  // characters take nine bytes, which puts "x" at character 9 and byte 16.
  EXPECT_EQ(
      shape("café 日本語 x"),
      (std::vector<Expect>{{"café", 0, 0, 0, 5}, {"日本語", 1, 5, 6, 15}, {"x", 2, 9, 16, 17}}));
  EXPECT_EQ(shape("\U0001F600 ok"),
            (std::vector<Expect>{{"\U0001F600", 0, 0, 0, 4}, {"ok", 1, 2, 5, 7}}));
  // A line without tokens is still a success, with an empty list.
  EXPECT_TRUE(shape("").empty());
  EXPECT_TRUE(shape(" \t ").empty());
}

// The tokenizer scans by character class; its pieces must be those of the pattern it stands for.
TEST(EnglishTokenizer, PiecesAreThoseOfTheWordPattern) {
  const base::Regex pattern = base::Regex::must("\\w+|[^\\w\\s]|\\s+");
  // The samples aim at the edges of the classes: spaces outside ASCII, numbers such as ½ and Ⅷ
  // that count as word characters, a combining accent that is a piece apart from its letter, and
  // zero-width characters that are marks and not spaces.
  const std::u32string samples[] = {
      U"plain words, 123 and_under_scores", U"\u00A0\u2003\u3000\u0085\u180E\u2028\t\v\f\r",
      U"ça-va? ½ ² Ⅷ ٣ 日本語。「引用」", U"\u0301e\u0301 \U0001F600\U0001D400 ß ǅ ʰ",
      U"\u200B\u200D\uFEFF|\u00AD~\u2060"};
  EnglishTokenizer t(false, false);
  for (const auto& sample : samples) {
    const std::string text = base::utf::from_u32(sample);
    std::vector<std::string> want;
    for (const auto& m : pattern.find_all(text)) {
      // The pattern also yields runs of white space, for which the tokenizer makes no token, so
      // they are dropped before comparing.
      if (!base::Regex::must("^\\s+$").full_match(m.str())) want.emplace_back(m.str());
    }
    auto tokens = t.tokenize(text);
    ASSERT_TRUE(tokens);
    std::vector<std::string> got;
    for (const auto& tok : *tokens) got.emplace_back(tok.surface_text());
    EXPECT_EQ(got, want) << text;
  }
}

// A word met again shares its surface; each token still has its own text, also where many
// distinct words meet in the table of recent surfaces.
TEST(EnglishTokenizer, RepeatedWordsShareTheirSurface) {
  // The opening gives seven tokens, with "the" at 0 and 3 and the full stop 。 at 5 and 6. The 3000
  // distinct words after it outnumber the 1024 slots of recent surfaces, so slots must be
  // overwritten while earlier tokens keep the text they hold.
  EnglishTokenizer t(false, false);
  std::string text = "the cat and the dog。。";
  for (int i = 0; i < 3000; ++i) text += " w" + std::to_string(i);
  auto tokens = t.tokenize(text);
  ASSERT_TRUE(tokens);
  const auto& ts = *tokens;
  EXPECT_EQ(ts[0].surface.get(), ts[3].surface.get());
  EXPECT_EQ(ts[5].surface.get(), ts[6].surface.get());
  EXPECT_NE(ts[0].surface.get(), ts[1].surface.get());
  ASSERT_EQ(ts.size(), 7u + 3000);
  for (int i = 0; i < 3000; ++i) EXPECT_EQ(ts[7 + i].surface_text(), "w" + std::to_string(i));
  // Whatever the long line left in the slot for "the", a slot is used only if its text equals the
  // piece.
  auto again = t.tokenize("the");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->front().surface_text(), "the");
}

TEST(EnglishTokenizer, LongLinesShareOneListAndTextPerWord) {
  // Past the tokens the shared caches serve, a word met again shares its first token's surface
  // and feature list, which hold what a short line gets.
  EnglishTokenizer t(false, true);
  // Three passes over the same 2000 distinct words, so tokens 2000 apart have the same piece.
  std::string text;
  for (int i = 0; i < 6000; ++i)
    text += (i % 2000 % 3 ? " Agreements" : " w") + std::to_string(i % 2000);
  auto tokens = t.tokenize(text);
  ASSERT_TRUE(tokens);
  const auto& ts = *tokens;
  ASSERT_EQ(ts.size(), 6000u);
  // Words 0 to 999 first pass through the shared caches, which do not enter them in the line's
  // table. Their second pass, from token 2000, enters them there, and the third, from 4000, must
  // find those entries.
  for (size_t i = 0; i < 1000; ++i) {
    const auto& late = ts[4000 + i];
    const auto& early = ts[2000 + i];
    EXPECT_EQ(late.surface.get(), early.surface.get()) << i;
    EXPECT_EQ(late.features.get(), early.features.get()) << i;
    // A line of one word takes the shared caches' path; its list need only be equal, not the same
    // object.
    auto alone = t.tokenize(std::string(late.surface_text()));
    ASSERT_TRUE(alone);
    EXPECT_EQ(*late.features, *alone->front().features) << i;
  }
}

TEST(EnglishTokenizer, ALemmaEqualToTheSurfaceSharesItsText) {
  // On a short line and, past the shared caches, on a long one; words that no other test meets,
  // since the lists of words seen before come from a process-wide cache.
  for (const auto& [words, word, plural, hangul] :
       {std::tuple<size_t, std::string, std::string, std::string>{3, "zorp", "Zorps", "가나다"},
        {3000, "quib", "Quibs", "가나라"}}) {
    // With 3 words the filler loop does not run and the words tested are tokens 0 to 2; with 3000
    // they are tokens 2997 to 2999, well past the first 1024.
    EnglishTokenizer t(false, true);
    std::string text;
    for (size_t i = 0; i + 3 < words; ++i) text += "w" + std::to_string(i) + " ";
    text += word + " " + plural + " " + hangul;
    std::vector<tokenizer::FeatureList> lists;
    {
      // The inner block ends the tokens' life before the copied lists are read again.
      auto tokens = t.tokenize(text);
      ASSERT_TRUE(tokens);
      ASSERT_EQ(tokens->size(), words);
      const auto& same = (*tokens)[words - 3];
      const auto& other = (*tokens)[words - 2];
      const auto& han = (*tokens)[words - 1];
      // Equal addresses show that slot 6 is the surface's own string and not a copy. The
      // capitalised plural differs from its singular form, so its lemma needs a separate text.
      EXPECT_EQ(&(*same.features)[6], same.surface.get());
      EXPECT_EQ(&(*han.features)[6], han.surface.get());
      EXPECT_EQ((*other.features)[6], word);
      EXPECT_NE(&(*other.features)[6], other.surface.get());
      for (const auto& token : *tokens) lists.push_back(token.features);
    }
    // The lists keep their lemmas once the tokens are gone.
    EXPECT_EQ((*lists[words - 3])[6], word);
    EXPECT_EQ(*lists[words - 1],
              std::vector<std::string>({"*", "*", "*", "*", "*", "*", hangul, "*"}));
  }
}

TEST(EnglishTokenizer, FeatureSlots) {
  EnglishTokenizer lemmas(false, true), plain(false, false);
  // The first two words differ only in case and so share one lower-cased key; the comma and the
  // number have no other singular form and come back unchanged.
  auto a = lemmas.tokenize("Agreements agreements , 1990");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 4u);
  for (const auto& t : *a) {
    ASSERT_EQ(t.features->size(), 8u);
    EXPECT_EQ((*t.features)[0], "*");
  }
  EXPECT_EQ((*(*a)[0].features)[6], "agreement");
  EXPECT_EQ((*(*a)[1].features)[6], "agreement");
  EXPECT_EQ((*(*a)[2].features)[6], ",");
  EXPECT_EQ((*(*a)[3].features)[6], "1990");
  // Slots can also be asked for by name: "lemma" reads slot 6, an unfilled slot answers "*", and
  // "pron" gives no value.
  EXPECT_EQ((*a)[0].feature("lemma"), "agreement");
  EXPECT_EQ((*a)[0].feature("読み"), "*");
  EXPECT_FALSE((*a)[0].feature("pron"));

  auto b = plain.tokenize("Agreements");
  ASSERT_TRUE(b);
  EXPECT_EQ((*(*b)[0].features)[6], "*");
  EXPECT_EQ(lemmas.type_name(), "english_tokenizer::EnglishTokenizer");
}

// Needs the shipped tagger to load, since without it slot 0 would stay "*". Tagging replaces each
// list by a changed copy, so the singular form in slot 6 must survive it.
TEST(EnglishTokenizer, TaggingFillsSlotZero) {
  EnglishTokenizer tagged(true, true);
  auto tokens = tagged.tokenize("The party shall pay.");
  ASSERT_TRUE(tokens);
  std::vector<std::string> tags;
  for (const auto& t : *tokens) tags.push_back((*t.features)[0]);
  EXPECT_EQ(tags, (std::vector<std::string>{"DT", "NN", "MD", "VB", "."}));
  EXPECT_EQ((*(*tokens)[1].features)[6], "party");
}

// Inputs are lower case, as the tokenizer passes them. Besides regular and irregular plurals, the
// table holds words that end in s yet must stay whole, such as "status" and "news", and the empty
// string.
TEST(Singular, FormsForACountOfOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"agreements", "agreement"},
                                                                  {"parties", "party"},
                                                                  {"classes", "class"},
                                                                  {"boxes", "box"},
                                                                  {"people", "person"},
                                                                  {"status", "status"},
                                                                  {"analysis", "analysis"},
                                                                  {"is", "is"},
                                                                  {"news", "news"},
                                                                  {"agreement", "agreement"},
                                                                  {"1990s", "1990s"},
                                                                  {"'", "'"},
                                                                  {"wolves", "wolf"},
                                                                  {"branches", "branch"},
                                                                  {"", ""}};
  for (const auto& [plural, one] : cases) EXPECT_EQ(singular(plural), one) << plural;
}

TEST(ToLower, FullMappingAndAsciiAgree) {
  EXPECT_EQ(to_lower("AGREEMENT"), "agreement");
  EXPECT_EQ(to_lower("ÉTAT Straße"), "état straße");
  // The one capital becomes two code points, i and a combining dot, so the result can be longer
  // than the input.
  EXPECT_EQ(to_lower("İ"), "i̇");
}

}  // namespace
}  // namespace english_tokenizer
