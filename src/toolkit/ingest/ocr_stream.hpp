// The two halves of the pipeline's page streaming, run joined in one task: the render phase,
// which feeds rendered pages into the page channel, and the page stream the OCR side reads.
#pragma once

#include <chrono>
#include <optional>

#include "toolkit/ingest/ocr_components.hpp"

namespace toolkit::ingest::ocr_stream {

// Reads the channel's pages until the render phase has ended it; then closes the channel.
class PageStream {
 public:
  explicit PageStream(PageChannel& channel) : channel_(channel) {}
  // The next page, or none at the end; not called again after the end.
  boost::asio::awaitable<std::optional<RenderedPage>> next();

 private:
  PageChannel& channel_;
};

inline PageStream page_stream(PageChannel& channel) { return PageStream(channel); }

// Renders `pages` through `rasterizer`, logs "ocr_stream: rasterize phase done in S.SSs (ok|err)"
// timed from `start`, then ends the stream; gives the render's result.
boost::asio::awaitable<base::expected<void, core::Error>> rasterize_phase(
    PdfRasterizer& rasterizer, const std::filesystem::path& pdf, const std::vector<uint32_t>& pages,
    PageChannel& channel, std::chrono::steady_clock::time_point start);

}  // namespace toolkit::ingest::ocr_stream
