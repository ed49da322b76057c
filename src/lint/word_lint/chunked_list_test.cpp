#include "lint/word_lint/chunked_list.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace word_lint {
namespace {

// Sizes on both sides of the chunk bounds: every value comes back once, in order.
TEST(ChunkedList, KeepsEveryValueInOrderAcrossChunks) {
  using List = ChunkedList<uint32_t>;
  for (const size_t n :
       {size_t{0}, size_t{1}, List::kFirstChunk, List::kFirstChunk + 1, List::kMaxChunk * 3 + 7}) {
    SCOPED_TRACE(n);
    List list;
    for (size_t i = 0; i < n; ++i) list.push_back(static_cast<uint32_t>(i));
    EXPECT_EQ(list.size(), n);
    EXPECT_EQ(list.empty(), n == 0);
    size_t next = 0;
    bool in_order = true;
    list.for_each([&](uint32_t v) { in_order = in_order && v == next++; });
    EXPECT_TRUE(in_order);
    EXPECT_EQ(next, n);
    list.clear();
    EXPECT_TRUE(list.empty());
    list.push_back(9);
    list.for_each([&](uint32_t v) { EXPECT_EQ(v, 9u); });
    EXPECT_EQ(list.size(), 1u);
  }
}

}  // namespace
}  // namespace word_lint
