// The retrieval facade: one object that ingests source files into a chunk store and answers
// searches and grounded questions over it. Made once by SdkBuilder, shared by reference count and
// immutable afterwards apart from its caches, which sit behind one lock each, never held across
// a wait. ingest_file, search and ask may run at the same time on one facade; the facade keeps
// itself alive until each of them completes. Arguments are borrowed until the awaitable
// completes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/cancel.hpp"
#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "toolkit/core/caption_enricher.hpp"
#include "toolkit/core/embedder.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/core/intent_classifier.hpp"
#include "toolkit/core/llm.hpp"
#include "toolkit/core/query_rewriter.hpp"
#include "toolkit/ingest/ocr_components.hpp"
#include "toolkit/ingest/pipeline.hpp"
#include "toolkit/rag/boosts.hpp"
#include "toolkit/sdk/folder_index.hpp"
#include "toolkit/sdk/index_cache.hpp"
#include "toolkit/store_core/chunk_store.hpp"

namespace toolkit::sdk {

using chunker::ChunkerConfig;
using ingest::IngestPipeline;
using ingest::IngestReport;
using ingest::OcrEngine;
using ingest::PdfRasterizer;
using rag::SourceInfo;
using rag::SourceInfoProvider;
using store_core::CaptionItem;
using store_core::ScoredChunk;

// A cross-encoder that scores passages against a query. Shared between threads.
class Reranker {
 public:
  virtual ~Reranker() = default;
  // One score per passage in passage order, higher meaning more relevant.
  virtual boost::asio::awaitable<base::expected<std::vector<float>, core::Error>> score_passages(
      const std::string& query, const std::vector<std::string>& passages) = 0;
};

// The options of one search. The defaults are the values document similarity passes.
struct RetrievalOptions {
  uint64_t limit = 10;          // hits returned at most
  uint64_t max_variants = 0;    // rewrites asked of the query rewriter; 0: none
  uint64_t rerank_top_n = 0;    // leading hits the reranker scores; 0: no rerank
  uint64_t max_per_source = 0;  // hits per source at most; 0: no explicit cap
  float vector_weight = 0.5f;   // share of the vector lists, clamped to [0, 1]
  float variant_factor = 0.7f;  // weight factor of every variant after the first
  float rerank_alpha = 0.7f;    // share of the reranker's score in the blend
  float caption_threshold = 0;  // variant caption filter; 0 or below: off
  bool expand = true;           // caption, defined-term and heading-path expansion
  bool adaptive_weight = true;  // adapt vector_weight to the query's scripts
  bool skip_rewrite_if_specific = true;
  bool skip_rerank_if_rewritten = true;
  bool heading_boost = false;      // always boost heading matches
  bool heading_boost_auto = true;  // boost them when most headings are long non-ASCII paths
  bool diversify_auto = true;      // one hit per source from 3 sources on
  bool term_coverage_boost = false;
  bool title_boost = false;
  bool recency_boost = false;
  base::CancelFlag cancel;  // may be none; set: the rewriter's generation stops
};

// The retrieval options the notebook passes to an ask: limit 6, two rewrites, rerank of 12, no
// expansion, the coverage, title and recency boosts.
RetrievalOptions notebook_retrieval_options();

// The options of one ask. The defaults are the values the notebook passes, except `expand`,
// which it turns on only while caption enrichment is off.
struct AskOptions {
  std::optional<std::string> system_prompt;  // replaces the default prompt, even when empty
  uint32_t max_tokens = 1024;
  float temperature = 0.2f;
  bool classify_intent = true;
  bool citation_retry = true;  // regenerate once when the answer cites nothing
  RetrievalOptions retrieval = notebook_retrieval_options();
  // Set when nobody waits for the answer any more: the ask stops at its next step or token and
  // fails with "llm: cancelled". It is the one flag of the ask; `retrieval.cancel` is not read.
  base::CancelFlag cancel;
};

// The result of ingest_file.
struct Indexed {
  IngestReport report;
};
struct Unchanged {};
struct Failed {
  std::string error;  // the error's display text
};
using IngestOutcome = std::variant<Indexed, Unchanged>;

// The result of one file of ingest_files.
struct FileOutcome {
  std::string path;
  std::variant<Indexed, Unchanged, Failed> result;
};

// What the batch callback of ingest_files hears for one file: Started before its ingestion, then
// one of the three results.
struct BatchEvent {
  enum class Kind : uint8_t { Started, Indexed, Unchanged, Failed };
  Kind kind = Kind::Started;
  std::string path;
  std::optional<IngestReport> report;  // Indexed
  std::string error;                   // Failed: the error's display text
};
// Called from the facade's task, one event at a time.
using BatchCallback = std::function<void(const BatchEvent&)>;

class Sdk;
struct EmbeddedTexts;

class SdkBuilder {
 public:
  SdkBuilder() = default;

  // Every setter replaces the slot's previous value.
  SdkBuilder with_notebook_id(const base::Uuid& id) &&;
  SdkBuilder with_embedder(std::shared_ptr<core::Embedder> embedder) &&;
  SdkBuilder with_dummy_embedder(size_t dim) &&;
  SdkBuilder with_memory_store() &&;
  // Any store, such as one shared with another facade or wrapped by a test.
  SdkBuilder with_store(std::shared_ptr<store_core::ChunkStore> store) &&;
  // Opens the SQLite store at `path` for vectors of `dim` floats, with the NFKC tokenizer around
  // the CJK bigram tokenizer; the store's error when it cannot be opened.
  base::expected<SdkBuilder, core::Error> with_sqlite_store(const std::filesystem::path& path,
                                                            size_t dim) &&;
  // Loads the JsonIndexCache of `path`; its error when the file cannot be read.
  base::expected<SdkBuilder, core::Error> with_index_cache(const std::filesystem::path& path) &&;
  SdkBuilder with_llm(std::shared_ptr<core::Llm> llm) &&;
  SdkBuilder with_query_rewriter(std::shared_ptr<core::QueryRewriter> rewriter) &&;
  SdkBuilder with_reranker(std::shared_ptr<Reranker> reranker) &&;
  SdkBuilder with_source_info(std::shared_ptr<SourceInfoProvider> source_info) &&;
  SdkBuilder with_ocr_engine(std::shared_ptr<OcrEngine> engine) &&;
  SdkBuilder with_pdf_rasterizer(std::shared_ptr<PdfRasterizer> rasterizer) &&;
  // The legal-term thesaurus built into the program as the caption enricher.
  SdkBuilder with_jp_law_thesaurus() &&;
  SdkBuilder with_ocr_cache_dir(const std::filesystem::path& dir) &&;

  // Fails with "embedder is required", then "store is required". A generator brings an
  // LlmIntentClassifier over it; without an index cache the facade keeps one in memory.
  base::expected<std::shared_ptr<Sdk>, core::Error> build() &&;

 private:
  std::optional<std::filesystem::path> ocr_cache_dir_;
  std::shared_ptr<core::Embedder> embedder_;
  std::shared_ptr<store_core::ChunkStore> store_;
  std::shared_ptr<core::Llm> llm_;
  std::shared_ptr<IndexCache> index_cache_;
  std::shared_ptr<core::QueryRewriter> rewriter_;
  std::shared_ptr<Reranker> reranker_;
  std::shared_ptr<core::CaptionEnricher> caption_enricher_;
  std::shared_ptr<OcrEngine> ocr_engine_;
  std::shared_ptr<PdfRasterizer> pdf_rasterizer_;
  std::shared_ptr<SourceInfoProvider> source_info_;
  std::optional<base::Uuid> notebook_id_;
};

class Sdk : public std::enable_shared_from_this<Sdk> {
 public:
  template <class T>
  using Result = boost::asio::awaitable<base::expected<T, core::Error>>;

  ~Sdk();
  Sdk(const Sdk&) = delete;
  Sdk& operator=(const Sdk&) = delete;

  const std::shared_ptr<core::Embedder>& embedder() const;
  const std::shared_ptr<store_core::ChunkStore>& store() const;
  // The scope of every store call; nil when the builder had none.
  const base::Uuid& notebook_id() const;
  const IngestPipeline& pipeline() const;
  const std::shared_ptr<core::Llm>& llm() const;
  const std::shared_ptr<core::IntentClassifier>& intent_classifier() const;
  const std::shared_ptr<IndexCache>& index_cache() const;

  // Ingests one file unless its fingerprint is unchanged since its last ingestion. A changed file
  // is ingested under a new source id; its old chunks are removed only once that succeeded, and
  // a failed run removes what it stored. Ingestions of one path run one after the other.
  Result<IngestOutcome> ingest_file(const std::filesystem::path& path);
  // ingest_file for every path, at most `limit` at once (absent or 0: 1); the outcomes in order
  // of completion. One file's failure does not stop the others.
  Result<std::vector<FileOutcome>> ingest_files(const std::vector<std::filesystem::path>& paths,
                                                std::optional<size_t> limit,
                                                const BatchCallback& on_event = {});

  // The best chunks of the scope for the query, at most options.limit, by hybrid keyword and
  // vector search with rewriting, fusion, expansion, boosts, rerank and per-source cap.
  Result<std::vector<ScoredChunk>> search(const std::string& query,
                                          const RetrievalOptions& options);

  // search() of each query in turn, with the same answers; each query's vector is embedded once
  // and the store may measure all of them in one pass.
  Result<std::vector<std::vector<ScoredChunk>>> search_each(const std::vector<std::string>& queries,
                                                            const RetrievalOptions& options);

  // Answers the question from chunks of the scope, streaming the answer through `on_token`;
  // gives the chunks offered to the model, source N at position N-1.
  Result<std::vector<ScoredChunk>> ask(const std::string& question, const AskOptions& options,
                                       core::TokenCallback&& on_token);

  // Walks the folder depth first in the file system's order (hidden names and links below it
  // left out unless asked), keeps the files whose extension is listed and whose kind is
  // supported, then ingests them in walk order. Afterwards the cache entries below the folder
  // whose file the walk no longer met are removed with their chunks, except below directories
  // it did not read (unreadable or hidden) and after a cancel. "not a directory: <folder>" when the
  // folder is not an existing directory.
  Result<FolderIndexReport> ingest_dir(const std::filesystem::path& folder,
                                       const FolderIndexOptions& options);

  // Removes, with their chunks, the cache entries whose key lies below none of `folders` (folder
  // paths as ingest_dir takes them): the files of sources no longer in use. The count removed;
  // the first failing store or cache call ends it with its error.
  Result<uint64_t> forget_outside(const std::vector<std::filesystem::path>& folders);
  // Empties the seven caches; the next search reloads them from the store.
  void invalidate_caches();
  // Brings the caches in step with a change to the records of `sources` (stored, replaced or
  // removed): the lists drop those sources' items and take the items of their records now, the
  // counts are read again. A store that keeps no places, a failing store call or a change of
  // many sources empties the caches instead.
  boost::asio::awaitable<void> refresh_caches(std::vector<base::Uuid> sources);
  // The same change, brought into the caches by the next search or refresh rather than now: one
  // file of a run costs nothing however large the lists, and the lists are merged once.
  void note_changed(std::vector<base::Uuid> sources);

  // Removes what interrupted ingestions left: the chunks of sources the store holds open that no
  // index cache entry owns and no ingestion of this facade is writing; with `every_unowned`,
  // the chunks of every source no entry owns (for a store that only this facade's ingestion
  // fills), apart from those in `also_owned` (sources another writer of the store keeps), once in
  // the facade's life: after a sweep that succeeded, only the open sources are looked at. Settles
  // the open sources that an entry owns. The number of sources removed. ingest_files and
  // ingest_dir run it first; an owner runs it when it opens the facade.
  Result<uint64_t> recover(bool every_unowned = false, store_core::UuidSet also_owned = {});
  // Whether recover has swept every unowned source once, so that its `also_owned` goes unread.
  bool swept_unowned() const;
  // Folds the index cache's journal into its file and writes the store's waiting settlings; the
  // end of ingest_files and ingest_dir, for an owner that calls ingest_file itself.
  boost::asio::awaitable<void> finish_run();

  // The facade's state, defined inside the component only.
  struct Impl;

 private:
  friend class SdkBuilder;
  friend struct SdkProbe;  // tests read the caches
  explicit Sdk(std::unique_ptr<Impl> impl);
  Result<std::vector<ScoredChunk>> offered_hits(const std::string& q, const AskOptions& options);
  // search with the rewrite already made, when `rewritten` holds it.
  Result<std::vector<ScoredChunk>> search_with(
      const std::string& query, const RetrievalOptions& options,
      std::optional<base::expected<core::RewrittenQuery, core::Error>> rewritten,
      const EmbeddedTexts* embedded = nullptr);

  std::unique_ptr<Impl> impl_;
};

// Whether a folder walk keeps an entry, given its name (native bytes) and its depth below the
// walk's root: the root always, below it everything but names that are UTF-8, start with "." and
// are neither "." nor "..".
bool is_visible_entry(std::string_view name, size_t depth);

}  // namespace toolkit::sdk
