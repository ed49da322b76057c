#include "base/siphash.hpp"

#include <gtest/gtest.h>

namespace {

// Reference values from an independent SipHash-1-3 (CPython's string hash with a zero key).
TEST(SipHash13, MatchesReferenceWithZeroKey) {
  EXPECT_EQ(base::siphash13("abc"), 0xc03bc3a0042630f2ULL);
  EXPECT_EQ(base::siphash13("abcdefgh"), 0x3f7b849c0b8e35eaULL);
  EXPECT_EQ(base::siphash13("hello world, this is long"), 0x6a2d504ce82dfaf0ULL);
}

TEST(SipHash13, KeyChangesDigest) {
  EXPECT_NE(base::siphash13("abc", 1, 0), base::siphash13("abc"));
}

}  // namespace
