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

}  // namespace
}  // namespace base
