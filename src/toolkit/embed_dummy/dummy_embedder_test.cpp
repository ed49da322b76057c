/*
 * Checks the dummy embedder against fixed vectors and then for its general properties: shape,
 * repeatability, range and the period of its elements. The coroutine interface is driven to its
 * end on a local io_context.
 */
#include "toolkit/embed_dummy/dummy_embedder.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace toolkit::embed_dummy {
namespace {

std::vector<core::Vector> embed_all(const DummyEmbedder& e, const std::vector<std::string>& texts) {
  boost::asio::io_context io;
  // The coroutine borrows both the embedder and the texts; they outlive it because run() finishes
  // it before this function returns, even when the caller passed temporaries.
  auto f = boost::asio::co_spawn(io, e.embed(texts), boost::asio::use_future);
  io.run();
  auto r = f.get();
  EXPECT_TRUE(r.has_value());
  return *r;
}

TEST(DummyEmbedder, WorkedExamples) {
  struct Case {
    std::string text;
    std::vector<float> want;
  };
  const Case cases[] = {
      {"abc", {0.0410565f, -0.7447617f, 0.6705010f, -0.1758761f}},
      {"", {-0.9677082f, 0.1333488f, -0.9313523f, 0.7869108f}},
  };
  DummyEmbedder e(4);
  for (const auto& c : cases) {
    auto v = e.vector_of(c.text);
    ASSERT_EQ(v.size(), 4u);
    for (size_t j = 0; j < 4; ++j) EXPECT_NEAR(v[j], c.want[j], 1e-6) << c.text << " " << j;
  }
}

TEST(DummyEmbedder, ShapesAndRepetition) {
  EXPECT_TRUE(embed_all(DummyEmbedder(8), {}).empty());
  auto zero = embed_all(DummyEmbedder(0), {"a", ""});
  ASSERT_EQ(zero.size(), 2u);
  EXPECT_TRUE(zero[0].empty() && zero[1].empty());

  DummyEmbedder wide(200);
  auto vs = embed_all(wide, {"契約", "契約", "Contract", "contract"});
  ASSERT_EQ(vs.size(), 4u);
  EXPECT_EQ(vs[0], vs[1]);
  EXPECT_NE(vs[2], vs[3]);
  // Element j + 64 is rotated by 7 * 64 bits more, a multiple of 64, and so equals element j.
  for (size_t j = 0; j + 64 < 200; ++j) EXPECT_EQ(vs[0][j], vs[0][j + 64]) << j;
  for (float x : vs[2]) EXPECT_TRUE(x >= -1.0f && x <= 1.0f);
}

}  // namespace
}  // namespace toolkit::embed_dummy
