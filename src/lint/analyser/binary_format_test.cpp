/*
 * Checks that a compiled dictionary survives being written and read back. The tests compile a
 * fixture, encode it, decode the image by copy, by view or for analysis alone, and compare both
 * the index arrays and the tokens the lattice finds. Other tests cut, extend or damage the image
 * and expect a refusal or a result that can still be analysed. Sizes and offsets are worked out
 * here from the record sizes of the format, so a change of layout has to be carried into these
 * sums.
 */
#include "lint/analyser/binary_format.hpp"

#include <gtest/gtest.h>

#include <random>

#include "lint/analyser/lattice.hpp"
#include "lint/analyser/test_fixture.hpp"

namespace analyser {
namespace {

using testing::compile_fixture;
using testing::large_lexicon;

std::string encode(const Dictionary& d) {
  auto image = encode_binary_dictionary(d);
  EXPECT_TRUE(image);
  return *image;
}

// Reads element by element through the array's own accessor, because the stored values may be
// unaligned bytes of a file image.
template <class T>
std::vector<T> values(const LeArray<T>& a) {
  std::vector<T> v;
  for (size_t i = 0; i < a.size(); ++i) v.push_back(a[i]);
  return v;
}

// The asserts leave this helper, not the test that called it. Each size is compared before its
// memcmp, so the comparison stays inside both arrays.
void expect_same_index(const Dictionary& a, const Dictionary& b) {
  ASSERT_EQ(a.trie.nodes.size(), b.trie.nodes.size());
  EXPECT_EQ(0, std::memcmp(a.trie.nodes.data(), b.trie.nodes.data(),
                           a.trie.nodes.size() * sizeof(TrieNode)));
  ASSERT_EQ(a.trie.edges.size(), b.trie.edges.size());
  // An edge takes five bytes, its label and a four-byte child number.
  EXPECT_EQ(0, std::memcmp(a.trie.edges.data(), b.trie.edges.data(), a.trie.edges.size() * 5));
  // Candidates and pruned records are compared by number alone.
  ASSERT_EQ(a.trie.candidates.size(), b.trie.candidates.size());
  ASSERT_EQ(a.trie.pruned.size(), b.trie.pruned.size());
  EXPECT_EQ(values(a.pair_table), values(b.pair_table));
  EXPECT_EQ(values(a.code_point_table), values(b.code_point_table));
  EXPECT_EQ(a.root_children, b.root_children);
  EXPECT_EQ(values(a.matrix.costs), values(b.matrix.costs));
  EXPECT_EQ(a.char_definition.range_table, b.char_definition.range_table);
  EXPECT_EQ(a.char_definition.invoke_table, b.char_definition.invoke_table);
}

// Gives one "surface|feature" line per token, so two dictionaries can be compared as strings. A
// refused text gives "error", which makes two refusals equal as well.
std::string analyse_all(const Dictionary& d, std::string_view text) {
  Lattice lattice(d, {});
  if (!lattice.analyse(text)) return "error";
  std::string out;
  for (const TokenRecord& t : lattice.tokens()) {
    out += std::string(text.substr(t.start, t.end - t.start)) + "|" +
           std::string(d.feature_of(t.id)) + "\n";
  }
  return out;
}

TEST(BinaryFormat, RoundTripInBothModesAndSizes) {
  for (const std::string& lex : {std::string(testing::kLexicon), large_lexicon()}) {
    const Dictionary compiled = compile_fixture(lex);
    const std::string image = encode(compiled);
    EXPECT_EQ(image, encode(compiled));  // deterministic
    EXPECT_EQ(image.substr(0, 8), "SVTDIC02");
    // The header is 32 bytes and the fixed part of the index 40. The rest is a fixed size per
    // record: 2 for a cost, 22 for a node, 5 for an edge, 12 for a candidate, 8 for a pruned
    // record and 4 for a table slot.
    size_t expected = 32 + 40 + 2 * compiled.matrix.costs.size() + 22 * compiled.trie.nodes.size() +
                      5 * compiled.trie.edges.size() + 12 * compiled.trie.candidates.size() +
                      8 * compiled.trie.pruned.size() +
                      4 * (compiled.pair_table.size() + compiled.code_point_table.size());
    for (const auto& e : compiled.entries) expected += 16 + e.surface.size() + e.feature.size();
    for (const auto& u : compiled.unknown_entries) expected += 16 + u.feature.size();
    // A category named KATAKANA takes 10 + 8 = 18 bytes, and a range with two categories 12 + 8 =
    // 20.
    for (const auto& c : compiled.char_definition.categories) expected += 10 + c.name.size();
    for (const auto& r : compiled.char_definition.ranges) expected += 12 + 4 * r.categories.size();
    EXPECT_EQ(image.size(), expected);

    for (bool copy : {false, true}) {
      // Each pass gets its own bytes, since the copying pass wipes them, and they outlive the
      // decoded views.
      std::string bytes = image;
      auto decoded = decode_binary_dictionary(bytes, copy);
      ASSERT_TRUE(decoded) << error_name(decoded.error());
      expect_same_index(compiled, *decoded);
      // Comparing the lengths tells which lexicon this is: the small one leaves `entry_refs`
      // empty, the large one fills it.
      EXPECT_EQ(decoded->entry_refs.empty(), lex.size() == testing::kLexicon.size());
      const std::string text = "東京都のすもももももももものうちアイウ𠮷x3";
      const std::string want = analyse_all(compiled, text);
      if (copy) bytes.assign(bytes.size(), '\0');  // a copying decode needs nothing of them
      EXPECT_EQ(analyse_all(*decoded, text), want);
    }
  }
}

TEST(BinaryFormat, CompactLexiconPointsIntoTheFile) {
  const std::string image = encode(compile_fixture(large_lexicon()));
  auto d = decode_binary_dictionary(image, false);
  ASSERT_TRUE(d);
  // The text view starts at the first byte of the file, not at the lexicon section.
  EXPECT_EQ(d->entry_text.data(), image.data());
  EXPECT_EQ(d->entry_feature(0), "名詞,固有名詞,地域,一般,*,*,東京,トウキョウ,トーキョー");
  // 0xE6 is the first byte of 東, so 東京 would be in this bucket if the large lexicon had buckets.
  EXPECT_TRUE(d->first_byte_buckets[0xE6].empty());
}

// An old-format file has no index section; the reader builds the same one.
TEST(BinaryFormat, VersionOneBuildsTheSameIndex) {
  for (const std::string& lex : {std::string(testing::kLexicon), large_lexicon()}) {
    const Dictionary compiled = compile_fixture(lex);
    std::string image = encode(compiled);
    // The index is the last section, so cutting off its bytes and changing the magic is enough to
    // make an older file.
    const size_t index_bytes =
        40 + 22 * compiled.trie.nodes.size() + 5 * compiled.trie.edges.size() +
        12 * compiled.trie.candidates.size() + 8 * compiled.trie.pruned.size() +
        4 * (compiled.pair_table.size() + compiled.code_point_table.size());
    image.resize(image.size() - index_bytes);
    image.replace(0, 8, "SVTDIC01");
    auto d = decode_binary_dictionary(image, false);
    ASSERT_TRUE(d) << error_name(d.error());
    expect_same_index(compiled, *d);
  }
}

TEST(BinaryFormat, RefusesTruncatedAndPaddedImages) {
  const std::string image = encode(compile_fixture(large_lexicon()));
  // Tries each length below 64, which takes in the whole header, then each 37th. The full length
  // is never reached, so each decode must fail.
  for (size_t n = 0; n < image.size(); n += (n < 64 ? 1 : 37)) {
    auto d = decode_binary_dictionary(std::string_view(image).substr(0, n), false);
    ASSERT_FALSE(d) << n;
    ASSERT_EQ(d.error(), Error::InvalidDictionary) << n;
  }
  // One byte too many is refused too: the sections must fill the image exactly.
  EXPECT_FALSE(decode_binary_dictionary(image + '\0', false));
  std::string wrong = image;
  wrong[7] = '3';
  EXPECT_FALSE(decode_binary_dictionary(wrong, false));
}

// Damaged images are refused or, when they still decode, analysed without reading out of bounds
// (the sanitizer build checks the latter).
TEST(BinaryFormat, DamagedImagesNeverReadOutOfBounds) {
  const std::string image = encode(compile_fixture(large_lexicon()));
  // The fixed seed damages the same bytes on each run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  int decoded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bad = image;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      const size_t at = rng() % bad.size();
      // About a third of the writes are 0xFF, which favours very large counts and offsets.
      bad[at] = static_cast<char>(rng() % 3 == 0 ? 0xFF : rng());
    }
    // Even rounds copy and odd rounds keep views into `bad`, which therefore has to live as long
    // as the lattice.
    auto d = decode_binary_dictionary(bad, round % 2 == 0);
    if (!d) continue;
    ++decoded;
    Lattice lattice(*d, {});
    (void)lattice.analyse("東京都のすもももものうち\xE3\x81 アイウ𠮷x3");
    (void)lattice.count("東京都のすもももものうちアイウ𠮷x3");
  }
  // Guards against a loop that refuses each image and so never reaches the analysis.
  EXPECT_GT(decoded, 0);
}

// A load for analysis reads the trie records in place into the walked form: it refuses what the
// full decode refuses and analyses as the full decode does, whole or damaged.
TEST(BinaryFormat, AnalysisOnlyDecodeMatchesTheFullOne) {
  const std::string text = "東京都のすもももももももものうち\xE3\x81 アイウ𠮷x3";
  for (const std::string& lex : {std::string(testing::kLexicon), large_lexicon()}) {
    const std::string image = encode(compile_fixture(lex));
    std::mt19937 rng(777);
    int decoded = 0;
    for (int round = 0; round < 1500; ++round) {
      std::string bad = image;
      // Round 0 leaves the image whole, and later rounds overwrite one to three bytes.
      for (int f = round == 0 ? 0 : 1 + static_cast<int>(rng() % 3); f > 0; --f) {
        bad[rng() % bad.size()] = static_cast<char>(rng());
      }
      auto full = decode_binary_dictionary(bad, false);
      auto walked = decode_binary_dictionary(bad, round % 2 == 0, true);
      ASSERT_EQ(bool(full), bool(walked)) << round;
      if (!full) {
        EXPECT_EQ(full.error(), walked.error());
        continue;
      }
      ++decoded;
      EXPECT_TRUE(walked->trie.nodes.empty() && walked->trie.candidates.empty());
      EXPECT_EQ(analyse_all(*walked, text), analyse_all(*full, text)) << round;
      Lattice a(*full, {}), b(*walked, {});
      auto ca = a.count(text);
      auto cb = b.count(text);
      // The text holds an unfinished sequence, so a refusal is possible; both forms must then
      // refuse it.
      ASSERT_EQ(bool(ca), bool(cb));
      if (ca) {
        EXPECT_EQ(*ca, *cb);
      }
    }
    // The whole image of round 0 accounts for one, so more than one means that a changed image
    // decoded as well.
    EXPECT_GT(decoded, 1);
  }
}

TEST(BinaryFormat, RefusesOutOfRangeFields) {
  const Dictionary compiled = compile_fixture();
  const std::string image = encode(compiled);
  // The first unknown entry's category names a category that does not exist.
  size_t at = 32;
  // Steps over the header and the lexicon records to the first unknown entry, whose category is
  // its first four bytes.
  for (const auto& e : compiled.entries) at += 16 + e.surface.size() + e.feature.size();
  std::string bad = image;
  // Categories are numbered from 0, so their count is the lowest number that names none.
  const uint32_t count = static_cast<uint32_t>(compiled.char_definition.categories.size());
  std::memcpy(&bad[at], &count, 4);
  EXPECT_EQ(decode_binary_dictionary(bad, false).error(), Error::InvalidDictionary);

  // A node's candidate count above 16 bits.
  const size_t nodes_at = image.size() - 22 * compiled.trie.nodes.size() -
                          5 * compiled.trie.edges.size() - 12 * compiled.trie.candidates.size() -
                          8 * compiled.trie.pruned.size();
  bad = image;
  // The count is four bytes wide in the file, and 65536 is the lowest value that needs more than
  // 16 bits. The offset above counts back from the end and leaves out the pair and code point
  // tables, which have to be empty for this lexicon.
  const uint32_t too_many = 0x10000;
  std::memcpy(&bad[nodes_at + 10], &too_many, 4);
  EXPECT_EQ(decode_binary_dictionary(bad, false).error(), Error::InvalidDictionary);
}

TEST(BinaryFormat, CategoryFlagsAndCounts) {
  const std::string image = encode(compile_fixture());
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, image.data() + at, 4);
    return v;
  };
  // Six four-byte fields follow the magic and fill the header from byte 8 to byte 32.
  EXPECT_EQ(u32(8), 11u);  // ten entries and the bar
  EXPECT_EQ(u32(12), 5u);
  EXPECT_EQ(u32(16), 5u);
  EXPECT_EQ(u32(20), 5u);
  EXPECT_EQ(u32(24), 6u);
  EXPECT_EQ(u32(28), 6u);
  // KATAKANA (invoke 1, group 1) is written as the bytes 1, 1 after its name length.
  const size_t kata = image.find("KATAKANA");
  ASSERT_NE(kata, std::string::npos);
  // Ten fixed bytes stand before the name: its length at -10, the two flags at -6 and -5, and a
  // four-byte field at -4, here 2.
  EXPECT_EQ(image[kata - 6], 1);
  EXPECT_EQ(image[kata - 5], 1);
  EXPECT_EQ(u32(kata - 4), 2u);
}

}  // namespace
}  // namespace analyser
