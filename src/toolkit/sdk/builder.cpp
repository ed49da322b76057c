/*
 * Collects the parts of an Sdk and assembles them in build. Each setter consumes the builder and
 * hands it back, so calls chain on a temporary and a later call replaces what an earlier one set.
 * The setters that open files return an expected instead, and on failure the builder is gone with
 * them. build shares the embedder and the store between the ingest pipeline and the facade and
 * moves the other parts to the one place that uses them.
 */
#include "toolkit/embed_dummy/dummy_embedder.hpp"
#include "toolkit/jp_law_thesaurus/jp_law_thesaurus.hpp"
#include "toolkit/rag/intent_classifier.hpp"
#include "toolkit/sdk/sdk_impl.hpp"
#include "toolkit/store_core/tokenizer.hpp"
#include "toolkit/store_memory/memory_store.hpp"
#include "toolkit/store_sqlite/sqlite_store.hpp"

namespace toolkit::sdk {

SdkBuilder SdkBuilder::with_notebook_id(const base::Uuid& id) && {
  notebook_id_ = id;
  return std::move(*this);
}

SdkBuilder SdkBuilder::with_embedder(std::shared_ptr<core::Embedder> embedder) && {
  embedder_ = std::move(embedder);
  return std::move(*this);
}

SdkBuilder SdkBuilder::with_dummy_embedder(size_t dim) && {
  embedder_ = std::make_shared<embed_dummy::DummyEmbedder>(dim);
  return std::move(*this);
}

SdkBuilder SdkBuilder::with_memory_store() && {
  store_ = std::make_shared<store_memory::MemoryStore>();
  return std::move(*this);
}

SdkBuilder SdkBuilder::with_store(std::shared_ptr<store_core::ChunkStore> store) && {
  store_ = std::move(store);
  return std::move(*this);
}

// A failed open returns only the store's error; the parts set so far are lost, so the caller has
// to start a new builder.
base::expected<SdkBuilder, core::Error> SdkBuilder::with_sqlite_store(
    const std::filesystem::path& path, size_t dim) && {
  // The NFKC step wraps the bigram tokenizer, so full-width and ASCII spellings of a word lead to
  // the same keywords.
  auto tokenizer = std::make_shared<store_core::NfkcTokenizer>(
      std::make_shared<store_core::CjkBigramTokenizer>());
  auto store = store_sqlite::SqliteStore::open(path, dim, std::move(tokenizer));
  if (!store) return base::unexpected(store.error());
  store_ = std::move(*store);
  return std::move(*this);
}

// A file that does not exist yet is no error and gives an empty cache; one that cannot be read is.
base::expected<SdkBuilder, core::Error> SdkBuilder::with_index_cache(
    const std::filesystem::path& path) && {
  auto cache = JsonIndexCache::load(path);
  if (!cache) return base::unexpected(cache.error());
  index_cache_ = std::move(*cache);
  return std::move(*this);
}

SdkBuilder SdkBuilder::with_llm(std::shared_ptr<core::Llm> llm) && {
  llm_ = std::move(llm);
  return std::move(*this);
}

SdkBuilder SdkBuilder::with_query_rewriter(std::shared_ptr<core::QueryRewriter> rewriter) && {
  rewriter_ = std::move(rewriter);
  return std::move(*this);
}

SdkBuilder SdkBuilder::with_reranker(std::shared_ptr<Reranker> reranker) && {
  reranker_ = std::move(reranker);
  return std::move(*this);
}

SdkBuilder SdkBuilder::with_source_info(std::shared_ptr<SourceInfoProvider> source_info) && {
  source_info_ = std::move(source_info);
  return std::move(*this);
}

SdkBuilder SdkBuilder::with_ocr_engine(std::shared_ptr<OcrEngine> engine) && {
  ocr_engine_ = std::move(engine);
  return std::move(*this);
}

SdkBuilder SdkBuilder::with_pdf_rasterizer(std::shared_ptr<PdfRasterizer> rasterizer) && {
  pdf_rasterizer_ = std::move(rasterizer);
  return std::move(*this);
}

SdkBuilder SdkBuilder::with_jp_law_thesaurus() && {
  caption_enricher_ = std::make_shared<jp_law_thesaurus::ThesaurusEnricher>(
      jp_law_thesaurus::ThesaurusEnricher::builtin());
  return std::move(*this);
}

SdkBuilder SdkBuilder::with_ocr_cache_dir(const std::filesystem::path& dir) && {
  ocr_cache_dir_ = dir;
  return std::move(*this);
}

// Only the embedder and the store are required, checked in that order, so a builder lacking both
// reports the embedder.
base::expected<std::shared_ptr<Sdk>, core::Error> SdkBuilder::build() && {
  if (!embedder_) return base::unexpected(core::Error::other("embedder is required"));
  if (!store_) return base::unexpected(core::Error::other("store is required"));
  auto impl = std::make_unique<Sdk::Impl>();
  impl->pipeline.ocr_cache_dir = ocr_cache_dir_;
  // Target, maximum, overlap and minimum length in characters, then the heading prefix, which is
  // off.
  impl->pipeline.chunker_config = chunker::ChunkerConfig{350, 600, 60, 80, false};
  // Copied here and moved only further down: moving first would leave the pipeline with null
  // pointers.
  impl->pipeline.embedder = embedder_;
  impl->pipeline.store = store_;
  impl->pipeline.ocr_engine = std::move(ocr_engine_);
  impl->pipeline.pdf_rasterizer = std::move(pdf_rasterizer_);
  impl->pipeline.embed_batch = 16;
  impl->pipeline.caption_enricher = std::move(caption_enricher_);
  // Has to run before llm_ is moved below. Without a model there is no classifier and the pointer
  // stays null.
  if (llm_) impl->intent_classifier = std::make_shared<rag::LlmIntentClassifier>(llm_);
  impl->embedder = std::move(embedder_);
  impl->store = std::move(store_);
  impl->llm = std::move(llm_);
  // Without a cache file the entries live in memory, so a repeated ingest still replaces.
  impl->index_cache = index_cache_ ? std::move(index_cache_) : std::make_shared<MemoryIndexCache>();
  impl->rewriter = std::move(rewriter_);
  impl->reranker = std::move(reranker_);
  impl->source_info = std::move(source_info_);
  // Without an id of its own the Sdk works on the notebook with the nil id.
  impl->notebook_id = notebook_id_.value_or(base::Uuid::nil());
  return std::shared_ptr<Sdk>(new Sdk(std::move(impl)));
}

}  // namespace toolkit::sdk
