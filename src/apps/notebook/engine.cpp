/*
 * Creates the engine and manages the life of each notebook's facade and files. sdk_for() looks the
 * facade up in a map and, on a miss, has open_sdk() assemble one from the engine's shared parts.
 * Deleting a notebook or setting its damaged store aside first takes the facade out of that map
 * and only then touches the files. The model is reached through one slot that the facades share,
 * so swap_llm() need not reopen them. Store failures are sorted into damage, full disk and the
 * rest, and damage notes are kept under a mutex of their own.
 */
#include "apps/notebook/engine.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "apps/notebook/stub.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "platform/file_lock.hpp"
#include "platform/platform.hpp"
#include "toolkit/embed_static_jp/static_embedder.hpp"
#include "toolkit/llm_llamacpp/llama_llm.hpp"
#include "toolkit/query_rewriter_llm/llm_query_rewriter.hpp"
#include "toolkit/sdk/index_cache.hpp"
#include "toolkit/store_core/database_files.hpp"
#include "toolkit/store_core/store_fault.hpp"

namespace notebook {

namespace fs = std::filesystem;
namespace core = toolkit::core;
namespace sdk = toolkit::sdk;

namespace {

constexpr const char* kTarget = "notebook";

// The store and cache names both start from this stem, so changing it would cut existing notebooks
// off from their files.
std::string file_stem(const base::Uuid& id) { return "notebook-" + id.text(); }

// The "<store>.dim<N>.bak" copies the store keeps when it was reopened with another dimension.
std::vector<fs::path> dimension_backups(const fs::path& data_dir, const base::Uuid& id) {
  const std::string prefix = store_path(data_dir, id).filename().string() + ".dim";
  std::vector<fs::path> found;
  auto folder = platform::OpenFolder::open(data_dir);
  // A folder that cannot be opened gives an empty list, not an error.
  if (!folder) return found;
  for (auto next = folder->next(); next && *next; next = folder->next()) {
    const std::string_view name = (*next)->name;
    if (!name.starts_with(prefix) || !name.ends_with(".bak")) continue;
    // Keeps what stands between the prefix and the 4 characters of ".bak": "768" for a name ending
    // in ".dim768.bak". A name with "dimx" or with nothing after "dim" fails the digit test below
    // and is left alone.
    const std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size() - 4);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    found.push_back(data_dir / name);
  }
  // Directory order is arbitrary; sorting fixes which copy is deleted first. The order is that of
  // the text, so ".dim768.bak" comes before ".dim8.bak".
  std::sort(found.begin(), found.end());
  return found;
}

// Deletes `path` when it exists; the error names the path.
base::expected<void, NotebookError> remove_if_present(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  // status() sets the error code for a missing path too, so absence counts as success and a
  // deletion can be repeated.
  if (ec) return {};
  if (fs::remove(path, ec); ec) {
    return base::unexpected(
        NotebookError::toolkit("remove " + path.string() + ": " + ec.message()));
  }
  return {};
}

}  // namespace

// Damage and full-disk texts go out without a prefix because store_fault_error() and
// set_aside_damaged_store() already word them in full. The switch has no default, which lets a
// compiler warn when a new kind is not handled.
std::string NotebookError::message() const {
  switch (kind_) {
    case Kind::Toolkit:
      return "quorvel: " + text_;
    case Kind::FileRejected:
      return "file rejected: " + text_;
    case Kind::FolderRejected:
      return "folder rejected: " + text_;
    case Kind::StoreDamaged:
    case Kind::DiskFull:
      return text_;
    case Kind::LlmNotConfigured:
      return "ローカル LLM が構成されていません (NOTEBOOK_LLM_GGUF_PATH 未設定 または feature "
             "local-llm 無効)";
  }
  return text_;
}

fs::path store_path(const fs::path& data_dir, const base::Uuid& id) {
  return data_dir / (file_stem(id) + ".sqlite");
}

fs::path cache_path(const fs::path& data_dir, const base::Uuid& id) {
  return data_dir / (file_stem(id) + "-cache.json");
}

// A failure leaves the later files in place. Calling again resumes the work, since files already
// gone are skipped. The index log goes right after the cache it belongs to.
base::expected<void, NotebookError> remove_notebook_files(const fs::path& data_dir,
                                                          const base::Uuid& id) {
  const fs::path store = store_path(data_dir, id);
  const fs::path cache = cache_path(data_dir, id);
  std::vector<fs::path> files = toolkit::store_core::database_files(store);
  files.insert(files.end(), {cache, sdk::index_log_path(cache)});
  for (const fs::path& f : files) {
    if (auto removed = remove_if_present(f); !removed) return removed;
  }
  for (const fs::path& f : dimension_backups(data_dir, id)) {
    if (auto removed = remove_if_present(f); !removed) return removed;
  }
  return {};
}

// Sets only what both factories share; they fill in the model description afterwards, and
// new_static_jp() also the model folder and the lock.
NotebookEngine::NotebookEngine(std::optional<fs::path> data_dir, size_t dim,
                               std::variant<Static, Dummy> embedder,
                               std::shared_ptr<SwappableLlm> llm)
    : data_dir_(std::move(data_dir)),
      dim_(dim),
      embedder_(std::move(embedder)),
      llm_(std::move(llm)) {}

base::expected<std::unique_ptr<NotebookEngine>, std::string> NotebookEngine::new_static_jp(
    const fs::path& model_dir, const fs::path& data_dir, size_t dim, ModelHandle initial_model,
    LlmInfo initial_info) {
  // Without a model the description is dropped, so that llm_info() reports None whatever the
  // caller passed. This test must come before the next line, which moves the handle away.
  if (!initial_model) initial_info = {};
  auto slot = std::make_shared<SwappableLlm>(std::move(initial_model));
  std::error_code ec;
  // The lock file lives in this folder, so the folder has to exist before the lock is taken.
  fs::create_directories(data_dir, ec);
  if (ec) return base::unexpected("create data dir " + data_dir.string() + ": " + ec.message());
  // Two processes writing one notebook's store and registry would corrupt both.
  auto lock = platform::FileLock::acquire(data_dir / "notebooks.lock");
  if (!lock) return base::unexpected("lock data dir: " + lock.error());
  auto embedder = toolkit::embed_static_jp::StaticEmbedder::load(model_dir);
  if (!embedder) return base::unexpected("load static-jp: " + embedder.error().message());
  // A store of another width would refuse every add.
  if (embedder->dim() != dim) {
    return base::unexpected("the model's vectors have " + std::to_string(embedder->dim()) +
                            " dimensions but DOC_SIMILARITY_DIM is " + std::to_string(dim));
  }
  // Held by shared pointer so that every facade uses this one loaded embedder.
  Static kind{std::make_shared<toolkit::embed_static_jp::StaticEmbedder>(std::move(*embedder))};
  // The constructor is private, which rules out make_unique.
  std::unique_ptr<NotebookEngine> engine(
      new NotebookEngine(data_dir, dim, std::move(kind), std::move(slot)));
  engine->model_dir_ = model_dir;
  engine->llm_info_ = std::move(initial_info);
  // Until here the lock belongs to a local variable, so a failed construction gives it up on
  // return; from here it lasts as long as the engine.
  engine->data_lock_ = std::move(*lock);
  return engine;
}

// The missing data folder is what makes open_sdk() choose memory stores and
// delete_notebook_files() skip the disk. The stub fills the slot, so llm_ready() is true from the
// start.
std::unique_ptr<NotebookEngine> NotebookEngine::new_dummy(size_t dim) {
  auto slot = std::make_shared<SwappableLlm>(std::make_shared<StubLlm>());
  std::unique_ptr<NotebookEngine> engine(
      new NotebookEngine(std::nullopt, dim, Dummy{dim}, std::move(slot)));
  engine->llm_info_.kind = LlmInfo::Kind::Stub;
  return engine;
}

// open_sdk() reads the provider while it builds, so a facade that is already open does not pick up
// a later one.
void NotebookEngine::set_source_info(std::shared_ptr<toolkit::rag::SourceInfoProvider> provider) {
  source_info_ = std::move(provider);
}

base::expected<std::shared_ptr<sdk::Sdk>, NotebookError> NotebookEngine::sdk_for(
    const base::Uuid& id) {
  // A second caller for the same id waits here and then finds the first one's facade. Callers for
  // other notebooks wait as well.
  std::lock_guard lock(sdks_mutex_);
  if (auto found = sdks_.find(id); found != sdks_.end()) return found->second;
  auto opened = open_sdk(id);
  // Only a success is remembered; after a failure the next call tries to open again.
  if (opened) sdks_.emplace(id, *opened);
  return opened;
}

// Each builder step consumes the builder and hands back the next one, so its result must be
// assigned before the builder is used again.
base::expected<std::shared_ptr<sdk::Sdk>, NotebookError> NotebookEngine::open_sdk(
    const base::Uuid& id) const {
  sdk::SdkBuilder builder = sdk::SdkBuilder().with_notebook_id(id);
  if (const auto* s = std::get_if<Static>(&embedder_)) {
    builder = std::move(builder).with_embedder(s->embedder);
  } else {
    builder = std::move(builder).with_dummy_embedder(std::get<Dummy>(embedder_).dim);
  }
  if (data_dir_) {
    auto with_store = std::move(builder).with_sqlite_store(store_path(*data_dir_, id), dim_);
    if (!with_store) {
      // Asked first so that damage or a full disk keeps its own kind, which ends_add() tests; a
      // plain toolkit error would hide it.
      if (auto fatal = store_fault_error(id, with_store.error())) return base::unexpected(*fatal);
      return base::unexpected(NotebookError::from(with_store.error()));
    }
    auto with_cache = std::move(*with_store).with_index_cache(cache_path(*data_dir_, id));
    if (!with_cache) return base::unexpected(NotebookError::from(with_cache.error()));
    builder = std::move(*with_cache);
  } else {
    builder = std::move(builder).with_memory_store();
  }
  if (llm_) {
    // The facade and the query rewriter get the same slot, not the model in it, so a swap reaches
    // both. The slot is passed on even while it is empty.
    builder = std::move(builder).with_llm(llm_).with_query_rewriter(
        std::make_shared<toolkit::query_rewriter_llm::LlmQueryRewriter>(
            llm_, std::vector<std::string>{}, 0.7f, 256));
  }
  if (reranker_) builder = std::move(builder).with_reranker(reranker_);
  if (source_info_) builder = std::move(builder).with_source_info(source_info_);
  // The flag is read only while a facade is built; changing it later leaves open facades as they
  // are.
  if (caption_enrichment_) builder = std::move(builder).with_jp_law_thesaurus();
  if (ocr_engine_) builder = std::move(builder).with_ocr_engine(ocr_engine_);
  if (pdf_rasterizer_) builder = std::move(builder).with_pdf_rasterizer(pdf_rasterizer_);
  if (ocr_cache_dir_) builder = std::move(builder).with_ocr_cache_dir(*ocr_cache_dir_);
  auto built = std::move(builder).build();
  if (!built) return base::unexpected(NotebookError::from(built.error()));
  return std::move(*built);
}

base::expected<void, NotebookError> NotebookEngine::delete_notebook_files(const base::Uuid& id) {
  {
    std::shared_ptr<sdk::Sdk> forgotten;
    std::lock_guard lock(sdks_mutex_);
    if (auto found = sdks_.find(id); found != sdks_.end()) {
      forgotten = std::move(found->second);
      sdks_.erase(found);
    }
    // The engine's reference goes while the mutex is still held and before the files are removed.
    // A facade that a caller still holds lives until that caller lets go.
    forgotten.reset();
  }
  if (!data_dir_) return {};
  return remove_notebook_files(*data_dir_, id);
}

std::optional<NotebookError> NotebookEngine::store_fault_error(const base::Uuid& id,
                                                               const core::Error& e) const {
  if (!data_dir_) return std::nullopt;
  // The fault is recognised from the error's text, not its kind; the kind only decides below which
  // file a full disk is blamed on.
  switch (toolkit::store_core::store_fault(e.message())) {
    case toolkit::store_core::StoreFault::None:
      return std::nullopt;
    case toolkit::store_core::StoreFault::Damaged:
      // set_aside_damaged_store() strips this same prefix, so the two texts must stay equal.
      return NotebookError::store_damaged("notebook store damaged: " + e.message());
    case toolkit::store_core::StoreFault::DiskFull:
      break;
  }
  // The store's own failures are the database's; the others come from the cache files.
  const fs::path file = e.kind() == core::Error::Kind::Store ? store_path(*data_dir_, id)
                                                             : cache_path(*data_dir_, id);
  return NotebookError::disk_full("disk full: " + base::utf::sanitize(file.string()));
}

std::string NotebookEngine::set_aside_damaged_store(const base::Uuid& id,
                                                    const std::string& reason) {
  {
    // Declared before the lock and so destroyed after it: if this is the last reference, the
    // facade closes with the mutex already free, yet before the files are renamed.
    std::shared_ptr<sdk::Sdk> forgotten;
    std::lock_guard lock(sdks_mutex_);
    if (auto found = sdks_.find(id); found != sdks_.end()) {
      forgotten = std::move(found->second);
      sdks_.erase(found);
    }
  }
  constexpr std::string_view kDamaged = "notebook store damaged: ";
  std::string_view why = reason;
  // A reason from store_fault_error() already carries the prefix. Removing it first keeps the note
  // from starting with "notebook store damaged: " twice, while a bare reason gains it once.
  if (why.starts_with(kDamaged)) why.remove_prefix(kDamaged.size());
  std::string note = std::string(kDamaged) + std::string(why);
  if (data_dir_) {
    const fs::path store = store_path(*data_dir_, id);
    const fs::path cache = cache_path(*data_dir_, id);
    bool moved = true;
    std::vector<fs::path> files = toolkit::store_core::database_files(store);
    files.insert(files.end(), {cache, sdk::index_log_path(cache)});
    for (const fs::path& file : files) {
      std::error_code ec;
      // symlink_status() looks at the name itself, so a link whose target is gone is still moved.
      if (!fs::exists(fs::symlink_status(file, ec))) continue;
      // The suffix is added to the whole name, so the store and its companions keep distinct
      // names: ".sqlite-wal" becomes ".sqlite-wal.corrupt".
      fs::rename(file, fs::path(file.string() + ".corrupt"), ec);
      if (ec) {
        // One failure decides the wording of the note but does not stop the loop; the remaining
        // files are still tried.
        moved = false;
        base::log::error(kTarget, "notebook: damaged file could not be moved aside",
                         {{"path", base::utf::sanitize(file.string())}, {"error", ec.message()}});
      }
    }
    note += moved ? "; moved aside as " + base::utf::sanitize(store.string()) +
                        ".corrupt; its sources are ingested again from their paths"
                  : "; it could not be moved aside";
    base::log::warn(kTarget, "notebook: damaged store set aside",
                    {{"notebook", id.text()}, {"reason", reason}});
  }
  // Taken after the facade mutex has been released, so the two are not held together here. The
  // note is recorded even without a data folder, and replaces an earlier one for the same
  // notebook.
  std::lock_guard lock(damage_mutex_);
  damaged_[id] = note;
  return note;
}

// Returns a copy, since the entry may be erased or replaced as soon as the mutex is free.
std::optional<std::string> NotebookEngine::store_damage(const base::Uuid& id) const {
  std::lock_guard lock(damage_mutex_);
  auto found = damaged_.find(id);
  if (found == damaged_.end()) return std::nullopt;
  return found->second;
}

// Clearing a notebook that has no note does nothing.
void NotebookEngine::clear_store_damage(const base::Uuid& id) {
  std::lock_guard lock(damage_mutex_);
  damaged_.erase(id);
}

// The slot can exist and still be empty, as after new_static_jp() without a model, so both are
// checked.
bool NotebookEngine::llm_ready() const { return llm_ && llm_->is_set(); }

// A null model empties the slot and still returns true; false means that the engine has no slot at
// all.
bool NotebookEngine::swap_llm(ModelHandle model, LlmInfo info) {
  if (!llm_) return false;
  std::lock_guard lock(llm_info_mutex_);
  // The model is tested here, before the next line moves it away. With a null model the caller's
  // description is replaced by the default, whose kind is None.
  llm_info_ = model ? std::move(info) : LlmInfo{};
  llm_->set(std::move(model));
  return true;
}

LlmInfo NotebookEngine::llm_info() const {
  std::lock_guard lock(llm_info_mutex_);
  return llm_info_;
}

// Only loads: the slot is unchanged until the caller passes the handle to swap_llm(), so a failed
// load leaves the current model in use.
base::expected<NotebookEngine::ModelHandle, NotebookError> load_llamacpp(
    const fs::path& gguf_path, toolkit::llm_llamacpp::ChatFamily family) {
  auto config = toolkit::llm_llamacpp::LlamaConfig::auto_tune(gguf_path, family);
  auto loaded = toolkit::llm_llamacpp::LlamaLlm::load(std::move(config));
  if (!loaded) {
    return base::unexpected(NotebookError::toolkit("load llamacpp: " + loaded.error().message()));
  }
  return NotebookEngine::ModelHandle(std::move(*loaded));
}

}  // namespace notebook
