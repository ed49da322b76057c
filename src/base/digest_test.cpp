/*
 * Checks the framing against one known SHA-256 value and against lists that would collide if
 * merely joined.
 */
#include "base/digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

std::string hex_of(const Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // High half first, so 0x41 gives 41.
  for (uint8_t b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

TEST(FramedDigest, LengthsKeepListsApartAndKeysCompare) {
  // SHA-256 of "1:a".
  const Digest one = framed_digest({"a"});
  EXPECT_EQ(hex_of(one), "4162fddd39a3e4225e8e2392eced237fbeb34e6e218b5647d27bd4d2b9c0da24");
  // Both lists join to abc; only the lengths tell them apart.
  EXPECT_NE(framed_digest({"ab", "c"}), framed_digest({"a", "bc"}));
  // An empty part still adds 0: to the input.
  EXPECT_NE(framed_digest({"a", ""}), framed_digest({"a"}));
  EXPECT_TRUE(same_digest(one, framed_digest({"a"})));
  EXPECT_FALSE(same_digest(one, framed_digest({"b"})));
}

}  // namespace
}  // namespace base
