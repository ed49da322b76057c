// The ingestion pipeline: one source file becomes embedded chunks in a chunk store. The file is
// parsed by kind on the blocking pool, pages without text are recognised by OCR when OCR
// components are given, the blocks are cut into chunks, captions are enriched for the embedding,
// and the chunks are embedded and upserted in batches. Immutable once made; any number of runs
// may share one pipeline.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "toolkit/chunker/chunker.hpp"
#include "toolkit/core/caption_enricher.hpp"
#include "toolkit/core/chunk.hpp"
#include "toolkit/core/embedder.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/core/parsed.hpp"
#include "toolkit/ingest/ocr_components.hpp"
#include "toolkit/store_core/chunk_store.hpp"

namespace toolkit::ingest {

// A replacement for the built-in chunker. Shared between threads; keeps no state between calls.
class Chunker {
 public:
  virtual ~Chunker() = default;
  // The source's chunks in order, each with a fresh id and `source_id`.
  virtual std::vector<core::Chunk> chunk(const core::ParsedDocument& doc,
                                         const base::Uuid& source_id) const = 0;
};

struct IngestReport {
  base::Uuid source_id;  // the id the chunks were stored under
  uint64_t chunks = 0;   // the number stored
  core::DocumentKind kind = core::DocumentKind::Text;
  uint64_t searchable = 0;  // of those, the chunks that are not low content
  friend bool operator==(const IngestReport&, const IngestReport&) = default;
};

struct IngestPipeline {
  std::optional<std::filesystem::path> ocr_cache_dir;  // root of the per-page OCR cache
  chunker::ChunkerConfig chunker_config;
  std::shared_ptr<core::Embedder> embedder;
  std::shared_ptr<store_core::ChunkStore> store;
  std::shared_ptr<OcrEngine> ocr_engine;          // none: no OCR
  std::shared_ptr<PdfRasterizer> pdf_rasterizer;  // none: no OCR of PDF pages
  std::shared_ptr<Chunker> chunker;               // none: the built-in chunker
  size_t embed_batch = 16;                        // chunks embedded and stored per step, >= 1
  std::shared_ptr<core::CaptionEnricher> caption_enricher;

  // Parses, chunks, embeds and stores the file under `notebook_id` and `source_id`. On failure
  // the batches already upserted stay stored; the caller removes them by `source_id`.
  boost::asio::awaitable<base::expected<IngestReport, core::Error>> run(
      const std::filesystem::path& path, const base::Uuid& notebook_id,
      const base::Uuid& source_id) const;
};

}  // namespace toolkit::ingest
