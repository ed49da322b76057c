/*
 * Checks the tokenizer from outside: JSON goes in through from_json and the ids that encode
 * returns are compared with expected lists. One test uses stored SentencePiece ids; the others use
 * vocabularies small enough to work out by hand, so an id list shows how the text was cut.
 * Pipelines that must load go through build, while the load-error test calls from_json itself and
 * compares the start of the message. The truncation test takes its expected slices from an
 * untruncated run of the same pipeline.
 */
#include "toolkit/embed_static_jp/tokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace toolkit::embed_static_jp {
namespace {

using Ids = std::vector<uint32_t>;

// Binary mode keeps the fixture's bytes as they are, with no line-ending translation. A path that
// can't be opened yields an empty string, so the fault shows up where the caller parses the JSON.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// For JSON that is meant to load; input that must be refused belongs in LoadErrors. The loader's
// error is streamed into the failure message, and the tokenizer is moved out because it can't be
// copied.
Tokenizer build(const std::string& json) {
  auto t = Tokenizer::from_json(json);
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error());
  return std::move(*t);
}

// spm's own ids for every fixture text.
TEST(Tokenizer, UnigramMatchesSentencePiece) {
  const std::string dir = STATIC_JP_FIXTURES;
  Tokenizer tok = build(slurp(dir + "/flat/tokenizer.json"));
  const auto cases = nlohmann::json::parse(slurp(dir + "/cases.json"));
  // Keeps an empty or cut-down case file from passing with next to nothing compared.
  ASSERT_GE(cases.size(), 10u);
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    texts.push_back(c["text"].get<std::string>());
    EXPECT_EQ(tok.encode(texts.back()), c["ids"].get<Ids>()) << texts.back();
  }
}

// A small Unigram pipeline of the converted layout, for the white-space rules.
constexpr const char* kSmallUnigram = R"({
  "normalizer": {"type": "Sequence", "normalizers": [
    {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]},
  "pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always",
                    "split": true},
  "added_tokens": [{"id": 5, "content": "<s>", "special": true, "normalized": false}],
  "model": {"type": "Unigram", "unk_id": 0, "byte_fallback": false, "vocab": [
    ["<unk>", 0], ["▁", -3], ["a", -2], ["▁a", -1], ["b", -2], ["<s>", 0], ["▁ab", -1.5]]}
})";

TEST(Tokenizer, HandComputedPipelines) {
  struct Case {
    const char* json;
    const char* text;
    Ids want;
  };
  // WordPiece takes the longest known piece from the left, and later pieces carry "##":
  // "unaffable" is 1, 2, 3. In "unx" nothing matches after "un", so the whole word becomes one
  // [UNK]. The limit of 10 admits the 9 letters of "unaffable" and shuts out the 18 of the doubled
  // word.
  constexpr const char* kWordPiece = R"({
    "normalizer": {"type": "BertNormalizer", "clean_text": true, "handle_chinese_chars": true,
                   "strip_accents": null, "lowercase": true},
    "pre_tokenizer": {"type": "BertPreTokenizer"},
    "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
              "max_input_chars_per_word": 10,
              "vocab": {"[UNK]": 0, "un": 1, "##aff": 2, "##able": 3, "契": 4, "約": 5, ",": 6,
                        "a": 7}}
  })";
  // Merges apply by rank in the list: h+e, l+l, he+ll, then hell+o gives "hello", id 11. The space
  // turns into "Ġ" and merges with "w" to 12, while o, r, l and d have no merge and stay 3, 6, 2,
  // 7. Both notations for a merge, spaced string and pair, appear here.
  constexpr const char* kByteBpe = R"({
    "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": false, "use_regex": true},
    "model": {"type": "BPE", "unk_token": null,
              "vocab": {"h": 0, "e": 1, "l": 2, "o": 3, "Ġ": 4, "w": 5, "r": 6, "d": 7,
                        "he": 8, "ll": 9, "hell": 10, "hello": 11, "Ġw": 12, "Ã": 13, "©": 14},
              "merges": ["h e", "l l", "he ll", ["hell", "o"], "Ġ w"]}
  })";
  const Case cases[] = {
      {kSmallUnigram, "a  b", {3, 1, 4}},  // space run folded, "▁b" is "▁" + "b"
      {kSmallUnigram, "ab", {6}},
      {kSmallUnigram, "a<s>b", {3, 5, 1, 4}},  // an added token cuts the text
      {kSmallUnigram, "ac", {3, 0}},           // unknown character
      {kSmallUnigram, "accca", {3, 0, 2}},     // a run of unknown characters is one
      {kSmallUnigram, "abab", {6, 2, 4}},      // "▁ab" spans the first two pieces
      {kSmallUnigram, "", {}},
      {kWordPiece, "UnAffable, 契約 a", {1, 2, 3, 6, 4, 5, 7}},
      {kWordPiece, "unaffableunaffable", {0}},  // over max_input_chars_per_word
      {kWordPiece, "unx", {0}},
      {kByteBpe, "hello world", {11, 12, 3, 6, 2, 7}},
      {kByteBpe, "é", {13, 14}},  // bytes C3 A9 as their characters
  };
  for (const auto& c : cases) EXPECT_EQ(build(c.json).encode(c.text), c.want) << c.text;
}

// Components over a WordLevel model: the ids show the pieces and their order.
TEST(Tokenizer, ComponentsSplitAndRewrite) {
  // WordLevel looks up each piece whole and gives "?" (0) when it is absent. Entries such as "ab-"
  // and "-cd" let the two merging behaviours of Split show different ids instead of the same
  // unknown. The string has no outer braces because it is spliced into a larger object below.
  const std::string vocab = R"("model": {"type": "WordLevel", "unk_token": "?", "vocab": {
      "?": 0, "ab": 1, "cd": 2, "-": 3, "12": 4, "1": 5, "2": 6, "ab-": 7, "-cd": 8, "x": 9,
      "cafe": 10, "契約": 11, "abc": 12, "ab cd": 13, "▁ab": 14, ">ab": 15, "ABC": 16}})";
  struct Case {
    std::string normalizer, pre, text;
    Ids want;
  };
  // With "null" a stage is absent. WhitespaceSplit leaves "ab-cd" whole, which is unknown, so its
  // row starts with 0, while Whitespace also cuts at the hyphen. With "invert" the text between
  // the matches of "[a-z]+" counts as the delimiter, so Removed drops "-" and keeps "ab" and "cd".
  const Case cases[] = {
      {"null", R"({"type": "Whitespace"})", "ab-cd  12", {1, 3, 2, 4}},
      {"null", R"({"type": "WhitespaceSplit"})", "ab-cd　x", {0, 9}},
      {"null", R"({"type": "Punctuation"})", "ab-cd", {1, 3, 2}},
      {"null", R"({"type": "Digits", "individual_digits": true})", "12", {5, 6}},
      {"null", R"({"type": "Digits", "individual_digits": false})", "12", {4}},
      {"null",
       R"({"type": "Split", "pattern": {"String": "-"}, "behavior": "Removed"})",
       "ab-cd",
       {1, 2}},
      {"null",
       R"({"type": "Split", "pattern": {"String": "-"}, "behavior": "MergedWithPrevious"})",
       "ab-cd",
       {7, 2}},
      {"null",
       R"({"type": "Split", "pattern": {"String": "-"}, "behavior": "MergedWithNext"})",
       "ab-cd",
       {1, 8}},
      {"null",
       R"({"type": "Split", "pattern": {"Regex": "-+"}, "behavior": "Contiguous"})",
       "ab-",
       {1, 3}},
      {"null",
       R"({"type": "Split", "pattern": {"Regex": "[a-z]+"}, "behavior": "Removed", "invert": true})",
       "ab-cd",
       {1, 2}},
      {"null", R"({"type": "UnicodeScripts"})", "契約ab", {11, 1}},
      {"null",
       R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": true})",
       "ab",
       {14}},
      {"null",
       R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "never", "split": false})",
       "ab",
       {1}},
      {R"({"type": "NFKD"})", "null", "ｃａｆｅ", {10}},
      {R"({"type": "Sequence", "normalizers": [{"type": "NFD"}, {"type": "StripAccents"}]})",
       "null",
       "café",
       {10}},
      {R"({"type": "NFKC"})", "null", "契約", {11}},
      {R"({"type": "Lowercase"})", "null", "ABC", {12}},
      {R"({"type": "Strip", "strip_left": true, "strip_right": true})", "null", " 　abc\n", {12}},
      {R"({"type": "Prepend", "prepend": ">"})", "null", "ab", {15}},
      {R"({"type": "Replace", "pattern": {"String": "_"}, "content": " "})", "null", "ab_cd", {13}},
      {R"({"type": "NFC"})", "null", "ABC", {16}},
  };
  for (const auto& c : cases) {
    // The normalizer and pre fields are pasted in unquoted, so each must be a complete JSON value:
    // an object or the bare word null.
    const std::string json =
        "{\"normalizer\": " + c.normalizer + ", \"pre_tokenizer\": " + c.pre + ", " + vocab + "}";
    EXPECT_EQ(build(json).encode(c.text), c.want) << c.normalizer << " " << c.pre << " " << c.text;
  }
}

TEST(Tokenizer, Truncation) {
  nlohmann::json j = nlohmann::json::parse(kSmallUnigram);
  // A braced list made up of string-keyed pairs becomes a JSON object here, not an array.
  j["truncation"] = {{"max_length", 2}, {"direction", "Right"}};
  EXPECT_EQ(build(j.dump()).encode("a a a"), (Ids{3, 3}));
  // max_length is still 2. "a a b" encodes to 3, 3, 1, 4, and Left drops ids from the front, which
  // leaves 1, 4.
  j["truncation"]["direction"] = "Left";
  EXPECT_EQ(build(j.dump()).encode("a a b"), (Ids{1, 4}));
  // Every length, from none to more than the text has: the first or the last ids, in order.
  const std::string text = "a b ab b a ba";
  // The reference run has no truncation member and gives 3, 1, 4, 6, 1, 4, 3, 1, 4, 2: ten ids, so
  // keep runs from 0 to 11.
  const Ids all = build(kSmallUnigram).encode(text);
  ASSERT_GT(all.size(), 4u);
  for (size_t keep = 0; keep <= all.size() + 1; ++keep) {
    // The last keep is one more than there are ids; capping it keeps the iterators below inside
    // the list.
    const size_t n = std::min(keep, all.size());
    j["truncation"] = {{"max_length", keep}, {"direction", "Right"}};
    EXPECT_EQ(build(j.dump()).encode(text), Ids(all.begin(), all.begin() + n)) << keep;
    j["truncation"]["direction"] = "Left";
    EXPECT_EQ(build(j.dump()).encode(text), Ids(all.end() - n, all.end())) << keep;
  }
}

// Wraps one Lowercase normalizer in `depth` Sequence objects, from the inside out; depth 0 gives
// the bare Lowercase.
std::string nested_sequence(int depth) {
  std::string s = R"({"type": "Lowercase"})";
  for (int i = 0; i < depth; ++i) s = R"({"type": "Sequence", "normalizers": [)" + s + "]}";
  return s;
}

// Bad input has to come back as an error value, even when the JSON itself is cut short: that row
// expects the parser's own message in the result.
TEST(Tokenizer, LoadErrors) {
  struct Case {
    std::string json;
    std::string want;  // the error begins with this
  };
  // A valid model without outer braces, so that in the rows using it the normalizer or
  // pre-tokenizer is what gets refused.
  const std::string unigram =
      R"("model": {"type": "Unigram", "unk_id": 0, "vocab": [["<unk>", 0]]})";
  const Case cases[] = {
      {"{" + unigram + R"(, "normalizer": {"type": "Fancy"}})",
       "unsupported normalizer type `Fancy`"},
      {"{" + unigram +
           R"(, "pre_tokenizer": {"type": "Sequence", "pretokenizers": [{"type": "Odd"}]}})",
       "unsupported pre_tokenizer type `Odd`"},
      {R"({"model": {"type": "Neural", "vocab": {}}})", "unsupported model type `Neural`"},
      {R"({"model": {"type": "Unigram", "unk_id": 3, "vocab": [["<unk>", 0]]}})",
       "model: unk_id out of range"},
      {R"({"model": {"type": "WordPiece", "unk_token": "[UNK]", "vocab": {"[UNK]": -1}}})",
       "model: vocabulary id out of range"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 0, "b": 1}, "merges": ["a c"]}})",
       "model: merge `a c` names an unknown piece"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": ["abc"]}})", "model: bad merge"},
      {"{" + unigram +
           R"(, "normalizer": {"type": "Replace", "pattern": {"Regex": "("}, "content": ""}})",
       "regex `(`"},
      {"{" + unigram +
           R"(, "normalizer": {"type": "Precompiled", "precompiled_charsmap": "AAAA"}})",
       "precompiled charsmap"},
      {"{" + unigram + R"(, "normalizer": )" + nested_sequence(20) + "}",
       "normalizer: Sequence nested too deeply"},
      {R"({"model": )", "[json.exception"},
      {"[]", "not a JSON object"},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::from_json(c.json);
    // Ends the test if the JSON was accepted, because the next line reads error(), which only a
    // failed result holds.
    ASSERT_FALSE(t.has_value()) << c.json;
    // Comparing just the beginning leaves the tail free, such as the parser's position or the
    // regex engine's explanation.
    EXPECT_EQ(t.error().substr(0, c.want.size()), c.want) << t.error();
  }
}

}  // namespace
}  // namespace toolkit::embed_static_jp
