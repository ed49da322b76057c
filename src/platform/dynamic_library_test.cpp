/*
 * Checks loading, lookup and error texts against the real system loader, so the first test needs a
 * system whose C math library is named libm.so.6.
 */
#include "platform/dynamic_library.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DynamicLibrary, LoadsALibraryAndFindsItsSymbols) {
  auto lib = DynamicLibrary::open("libm.so.6");
  ASSERT_TRUE(lib) << lib.error();
  auto cosine = lib->symbol("cos");
  ASSERT_TRUE(cosine) << cosine.error();
  EXPECT_EQ(reinterpret_cast<double (*)(double)>(*cosine)(0.0), 1.0);
  auto missing = lib->symbol("no_such_symbol_here");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no_such_symbol_here"), std::string::npos);

  // The handle leaves lib here, so the lookup must work through the new owner.
  DynamicLibrary moved = std::move(*lib);
  EXPECT_TRUE(moved.symbol("cos"));
}

TEST(DynamicLibrary, AMissingFileGivesTheLoaderText) {
  auto lib = DynamicLibrary::open("/nonexistent/folder/libnothing.so");
  ASSERT_FALSE(lib);
  EXPECT_NE(lib.error().find("/nonexistent/folder/libnothing.so"), std::string::npos);
}

}  // namespace
}  // namespace platform
