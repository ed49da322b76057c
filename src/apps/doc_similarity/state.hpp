// The state shared by the /doc-similarity routes: the nonce, the engine builder and slot, the
// configuration in force and its file, the job table and the Box catalog. Built once at start-up
// and shared by handle; each lock is held only for short copies and replacements.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "apps/doc_similarity/box_source/catalog.hpp"
#include "apps/doc_similarity/config.hpp"
#include "apps/doc_similarity/engine.hpp"
#include "apps/doc_similarity/job_table.hpp"
#include "base/async_mutex.hpp"
#include "base/expected.hpp"
#include "cloud/box_client/endpoints.hpp"

namespace boost::asio {
class io_context;
}
namespace http {
class Client;
}
namespace cloud::box_client {
class RefreshGate;
}
namespace doc_similarity::box_source {
class BoxTokenProvider;
}

namespace doc_similarity {

// Builds an engine; `force_wipe` rebuilds from empty index files. A null engine means none
// could be built for a wipe (the paths are not configured); an error is its display text.
using EngineBuilder =
    std::function<base::expected<std::shared_ptr<DocSimEngine>, std::string>(bool force_wipe)>;

class DocSimState {
 public:
  // Opens the catalog; a failure is logged and leaves the state without one.
  static std::shared_ptr<DocSimState> create(std::shared_ptr<const std::string> nonce,
                                             EngineBuilder builder, IndexConfig config,
                                             std::filesystem::path config_path,
                                             const std::filesystem::path& catalog_path);

  const std::string& nonce() const { return *nonce_; }
  const std::shared_ptr<const std::string>& nonce_handle() const { return nonce_; }
  const EngineBuilder& engine_builder() const { return engine_builder_; }
  const std::filesystem::path& config_path() const { return config_path_; }

  // The engine in the slot, copied out under the read lock; null while none is installed.
  std::shared_ptr<DocSimEngine> engine() const;
  void set_engine(std::shared_ptr<DocSimEngine> engine);
  // Why no engine is installed: the last failed build; forgotten once an engine is set.
  void note_engine_failure(std::string text);
  std::optional<std::string> engine_failure() const;
  // Why the last attempt to build the engine failed; empty once one was installed.
  std::string engine_error() const;
  void set_engine_error(std::string text);

  // While a damaged index moved aside is rebuilt: what the status and the searches tell; none
  // otherwise. Set with the fresh engine, cleared by the end of the next run over it.
  std::optional<std::string> index_damage() const;
  void note_index_damage(std::optional<std::string> text);
  // Serialises the handling of damage that several requests find at once.
  base::AsyncMutex& damage_lock() { return damage_lock_; }
  // Starts an index run of the local folders as run-now does, on `executor`; false when none
  // started. Set by the routes before they serve.
  using RunStarter = std::function<bool(const boost::asio::any_io_executor& executor)>;
  void set_run_starter(RunStarter starter) { run_starter_ = std::move(starter); }
  bool start_run(const boost::asio::any_io_executor& executor) const {
    return run_starter_ && run_starter_(executor);
  }

  IndexConfig config() const;
  void replace_config(IndexConfig config);
  // Serialises configuration updates from saving the file to replacing the one in force.
  base::AsyncMutex& config_update_lock() { return config_update_; }
  // Runs `f` under the configuration lock (taken before the job table's).
  template <class F>
  auto with_config(F&& f) const {
    std::lock_guard lock(config_mutex_);
    return f(config_);
  }

  IndexJobTable& jobs() const { return *jobs_; }
  const std::shared_ptr<IndexJobTable>& jobs_handle() const { return jobs_; }
  box_source::BoxCatalog* box_catalog() const { return box_catalog_.get(); }
  const std::shared_ptr<box_source::BoxCatalog>& box_catalog_handle() const { return box_catalog_; }
  std::atomic<bool>& box_auth_required() { return box_auth_required_; }
  bool box_auth_required() const { return box_auth_required_.load(); }

  // ---- index runs: what Box sources need, and the Box tokens of each job ----
  // The server's Box settings, refresh gate, outbound client and runtime; all live for the
  // process.
  struct BoxRuntime {
    cloud::box_client::Endpoints endpoints;
    std::shared_ptr<cloud::box_client::RefreshGate> refresh_gate;
    http::Client* http = nullptr;
    boost::asio::io_context* io = nullptr;
    // The index runs' own Box API and token endpoint; none: the client's and the endpoints'.
    std::optional<std::string> index_api_base;
    std::optional<std::string> index_token_url;
  };
  // Set once at start-up, before the routes serve; without it Box sources are not indexed.
  void set_box_runtime(BoxRuntime runtime) { box_runtime_ = std::move(runtime); }
  const std::optional<BoxRuntime>& box_runtime() const { return box_runtime_; }
  // The token provider of a box-index job, for the job status route to hand refreshed tokens
  // back; null when the job has none.
  void add_box_tokens(const std::string& job_id,
                      std::shared_ptr<box_source::BoxTokenProvider> provider);
  std::shared_ptr<box_source::BoxTokenProvider> box_tokens(const std::string& job_id) const;
  // Drops the providers of unknown jobs and of ended jobs with no refreshed tokens left to hand
  // back. Takes the tokens' lock, then the job table's.
  void prune_box_tokens();

 private:
  DocSimState() = default;

  std::shared_ptr<const std::string> nonce_;
  EngineBuilder engine_builder_;
  std::filesystem::path config_path_;
  mutable std::mutex config_mutex_;
  IndexConfig config_;
  base::AsyncMutex config_update_;
  mutable std::shared_mutex engine_mutex_;
  std::shared_ptr<DocSimEngine> engine_;
  std::optional<std::string> engine_failure_;  // under engine_mutex_
  std::string engine_error_;                   // behind engine_mutex_
  std::optional<std::string> index_damage_;    // under engine_mutex_
  base::AsyncMutex damage_lock_;
  RunStarter run_starter_;
  std::shared_ptr<IndexJobTable> jobs_ = std::make_shared<IndexJobTable>();
  std::shared_ptr<box_source::BoxCatalog> box_catalog_;
  std::atomic<bool> box_auth_required_{false};
  std::optional<BoxRuntime> box_runtime_;
  mutable std::mutex box_tokens_mutex_;
  std::map<std::string, std::shared_ptr<box_source::BoxTokenProvider>> box_tokens_;
};

}  // namespace doc_similarity
