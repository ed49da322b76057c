/*
 * Checks the registry alone, then the guard's three endings: abandoned, completed, and abandoned
 * after its id went to a newer request. Each test builds its own registry, and inner scopes end
 * the guard so that its destructor has run before the expectations.
 */
#include "server/tavu_server/cancel_registry.hpp"

#include <gtest/gtest.h>

namespace tavu_server {
namespace {

TEST(CancelRegistry, SameIdSharesOneFlagAndCancelCreatesASetOne) {
  auto reg = std::make_shared<CancelRegistry>();
  auto a = reg->get_or_create("x");
  auto b = reg->get_or_create("x");
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.cancelled());
  reg->cancel("x");
  EXPECT_TRUE(b.cancelled());
  // Nobody has asked for "y" yet, so the cancel itself must leave a set flag behind for the
  // request that comes later.
  reg->cancel("y");
  EXPECT_TRUE(reg->get_or_create("y").cancelled());
  reg->remove("x");
  EXPECT_FALSE(reg->contains("x"));
  EXPECT_FALSE(reg->get_or_create("x").cancelled());  // a later request starts cleared
}

TEST(CancelGuard, AbandonedRequestSetsItsFlagAndLeavesTheRegistry) {
  auto reg = std::make_shared<CancelRegistry>();
  auto flag = reg->get_or_create("id");
  { CancelGuard guard("id", reg, flag); }
  EXPECT_TRUE(flag.cancelled());
  EXPECT_FALSE(reg->contains("id"));
}

TEST(CancelGuard, CompletedRequestOnlyRemovesItsEntry) {
  auto reg = std::make_shared<CancelRegistry>();
  auto flag = reg->get_or_create("id");
  {
    CancelGuard guard("id", reg, flag);
    guard.complete();
  }
  EXPECT_FALSE(flag.cancelled());
  EXPECT_FALSE(reg->contains("id"));
}

TEST(CancelGuard, CleanUpOfAnAbandonedRequestDoesNotCancelAFreshOne) {
  auto reg = std::make_shared<CancelRegistry>();
  auto old_flag = reg->get_or_create("id");
  reg->remove("id");  // the old request's entry went away (e.g. a sibling completed)
  // The id now maps to a different flag, so the old guard's `remove_if` finds no match and leaves
  // the entry alone.
  auto fresh = reg->get_or_create("id");
  { CancelGuard abandoned("id", reg, old_flag); }
  EXPECT_TRUE(old_flag.cancelled());
  EXPECT_FALSE(fresh.cancelled());
  EXPECT_TRUE(reg->contains("id"));  // the fresh request's entry stays
}

}  // namespace
}  // namespace tavu_server
