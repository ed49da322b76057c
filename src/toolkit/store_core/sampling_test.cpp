#include "toolkit/store_core/sampling.hpp"

#include <gtest/gtest.h>

namespace toolkit::store_core {
namespace {

core::Chunk chunk(uint32_t ord, std::vector<std::string> headings, std::string text = "") {
  core::Chunk c;
  c.ord = ord;
  c.heading_path = std::move(headings);
  c.text = std::move(text);
  return c;
}

std::vector<uint32_t> ords(const std::vector<core::Chunk>& chunks) {
  std::vector<uint32_t> out;
  for (const core::Chunk& c : chunks) out.push_back(c.ord);
  return out;
}

using Ords = std::vector<uint32_t>;

TEST(Sampling, ByHeading) {
  const std::vector<core::Chunk> sections = {chunk(0, {"A", "x"}), chunk(1, {"A", "y"}),
                                             chunk(2, {}), chunk(3, {"B"}), chunk(4, {"a"})};
  const std::vector<core::Chunk> flat = {chunk(0, {}), chunk(1, {}), chunk(2, {})};
  struct Row {
    const std::vector<core::Chunk>* chunks;
    uint64_t n;
    Ords expected;
  };
  const Row rows[] = {
      {&sections, 5, {0, 3, 4}},  // one per first heading, case-sensitive; 2 is never taken
      {&sections, 2, {0, 3}},    {&sections, 0, {}}, {&flat, 2, {0, 1}}, {&flat, 9, {0, 1, 2}},
  };
  for (const Row& r : rows) EXPECT_EQ(ords(sample_by_heading(*r.chunks, r.n)), r.expected);
  EXPECT_TRUE(sample_by_heading({}, 3).empty());
}

TEST(Sampling, ByTopic) {
  // Out of ord order on purpose: matches come back sorted by ord, equal ords in walk order.
  const std::vector<core::Chunk> chunks = {
      chunk(5, {"総則", "Payment Terms"}, "text"), chunk(1, {"総則"}, "the PAYMENT is due"),
      chunk(2, {"解除"}, "payment again"),         chunk(0, {"定義"}, "ΣΟΦΟΣ"),
      chunk(1, {"別紙"}, "payment once more"),
  };
  struct Row {
    std::string_view topic;
    uint64_t n;
    Ords expected;
  };
  const Row rows[] = {
      {"  PAYMENT\u3000", 3, {5}},  // the heading pass wins over three text matches
      {"payment is", 3, {1}},
      {"payment again", 3, {2}},
      {"payment", 0, {}},
      {"more payment", 3, {5, 2, 0}},    // no match: by heading, in input order
      {" \u3000", 3, {5, 2, 0}},         // blank: by heading
      {"ΣΟΦΟΣ", 3, {0}},                 // lower-cased on both sides, final sigma included
      {"ｐａｙｍｅｎｔ", 3, {5, 2, 0}},  // no width folding
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.topic);
    EXPECT_EQ(ords(sample_by_topic(chunks, r.n, r.topic)), r.expected);
  }
  const std::vector<core::Chunk> texts = {chunk(3, {}, "x payment"), chunk(1, {}, "payment"),
                                          chunk(1, {}, "PAYMENT"), chunk(0, {}, "none")};
  const auto found = sample_by_topic(texts, 3, "payment");
  EXPECT_EQ(ords(found), (Ords{1, 1, 3}));
  EXPECT_EQ(found[0].text, "payment");
  EXPECT_EQ(ords(sample_by_topic(texts, 2, "payment")), (Ords{1, 3}));
}

}  // namespace
}  // namespace toolkit::store_core
