/*
 * Turns one file into stored, searchable chunks: it parses the file, fills in missing text by OCR
 * when an engine is set, splits the blocks, and embeds and stores the chunks batch by batch. PDF
 * pages without text are looked up in the cache first; the others go from the rasterizer through a
 * bounded channel to several workers, which share one state object under a mutex. Text that
 * parsing already found is kept when OCR reports an error. Batches stored before a later one fails
 * are not undone here.
 */
#include "toolkit/ingest/pipeline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>
#include <set>

#include "base/blocking.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "platform/file_info.hpp"
#include "toolkit/ingest/ocr_cache.hpp"
#include "toolkit/ingest/ocr_stream.hpp"
#include "toolkit/ingest/workers.hpp"
#include "toolkit/parsers/parse_path.hpp"

namespace toolkit::ingest {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using core::DocumentKind;
using core::Error;
using core::ParsedBlock;

namespace {

constexpr std::string_view kTarget = "quorvel_ingest::pipeline";

template <class T>
using Outcome = base::expected<T, Error>;

// One block for the recognised text of one page.
ParsedBlock page_block(const std::vector<OcrBlock>& blocks, uint32_t page) {
  ParsedBlock block;
  block.text = ocr::join_block_text(blocks);
  block.heading_path = {"Page " + std::to_string(page)};
  block.page = page;
  // None when the blocks carry only zero boxes, since the union skips those.
  block.bbox = ocr::union_bbox(blocks);
  return block;
}

asio::awaitable<Outcome<std::vector<ParsedBlock>>> parse_task(const fs::path& path,
                                                              DocumentKind kind) {
  // The job owns copies of its inputs, because it runs outside this coroutine and should not lean
  // on the caller's reference.
  auto job = [path, kind] { return parsers::parse_path(path, kind); };
  auto task = base::run_blocking(std::move(job), base::log::current_span());
  auto joined = co_await std::move(task);
  // Two results are nested: this error means the task itself did not finish, while the parser's
  // own error sits inside and is returned unchanged below.
  if (!joined) co_return base::unexpected(Error::parse("parse task join: " + joined.error().text));
  co_return std::move(*joined);
}

// What the OCR side of a stream shares between its workers.
struct OcrPhase {
  OcrEngine& engine;
  const fs::path& pdf;
  const std::optional<fs::path>& cache_entry;
  // Workers also change this set, and do so only while holding the mutex.
  std::set<uint32_t> expected;  // pages asked for and not yet seen
  std::mutex mutex;             // guards what follows
  std::vector<ParsedBlock> blocks;
  // The first fault is kept; later ones do not replace it.
  std::optional<Error> fault;
};

asio::awaitable<void> ocr_worker(OcrPhase& phase, ocr_stream::PageStream& stream) {
  while (auto page = co_await stream.next()) {
    const std::string image = page->image.string();
    {
      // The lock has its own scope so that it is released before the await below. Held across a
      // suspension, it could block the other workers or be released on another thread.
      std::lock_guard lock(phase.mutex);
      // A page that was not asked for, or comes twice, or whose image cannot be named as text
      // leaves the stream without a trustworthy result; the rest is still drained.
      const bool known = phase.expected.erase(page->page) == 1;
      // Erasing gives 1 the first time a page comes and 0 the second, so one test catches both
      // strangers and repeats.
      if (!phase.fault && (!known || !base::utf::valid(image))) {
        phase.fault =
            Error::ocr(fmt::format("rasterizer delivered page {} as {} that cannot be taken",
                                   page->page, base::utf::sanitize(image)));
      }
      // Pages are still taken after a fault, only not recognised: a render waiting on a full
      // channel would otherwise never finish, nor would the join of the two sides.
      if (phase.fault) continue;
    }
    auto recognized = co_await phase.engine.recognize(image);
    // A failed page costs only itself. Nothing is cached for it, so a later run can try it again.
    if (!recognized) {
      base::log::warn(kTarget, fmt::format("ocr failed for pdf page {} of {}: {}", page->page,
                                           phase.pdf.string(), recognized.error().message()));
      continue;
    }
    // Comes before the empty check, so a page found to have no text is cached too. The set lets
    // each page through once, which keeps to one writer per page within this run.
    if (phase.cache_entry) ocr_cache::store_page(*phase.cache_entry, page->page, *recognized);
    if (recognized->empty()) continue;
    std::lock_guard lock(phase.mutex);
    phase.blocks.push_back(page_block(*recognized, page->page));
  }
}

// The OCR of the pages of a PDF that carry no text: cached pages first, then the rest rendered
// and recognised as they arrive. The page blocks sorted by page.
asio::awaitable<Outcome<std::vector<ParsedBlock>>> ocr_pdf_pages(
    const IngestPipeline& pipeline, const fs::path& pdf, const std::vector<uint32_t>& pages) {
  std::optional<fs::path> entry;
  // Stays none without a cache folder or when the PDF's metadata cannot be read; then the full
  // list is rendered and nothing is stored.
  if (pipeline.ocr_cache_dir) entry = ocr_cache::entry_dir(*pipeline.ocr_cache_dir, pdf);
  std::vector<ParsedBlock> blocks;
  std::vector<uint32_t> to_render;
  size_t hits = 0;
  if (entry) {
    for (uint32_t page : pages) {
      auto cached = ocr_cache::load_page(*entry, page);
      if (!cached) {
        to_render.push_back(page);
        continue;
      }
      ++hits;
      // An empty cached list is a hit with nothing to add: the page is neither rendered again nor
      // given a block.
      if (!cached->empty()) blocks.push_back(page_block(*cached, page));
    }
    base::log::info(kTarget, fmt::format("ocr_pdf_pages_streaming: cache hit {} / {} pages", hits,
                                         pages.size()));
  } else {
    to_render = pages;
  }
  if (!to_render.empty()) {
    const size_t concurrency = ocr_page_concurrency();
    base::log::info(kTarget,
                    fmt::format("ocr_pdf_pages_streaming: cpus={} concurrency={} ocr_pages={} "
                                "(cache_hits={})",
                                platform::available_parallelism().value_or(0), concurrency,
                                to_render.size(), hits));
    auto executor = co_await asio::this_coro::executor;
    // Declared before the state and the coroutines that refer to it, so it outlives them. With a
    // concurrency of 4 at most 8 rendered pages wait in it, which holds back a fast rasterizer.
    PageChannel channel(executor, page_channel_capacity(concurrency));
    // The initialisers follow the order of the struct's fields, and three of them are references
    // to locals of this coroutine.
    OcrPhase phase{*pipeline.ocr_engine,
                   pdf,
                   entry,
                   std::set<uint32_t>(to_render.begin(), to_render.end()),
                   {},
                   {},
                   {}};
    using namespace asio::experimental::awaitable_operators;
    auto render = ocr_stream::rasterize_phase(*pipeline.pdf_rasterizer, pdf, to_render, channel,
                                              std::chrono::steady_clock::now());
    // One stream serves all the workers; each page goes to whichever of them receives it.
    ocr_stream::PageStream stream = ocr_stream::page_stream(channel);
    auto make_worker = [&phase, &stream](size_t) { return ocr_worker(phase, stream); };
    auto recognize = run_workers(concurrency, std::move(make_worker));
    // Both sides start here and must run together: the render alone would stop at a full channel,
    // the workers alone would wait for pages. Returning only when both are done keeps the
    // references in the shared state valid.
    co_await (std::move(render) && std::move(recognize));
    // The cached blocks gathered above are given up as well, but pages recognised before the fault
    // were already offered to the cache.
    if (phase.fault) co_return base::unexpected(*phase.fault);
    for (ParsedBlock& b : phase.blocks) blocks.push_back(std::move(b));
  }
  // Workers finish in no fixed order and cached pages come first: cached 2 and 5 with rendered 4
  // and 3 become 2, 3, 4, 5.
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const ParsedBlock& a, const ParsedBlock& b) { return a.page < b.page; });
  co_return blocks;
}

// Step 3 of a run: the blocks after OCR of what has no text, or the run's error.
asio::awaitable<Outcome<std::vector<ParsedBlock>>> recognize_missing_text(
    const IngestPipeline& pipeline, const fs::path& path, DocumentKind kind,
    std::vector<ParsedBlock> blocks) {
  const std::string shown = path.string();
  // An image for which the parser gave blocks is left as it is.
  if (kind == DocumentKind::Image && blocks.empty()) {
    auto recognized = co_await pipeline.ocr_engine->recognize(shown);
    if (!recognized) {
      base::log::warn(kTarget,
                      fmt::format("ocr failed for {}: {}", shown, recognized.error().message()));
    } else if (!recognized->empty()) {
      // An image has no page count to go by, so the first block names the page; the list is known
      // not to be empty here.
      blocks.push_back(page_block(*recognized, recognized->front().page));
    }
    co_return blocks;
  }
  if (kind != DocumentKind::Pdf) co_return blocks;
  if (!pipeline.pdf_rasterizer) {
    // A PDF with at least one parsed block passes without a warning, even if some of its pages
    // have no text.
    if (blocks.empty()) {
      base::log::warn(kTarget,
                      "pdf has no text layer but no pdf_rasterizer configured; skipping "
                      "ocr for " +
                          shown);
    }
    co_return blocks;
  }
  auto pages = co_await pipeline.pdf_rasterizer->page_count(path);
  if (!pages) {
    // With no parsed text there is nothing to fall back on, so the run fails; otherwise the text
    // is kept and the fault only logged.
    if (blocks.empty()) {
      co_return base::unexpected(Error::parse("page_count failed: " + pages.error().message()));
    }
    base::log::warn(kTarget,
                    fmt::format("page_count failed for {}: {}", shown, pages.error().message()));
    co_return blocks;
  }
  const std::vector<uint32_t> missing = pages_missing_text(*pages, blocks);
  if (missing.empty()) co_return blocks;
  auto recognized = co_await ocr_pdf_pages(pipeline, path, missing);
  if (!recognized) {
    // The same choice as for the page count: an error only when there is no parsed text to keep.
    if (blocks.empty()) co_return base::unexpected(recognized.error());
    base::log::warn(kTarget,
                    fmt::format("ocr failed for {}: {}", shown, recognized.error().message()));
    co_return blocks;
  }
  // Recognised pages go behind the parsed blocks and are not merged by number: parsed pages 1 and
  // 3 with a recognised 2 give 1, 3, 2.
  for (ParsedBlock& b : *recognized) blocks.push_back(std::move(b));
  co_return blocks;
}

}  // namespace

asio::awaitable<Outcome<IngestReport>> IngestPipeline::run(const fs::path& path,
                                                           const base::Uuid& notebook_id,
                                                           const base::Uuid& source_id) const {
  const std::optional<DocumentKind> kind = DocumentKind::from_path(path.string());
  if (!kind) co_return base::unexpected(Error::parse("unknown file type: " + path.string()));

  auto parsed = co_await parse_task(path, *kind);
  if (!parsed) co_return base::unexpected(parsed.error());
  std::vector<ParsedBlock> blocks = std::move(*parsed);
  // Without an engine the rasterizer and the page cache are not consulted either.
  if (ocr_engine) {
    auto recognized = co_await recognize_missing_text(*this, path, *kind, std::move(blocks));
    if (!recognized) co_return base::unexpected(recognized.error());
    blocks = std::move(*recognized);
  }

  const core::ParsedDocument doc{std::move(blocks), *kind};
  const std::vector<core::Chunk> chunks = chunker
                                              ? chunker->chunk(doc, source_id)
                                              : chunker::split_text(doc, source_id, chunker_config);

  // The enricher works on copies: its captions reach the vectors, never the stored text.
  std::vector<core::Chunk> enriched;
  if (caption_enricher) {
    enriched = chunks;
    const size_t changed = caption_enricher->enrich_all(enriched);
    base::log::debug(kTarget, fmt::format("caption enrichment: {} / {} chunks enriched", changed,
                                          chunks.size()));
  }
  // Index i must mean the same chunk in both lists, since a vector made from this one is stored
  // with the chunk from the other. An enricher may therefore change texts but not the number or
  // order of chunks.
  const std::vector<core::Chunk>& embedded = caption_enricher ? enriched : chunks;

  // A batch of 0 would leave the loop below standing still, so it becomes 1.
  const size_t batch = std::max<size_t>(embed_batch, 1);
  uint64_t stored = 0;
  for (size_t start = 0; start < chunks.size(); start += batch) {
    // The last batch may be short: 10 chunks in batches of 4 go as 4, 4 and 2.
    const size_t n = std::min(batch, chunks.size() - start);
    std::vector<std::string> texts;
    texts.reserve(n);
    for (size_t i = start; i < start + n; ++i) texts.push_back(embedding_text(embedded[i]));
    auto vectors = co_await embedder->embed(texts);
    if (!vectors) co_return base::unexpected(vectors.error());
    // Vectors are matched to chunks by position alone, so a batch with too few or too many is
    // refused before it is stored.
    if (vectors->size() != n) co_return base::unexpected(Error::embed("batch size mismatch"));
    // A view into the original chunks, without captions; it copies nothing and is valid because
    // the list is not changed during the loop.
    const std::span<const core::Chunk> part(chunks.data() + start, n);
    auto upserted = co_await store->upsert_chunks(notebook_id, part, *vectors);
    if (!upserted) co_return base::unexpected(upserted.error());
    stored += n;
  }
  co_return IngestReport{source_id, stored, *kind, searchable_chunk_count(chunks)};
}

}  // namespace toolkit::ingest
