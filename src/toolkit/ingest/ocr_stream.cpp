/*
 * Ends the stream with an empty item sent behind the last page, so that pages still buffered are
 * received first; the reader that takes it closes the channel for the others.
 */
#include "toolkit/ingest/ocr_stream.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"

namespace toolkit::ingest::ocr_stream {

namespace asio = boost::asio;

asio::awaitable<std::optional<RenderedPage>> PageStream::next() {
  auto [ec, item] = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec || !item) {
    // Only one reader gets the end item. Closing wakes the others still waiting, and their error
    // code gives them the same end.
    channel_.close();
    co_return std::nullopt;
  }
  co_return std::move(item);
}

asio::awaitable<base::expected<void, core::Error>> rasterize_phase(
    PdfRasterizer& rasterizer, const std::filesystem::path& pdf, const std::vector<uint32_t>& pages,
    PageChannel& channel, std::chrono::steady_clock::time_point start) {
  base::expected<void, core::Error> result =
      co_await rasterizer.rasterize_pages(pdf, pages, channel);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  base::log::info("quorvel_ingest", fmt::format("ocr_stream: rasterize phase done in {:.2f}s ({})",
                                                elapsed.count(), result ? "ok" : "err"));
  // A receiver that has already gone closed the channel; the end item then has nowhere to go.
  std::optional<RenderedPage> end;
  // Sent after a failed render too, or the readers would wait forever.
  co_await channel.async_send(boost::system::error_code{}, std::move(end),
                              asio::as_tuple(asio::use_awaitable));
  co_return result;
}

}  // namespace toolkit::ingest::ocr_stream
