/*
 * Builds the notebook engine in a coroutine and hands it to the shared NotebookState, with model
 * loads and engine construction sent to base::run_blocking. Each pass of the loop runs the
 * optional start hook, then static_cycle when a model folder is configured or dummy_cycle when
 * not; a failed static cycle waits and loops. After a success, a remembered model is restored if
 * the GGUF setting gave none, stores and registry are reconciled, and then the engine is published
 * with set_engine. Notebooks waiting for ingestion are worked through last. One StartupReport is
 * carried across the passes and republished at the start, failure and success of each.
 */
#include "server/tavu_server/notebook_bootstrap.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>

#include "apps/notebook/model_catalog.hpp"
#include "base/blocking.hpp"
#include "base/log.hpp"
#include "platform/platform.hpp"
#include "server/tavu_server/routes/notebook_models.hpp"
#include "server/tavu_server/routes/notebook_sources.hpp"
#include "server/tavu_server/settings.hpp"

namespace tavu_server {

namespace fs = std::filesystem;
namespace log = base::log;
using notebook::NotebookEngine;
using toolkit::llm_llamacpp::ChatFamily;

namespace {

constexpr const char* kNotebookBootstrapTarget = "tavu_server";
// Vector width of the dummy engine, independent of the configured doc_similarity.dim; the status
// reports it as dim 8.
constexpr size_t kDummyDim = 8;
// Feeds both the timer and the reported next_attempt, so the two agree. The log text spells out 30
// seconds itself and has to change with it.
constexpr auto kRetryWait = std::chrono::seconds(30);

// Touches A to Z alone, so the bytes of multi-byte UTF-8 text pass through and no locale is
// involved: "QWen" becomes "qwen".
std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Gives a failure of the pool task itself the same string form as a failure of the work it ran, so
// that callers carry one error type.
std::string blocking_failure(const base::TaskPanic& panic) {
  return "blocking task failed: " + panic.text;
}

// Keeps the handle and the description reported for it together. A default-constructed value
// stands for no model, which is what static_cycle passes on when no GGUF path is set.
struct LoadedModel {
  NotebookEngine::ModelHandle handle;
  notebook::LlmInfo info;
};

// NOTEBOOK_LLM_GGUF_PATH loaded on the blocking pool: none when it is not set, else the model or
// the failure text.
boost::asio::awaitable<std::optional<base::expected<LoadedModel, std::string>>>
load_configured_model(std::shared_ptr<const settings::Settings> settings) {
  const auto gguf = settings->notebook.gguf_path;
  if (!gguf) {
    log::warn(kNotebookBootstrapTarget,
              "notebook: NOTEBOOK_LLM_GGUF_PATH 未設定のため ask (ローカル LLM) は無効");
    co_return std::nullopt;
  }
  const fs::path path(*gguf);
  const ChatFamily family = settings->notebook.llm_family;
  auto task =
      base::run_blocking([path, family] { return notebook::load_llamacpp(path, family); }, {});
  auto loaded = co_await std::move(task);
  // The result has two layers: the outer error means the pool task broke down, the inner one that
  // the loader refused the file. Both must be tested before the handle is taken with **loaded.
  if (!loaded) co_return base::unexpected(blocking_failure(loaded.error()));
  if (!*loaded) {
    co_return base::unexpected("load llamacpp failed: " + loaded->error().message());
  }
  log::info(kNotebookBootstrapTarget, "notebook: local LLM (llama.cpp) loaded");
  co_return LoadedModel{std::move(**loaded), notebook::LlmInfo::llamacpp(path, family)};
}

// One cycle over a model folder: the GGUF model when one is named (`model_loaded` then), then
// the static engine. The engine, or the cycle's failure text.
boost::asio::awaitable<base::expected<std::shared_ptr<NotebookEngine>, std::string>> static_cycle(
    fs::path model_dir, fs::path data_dir, std::shared_ptr<notebook::RegistrySourceInfo> info,
    bool& model_loaded, std::shared_ptr<const settings::Settings> settings) {
  const size_t dim = settings->doc_similarity.dim;
  const bool captions = settings->notebook.caption_enrichment;
  LoadedModel model;
  auto configured = load_configured_model(settings);
  auto loaded = co_await std::move(configured);
  if (loaded) {
    // A configured model that does not load ends the cycle before the embedder is tried, so the
    // static engine does not start without it. dummy_cycle carries on in the same case.
    if (!*loaded) co_return base::unexpected(std::move(loaded->error()));
    model = std::move(**loaded);
    // Set before the engine is built and left true if that build fails, which lets the caller tell
    // the two failures apart.
    model_loaded = true;
  }
  // The closure owns what it needs, because it runs on the pool. It is mutable so that the
  // captured model can be moved out, which makes it good for one call.
  auto construct = [model_dir, data_dir, dim, captions, model = std::move(model), info]() mutable {
    return construct_notebook_engine(model_dir, data_dir, dim, captions, std::move(model.handle),
                                     std::move(info), std::move(model.info));
  };
  auto task = base::run_blocking(std::move(construct), {});
  auto built = co_await std::move(task);
  if (!built) co_return base::unexpected(blocking_failure(built.error()));
  if (!*built) co_return base::unexpected("static-jp init failed: " + built->error());
  log::info(kNotebookBootstrapTarget,
            "notebook: static-jp engine initialized (dim=" + std::to_string(dim) + ")");
  co_return std::shared_ptr<NotebookEngine>(std::move(**built));
}

// The dummy engine, with the model NOTEBOOK_LLM_GGUF_PATH names in place of the stub when it
// loads (`model_loaded` then); a failed load is logged and kept in `llm_error`.
boost::asio::awaitable<std::shared_ptr<NotebookEngine>> dummy_cycle(
    std::shared_ptr<notebook::RegistrySourceInfo> info, bool& model_loaded,
    std::optional<std::string>& llm_error, std::shared_ptr<const settings::Settings> settings) {
  log::warn(kNotebookBootstrapTarget, "notebook: falling back to dummy engine (test/dev mode)");
  // The engine exists with its stub before the model is tried, so a failed load costs the model
  // but not the engine, and this cycle has no error result.
  std::shared_ptr<NotebookEngine> engine = NotebookEngine::new_dummy(kDummyDim);
  engine->set_source_info(std::move(info));
  auto configured = load_configured_model(std::move(settings));
  auto loaded = co_await std::move(configured);
  // The optional says whether a path was configured, the expected inside it whether the load
  // worked. With no path neither branch runs: the stub stays and llm_error is untouched.
  if (loaded && *loaded) {
    engine->swap_llm(std::move((*loaded)->handle), std::move((*loaded)->info));
    model_loaded = true;
  } else if (loaded) {
    log::error(kNotebookBootstrapTarget,
               "notebook: NOTEBOOK_LLM_GGUF_PATH のモデルを読み込めません。開発スタブが応答します",
               {{"error", loaded->error()}});
    llm_error = loaded->error();
  }
  co_return engine;
}

// Loads the model remembered in active-model.json into the engine's slot; a failure is logged,
// leaves the engine as it is and is given back.
boost::asio::awaitable<std::optional<std::string>> restore_selected_model(
    std::shared_ptr<NotebookEngine> engine,
    std::shared_ptr<routes::notebook::ModelManager> models) {
  // The pair holds the catalog id first and the model's path second.
  auto selected = models->active_model_path();
  if (!selected) co_return std::nullopt;
  // The catalog supplies the chat family the loader needs. An id it does not know counts as
  // nothing to restore, not as a failure.
  auto entry = notebook::find_catalog_entry(selected->first);
  if (!entry) co_return std::nullopt;
  auto load = [path = selected->second, family = entry->family] {
    return notebook::load_llamacpp(path, family);
  };
  auto task = base::run_blocking(std::move(load), {});
  auto loaded = co_await std::move(task);
  if (!loaded) {
    log::warn(kNotebookBootstrapTarget, "notebook: モデル復元 task が失敗",
              {{"error", loaded.error().text}});
    co_return blocking_failure(loaded.error());
  }
  if (!*loaded) {
    log::warn(kNotebookBootstrapTarget, "notebook: モデル復元に失敗 (" + selected->first + ")",
              {{"error", loaded->error().message()}});
    co_return "restore " + selected->first + ": " + loaded->error().message();
  }
  // The slot changes after the load has succeeded, so the returns above leave whatever model the
  // engine already had.
  engine->swap_llm(std::move(**loaded),
                   notebook::LlmInfo::llamacpp(selected->second, entry->family));
  log::info(kNotebookBootstrapTarget,
            "notebook: 前回選択のモデルを復元しました (" + selected->first + ")");
  co_return std::nullopt;
}

// Before the engine serves: every notebook's store and cache brought in line with the registry,
// and the registry's chunk counts with the store, as after a crash during an add. A damaged store
// is set aside; the notebooks with sources to ingest again (those of a store set aside now, and
// those a run that ended before it was done left waiting).
boost::asio::awaitable<std::vector<base::Uuid>> reconcile_notebooks(
    NotebookEngine& engine, routes::notebook::NotebookState& state) {
  std::vector<base::Uuid> again;
  if (!engine.data_dir()) co_return again;
  std::vector<std::pair<base::Uuid, std::vector<NotebookEngine::ListedSource>>> notebooks;
  {
    // Takes a snapshot and lets go of the lock before the first co_await: a std::mutex must be
    // released by the thread that took it, and holding it across a suspension would block others
    // that want the registry.
    std::lock_guard lock(state.registry()->mutex);
    for (const notebook::NotebookMeta& nb : state.registry()->registry.notebooks) {
      std::vector<NotebookEngine::ListedSource> listed;
      for (const notebook::SourceMeta& source : nb.sources) {
        // The trailing 0 is the stored chunk count, which is read back from this list after
        // reconcile.
        listed.push_back({source.path, source.source_id, 0});
      }
      notebooks.emplace_back(nb.id, std::move(listed));
    }
  }
  bool changed = false;
  for (auto& [id, listed] : notebooks) {
    auto done = co_await engine.reconcile(id, listed);
    // A damaged store is queued here and skips the rest of the loop body, since it has no counts
    // to compare.
    if (!done && done.error().kind() == notebook::NotebookError::Kind::StoreDamaged) {
      (void)routes::notebook::set_aside_damaged_notebook(state, engine, id, done.error().message());
      again.push_back(id);
      continue;
    }
    if (!done) {
      log::warn(kNotebookBootstrapTarget, "notebook: reconcile failed",
                {{"notebook", id.text()}, {"error", done.error().message()}});
      // Other failures pass over this one notebook, so they hold back neither the remaining ones
      // nor the engine.
      continue;
    }
    // The registry may have changed during the await, so the notebook is looked up again by id;
    // nullptr means it is gone.
    std::lock_guard lock(state.registry()->mutex);
    notebook::NotebookMeta* nb = state.registry()->registry.find_notebook(id);
    if (nb == nullptr) continue;
    if (std::any_of(nb->sources.begin(), nb->sources.end(), routes::notebook::not_ingested)) {
      again.push_back(id);
    }
    for (notebook::SourceMeta& source : nb->sources) {
      for (const NotebookEngine::ListedSource& l : listed) {
        // Path and id must both match, and a source without an id is left alone. A source put
        // under the same path with a new id meanwhile therefore keeps its own count.
        if (l.path != source.path || l.source_id != source.source_id || !source.source_id) continue;
        // The store wins: with 12 listed and 7 stored, the registry entry becomes 7.
        if (source.chunks != l.stored_chunks) {
          log::warn(kNotebookBootstrapTarget,
                    "notebook: source chunk count corrected from the store",
                    {{"notebook", id.text()},
                     {"path", source.path},
                     {"listed", std::to_string(source.chunks)},
                     {"stored", std::to_string(l.stored_chunks)}});
          source.chunks = l.stored_chunks;
          changed = true;
        }
      }
    }
  }
  // One save covers the corrections of all notebooks, made after the per-notebook lock has been
  // released.
  if (changed) (void)state.save_registry();
  co_return again;
}

// Runs until an engine is installed. The parameters are taken by value so that the coroutine frame
// keeps them alive across its suspensions.
boost::asio::awaitable<void> notebook_engine_bootstrap(
    fs::path data_dir, std::shared_ptr<routes::notebook::NotebookState> state,
    std::shared_ptr<const settings::Settings> settings, CycleStart cycle_start) {
  // Lives outside the loop so that attempts adds up and the last error stays visible while the
  // next cycle runs.
  routes::notebook::StartupReport report;
  for (;;) {
    ++report.attempts;
    state->set_startup(report);
    if (cycle_start) {
      auto start = cycle_start();
      co_await std::move(start);
    }
    auto info = std::make_shared<notebook::RegistrySourceInfo>(state->registry());
    std::shared_ptr<NotebookEngine> engine;
    bool model_loaded = false;
    if (const auto& model_dir = settings->doc_similarity.model_dir) {
      auto cycle = static_cycle(*model_dir, data_dir, info, model_loaded, settings);
      auto built = co_await std::move(cycle);
      if (!built) {
        report.last_error = built.error();
        // When the model itself failed, last_error already says so; this note covers a model that
        // loaded and was then dropped with the cycle.
        if (model_loaded) {
          report.llm_error = "the model loaded, but the engine did not start: " + built.error();
        }
        // The report needs a wall-clock time to show, while the timer below runs on the steady
        // clock and is not moved by clock changes.
        report.next_attempt = std::chrono::system_clock::now() + kRetryWait;
        state->set_startup(report);
        log::error(kNotebookBootstrapTarget, "notebook: engine 初期化に失敗。30秒後に再試行します",
                   {{"error", built.error()}});
        boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, kRetryWait);
        co_await wait.async_wait(boost::asio::use_awaitable);
        continue;
      }
      engine = std::move(*built);
      if (model_loaded) report.llm_error.reset();
    } else {
      auto cycle = dummy_cycle(info, model_loaded, report.llm_error, settings);
      engine = co_await std::move(cycle);
    }
    // The dummy engine's slot holds the stub, so whether a model came from the GGUF setting
    // decides, not llm_ready.
    if (!model_loaded && state->models()) {
      auto restore = restore_selected_model(engine, state->models());
      // A failed restore does not stop the start-up. Its text replaces an earlier GGUF failure in
      // the report.
      if (auto failed = co_await std::move(restore)) report.llm_error = std::move(failed);
    }
    auto reconciling = reconcile_notebooks(*engine, *state);
    const std::vector<base::Uuid> waiting = co_await std::move(reconciling);
    // llm_error is kept on purpose here: a running engine can still have a model problem to
    // report. The report goes out before set_engine, so whoever sees the engine ready does not
    // read an old start-up error.
    report.last_error.reset();
    report.next_attempt.reset();
    state->set_startup(report);
    state->set_engine(engine);
    log::info(kNotebookBootstrapTarget, "notebook: engine 準備完了 (バックグラウンド初期化)");
    // While the engine serves; asks of a store set aside answer the damage meanwhile.
    for (const base::Uuid& id : waiting) {
      // One notebook at a time; the references stay valid because this frame holds the shared
      // pointers to state and engine.
      auto again = routes::notebook::ingest_sources_again(*state, *engine, id);
      co_await std::move(again);
    }
    co_return;
  }
}

}  // namespace

// Unset text cannot equal "qwen", and neither can a longer value such as "Qwen3", so both give
// Gemma.
ChatFamily notebook_llm_family(const std::optional<std::string>& text) {
  return ascii_lower(text.value_or("")) == "qwen" ? ChatFamily::Qwen : ChatFamily::Gemma;
}

// The comparison covers the whole text: "TRUE" disables, while "yes", "0" or "1 " with a trailing
// space do not.
bool caption_enrichment_disabled(const std::optional<std::string>& v) {
  return v && (*v == "1" || ascii_lower(*v) == "true");
}

// The caption_enrichment argument is true for on, the opposite sense of
// caption_enrichment_disabled. The switch and the source lookup are set before the engine is
// returned, so callers get it fully configured.
base::expected<std::unique_ptr<NotebookEngine>, std::string> construct_notebook_engine(
    const fs::path& model_dir, const fs::path& data_dir, size_t dim, bool caption_enrichment,
    NotebookEngine::ModelHandle model, std::shared_ptr<notebook::RegistrySourceInfo> source_info,
    notebook::LlmInfo model_info) {
  auto engine = NotebookEngine::new_static_jp(model_dir, data_dir, dim, std::move(model),
                                              std::move(model_info));
  // Returns ahead of the two feature warnings, which are therefore logged for an engine that was
  // built and not for a failed try.
  if (!engine) return base::unexpected(std::move(engine.error()));
  (*engine)->set_caption_enrichment(caption_enrichment);
  log::warn(kNotebookBootstrapTarget,
            "notebook: feature local-ocr 無効ビルドのためスキャン PDF の OCR は無効");
  log::warn(kNotebookBootstrapTarget,
            "notebook: feature provence 無効ビルドのため CE rerank は無効");
  (*engine)->set_source_info(std::move(source_info));
  return std::move(*engine);
}

void spawn_notebook_engine_bootstrap(boost::asio::io_context& io, fs::path data_dir,
                                     std::shared_ptr<routes::notebook::NotebookState> state,
                                     std::shared_ptr<const settings::Settings> settings,
                                     CycleStart cycle_start) {
  // An awaitable does not run until it is spawned or awaited, so nothing happens before co_spawn
  // below, and the work proceeds as `io` is run.
  auto task = notebook_engine_bootstrap(std::move(data_dir), std::move(state), std::move(settings),
                                        std::move(cycle_start));
  // The handler gets a null pointer on a normal end. Otherwise the exception is rethrown to reach
  // its text; the task has ended by then and is not started again.
  boost::asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log::error(kNotebookBootstrapTarget, "notebook engine bootstrap failed",
                 {{"error", ex.what()}});
    } catch (...) {
      log::error(kNotebookBootstrapTarget, "notebook engine bootstrap failed");
    }
  });
}

}  // namespace tavu_server
