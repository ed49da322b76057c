/*
 * These tests pin the exact text that the core value types produce: error messages with their
 * prefixes and causes, the debug form of a query intent and the JSON form of a float. Most cases
 * are rows of input and expected text, run through one loop. A change to any of these texts has to
 * be made here as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "toolkit/core/error.hpp"
#include "toolkit/core/f32_json.hpp"
#include "toolkit/core/intent_classifier.hpp"

namespace toolkit::core {
namespace {

TEST(Error, DisplayForms) {
  const std::pair<Error, std::string> rows[] = {
      {Error::io("No such file or directory"), "io: No such file or directory"},
      {Error::parse("zip: bad"), "parse: zip: bad"},
      {Error::ocr("x"), "ocr: x"},
      {Error::embed("x"), "embed: x"},
      {Error::store("open: unable to open database file"),
       "store: open: unable to open database file"},
      {Error::llm("x"), "llm: x"},
      {Error::other("embedder is required"), "embedder is required"},
  };
  for (const auto& [error, text] : rows) EXPECT_EQ(error.message(), text);
  // Other is the last of the seven kinds, so the value 6 fixes the enum order that message()
  // relies on to index its prefixes.
  EXPECT_EQ(static_cast<int>(Error::other("").kind()), 6);
}

TEST(Error, DetailedFormAppendsTheCauses) {
  const Error e = Error::other("not a directory: /x", {"open failed", "permission denied"});
  EXPECT_EQ(e.message(), "not a directory: /x");
  EXPECT_EQ(e.detailed(), "not a directory: /x: open failed: permission denied");
  EXPECT_EQ(Error::store("tx: busy").detailed(), "store: tx: busy");
}

TEST(QueryIntent, DebugForms) {
  const std::pair<QueryIntent, std::string> rows[] = {
      {intent::Lookup{}, "Lookup"},
      {intent::Smalltalk{}, "Smalltalk"},
      {intent::Summary{}, "Summary { topic: None }"},
      {intent::Summary{"第3章 の \"解除\""}, "Summary { topic: Some(\"第3章 の \\\"解除\\\"\") }"},
      {intent::Compare{}, "Compare { sources: [] }"},
      {intent::Compare{{"契約書A", "契約書B"}}, "Compare { sources: [\"契約書A\", \"契約書B\"] }"},
  };
  for (const auto& [intent, text] : rows) EXPECT_EQ(debug_form(intent), text);
}

TEST(F32Json, ShortestFormThatReadsBack) {
  // The rows sit on both sides of each switch of form: 1e-6 is still plain while 1.5e-7 takes an
  // exponent, and 9.999999e12 is still plain while 1e13 is not. 1e-45 reads back as the smallest
  // subnormal float and 3.4028235e38 as the largest finite one.
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, std::string_view> rows[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {10.0f, "10.0"},
      {1.5f, "1.5"},
      {-2.25f, "-2.25"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {123456.78f, "123456.78"},
      {1e-6f, "0.000001"},
      {1.5e-7f, "1.5e-7"},
      {9.999999e12f, "9999999000000.0"},
      {1e13f, "1e13"},
      {1e20f, "1e20"},
      {3.4028235e38f, "3.4028235e38"},
      {1e-45f, "1e-45"},
      {inf, "null"},
      {-inf, "null"},
      {std::nanf(""), "null"},
  };
  for (const auto& [value, text] : rows) EXPECT_EQ(f32_json(value), text) << text;
}

}  // namespace
}  // namespace toolkit::core
