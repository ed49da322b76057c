// The optional OCR components the ingestion pipeline receives from its builder: an engine that
// recognises one image and a rasterizer that renders PDF pages into image files. The system has
// no implementation of either. Coroutine interfaces on the Asio runtime.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/ingest/ocr.hpp"

namespace toolkit::ingest {

struct RenderedPage {
  uint32_t page = 0;
  std::filesystem::path image;
};

// Rendered pages on their way to OCR; an empty item ends the stream (closing an Asio channel
// would drop the pages still buffered in it).
using PageChannel = boost::asio::experimental::concurrent_channel<void(
    boost::system::error_code, std::optional<RenderedPage>)>;

// The channel's bound for a given OCR concurrency: twice it, at least 2.
inline size_t page_channel_capacity(size_t concurrency) {
  return std::max<size_t>(2 * concurrency, 2);
}

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // The blocks of one image in reading order, possibly none.
  virtual boost::asio::awaitable<base::expected<std::vector<OcrBlock>, core::Error>> recognize(
      const std::string& image_path) = 0;
};

class PdfRasterizer {
 public:
  virtual ~PdfRasterizer() = default;
  virtual boost::asio::awaitable<base::expected<uint32_t, core::Error>> page_count(
      const std::filesystem::path& pdf) = 0;
  // Renders `pages` (ascending), sending one RenderedPage per page into `channel` as it goes.
  virtual boost::asio::awaitable<base::expected<void, core::Error>> rasterize_pages(
      const std::filesystem::path& pdf, const std::vector<uint32_t>& pages,
      PageChannel& channel) = 0;
};

}  // namespace toolkit::ingest
