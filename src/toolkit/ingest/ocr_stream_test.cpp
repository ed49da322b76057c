/*
 * Runs the render phase and a reader together over a channel that holds fewer pages than are sent,
 * once with a render that succeeds and once with one that fails. Both passes check the pages
 * received, the result handed back and the single log line.
 */
#include "toolkit/ingest/ocr_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "toolkit/ingest/log_capture.hpp"

namespace toolkit::ingest {
namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

class FakeRasterizer : public PdfRasterizer {
 public:
  explicit FakeRasterizer(bool fail) : fail_(fail) {}
  asio::awaitable<base::expected<uint32_t, core::Error>> page_count(
      const std::filesystem::path&) override {
    co_return 3u;
  }
  asio::awaitable<base::expected<void, core::Error>> rasterize_pages(
      const std::filesystem::path& pdf, const std::vector<uint32_t>& pages,
      PageChannel& channel) override {
    for (uint32_t p : pages) {
      // Fails only at the last page, when 2, 3 and 5 are already sent, so the test can tell that
      // earlier pages survive a failure.
      if (fail_ && p == pages.back()) co_return base::unexpected(core::Error::ocr("render failed"));
      std::optional<RenderedPage> item = RenderedPage{p, pdf.parent_path() / std::to_string(p)};
      co_await channel.async_send(boost::system::error_code{}, std::move(item),
                                  asio::use_awaitable);
    }
    co_return base::expected<void, core::Error>{};
  }

 private:
  bool fail_;
};

TEST(OcrStreamTest, PagesArriveUntilTheRenderEndsWhetherItSucceedsOrNot) {
  auto& log = testing::LogCapture::get();
  for (const bool fail : {false, true}) {
    // Drops the previous pass's line, so the count below is for this pass alone.
    log.take();
    asio::io_context io;
    // A bound smaller than the pages, so the render waits for the reader.
    PageChannel channel(io, page_channel_capacity(0));
    FakeRasterizer rasterizer(fail);
    const std::vector<uint32_t> pages = {2, 3, 5, 7};
    const std::filesystem::path pdf = "/tmp/doc.pdf";  // outlives the lazily started phase
    std::vector<uint32_t> seen;
    std::optional<base::expected<void, core::Error>> result;
    auto reader = [&]() -> asio::awaitable<void> {
      auto stream = ocr_stream::page_stream(channel);
      while (auto page = co_await stream.next()) seen.push_back(page->page);
    };
    // The lambda has a name because its coroutine keeps using the captures after the call returns;
    // it must live until io.run() is done.
    auto run = [&]() -> asio::awaitable<void> {
      auto render = ocr_stream::rasterize_phase(rasterizer, pdf, pages, channel,
                                                std::chrono::steady_clock::now());
      auto read = reader();
      // Neither coroutine has started before this point. The operator runs both and, as the reader
      // gives nothing, yields just the render's result.
      result = co_await (std::move(render) && std::move(read));
    };
    asio::co_spawn(io, run(), [](std::exception_ptr e) {
      // Carries an exception out through io.run(), so that it fails the test.
      if (e) std::rethrow_exception(e);
    });
    io.run();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->has_value(), !fail);
    EXPECT_EQ(seen, (fail ? std::vector<uint32_t>{2, 3, 5} : pages));
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    // The prefix also requires the phase to take less than a second.
    EXPECT_TRUE(lines[0].starts_with("INFO quorvel_ingest ocr_stream: rasterize phase done in 0."))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(fail ? "s (err)" : "s (ok)")) << lines[0];
  }
}

}  // namespace
}  // namespace toolkit::ingest
