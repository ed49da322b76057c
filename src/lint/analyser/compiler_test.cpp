/*
 * Compiles small in-memory sources and checks the resulting records, the derived tables and the
 * exact error codes. A local helper fills in the fixture's matrix, character definition and
 * unknown words, so a test spells out just the text it varies. The number parser is tested by
 * itself first, because its error codes surface unchanged through the compiler.
 */
#include "lint/analyser/compiler.hpp"

#include <gtest/gtest.h>

#include "lint/analyser/source_text.hpp"
#include "lint/analyser/test_fixture.hpp"

namespace analyser {
namespace {

using testing::kCharDef;
using testing::kLexicon;
using testing::kMatrix;
using testing::kUnkDef;

Result<Dictionary> compile(std::string_view lex, std::string_view matrix = kMatrix,
                           std::string_view char_def = kCharDef, std::string_view unk = kUnkDef) {
  return compile_raw_dictionary(lex, matrix, char_def, unk);
}

// A success maps to Error::Unexpected, so a source that wrongly compiles fails the comparison
// instead of reading an error that is not there.
Error error_of(const Result<Dictionary>& r) { return r ? Error::Unexpected : r.error(); }

TEST(ParseNumber, Syntax) {
  // A minus sign is accepted for an unsigned type as long as the value is zero; -1 below is an
  // overflow, not a syntax error.
  EXPECT_EQ(*parse_number<uint16_t>("-0"), 0);
  // Underscores may separate digits, even doubled, but may not begin or end the number.
  EXPECT_EQ(*parse_number<uint16_t>("1_0"), 10);
  EXPECT_EQ(*parse_number<uint16_t>("1__0"), 10);
  EXPECT_EQ(*parse_number<uint16_t>("+7"), 7);
  EXPECT_EQ(*parse_number<int16_t>("-32768"), -32768);
  EXPECT_EQ(*parse_number<int32_t>("-2147483648"), INT32_MIN);
  EXPECT_EQ(*parse_number<uint32_t>("10FFFF", 16), 0x10FFFFu);
  EXPECT_EQ(*parse_number<uint64_t>("18446744073709551615"), UINT64_MAX);
  // Neither blanks nor a base prefix are skipped here; parse_code_point strips "0x" itself before
  // it calls the parser.
  for (std::string_view bad : {"", "+", "_1", "1_", "+_1", " 7", "7 ", "1x", "0x10"}) {
    EXPECT_EQ(parse_number<uint16_t>(bad).error(), Error::InvalidCharacter) << bad;
  }
  // The limit is that of the target type: 40000 fits uint16_t but not int16_t.
  EXPECT_EQ(parse_number<uint16_t>("65536").error(), Error::Overflow);
  EXPECT_EQ(parse_number<uint16_t>("-1").error(), Error::Overflow);
  EXPECT_EQ(parse_number<int16_t>("40000").error(), Error::Overflow);
  EXPECT_EQ(parse_number<uint64_t>("18446744073709551616").error(), Error::Overflow);
}

TEST(Compiler, LexiconRows) {
  // The columns are surface, left id, right id and cost; all that follows is the feature, with its
  // commas. An absent feature and an empty surface are both allowed.
  auto d = compile("a,0,0,5\nb,1,2,-3,x,y,,z\n,0,0,1,empty\n");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->entries.size(), 4u);  // with the appended bar
  EXPECT_EQ(d->entries[0].feature, "");
  EXPECT_EQ(d->entries[1].feature, "x,y,,z");
  EXPECT_EQ(d->entries[1].cost, -3);
  EXPECT_EQ(d->entries[1].right_id, 2);
  EXPECT_EQ(d->entries[2].surface, "");
  EXPECT_EQ(d->entries[3].surface, "―");
  EXPECT_EQ(d->entries[3].feature, "記号,一般,*,*,*,*,―,―,―");
  EXPECT_EQ(d->entries[3].cost, 4769);

  // Fields are not trimmed, so " 0" is no number. The lexicon has no comment syntax either:
  // "#comment" is a row with too few fields.
  EXPECT_EQ(error_of(compile("a, 0,0,5\n")), Error::InvalidCharacter);
  EXPECT_EQ(error_of(compile("#comment\n")), Error::InvalidDictionary);
  EXPECT_EQ(error_of(compile("a,0,0\n")), Error::InvalidDictionary);
}

TEST(Compiler, BarEntryOnlyWhenMissing) {
  // The source has its own bar with other ids and cost, which must survive without a second one
  // being appended.
  auto d = compile("―,1,1,7,own\n");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->entries.size(), 1u);
  EXPECT_EQ(d->entries[0].feature, "own");

  // 32 lines plus the bar make 33 entries: tables, not buckets.
  std::string lex;
  for (int i = 0; i < 32; ++i) lex += "w" + std::to_string(i) + ",0,0,1,f\n";
  auto big = compile(lex);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->entries.size(), 33u);
  EXPECT_EQ(big->pair_table.size(), 65536u);
  EXPECT_EQ(big->code_point_table.size(), 65536u);
  // All 32 words would stand in this bucket if buckets were in use.
  EXPECT_TRUE(big->first_byte_buckets['w'].empty());
}

TEST(Compiler, CharacterDefinition) {
  const std::string cats = "DEFAULT 0 1 0\nSPACE 0 1 0\nKANJI 0 0 2\n";
  // The extra lines follow the three categories, so DEFAULT, SPACE and KANJI have the numbers 0, 1
  // and 2 in every case.
  auto def = [&](std::string extra) {
    return compile(kLexicon, kMatrix, cats + extra, "DEFAULT,0,0,1,x\n");
  };
  auto d = def("0x4E00..0x9FA5 KANJI # comment\n0x4E00 SPACE KANJI\n");
  ASSERT_TRUE(d);
  const CharDefinition& c = d->char_definition;
  ASSERT_EQ(c.ranges.size(), 2u);
  EXPECT_EQ(c.ranges[0].categories, std::vector<uint32_t>{2});
  EXPECT_EQ(c.ranges[1].end, 0x4E01u);
  EXPECT_EQ(c.ranges[1].categories, (std::vector<uint32_t>{1, 2}));
  // Both ranges cover 0x4E00 and the later one wins; 0x4E01 lies in the first alone.
  EXPECT_EQ(c.range_table[0x4E00], 1u);
  EXPECT_EQ(c.range_table[0x4E01], 0u);
  EXPECT_EQ(c.range_table[0x41], kNone);
  EXPECT_TRUE(c.categories[0].group);
  EXPECT_FALSE(c.categories[0].invoke);

  EXPECT_EQ(error_of(def("0x4E00\n")), Error::InvalidDictionary);
  // A range may name only categories defined above it.
  EXPECT_EQ(error_of(def("0x4E00 LATER\nLATER 0 0 0\n")), Error::InvalidDictionary);
  // With a capital X the line is taken for a category definition, which then lacks its group flag
  // and length.
  EXPECT_EQ(error_of(def("0X20 SPACE\n")), Error::InvalidDictionary);
  EXPECT_EQ(error_of(def("0x30..0x20 SPACE\n")), Error::InvalidDictionary);
  EXPECT_EQ(error_of(def("0x1..0x2..0x3 SPACE\n")), Error::InvalidDictionary);
  EXPECT_EQ(error_of(def("0xZZ SPACE\n")), Error::InvalidCharacter);
  EXPECT_EQ(error_of(def("BAD 0 2 0\n")), Error::InvalidDictionary);
  EXPECT_EQ(error_of(def("BAD 0 1\n")), Error::InvalidDictionary);
  // The sources agree with each other, but no category is called DEFAULT.
  EXPECT_EQ(error_of(compile(kLexicon, kMatrix, "OTHER 0 1 0\n", "OTHER,0,0,1,x\n")),
            Error::InvalidDictionary);
}

TEST(Compiler, CharacterTables) {
  auto d = compile(kLexicon, kMatrix,
                   "ZERO 1 0 0\nDEFAULT 0 1 0\nOFF 0 0 0\n"
                   "0x41..0x5A OFF\n0x42 ZERO OFF\n0x10000..0x1FFFF OFF\n0xFFF0..0x10010 ZERO\n",
                   "DEFAULT,0,0,1,x\n");
  ASSERT_TRUE(d);
  const CharDefinition& c = d->char_definition;
  EXPECT_TRUE(c.any_invoke);
  // ZERO is category 0 here and DEFAULT is category 1, which shows that the position counts and
  // not the name.
  EXPECT_EQ(c.invoke_table[0x30], 1);  // no range: category 0, whatever its name
  EXPECT_EQ(c.invoke_table[0x41], 0);
  EXPECT_EQ(c.invoke_table[0x42], 1);  // the later range, by its first category
  EXPECT_EQ(c.range_table[0x42], 1u);
  // Range 3 runs from 0xFFF0 to 0x10010, across 0xFFFF; range 2 begins only at 0x10000.
  EXPECT_EQ(c.range_table[0xFFFF], 3u);
  EXPECT_EQ(c.invoke_table[0xFFFF], 1);
}

TEST(Compiler, Matrix) {
  auto d = compile(kLexicon, kMatrix, kCharDef, kUnkDef);
  ASSERT_TRUE(d);
  auto small = compile("a,0,0,1\n", "2 3\n1 2 -5\n", "DEFAULT 0 1 0\n", "DEFAULT,0,0,1,x\n");
  ASSERT_TRUE(small);
  ASSERT_EQ(small->matrix.costs.size(), 6u);
  // Right 1 and left 2 land in cell 2 * 2 + 1 = 5; the cells that were not listed are 0.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(small->matrix.costs[i], i == 5 ? -5 : 0);
  EXPECT_EQ(small->matrix.right_count, 2u);
  EXPECT_EQ(small->matrix.left_count, 3u);
  EXPECT_EQ(small->entries.size(), 1u);  // no bar: its ids would lie outside this matrix
  auto with = [](std::string_view m) {
    return compile("a,0,0,1\n", m, "DEFAULT 0 1 0\n", "DEFAULT,0,0,1,x\n");
  };
  // With 2 right ids the highest is 1, so right id 2 is refused.
  EXPECT_EQ(error_of(with("2 3\n2 0 1\n")), Error::InvalidDictionary);
  EXPECT_EQ(error_of(with("2 3\n1 2 40000\n")), Error::Overflow);
  EXPECT_EQ(error_of(with("2 3\n1 2\n")), Error::InvalidDictionary);
  EXPECT_EQ(error_of(with("\n\n")), Error::InvalidDictionary);
  EXPECT_EQ(error_of(with("2\n")), Error::InvalidDictionary);
  // The product is 2 to the power 64, which would wrap to 0 and pass for an empty matrix.
  EXPECT_EQ(error_of(with("4294967296 4294967296\n")), Error::OutOfMemory);
}

// The lattice indexes the matrix with entry ids unchecked, and always needs an unknown word.
TEST(Compiler, RefusesWhatTheLatticeCannotRead) {
  // The fixture's matrix has room for the bar's ids of 5, but left id 6 here and right id 9 below
  // lie outside it.
  EXPECT_EQ(error_of(compile("a,6,0,1\n")), Error::InvalidDictionary);
  EXPECT_EQ(error_of(compile("a,0,0,1\n", kMatrix, kCharDef, "DEFAULT,0,9,1,x\n")),
            Error::InvalidDictionary);
  // An empty text parses without error; the refusal comes from the validation of the finished
  // model.
  EXPECT_EQ(error_of(compile("a,0,0,1\n", kMatrix, kCharDef, "")), Error::InvalidDictionary);
  EXPECT_EQ(error_of(compile("a,0,0,1\n", kMatrix, kCharDef, "NOPE,0,0,1,x\n")),
            Error::InvalidDictionary);
  // Numbers are read before the category is looked up.
  EXPECT_EQ(error_of(compile("a,0,0,1\n", kMatrix, kCharDef, "NOPE,x,0,1,x\n")),
            Error::InvalidCharacter);
}

}  // namespace
}  // namespace analyser
