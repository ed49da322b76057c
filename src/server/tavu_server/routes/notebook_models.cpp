// The model list, download, cancel and select routes of the notebook, over the ModelManager.
#include "server/tavu_server/routes/notebook_models.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "apps/model_hub/hub.hpp"
#include "apps/notebook/model_catalog.hpp"
#include "base/blocking.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "platform/platform.hpp"
#include "server/tavu_server/routes/json_body.hpp"
#include "server/tavu_server/routes/notebook_state.hpp"
#include "server/tavu_server/routes/notebook_types.hpp"

namespace tavu_server::routes::notebook {

namespace fs = std::filesystem;
namespace json = base::json;
using ::notebook::ModelCatalogEntry;
using ::notebook::regular_file;

namespace {

constexpr const char* kNotebookModelsTarget = "tavu_server::routes::notebook";

// An answer with a status and no body; the callers use the default 204 for "nothing left to do"
// and 202 for a download that runs on.
http::Response no_content(unsigned status = 204) {
  http::Response r;
  r.status = status;
  return r;
}

// The error side is a finished 404 response, so a handler can return it as it stands. Download and
// select build their paths from the entry found here, which limits them to files of the catalog.
base::expected<ModelCatalogEntry, http::Response> find_catalog_model(const std::string& file) {
  auto entry = ::notebook::find_catalog_entry(file);
  if (!entry) return base::unexpected(http::Response::text(404, "unknown model: " + file));
  return std::move(*entry);
}

// Writes one of two shapes, told apart by "stage". While downloading, "total" is null as long as
// the size is not known: received 512 without a total gives
// {"stage":"downloading","received":512,"total":null}. The failed shape has only the error text.
void append_download(std::string& out, const DownloadState& d) {
  if (d.stage == DownloadState::Stage::Downloading) {
    out += R"({"stage":"downloading","received":)";
    out += std::to_string(d.received);
    out += R"(,"total":)";
    out += d.total ? std::to_string(*d.total) : "null";
    out += '}';
  } else {
    out += R"({"stage":"failed","error":)";
    json::append_string(out, d.error);
    out += '}';
  }
}

// One row of the model list. Both pointers are borrowed, from the catalog and from the caller's
// copy of the download table, so a row must not outlive either of them.
struct ModelDto {
  const ModelCatalogEntry* entry;
  bool downloaded;
  const DownloadState* download;  // null: none
  bool active;
};

void append_model(std::string& out, const ModelDto& m) {
  out += R"({"file":)";
  json::append_string(out, m.entry->file);
  out += R"(,"label":)";
  json::append_string(out, m.entry->label);
  out += R"(,"sizeMb":)";
  out += std::to_string(m.entry->size_mb);
  out += R"(,"family":)";
  json::append_string(out, toolkit::llm_llamacpp::family_name(m.entry->family));
  out += R"(,"downloaded":)";
  out += m.downloaded ? "true" : "false";
  // The "download" key is left out altogether when there is no entry, not written as null. A
  // finished download has no entry either, since its task erases it.
  if (m.download != nullptr) {
    out += R"(,"download":)";
    append_download(out, *m.download);
  }
  out += R"(,"active":)";
  out += m.active ? "true" : "false";
  out += '}';
}

// The download task: the hub client's transfer with the table's progress and end.
boost::asio::awaitable<void> run_model_download(ModelCatalogEntry entry,
                                                std::shared_ptr<ModelManager> models,
                                                base::CancelFlag cancel) {
  // The tables are keyed by the catalog file name, so the task, the cancel route and the list all
  // find the same entry.
  const std::string key = entry.file;
  // Starts out as success. The two checks below turn a missing hub address or client into an
  // ordinary failure, which then reaches the table in the same way as a failed transfer.
  base::expected<void, std::string> outcome;
  if (!models->hub_base()) {
    outcome = base::unexpected(models->hub_base().error());
  } else if (models->client() == nullptr) {
    outcome = base::unexpected(std::string("no HTTP client"));
  } else {
    model_hub::FileDownload job;
    job.url = model_hub::file_url(*models->hub_base(), entry.repo, entry.file);
    // The same path that list, download and select test with regular_file, so a file that arrives
    // here counts as downloaded without further bookkeeping.
    job.destination = models->models_dir() / entry.file;
    job.cancel = cancel;
    // Runs during the transfer and replaces the whole state each time. It captures the shared
    // pointer and the key by value, and takes the lock only for the one assignment.
    job.on_progress = [models, key](const model_hub::Progress& p) {
      std::lock_guard lock(models->downloads_mutex);
      models->downloads[key] = DownloadState::downloading(p.received, p.total);
    };
    auto transfer = model_hub::download_file(*models->client(), job);
    outcome = co_await std::move(transfer);
  }
  {
    std::lock_guard lock(models->downloads_mutex);
    // Success leaves no entry, as the file on disk then speaks for itself. A failure stays in the
    // table for the list to show until a new download of the same file replaces it.
    if (outcome) {
      models->downloads.erase(key);
    } else {
      models->downloads[key] = DownloadState::failed(outcome.error());
    }
  }
  std::lock_guard lock(models->cancellations_mutex);
  auto found = models->cancellations.find(key);
  // The table entry above is already final at this point, so a new request may have started the
  // same file again and stored its own flag. Comparing with this task's flag keeps that newer one,
  // which would otherwise be lost and leave the new download impossible to cancel.
  if (found != models->cancellations.end() && found->second == cancel) {
    models->cancellations.erase(found);
  }
}

// How a select ended, kept apart from HTTP so that the handler picks the status: Installed gives
// 204, LoadFailed 500 and NoSlot 412.
enum class SelectOutcome { Installed, LoadFailed, NoSlot };

struct Selected {
  SelectOutcome outcome = SelectOutcome::Installed;
  // Filled only for LoadFailed.
  std::string error;
};

// On the blocking pool, one select at a time: load, swap, then remember the choice.
Selected load_and_install(ModelManager& models, ::notebook::NotebookEngine& engine,
                          const ModelCatalogEntry& entry) {
  // Held from the load to the file write. Two selects therefore cannot interleave, and the engine,
  // active_model and active-model.json all end up naming the model of the later one.
  std::lock_guard serial(models.select_mutex);
  const fs::path file = models.models_dir() / entry.file;
  auto loaded = ::notebook::load_llamacpp(file, entry.family);
  // Returning before the swap leaves the engine and the remembered choice as they were.
  if (!loaded) return {SelectOutcome::LoadFailed, loaded.error().message()};
  // A false result means that the engine did not take the model, so active_model and the file are
  // not touched.
  if (!engine.swap_llm(std::move(*loaded), ::notebook::LlmInfo::llamacpp(file, entry.family))) {
    return {SelectOutcome::NoSlot, {}};
  }
  {
    // A mutex of its own, held just for the assignment: list_models can read the active model
    // while a long load holds select_mutex.
    std::lock_guard lock(models.active_mutex);
    models.active_model = entry.file;
  }
  const fs::path& target = models.active_model_json();
  std::error_code ec;
  // A bare file name has no parent to create. The error code is not examined, because a folder
  // that is still missing makes the write below fail, and that is logged.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  fs::path temporary = target;
  // Only the last extension is replaced, so active-model.json gives active-model.json.tmp in the
  // same folder.
  temporary.replace_extension("json.tmp");
  auto written =
      platform::replace_file(target, ::notebook::active_model_file_text({entry.file}), temporary);
  if (!written) {
    // The engine uses the new model; only the next start-up will not know it.
    base::log::error(kNotebookModelsTarget, "notebook: active-model.json write failed",
                     {{"error", written.error()}, {"file", entry.file}});
  }
  // The default Selected is Installed. A failed write ends here too, since the swap itself has
  // succeeded.
  return {};
}

}  // namespace

http::Handler list_models(std::shared_ptr<NotebookState> state) {
  return [state](http::Request&) -> boost::asio::awaitable<http::Response> {
    const auto& models = state->models();
    // Both tables are copied under their locks, and the file checks and the JSON work on the
    // copies. A download's progress updates thus never wait for the disk checks of a listing.
    std::unordered_map<std::string, DownloadState> downloads;
    {
      std::lock_guard lock(models->downloads_mutex);
      downloads = models->downloads;
    }
    std::optional<std::string> active;
    {
      std::lock_guard lock(models->active_mutex);
      active = models->active_model;
    }
    std::string body = R"({"models":[)";
    bool first = true;
    for (const ModelCatalogEntry& entry : ::notebook::model_catalog()) {
      if (!first) body += ',';
      first = false;
      // The row points into the local copy, which stays unchanged until the body is complete. With
      // no active model the comparison below is false for each entry.
      const auto found = downloads.find(entry.file);
      append_model(body,
                   {&entry, regular_file(models->models_dir() / entry.file),
                    found == downloads.end() ? nullptr : &found->second, active == entry.file});
    }
    body += R"(],"selectSupported":true})";
    co_return http::Response::json(200, std::move(body));
  };
}

http::Handler download_model(std::shared_ptr<NotebookState> state) {
  return [state](http::Request& req) -> boost::asio::awaitable<http::Response> {
    auto body = read_json_body<ModelFileRequest>(req);
    if (auto* refused = std::get_if<http::Response>(&body)) co_return std::move(*refused);
    auto entry = find_catalog_model(std::get<ModelFileRequest>(body).file);
    if (!entry) co_return std::move(entry.error());
    const auto& models = state->models();
    // Answered with 204 before any table is touched: the file is there and no task is needed.
    if (regular_file(models->models_dir() / entry->file)) co_return no_content();
    auto cancel = base::CancelFlag::make();
    {
      // Held from the check to the insertion, so that of two simultaneous requests for one file
      // only the first starts a task and the second gets 202. A failed entry does not stop a new
      // attempt.
      std::lock_guard lock(models->downloads_mutex);
      auto found = models->downloads.find(entry->file);
      if (found != models->downloads.end() &&
          found->second.stage == DownloadState::Stage::Downloading) {
        co_return no_content(202);
      }
      {
        // The one place where both mutexes are held, downloads first. Code that needs both must
        // keep this order or it can deadlock. The flag is stored before the task starts, so a
        // cancel sent right after the 202 finds it.
        std::lock_guard flags(models->cancellations_mutex);
        models->cancellations[entry->file] = cancel;
      }
      models->downloads[entry->file] = DownloadState::downloading(0, std::nullopt);
    }
    auto executor = co_await boost::asio::this_coro::executor;
    // The entry is moved away here, so its file name must have been used before. The task receives
    // its own shared pointer to the manager and can go on after this handler has returned.
    auto task = run_model_download(std::move(*entry), models, std::move(cancel));
    // The task is detached and the client has its 202 by the time it ends, so an exception can
    // only be logged. Ordinary transfer errors do not come this way; they become the failed state
    // in the table.
    boost::asio::co_spawn(executor, std::move(task), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        base::log::error(kNotebookModelsTarget, "notebook: model download task failed",
                         {{"error", ex.what()}});
      } catch (...) {
        base::log::error(kNotebookModelsTarget, "notebook: model download task failed");
      }
    });
    co_return no_content(202);
  };
}

http::Handler cancel_model_download(std::shared_ptr<NotebookState> state) {
  return [state](http::Request& req) -> boost::asio::awaitable<http::Response> {
    auto body = read_json_body<ModelFileRequest>(req);
    if (auto* refused = std::get_if<http::Response>(&body)) co_return std::move(*refused);
    const auto& models = state->models();
    // Only raises the flag; the table entry is left to the task, which records its own end. A name
    // without a running download, even one outside the catalog, also gets 204.
    std::lock_guard lock(models->cancellations_mutex);
    auto found = models->cancellations.find(std::get<ModelFileRequest>(body).file);
    if (found != models->cancellations.end()) found->second.cancel();
    co_return no_content();
  };
}

http::Handler select_model(std::shared_ptr<NotebookState> state) {
  return [state](http::Request& req) -> boost::asio::awaitable<http::Response> {
    auto body = read_json_body<ModelFileRequest>(req);
    if (auto* refused = std::get_if<http::Response>(&body)) co_return std::move(*refused);
    auto entry = find_catalog_model(std::get<ModelFileRequest>(body).file);
    if (!entry) co_return std::move(entry.error());
    std::shared_ptr<ModelManager> models = state->models();
    // Checked before the engine, so a model that is not downloaded gives 412 even while the engine
    // is still starting.
    if (!regular_file(models->models_dir() / entry->file)) {
      co_return http::Response::text(412,
                                     "モデルが未ダウンロードです。先にダウンロードしてください。");
    }
    auto engine = state->engine();
    if (!engine) co_return engine_initializing_response();
    // The job runs on another thread, so it owns what it uses: shared pointers to the manager and
    // the engine, and a copy of the entry.
    auto job = [models, engine, entry = *entry] {
      return load_and_install(*models, *engine, entry);
    };
    auto task = base::run_blocking(std::move(job), req.span);
    auto done = co_await std::move(task);
    // The job itself could not be run or completed; a model that fails to load comes back as a
    // normal result below.
    if (!done) co_return http::Response::text(500, "spawn: " + done.error().text);
    switch (done->outcome) {
      case SelectOutcome::LoadFailed:
        co_return http::Response::text(500, "モデルのロードに失敗しました: " + done->error);
      case SelectOutcome::NoSlot:
        co_return http::Response::text(412, "この engine はモデル切替に対応していません");
      case SelectOutcome::Installed:
        break;
    }
    co_return no_content();
  };
}

// Each handler keeps its own shared pointer to the state. The model is named in the JSON body, so
// the paths are fixed.
void add_model_routes(http::Router& router, const std::shared_ptr<NotebookState>& state) {
  router.route("GET", "/notebook/models", list_models(state));
  router.route("POST", "/notebook/models/download", download_model(state));
  router.route("POST", "/notebook/models/cancel", cancel_model_download(state));
  router.route("POST", "/notebook/models/select", select_model(state));
}

}  // namespace tavu_server::routes::notebook
