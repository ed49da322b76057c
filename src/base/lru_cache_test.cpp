#include "base/lru_cache.hpp"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(LruCache, EvictsLeastRecentlyUsed) {
  LruCache<std::string, int> cache(2);
  cache.put("a", 1);
  cache.put("b", 2);
  EXPECT_EQ(cache.get("a"), 1);  // a is now the most recent
  cache.put("c", 3);
  EXPECT_FALSE(cache.get("b"));
  EXPECT_EQ(cache.get("a"), 1);
  EXPECT_EQ(cache.get("c"), 3);
  cache.put("a", 10);
  EXPECT_EQ(cache.get("a"), 10);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(LruCache, ZeroCapacityKeepsNothing) {
  LruCache<int, int> cache(0);
  cache.put(1, 1);
  EXPECT_FALSE(cache.get(1));
}

TEST(LruCache, ByteCapacityEvictsOldestAndRefusesTheTooHeavy) {
  LruCache<int, int> cache(10, 100);
  cache.put(1, 1, 40);
  cache.put(2, 2, 40);
  cache.put(3, 3, 40);  // 120 bytes: 1 leaves
  EXPECT_FALSE(cache.get(1));
  EXPECT_EQ(cache.bytes(), 80u);
  cache.put(2, 20, 10);  // a replaced entry gives back its weight
  EXPECT_EQ(cache.bytes(), 50u);
  cache.put(4, 4, 101);  // heavier than the whole cache: not kept, nothing evicted
  EXPECT_FALSE(cache.get(4));
  EXPECT_EQ(cache.size(), 2u);
  ASSERT_NE(cache.find(2), nullptr);
  EXPECT_EQ(*cache.find(2), 20);
}

}  // namespace
}  // namespace base
