/*
 * Starts, reports, cancels and wipes index work for the document-similarity routes. The job table
 * is the common gate: a run or a wipe must first get an id from try_start, and is turned away
 * without one. start_run serves both the run-now route and start_local_run; it turns the
 * configuration into a plan, ties Box tokens to the job's id and spawns the run. Polling get_job
 * then also hands back refreshed Box tokens. A wipe either rebuilds the whole engine or deletes
 * the Box files from the index.
 */
#include "server/tavu_server/routes/doc_similarity_jobs.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "apps/doc_similarity/box_source/token.hpp"
#include "apps/doc_similarity/index_run.hpp"
#include "base/blocking.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "platform/platform.hpp"
#include "server/tavu_server/routes/box_headers.hpp"
#include "server/tavu_server/routes/json_body.hpp"
#include "toolkit/sdk/sdk.hpp"

namespace tavu_server::routes::doc_similarity {

namespace asio = boost::asio;
namespace ds = ::doc_similarity;
namespace bs = ::doc_similarity::box_source;

namespace {

constexpr const char* kTarget = "tavu_server::routes::doc_similarity";
constexpr const char* kWipeBusy = "another index/wipe job is running — wait for it to finish";

std::string param(const http::Request& req, const char* name) {
  auto it = req.params.find(name);
  return it == req.params.end() ? std::string() : it->second;
}

http::Response job_not_found(const std::string& id) {
  return http::Response::text(404, "job not found: " + id);
}

std::string run_now_json(const std::string& job_id, bool already_running) {
  std::string out = "{\"jobId\":";
  base::json::append_string(out, job_id);
  out += already_running ? ",\"alreadyRunning\":true}" : ",\"alreadyRunning\":false}";
  return out;
}

std::string wipe_json(bool rebuilt, const std::string& message, std::optional<uint64_t> deleted) {
  std::string out = rebuilt ? "{\"rebuilt\":true,\"message\":" : "{\"rebuilt\":false,\"message\":";
  base::json::append_string(out, message);
  // The Box wipe passes a count; for the engine wipe the key is left out rather than sent as 0.
  if (deleted) {
    out += ",\"deletedBoxFiles\":";
    base::json::append_unsigned(out, *deleted);
  }
  out += '}';
  return out;
}

// The wipe's scope: "box" only from a JSON object whose `scope` is exactly that text; anything
// else, an empty or unreadable body included, is the engine scope.
bool box_scope(const std::string& body) {
  // With exceptions off, unreadable text gives a discarded value, which is no object and so falls
  // to the engine scope.
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return false;
  auto it = doc.find("scope");
  return it != doc.end() && it->is_string() && it->get<std::string>() == "box";
}

// What run-now takes from the configuration, under its lock.
struct RunPlan {
  std::vector<std::string> local_folders;
  std::vector<std::string> extensions;
  std::vector<bs::BoxSourcePlan> box_plans;
};

RunPlan plan_of(const ds::IndexConfig& config) {
  RunPlan plan;
  plan.local_folders = config.local_paths();
  // An empty list means the default extensions, not that no file is indexed.
  plan.extensions = config.extensions.empty() ? bs::default_index_extensions() : config.extensions;
  for (const ds::IndexSource& source : config.sources) {
    if (auto box = bs::BoxSourcePlan::from_source(source, config)) {
      plan.box_plans.push_back(std::move(*box));
    }
  }
  return plan;
}

asio::awaitable<http::Response> engine_wipe(State state, base::log::SpanRef span) {
  ds::IndexJobTable& jobs = state->jobs();
  // Claims the table before any file is touched. From here each return has to mark the job failed
  // or succeeded, or it would go on counting as running and block later runs and wipes.
  const std::optional<std::string> job = jobs.try_start(ds::IndexJobKind::Wipe, 0);
  if (!job) co_return http::Response::text(409, kWipeBusy);
  // The builder deletes the files and loads the model: blocking work.
  const ds::EngineBuilder builder = state->engine_builder();
  auto build = [builder] { return builder(true); };
  auto task = base::run_blocking(std::move(build), span);
  auto built = co_await std::move(task);
  // Three layers are opened in turn: built has no value when the blocking task itself failed,
  // *built has none when the builder reported an error, and **built is null when the engine cannot
  // be wiped, which is answered 412 instead of 500. These returns come before set_engine, so they
  // install nothing.
  if (!built) {
    jobs.mark_failed(*job, built.error().text);
    co_return http::Response::text(500, "engine rebuild failed: " + built.error().text);
  }
  if (!*built) {
    const std::string text = built->error();
    jobs.mark_failed(*job, text);
    co_return http::Response::text(500, "engine rebuild failed: " + text);
  }
  if (**built == nullptr) {
    jobs.mark_failed(*job, "wipe not applicable to this engine");
    co_return http::Response::text(
        412,
        "wipe is only supported on static-jp engine (set DOC_SIMILARITY_MODEL_DIR / DB_PATH / "
        "CACHE_PATH / MODEL_META_PATH and enable feature embed-static-jp)");
  }
  state->set_engine(std::move(**built));
  // The catalog's rows point at chunks that no longer exist.
  if (ds::box_source::BoxCatalog* catalog = state->box_catalog()) {
    // The new engine is already in force, so a failure here is logged and the job still succeeds.
    if (auto emptied = catalog->delete_all(); !emptied) {
      base::log::error(kTarget, "box catalog wipe failed after engine rebuild",
                       {{"error", emptied.error().message()}});
    }
  }
  jobs.mark_succeeded(*job);
  base::log::info(kTarget, "doc-similarity engine hot-swapped via /index/wipe");
  co_return json_ok(wipe_json(true, "engine を再構築しました。次回 index 実行で再ビルドされます。",
                              std::nullopt));
}

asio::awaitable<http::Response> box_wipe(State state) {
  // The engine and the catalog are checked before a job is claimed, so these returns leave none
  // behind. Both are held as shared pointers because the deletions below suspend.
  const std::shared_ptr<ds::DocSimEngine> engine = state->engine();
  if (engine == nullptr) co_return engine_not_ready(state);
  const std::shared_ptr<bs::BoxCatalog> catalog = state->box_catalog_handle();
  if (catalog == nullptr) co_return http::Response::text(500, "box catalog is unavailable");
  ds::IndexJobTable& jobs = state->jobs();
  const std::optional<std::string> job = jobs.try_start(ds::IndexJobKind::Wipe, 0);
  if (!job) co_return http::Response::text(409, kWipeBusy);

  std::optional<std::string> failure;
  auto ids = catalog->list_source_ids();
  if (!ids) failure = ids.error().message();
  if (!failure) {
    for (const base::Uuid& id : *ids) {
      // Chunks go before their row. The ids to wipe come from the catalog, so with the row gone
      // first a failed deletion would leave chunks that a second wipe could not find.
      auto deleted = co_await bs::delete_source(*engine, id);
      if (!deleted) {
        failure = deleted.error().message();
        break;
      }
      // A row whose chunks are gone goes too: should a later deletion fail, the next run must
      // index that file again rather than take it for unchanged.
      auto row = catalog->get_by_source_id(id);
      if (!row) {
        failure = row.error().message();
        break;
      }
      // No row for the id is not an error; there is nothing left to remove.
      if (*row) {
        if (auto removed = catalog->remove((*row)->box_file_id); !removed) {
          failure = removed.error().message();
          break;
        }
      }
    }
    // Also reached after a break, since the files deleted before the fault are already gone from
    // the index.
    engine->sdk->invalidate_caches();
  }
  if (!failure) {
    if (auto emptied = catalog->delete_all(); !emptied) failure = emptied.error().message();
  }
  if (failure) {
    jobs.mark_failed(*job, *failure);
    co_return http::Response::text(500, "box wipe failed: " + *failure);
  }
  jobs.mark_succeeded(*job);
  // ids holds a value here, as a failed listing would have set failure.
  const uint64_t n = ids->size();
  co_return json_ok(wipe_json(
      false, "Box 由来の " + std::to_string(n) + " ファイルを index から削除しました。", n));
}

}  // namespace

namespace {

// Starts the run on `executor`: the job's id, or none when another job runs.
std::optional<std::string> start_run(const State& state, std::shared_ptr<ds::DocSimEngine> engine,
                                     std::optional<cloud::box_client::BoxCredentials> credentials,
                                     const asio::any_io_executor& executor) {
  RunPlan plan = state->with_config([](const ds::IndexConfig& c) { return plan_of(c); });
  const bool has_box = !plan.box_plans.empty();
  // Set before try_start, so the flag is brought up to date even when another job is running. It
  // is true when Box sources are configured and the caller brought no credentials; start_local_run
  // brings none, so its runs set the flag whenever there is a Box source.
  state->box_auth_required().store(has_box && !credentials);
  const bool box_allowed = has_box && credentials.has_value();
  const ds::IndexJobKind kind = box_allowed ? ds::IndexJobKind::BoxIndex : ds::IndexJobKind::Index;
  // Two local folders and three Box plans make 5 with credentials and 2 without. The sizes are
  // read before the plan is moved into input.
  const uint64_t total = plan.local_folders.size() + (box_allowed ? plan.box_plans.size() : 0);
  std::optional<std::string> job = state->jobs().try_start(kind, total);
  if (!job) return std::nullopt;
  state->prune_box_tokens();

  ds::IndexRunInput input;
  const auto& runtime = state->box_runtime();
  if (runtime) input.box_api_base = runtime->index_api_base;
  if (box_allowed && runtime && runtime->refresh_gate && runtime->io != nullptr) {
    const std::string token_url = runtime->index_token_url.value_or(runtime->endpoints.token_url);
    input.tokens = std::make_shared<bs::BoxTokenProvider>(std::move(*credentials), token_url,
                                                          runtime->endpoints,
                                                          *runtime->refresh_gate, *runtime->io);
    // Filed under the job's id, where get_job looks for tokens refreshed during the run.
    state->add_box_tokens(*job, input.tokens);
  }
  input.local_folders = std::move(plan.local_folders);
  input.extensions = std::move(plan.extensions);
  input.job_id = *job;
  input.box_plans = std::move(plan.box_plans);
  input.engine = std::move(engine);
  input.jobs = state->jobs_handle();
  input.state = state;
  input.box_allowed = box_allowed;
  // Given beside box_allowed so that the run can tell Box sources it may not index from none at
  // all.
  input.box_sources_present = has_box;
  ds::spawn_index_run(executor, std::move(input));
  return job;
}

}  // namespace

// Leaves Box sources out, since it passes no credentials. False means that no engine is installed
// or that another job is running; it does not tell which.
bool start_local_run(const State& state, const asio::any_io_executor& executor) {
  std::shared_ptr<ds::DocSimEngine> engine = state->engine();
  return engine != nullptr && start_run(state, std::move(engine), std::nullopt, executor);
}

http::Handler run_now(State state) {
  return [state](http::Request& req) -> asio::awaitable<http::Response> {
    std::shared_ptr<ds::DocSimEngine> engine = state->engine();
    if (engine == nullptr) co_return engine_not_ready(state);
    auto credentials = box_integration::box_credentials_from_headers(req.headers, true);
    const auto executor = co_await asio::this_coro::executor;
    const std::optional<std::string> job =
        start_run(state, std::move(engine), std::move(credentials), executor);
    // A busy table is no error here: the answer has an empty jobId and alreadyRunning true,
    // whereas a wipe answers 409.
    co_return json_ok(job ? run_now_json(*job, false) : run_now_json("", true));
  };
}

http::Handler get_job(State state) {
  return [state](http::Request& req) -> asio::awaitable<http::Response> {
    const std::string id = param(req, "id");
    const std::optional<ds::IndexJob> job = state->jobs().get(id);
    if (!job) co_return job_not_found(id);
    std::vector<http::Header> headers;
    if (const auto provider = state->box_tokens(id)) {
      if (const auto record = provider->refreshed_tokens()) {
        std::optional<uint64_t> left;
        if (record->expires_at) {
          // An expiry of 1000 at time 940 leaves 60 seconds. A past expiry is held at 0, since the
          // cast would turn a negative number into a huge one; an unknown expiry stays unset.
          const int64_t secs = *record->expires_at - ds::unix_now_secs();
          left = secs > 0 ? static_cast<uint64_t>(secs) : 0;
        }
        headers = box_integration::insert_refreshed_token_headers(record->access_token,
                                                                  record->refresh_token, left);
        provider->clear_delivered_tokens(record->access_token);
      }
    }
    // Pruning follows the lookup, so it cannot drop this job's tokens before they are handed over.
    state->prune_box_tokens();
    http::Response r = json_ok(ds::job_json(*job));
    for (http::Header& h : headers) r.headers.push_back(std::move(h));
    co_return r;
  };
}

http::Handler cancel_job(State state) {
  return [state](http::Request& req) -> asio::awaitable<http::Response> {
    const std::string id = param(req, "id");
    // An unknown id is a 404, so accepted false means that the job was found but did not take the
    // request.
    if (!state->jobs().get(id)) co_return job_not_found(id);
    const bool accepted = state->jobs().request_cancel(id);
    co_return json_ok(accepted ? R"({"accepted":true})" : R"({"accepted":false})");
  };
}

http::Handler wipe_index(State state) {
  return [state](http::Request& req) -> asio::awaitable<http::Response> {
    // The Box scope keeps the engine and deletes through it; the engine scope replaces it and
    // empties the catalog as well.
    if (box_scope(req.body)) {
      auto op = box_wipe(state);
      co_return co_await std::move(op);
    }
    auto op = engine_wipe(state, req.span);
    co_return co_await std::move(op);
  };
}

}  // namespace tavu_server::routes::doc_similarity
