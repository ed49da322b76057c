/*
 * Brings the document-similarity engine up in the background. A spawned coroutine gets the model
 * files onto disk, calls the state's engine builder, repairs what the new engine holds and then
 * installs it in the shared state; on a failure it records why, waits and starts over. The builder
 * chooses between an in-memory dummy engine and the static-jp engine by whether four paths are
 * set, and wipes the index files first when they belong to another model. Pauses go through the
 * clock that is passed in, so a test can record them instead of waiting.
 */
#include "server/tavu_server/doc_similarity_init.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <system_error>

#include "apps/doc_similarity/index_damage.hpp"
#include "apps/model_hub/hub.hpp"
#include "base/async_mutex.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "server/tavu_server/settings.hpp"
#include "toolkit/sdk/sdk.hpp"

namespace tavu_server {

namespace fs = std::filesystem;
namespace log = base::log;
namespace ds = doc_similarity;

namespace {

constexpr const char* kTarget = "tavu_server";
// Counts tries, not retries: the sixth failure returns before a pause is computed, so there are
// five pauses.
constexpr uint32_t kAttempts = 6;
constexpr uint64_t kDummyDim = 8;

// Two callers (this task and the notebook's) never write the model files at once.
base::AsyncMutex& model_download_lock() {
  static base::AsyncMutex lock;
  return lock;
}

// `repo` below refers into the settings, so the shared pointer is taken by value and lives in the
// coroutine frame. `client` and `dir` are plain references: the caller must keep them alive until
// the await ends.
boost::asio::awaitable<base::expected<void, std::string>> fetch_model(
    http::Client& client, const fs::path& dir, std::shared_ptr<const settings::Settings> settings) {
  auto hub = model_hub::check_hub_base(settings->model_hub_url);
  if (!hub) co_return base::unexpected("model hub client could not be created: " + hub.error());
  const std::string& repo = settings->doc_similarity.model_repo;
  // The repository keeps both files in a subfolder, while they are stored flat in `dir`, the
  // layout that ensure_static_jp_model looks for.
  const std::pair<const char*, const char*> files[] = {
      {"0_StaticEmbedding/tokenizer.json", "tokenizer.json"},
      {"0_StaticEmbedding/model.safetensors", "model.safetensors"},
  };
  // The first failure ends the loop. Nothing here checks what is already on disk, so a further
  // attempt asks for both files again.
  for (const auto& [remote, local] : files) {
    model_hub::FileDownload job;
    job.url = model_hub::file_url(*hub, repo, remote);
    job.destination = dir / local;
    auto done = co_await model_hub::download_file(client, job);
    if (!done) co_return base::unexpected("download " + std::string(remote) + ": " + done.error());
  }
  co_return base::expected<void, std::string>{};
}

}  // namespace

boost::asio::awaitable<void> wait_on(const platform::Clock& clock, std::chrono::milliseconds d) {
  // Compared by address: only the system clock object itself gets the timer, which suspends the
  // coroutine. Any other clock's sleep_for is a plain call that holds the io_context's thread
  // until it returns.
  if (&clock == &platform::system_clock()) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
    co_await timer.async_wait(boost::asio::use_awaitable);
  } else {
    clock.sleep_for(d);
  }
}

ds::IndexConfig load_startup_config(const fs::path& path) {
  auto loaded = ds::load_index_config(path);
  if (loaded) return std::move(*loaded);
  // A path may hold bytes that are not valid UTF-8, so the logs get a cleaned copy while the file
  // calls keep the real path.
  const std::string shown = base::utf::sanitize(path.string());
  log::warn(kTarget, "doc-similarity config unreadable; using defaults",
            {{"error", loaded.error().message()}, {"path", shown}});
  auto kept = ds::keep_aside(path);
  if (kept) {
    log::warn(kTarget, "doc-similarity config kept aside",
              {{"path", shown}, {"kept", base::utf::sanitize(kept->string())}});
  } else {
    log::error(kTarget, "doc-similarity config could not be kept aside",
               {{"path", shown}, {"error", kept.error()}});
  }
  return ds::IndexConfig{};
}

// Has three outcomes: an engine, an error text, or a success holding a null pointer. Callers must
// test both the result and the pointer.
base::expected<std::shared_ptr<ds::DocSimEngine>, std::string> init_doc_similarity_engine(
    const settings::Settings& settings, bool force_wipe) {
  const auto& model_dir = settings.doc_similarity.model_dir;
  const auto& db_path = settings.doc_similarity.db_path;
  const auto& cache_path = settings.doc_similarity.cache_path;
  const auto& meta_path = settings.doc_similarity.meta_path;
  // One unset path is enough for the dummy. With only the database and record paths set, the
  // detail starts "not set: DOC_SIMILARITY_MODEL_DIR, DOC_SIMILARITY_CACHE_PATH".
  if (!model_dir || !db_path || !cache_path || !meta_path) {
    if (force_wipe) return std::shared_ptr<ds::DocSimEngine>();
    log::warn(kTarget, "doc-similarity: falling back to dummy engine (test/dev mode)");
    auto dummy = ds::build_dummy_engine(kDummyDim);
    if (!dummy) return base::unexpected(dummy.error().message());
    std::string unset;
    const std::pair<const char*, bool> paths[] = {
        {"DOC_SIMILARITY_MODEL_DIR", model_dir.has_value()},
        {"DOC_SIMILARITY_DB_PATH", db_path.has_value()},
        {"DOC_SIMILARITY_CACHE_PATH", cache_path.has_value()},
        {"DOC_SIMILARITY_MODEL_META_PATH", meta_path.has_value()}};
    for (const auto& [name, set] : paths) {
      if (set) continue;
      if (!unset.empty()) unset += ", ";
      unset += name;
    }
    (*dummy)->detail = "not set: " + unset +
                       "; the model-free engine keeps its index in memory only, until the "
                       "process ends";
    return std::move(*dummy);
  }
  const uint64_t dim = settings.doc_similarity.dim;
  const auto descriptor = ds::ModelDescriptor::static_jp(*model_dir, dim);
  // No other process may write these files while this engine lives.
  auto locks = ds::lock_index_files(*db_path, *cache_path);
  // The locks come before the record check and the wipe, so a process that finds the index in use
  // returns here without having changed it. Once built, the engine takes them over.
  if (!locks) return base::unexpected(locks.error());
  bool bump = false;
  if (!force_wipe) {
    // A damaged record cannot tell which model built the index: it counts as a new one.
    if (auto record = ds::load_active_model(*meta_path);
        !record && record.error().kind == ds::IndexConfigError::Kind::Json &&
        ds::move_aside_corrupt(*meta_path, false, record.error().message())) {
      // Only a record that is not valid JSON and was moved aside counts as a new model by itself.
      bump = true;
    } else {
      // Reached with a readable record, with another kind of load error, or when the damaged
      // record could not be moved.
      auto found = ds::detect_model_bump(*meta_path, descriptor);
      if (!found) return base::unexpected("model bump check failed: " + found.error().message());
      bump = *found;
    }
  }
  if (force_wipe || bump) {
    log::warn(kTarget, "doc-similarity: wiping index artifacts before rebuild",
              {{"force_wipe", force_wipe ? "true" : "false"}});
    if (auto wiped = ds::wipe_index_artifacts(*db_path, *cache_path); !wiped) {
      return base::unexpected("wipe failed: " + wiped.error().message());
    }
  }
  // The wipe above is not undone if this fails. Going from dimension 8 to 16 with an 8-dimension
  // model removes the index and then returns the mismatch as the error.
  auto engine =
      ds::build_static_jp_engine(*model_dir, *db_path, dim, *cache_path, *meta_path, descriptor);
  if (!engine) return base::unexpected("static-jp init failed: " + engine.error().message());
  (*engine)->locks = std::move(*locks);
  log::info(kTarget,
            "doc-similarity: static-jp engine initialized (dim=" + std::to_string(dim) + ")");
  return std::move(*engine);
}

// Checks the folder, then the tokenizer, then the weights, and reports the first one missing.
std::optional<std::string> static_jp_model_problem(const settings::Settings& settings) {
  const auto& dir_text = settings.doc_similarity.model_dir;
  if (!dir_text) return std::nullopt;
  const fs::path dir(*dir_text);
  const std::string shown = base::utf::sanitize(dir.string());
  // With an error code these calls do not throw; a path that cannot be examined counts as missing.
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return "model folder missing: " + shown;
  if (!fs::is_regular_file(dir / "tokenizer.json", ec)) {
    return "model file missing: " + base::utf::sanitize((dir / "tokenizer.json").string());
  }
  // The weights may lie in the repository's subfolder or flat; the message names the flat path.
  if (!fs::is_regular_file(dir / "0_StaticEmbedding" / "model.safetensors", ec) &&
      !fs::is_regular_file(dir / "model.safetensors", ec)) {
    return "model file missing: " + base::utf::sanitize((dir / "model.safetensors").string());
  }
  return std::nullopt;
}

boost::asio::awaitable<void> ensure_static_jp_model(
    http::Client& client, const platform::Clock& clock,
    std::shared_ptr<const settings::Settings> settings) {
  const auto dir_text = settings->doc_similarity.model_dir;
  if (!dir_text) co_return;
  // Locked before the files are looked for, so a second caller waits and then finds them present
  // instead of downloading again. The guard is held through the pauses too, up to 2+4+8+16+32 = 62
  // seconds of them.
  auto guard = co_await model_download_lock().lock();
  const fs::path dir(*dir_text);
  std::error_code ec;
  // Checks presence, not content. If either file is missing, both are fetched and the one present
  // is replaced.
  if (fs::exists(dir / "tokenizer.json", ec) && fs::exists(dir / "model.safetensors", ec)) {
    co_return;
  }
  fs::create_directories(dir, ec);
  if (ec) {
    log::error(kTarget, "doc-similarity: model dir 作成に失敗", {{"error", ec.message()}});
    co_return;
  }
  for (uint32_t attempt = 1;; ++attempt) {
    log::info(kTarget,
              "doc-similarity: static-embedding-japanese モデルを取得します (HuggingFace)...",
              {{"attempt", std::to_string(attempt)}, {"max", std::to_string(kAttempts)}});
    auto fetching = fetch_model(client, dir, settings);
    auto done = co_await std::move(fetching);
    if (done) {
      log::info(kTarget, "doc-similarity: モデル準備完了 (" + base::utf::sanitize(*dir_text) + ")");
      co_return;
    }
    if (attempt == kAttempts) {
      log::error(
          kTarget,
          "doc-similarity: モデル取得に失敗 (retry 上限)。dummy へは落とさず、engine 構築失敗 → "
          "プロセス再起動で再試行されます",
          {{"error", done.error()}, {"attempt", std::to_string(attempt)}});
      co_return;
    }
    // Doubles with each attempt: 1 << 1 is 2 seconds after the first failure, 1 << 5 is 32 after
    // the fifth.
    const uint64_t backoff = uint64_t{1} << attempt;
    log::warn(kTarget, "doc-similarity: モデル取得に失敗。retry します",
              {{"error", done.error()},
               {"attempt", std::to_string(attempt)},
               {"backoff_secs", std::to_string(backoff)}});
    co_await wait_on(clock, std::chrono::seconds(backoff));
  }
}

// `client` and `clock` are held by reference across every suspension, so they must outlive the
// task; the state and the settings are shared.
boost::asio::awaitable<void> doc_similarity_init_task(
    std::shared_ptr<ds::DocSimState> state, http::Client& client, const platform::Clock& clock,
    std::shared_ptr<const settings::Settings> settings) {
  for (;;) {
    // A wipe may have built the engine meanwhile.
    if (state->engine() != nullptr) co_return;
    // Gives no result: after a failed download the build still runs and supplies the error that is
    // recorded below.
    auto ensure = ensure_static_jp_model(client, clock, settings);
    co_await std::move(ensure);
    auto built = state->engine_builder()(false);
    if (built && *built) {
      // What an interrupted run stored without a cache entry goes before anything is searched.
      auto recovering = (*built)->sdk->recover();
      // A failed recovery is logged and the engine is still installed.
      if (auto recovered = co_await std::move(recovering); !recovered) {
        log::warn(kTarget, "doc-similarity: recover failed",
                  {{"error", recovered.error().message()}});
      }
      // Runs before set_engine, so catalog rows without stored chunks are gone before a request
      // can reach the engine. An empty in-memory store empties the catalog.
      auto check = ds::reconcile_catalog(**built, state->box_catalog());
      co_await std::move(check);
      // Set aside at opening: told and rebuilt as damage found later is.
      const bool set_aside = !(*built)->set_aside.empty();
      // Noted before the engine is installed, so it does not appear without its damage note. The
      // flag is read first because set_engine moves the pointer away.
      if (set_aside) state->note_index_damage((*built)->set_aside);
      state->set_engine(std::move(*built));
      log::info(kTarget, "doc-similarity: engine 準備完了 (バックグラウンド初期化)");
      if (set_aside) {
        ds::start_rebuild_when_scheduled(*state, co_await boost::asio::this_coro::executor);
      }
      co_return;
    }
    const std::string error = built ? std::string("no engine") : built.error();
    state->set_engine_error(error);
    log::error(kTarget, "doc-similarity: engine 初期化に失敗。30秒後に再試行します",
               {{"error", error}});
    const auto problem = static_jp_model_problem(*settings);
    // Puts the cause in the model folder first when there is one, as in "model folder missing:
    // <dir> (<build error>)".
    state->note_engine_failure(problem ? *problem + " (" + error + ")" : error);
    co_await wait_on(clock, kEngineRetryWait);
  }
}

void spawn_doc_similarity_init_task(boost::asio::io_context& io,
                                    std::shared_ptr<ds::DocSimState> state, http::Client& client,
                                    std::shared_ptr<const settings::Settings> settings,
                                    const platform::Clock& clock) {
  auto task = doc_similarity_init_task(std::move(state), client, clock, std::move(settings));
  // Without this handler's catch, an exception from the task would leave through the io_context's
  // run() and reach whoever called it.
  boost::asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log::error(kTarget, "doc-similarity init task failed", {{"error", ex.what()}});
    } catch (...) {
      log::error(kTarget, "doc-similarity init task failed");
    }
  });
}

}  // namespace tavu_server
