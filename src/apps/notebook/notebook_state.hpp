// The shared state of the /notebook routes: the registry under its mutex, the slot that holds
// the notebook engine once the start-up has built it, the registry file and the nonce of the
// guard. Thread-safe; neither lock is held across a wait or together with the other.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "apps/notebook/engine.hpp"
#include "apps/notebook/registry.hpp"
#include "base/expected.hpp"
#include "http/message.hpp"

namespace platform {
class FileLock;
}

namespace notebook {

class ModelManager;

// What the engine's start-up has done so far, as the status reports it.
struct StartupReport {
  uint32_t attempts = 0;                  // engine builds begun
  std::optional<std::string> last_error;  // of the last failed build, while it is retried
  std::optional<std::chrono::system_clock::time_point> next_attempt;  // of that retry
  // Why the slot holds no configured model: the failed load of NOTEBOOK_LLM_GGUF_PATH or of the
  // remembered selection; none when nothing failed.
  std::optional<std::string> llm_error;
};

class NotebookState {
 public:
  // Loads the registry; one that cannot be loaded is moved aside as "registry.json.corrupt" (or
  // the next free "registry.json.corrupt.N") and the state starts empty. When it cannot be moved
  // aside, every save is refused for the run, so that the file is never replaced. The data folder
  // is locked first ("notebooks.lock"); while another process holds it, the registry is read but
  // never moved or saved.
  static std::shared_ptr<NotebookState> load_registry(std::shared_ptr<const std::string> nonce,
                                                      std::filesystem::path registry_path,
                                                      std::shared_ptr<ModelManager> models = {});

  // Writes the registry under its mutex; the refusal is the 500 "registry save: …" answer.
  base::expected<void, http::Response> save_registry();

  void set_engine(std::shared_ptr<::notebook::NotebookEngine> engine);
  // A copy of the engine handle; null until the start-up installs one.
  std::shared_ptr<::notebook::NotebookEngine> engine() const;

  const std::shared_ptr<::notebook::SharedRegistry>& registry() const { return registry_; }
  const std::filesystem::path& registry_path() const { return registry_path_; }
  // The folder of registry.json, which also holds the notebooks' store files.
  std::filesystem::path data_dir() const { return registry_path_.parent_path(); }
  const std::shared_ptr<const std::string>& nonce() const { return nonce_; }
  // The model catalog's state; null in states built without one (no model routes then).
  const std::shared_ptr<ModelManager>& models() const { return models_; }

  void set_startup(StartupReport report);
  StartupReport startup() const;

 private:
  NotebookState(std::shared_ptr<const std::string> nonce, std::filesystem::path registry_path)
      : registry_path_(std::move(registry_path)), nonce_(std::move(nonce)) {}

  std::filesystem::path registry_path_;
  std::shared_ptr<const std::string> nonce_;
  std::shared_ptr<ModelManager> models_;
  mutable std::shared_mutex engine_mutex_;
  std::shared_ptr<::notebook::NotebookEngine> engine_;
  mutable std::mutex startup_mutex_;
  StartupReport startup_;
  std::shared_ptr<::notebook::SharedRegistry> registry_ =
      std::make_shared<::notebook::SharedRegistry>();
  std::optional<::notebook::RegistryError> save_refusal_;  // set while a damaged file is kept
  std::shared_ptr<platform::FileLock> data_lock_;  // the data folder, for this process alone
};

}  // namespace notebook
