// The notebook engine: what every notebook shares (data folder and store dimension, embedder,
// model slot, optional retrieval components, caption enrichment) and, per notebook, the one
// retrieval facade opened on first use over that notebook's own store and index cache.
// Thread-safe: the facades sit behind one mutex held across a whole opening, the model slot
// behind its own lock; nothing else changes once the engine is shared.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "apps/notebook/llm_swap.hpp"
#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "toolkit/core/embedder.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/llm_llamacpp/config.hpp"
#include "toolkit/sdk/sdk.hpp"

namespace platform {
class FileLock;
}

namespace notebook {

class NotebookError {
 public:
  enum class Kind {
    Toolkit,
    FileRejected,
    FolderRejected,
    LlmNotConfigured,
    StoreDamaged,
    DiskFull
  };

  NotebookError() = default;  // for containers that need a default
  static NotebookError toolkit(std::string text) { return {Kind::Toolkit, std::move(text)}; }
  static NotebookError from(const toolkit::core::Error& e) { return toolkit(e.message()); }
  static NotebookError file_rejected(std::string reason) {
    return {Kind::FileRejected, std::move(reason)};
  }
  static NotebookError folder_rejected(std::string reason) {
    return {Kind::FolderRejected, std::move(reason)};
  }
  static NotebookError llm_not_configured() { return {Kind::LlmNotConfigured, {}}; }
  // A failure that every further write of the notebook meets too; the text is the whole message.
  static NotebookError store_damaged(std::string note) {
    return {Kind::StoreDamaged, std::move(note)};
  }
  static NotebookError disk_full(std::string text) { return {Kind::DiskFull, std::move(text)}; }
  bool ends_add() const { return kind_ == Kind::StoreDamaged || kind_ == Kind::DiskFull; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "quorvel: …", "file rejected: …", "folder rejected: …", the fixed LLM text, or the text of a
  // damaged store or a full disk ("disk full: <file>").
  std::string message() const;

 private:
  NotebookError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::Toolkit;
  std::string text_;
};

// The files of one notebook in the data folder.
std::filesystem::path store_path(const std::filesystem::path& data_dir, const base::Uuid& id);
std::filesystem::path cache_path(const std::filesystem::path& data_dir, const base::Uuid& id);
// Deletes the store, its companions (-wal, -shm, ".views") and the cache, in that order, stopping
// at the first that exists but cannot be deleted; then the store's "<store>.dim<N>.bak" copies.
base::expected<void, NotebookError> remove_notebook_files(const std::filesystem::path& data_dir,
                                                          const base::Uuid& id);

// The result of adding one file.
struct AddOutcome {
  uint64_t chunks = 0;                  // stored by this ingestion; 0 when unchanged
  std::optional<base::Uuid> source_id;  // absent when unchanged
  bool unchanged = false;
  uint64_t searchable = 0;  // of the chunks stored, those that are not low content
};

// The files of a folder that were tried, in order, and how many were left over the limit.
struct FolderOutcome {
  struct File {
    std::filesystem::path path;
    base::expected<AddOutcome, NotebookError> result;
  };
  std::vector<File> files;
  size_t skipped = 0;
};

// "docx", "xlsx", "pptx", "md", "txt", "pdf".
std::vector<std::string> supported_extensions();
// The text after the last dot of the final component, ASCII lower-cased; empty without one
// (".env", "..") or when it is not UTF-8.
std::string lower_extension(const std::filesystem::path& path);
// Appends every regular file with a supported extension below `folder`, at any depth; names
// beginning with a dot, links and folders the source folder policy refuses are skipped. The error
// is a Toolkit one ("read dir …", "read entry: …", "stat …").
base::expected<void, NotebookError> collect_supported_files(
    const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// What the model slot holds, as the status reports it.
struct LlmInfo {
  enum class Kind { None, Stub, LlamaCpp };
  Kind kind = Kind::None;
  std::filesystem::path path;  // the GGUF file of a llama.cpp model
  toolkit::llm_llamacpp::ChatFamily family = toolkit::llm_llamacpp::ChatFamily::Gemma;

  static LlmInfo llamacpp(std::filesystem::path path, toolkit::llm_llamacpp::ChatFamily family) {
    return {Kind::LlamaCpp, std::move(path), family};
  }
};

class NotebookEngine {
 public:
  using ModelHandle = std::shared_ptr<toolkit::core::Llm>;

  // The static engine: the static Japanese embedding from `model_dir`, one SQLite store and index
  // cache per notebook in `data_dir` (created here) with vectors of `dim`, and a model slot that
  // holds `initial_model` (described by `initial_info`) when given. The data folder is locked for
  // this process. The error text begins "create data dir ", "lock data dir: " (another process
  // holds it: "in use by another process: <lock file>"), "load static-jp: " or, for a model whose
  // vectors are not `dim` wide, "the model's vectors have ".
  static base::expected<std::unique_ptr<NotebookEngine>, std::string> new_static_jp(
      const std::filesystem::path& model_dir, const std::filesystem::path& data_dir, size_t dim,
      ModelHandle initial_model, LlmInfo initial_info = {});
  // The dummy engine: hashed vectors of `dim`, in-memory stores, the development stub.
  static std::unique_ptr<NotebookEngine> new_dummy(size_t dim);

  // Set before the engine is shared.
  void set_source_info(std::shared_ptr<toolkit::rag::SourceInfoProvider> provider);
  void set_caption_enrichment(bool on) { caption_enrichment_ = on; }
  bool caption_enrichment() const { return caption_enrichment_; }

  // The notebook's facade, opened on first use; concurrent callers for one id get one instance.
  base::expected<std::shared_ptr<toolkit::sdk::Sdk>, NotebookError> sdk_for(const base::Uuid& id);
  // Forgets the notebook's facade, then deletes its files (remove_notebook_files); nothing on
  // disk for an engine without a data folder.
  base::expected<void, NotebookError> delete_notebook_files(const base::Uuid& id);

  // Ingests one regular file with a supported extension into the notebook's store.
  boost::asio::awaitable<base::expected<AddOutcome, NotebookError>> add_file(
      const std::filesystem::path& path, const base::Uuid& id);
  // Adds the first `limit` supported files below the folder in path order, one after another,
  // once the folder has passed the folder policy; `on_file` hears each file as it is done, so
  // that the caller can record it before the next one starts.
  using FileDone = std::function<void(const FolderOutcome::File&)>;
  boost::asio::awaitable<base::expected<FolderOutcome, NotebookError>> add_folder(
      const std::filesystem::path& path, const base::Uuid& id, size_t limit,
      const FileDone& on_file = {});

  // One source the registry lists for a notebook, and what its store holds of it.
  struct ListedSource {
    std::string path;
    std::optional<base::Uuid> source_id;
    uint64_t stored_chunks = 0;  // filled by reconcile
  };
  // Brings the notebook's store and index cache in line with the sources the registry lists, as
  // after a crash: cache entries that no listed source names (an add that ended before the
  // registry recorded it) go with their chunks, entries whose chunks the store no longer holds go
  // so that the file is ingested again, and chunks no entry owns go. Fills each listed source's
  // stored chunk count.
  boost::asio::awaitable<base::expected<void, NotebookError>> reconcile(
      const base::Uuid& id, std::vector<ListedSource>& listed);

  // ---- a damaged store, a full disk ----
  // StoreDamaged or DiskFull ("disk full: <file>") for a failure of the notebook's store or
  // cache that says so (store_core::store_fault); none for any other.
  std::optional<NotebookError> store_fault_error(const base::Uuid& id,
                                                 const toolkit::core::Error& e) const;
  // Forgets the notebook's facade and moves its store, with its companions, and its index cache
  // aside to "<file>.corrupt" (replacing older copies); the note that asks answer until
  // clear_store_damage. A store that could not be moved stays noted as damaged all the same.
  std::string set_aside_damaged_store(const base::Uuid& id, const std::string& reason);
  std::optional<std::string> store_damage(const base::Uuid& id) const;
  void clear_store_damage(const base::Uuid& id);

  bool llm_ready() const;
  // Installs the model in the slot; every facade uses it from its next generation on.
  bool swap_llm(ModelHandle model, LlmInfo info);
  // What the slot holds now.
  LlmInfo llm_info() const;

  // The data folder of the static engine; none for the dummy engine.
  const std::optional<std::filesystem::path>& data_dir() const { return data_dir_; }
  // The embedding-model folder of the static engine; none for the dummy engine.
  const std::optional<std::filesystem::path>& model_dir() const { return model_dir_; }
  // The dimension of the stored vectors.
  size_t dim() const { return dim_; }

 private:
  struct Static {
    std::shared_ptr<toolkit::core::Embedder> embedder;
  };
  struct Dummy {
    size_t dim;
  };
  NotebookEngine(std::optional<std::filesystem::path> data_dir, size_t dim,
                 std::variant<Static, Dummy> embedder, std::shared_ptr<SwappableLlm> llm);
  base::expected<std::shared_ptr<toolkit::sdk::Sdk>, NotebookError> open_sdk(
      const base::Uuid& id) const;
  boost::asio::awaitable<base::expected<AddOutcome, NotebookError>> ingest_one(
      const std::filesystem::path& path, const base::Uuid& id);

  std::optional<std::filesystem::path> data_dir_;  // with dim_: absent for in-memory stores
  size_t dim_;
  std::optional<std::filesystem::path> model_dir_;
  std::optional<std::filesystem::path> ocr_cache_dir_;
  std::variant<Static, Dummy> embedder_;
  std::shared_ptr<SwappableLlm> llm_;
  mutable std::mutex llm_info_mutex_;  // held across a swap, so that the two agree
  LlmInfo llm_info_;
  std::shared_ptr<toolkit::sdk::Reranker> reranker_;
  std::shared_ptr<toolkit::rag::SourceInfoProvider> source_info_;
  std::shared_ptr<toolkit::ingest::OcrEngine> ocr_engine_;
  std::shared_ptr<toolkit::ingest::PdfRasterizer> pdf_rasterizer_;
  std::mutex sdks_mutex_;
  std::unordered_map<base::Uuid, std::shared_ptr<toolkit::sdk::Sdk>> sdks_;
  mutable std::mutex damage_mutex_;
  std::unordered_map<base::Uuid, std::string> damaged_;  // notebook → note
  bool caption_enrichment_ = true;
  std::shared_ptr<platform::FileLock> data_lock_;  // the data folder, for this process alone
};

// Loads a GGUF model with settings tuned to the machine; "load llamacpp: " and the toolkit's
// error on failure. Takes seconds: call it on the blocking pool.
base::expected<NotebookEngine::ModelHandle, NotebookError> load_llamacpp(
    const std::filesystem::path& gguf_path, toolkit::llm_llamacpp::ChatFamily family);

}  // namespace notebook
