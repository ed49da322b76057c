/*
 * Brings up the routes' shared state and decides whether the registry may be written to disk.
 * Loading takes the folder lock first, then reads the registry, and sets save_refusal_ when the
 * lock is not obtained or a damaged file could not be moved; save_registry looks at that refusal
 * before it writes. The engine slot and the start-up report are replaced and copied under a mutex
 * of their own.
 */
#include "apps/notebook/notebook_state.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "platform/file_lock.hpp"

namespace notebook {

namespace fs = std::filesystem;
namespace log = base::log;

namespace {

constexpr const char* kNotebookStateTarget = "tavu_server::routes::notebook";

// Renames the damaged file to the first free "<name>.corrupt[.N]"; the copy's path.
base::expected<fs::path, std::string> keep_aside(const fs::path& path) {
  for (unsigned n = 0; n < 10000; ++n) {
    fs::path kept = path;
    // For registry.json, n = 0 gives registry.json.corrupt and n = 1 gives
    // registry.json.corrupt.1.
    kept += n == 0 ? ".corrupt" : ".corrupt." + std::to_string(n);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as taken and is not
    // overwritten by the rename.
    if (fs::symlink_status(kept, ec).type() != fs::file_type::not_found) continue;
    fs::rename(path, kept, ec);
    if (ec) return base::unexpected("rename to " + kept.string() + ": " + ec.message());
    return kept;
  }
  return base::unexpected(std::string("no free name for a copy"));
}

}  // namespace

std::shared_ptr<NotebookState> NotebookState::load_registry(
    std::shared_ptr<const std::string> nonce, fs::path registry_path,
    std::shared_ptr<ModelManager> models) {
  std::shared_ptr<NotebookState> state(
      new NotebookState(std::move(nonce), std::move(registry_path)));
  state->models_ = std::move(models);
  // Taken before the load, because a failed load may rename the file, which only the lock's holder
  // may do.
  auto lock = platform::FileLock::acquire(state->data_dir() / "notebooks.lock");
  if (lock) {
    state->data_lock_ = std::move(*lock);
  } else {
    log::error(kNotebookStateTarget,
               "notebook: data folder is used by another process; notebooks are read-only",
               {{"error", lock.error()}});
    state->save_refusal_ = RegistryError::io("notebook data folder: " + lock.error());
  }
  auto loaded = NotebookRegistry::load(state->registry_path_);
  if (loaded) {
    state->registry_->registry = std::move(*loaded);
    return state;
  }
  if (!state->data_lock_) {
    // Another process's file: left as it is.
    log::error(kNotebookStateTarget, "notebook: registry の読み込みに失敗。空で開始します",
               {{"error", loaded.error().message()}});
    return state;
  }
  log::Fields fields{{"error", loaded.error().message()}};
  auto kept = keep_aside(state->registry_path_);
  if (kept) {
    fields.push_back({"kept", kept->string()});
  } else {
    fields.push_back({"keep_error", kept.error()});
    // The damaged file is still at the registry path, so a later save would overwrite it.
    state->save_refusal_ =
        RegistryError::io("the registry that failed to load could not be kept aside (" +
                          kept.error() + "); it is not replaced during this run");
  }
  log::error(kNotebookStateTarget, "notebook: registry の読み込みに失敗。空で開始します",
             std::move(fields));
  return state;
}

base::expected<void, http::Response> NotebookState::save_registry() {
  std::lock_guard lock(registry_->mutex);
  // A placeholder error; both branches below assign the real result.
  base::expected<void, RegistryError> saved = base::unexpected(RegistryError{});
  if (save_refusal_) {
    saved = base::unexpected(*save_refusal_);
  } else {
    saved = NotebookRegistry::save(registry_->registry, registry_path_);
  }
  if (saved) return {};
  const std::string text = saved.error().message();
  log::error(kNotebookStateTarget, "notebook: registry save failed", {{"error", text}});
  return base::unexpected(http::Response::text(500, "registry save: " + text));
}

void NotebookState::set_engine(std::shared_ptr<::notebook::NotebookEngine> engine) {
  // Declared before the lock so that it is destroyed after it: if this was the last handle, the
  // old engine is torn down with the mutex already released, and callers of engine() do not wait
  // for that.
  std::shared_ptr<::notebook::NotebookEngine> previous;
  std::unique_lock lock(engine_mutex_);
  previous = std::exchange(engine_, std::move(engine));
}

std::shared_ptr<::notebook::NotebookEngine> NotebookState::engine() const {
  std::shared_lock lock(engine_mutex_);
  return engine_;
}

void NotebookState::set_startup(StartupReport report) {
  std::lock_guard lock(startup_mutex_);
  startup_ = std::move(report);
}

StartupReport NotebookState::startup() const {
  std::lock_guard lock(startup_mutex_);
  return startup_;
}

}  // namespace notebook
