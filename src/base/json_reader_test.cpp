/*
 * Checks the JSON reader against literal texts, comparing decoded values, or whole fault messages
 * down to line and column. Three helpers each build a fresh reader for one text, drive it, and
 * fold success or failure into one string, so most tests are tables of input and expected string.
 * The later tests drive a reader by hand where the order of calls matters: opening a level, eating
 * the bracket, stepping through members, closing. The expected columns count bytes, so editing an
 * input usually means recounting its column.
 */
#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace base::json {
namespace {

// Skips one value and checks that only whitespace follows: "ok" or the fault's full text.
std::string skip_text(std::string_view body) {
  Reader r(body);
  auto s = r.skip();
  // The end check runs only after a successful skip, so a skip fault is reported as it was and not
  // replaced by a complaint about the bytes left behind it.
  if (s) s = r.end();
  return s ? "ok" : s.error().text();
}

std::string read_text(std::string_view body) {
  Reader r(body);
  std::string out;
  auto s = r.read_string(out, "a string");
  if (s) s = r.end();
  return s ? out : "error: " + s.error().text();
}

// The end of the text is not checked here, unlike in the other two helpers, so a row speaks only
// for the number at the front. The "i32" is just wording for the type fault and sets no range:
// 18446744073709551615 still reads as an integer.
std::string number_text(std::string_view body) {
  Reader r(body);
  auto n = r.read_number("i32");
  if (!n) return "error: " + n.error().text();
  return describe(*n);
}

TEST(JsonReader, SkipFaultsCarryMessageAndPosition) {
  struct Case {
    std::string_view body, want;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"{\"a\":[1,{\"b\":null}],\"c\":\"x\"}\n", "ok"},
      {"[1,]", "expected value at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "key must be a string at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[true", "EOF while parsing a list at line 1 column 5"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\"a\\q\"", "invalid escape at line 1 column 4"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      // Skipped numbers are not converted, so they cannot be out of range.
      {"1e999", "ok"},
      // Skipped strings are not decoded: a lone surrogate escape passes.
      {"\"\\udc00\"", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(skip_text(c.body), c.want) << c.body;
}

// Bad UTF-8 is reported at the closing quote, not at the bad byte: in the row with \xFF the byte
// is fifth and the column is 6. For a wrong type, the column shows what was consumed: null gives
// 4, but an array gives 0 because it is left unread.
TEST(JsonReader, StringsDecodeEscapesAndSurrogatePairs) {
  struct Case {
    std::string_view body, want;
  } cases[] = {
      {R"("a\"b\\c\/\b\f\n\r\t")", "a\"b\\c/\b\f\n\r\t"},
      {R"("\u00e9\u3042")", "\xC3\xA9\xE3\x81\x82"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80"},
      {"\"\"", ""},
      {R"("x\\")", "x\\"},
      {R"("\\\"")", "\\\""},
      {R"("\udc00")", "error: lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud83dx")", "error: unexpected end of hex escape at line 1 column 8"},
      {R"("\ud83d\u0041")", "error: lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\u00g0")", "error: invalid escape at line 1 column 7"},
      {"\"\xC3\"", "error: invalid unicode code point at line 1 column 3"},
      {"\"a\\n\xFF\"", "error: invalid unicode code point at line 1 column 6"},
      {"5", "error: invalid type: integer `5`, expected a string at line 1 column 1"},
      {"null", "error: invalid type: null, expected a string at line 1 column 4"},
      {"[\"a\"]", "error: invalid type: sequence, expected a string at line 1 column 0"},
      {" {}", "error: invalid type: map, expected a string at line 1 column 1"},
      {"true", "error: invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"?", "error: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_text(c.body), c.want) << c.body;
}

// A byte to escape ends the plain run wherever it stands, before or past the eight bytes read at
// a time, among ASCII, multi-byte UTF-8 and DEL (which stays as it is); the written string reads
// back to the text.
TEST(JsonReader, PlainRunsEndAtTheByteToEscapeAndWrittenStringsReadBack) {
  const struct {
    char byte;
    std::string_view escaped;
  } specials[] = {{'"', R"(\")"},        {'\\', R"(\\)"},      {'\n', R"(\n)"}, {'\r', R"(\r)"},
                  {'\t', R"(\t)"},       {'\b', R"(\b)"},      {'\f', R"(\f)"}, {'\0', R"(\u0000)"},
                  {'\x01', R"(\u0001)"}, {'\x1f', R"(\u001f)"}};
  for (const std::string_view filler : {"a", "\xE6\x9D\xA1", "\x7F"}) {
    // Across the eight- and thirty-two-byte steps.
    for (const size_t before : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 31, 32, 33, 40}) {
      for (const size_t after : {0, 1, 9, 40}) {
        std::string head, tail;
        // Counts are in fillers, not bytes: three of the three-byte filler put the special byte at
        // offset 9, already past the first eight-byte step.
        for (size_t i = 0; i < before; ++i) head += filler;
        for (size_t i = 0; i < after; ++i) tail += filler;
        const std::string plain = head + tail;
        EXPECT_EQ(plain_end(plain, 0), plain.size()) << plain;
        for (const auto& c : specials) {
          // The byte is added as a char, so the '\0' case becomes a real byte of the text and does
          // not end it.
          const std::string text = head + c.byte + tail;
          // The byte is promoted to int here, so a failure shows a quotation mark as 34 and NUL as
          // 0, not as raw characters.
          const std::string where = std::string(filler) + " " + std::to_string(before) + " " +
                                    std::to_string(after) + " " + std::to_string(c.byte);
          EXPECT_EQ(plain_end(text, 0), head.size()) << where;
          // Starting just past the special byte must find nothing more. When the tail is empty,
          // the start index equals the size, which must also be accepted.
          EXPECT_EQ(plain_end(text, head.size() + 1), text.size()) << where;
          // The leading x proves that the call appends and keeps what was there; it is cut off
          // again before reading back.
          std::string out = "x";
          append_string(out, text);
          EXPECT_EQ(out, "x\"" + head + std::string(c.escaped) + tail + "\"") << where;
          EXPECT_EQ(read_text(std::string_view(out).substr(1)), text) << where;
        }
      }
    }
  }
}

// The rows sit on both sides of each limit: 18446744073709551615 is the largest unsigned 64-bit
// value and one more turns into a float, as does one below the signed minimum. Too small a
// magnitude rounds to zero, while too large a one is an error. A bare "-" is an end-of-input fault
// here, but an invalid number when skipped.
TEST(JsonReader, NumbersFallIntoTheirIntegerClasses) {
  struct Case {
    std::string_view body, want;
  } cases[] = {
      {"0", "integer `0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {"-1", "integer `-1`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"-9223372036854775809", "floating point `-9223372036854776000.0`"},
      {"-0", "floating point `-0.0`"},
      {"1.0", "floating point `1.0`"},
      {"1.5e-7", "floating point `0.00000015`"},
      {"2E3", "floating point `2000.0`"},
      {"1e-400", "floating point `0.0`"},
      {"1e400", "error: number out of range at line 1 column 5"},
      {"-", "error: EOF while parsing a value at line 1 column 1"},
      {"1.", "error: EOF while parsing a value at line 1 column 2"},
      {"1.x", "error: invalid number at line 1 column 3"},
      {"1e", "error: EOF while parsing a value at line 1 column 2"},
      {"\"1\"", "error: invalid type: string \"1\", expected i32 at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.body), c.want) << c.body;
}

TEST(JsonReader, FloatsAreWrittenWithoutExponent) {
  // A 1 and 300 zeros make 301 characters, and ".0" brings them to 303.
  EXPECT_EQ(format_float(1e300).size(), 303u);
  EXPECT_EQ(format_float(0.1), "0.1");
  EXPECT_EQ(format_float(-2.5), "-2.5");
  EXPECT_EQ(format_float(123456.789), "123456.789");
}

TEST(JsonReader, NestingBudgetHoldsInsideSkippedValues) {
  // The result is a temporary string that the helper only views; it lives until the full
  // expression ends, and the helper returns a string of its own.
  auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(skip_text(nested(127)), "ok");
  EXPECT_EQ(skip_text(nested(128)), "recursion limit exceeded at line 1 column 128");
  // The outer array and object take two levels, so the 126th inner bracket opens the 128th. Six
  // bytes come before the inner brackets, hence column 132.
  EXPECT_EQ(skip_text("[{\"a\":" + nested(126) + "}]"),
            "recursion limit exceeded at line 1 column 132");
  // The budget is given back when a value closes, also after a failed skip.
  Reader r("[[]] [[]]");
  ASSERT_TRUE(r.skip());
  ASSERT_TRUE(r.skip());
  // Deep input that never closes ends at the budget, not in a crash.
  EXPECT_EQ(skip_text(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, WalksArraysAndObjects) {
  Reader r(R"({"a": [1, 2], "b": "x"})");
  ASSERT_EQ(r.peek_ws(), '{');
  // The level is opened while the bracket is still ahead, so that a budget fault can point at the
  // bracket itself.
  ASSERT_TRUE(r.enter());
  r.eat();
  bool first = true;
  std::string key;
  std::string seen;
  while (true) {
    auto k = r.next_key(first, key);
    // A fault and a plain "no more members" are different answers: the result must hold a value
    // before that value is tested to end the loop.
    ASSERT_TRUE(k);
    if (!*k) break;
    ASSERT_TRUE(r.colon());
    seen += key + ";";
    // The value has to be consumed before the next key is asked for, which expects a comma or the
    // closing brace next.
    ASSERT_TRUE(r.skip());
  }
  ASSERT_TRUE(r.end_map());
  r.leave();
  EXPECT_TRUE(r.end());
  EXPECT_EQ(seen, "a;b;");

  Reader t("[1,]");
  // The bracket is eaten without opening a level, so there is none to give back afterwards.
  t.eat();
  bool f = true;
  ASSERT_TRUE(t.next_element(f));
  ASSERT_TRUE(t.read_number("u32"));
  // The flag is now false, so a comma is required and then an element. The bracket after the comma
  // gives "trailing comma" here, where a skip of the same text says "expected value".
  auto e = t.next_element(f);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "trailing comma at line 1 column 4");
  EXPECT_EQ(e.error().category, Category::kSyntax);

  Reader c(R"([1, [2,3], {"a":4}, 5 6])");
  c.eat();
  auto extent = c.count_elements();
  EXPECT_EQ(extent.count, 4u);  // up to the fault after 5
  // The span starts after the opening bracket and ends right after the 5, at offset 21 of the
  // text: 21 - 1 = 20.
  EXPECT_EQ(extent.bytes, 20u);
  EXPECT_TRUE(c.read_number("u32"));  // the count did not move the reader

  Reader u("[1, 2]");
  u.eat();
  ASSERT_TRUE(u.read_number("u32"));
  // Closing too early is a fault even though the array is well formed: the column is that of the
  // 2, beyond the comma and the space.
  auto s = u.end_seq();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "trailing characters at line 1 column 5");
}

}  // namespace
}  // namespace base::json
