/*
 * Binds the document-similarity routes to their handlers behind a bearer-nonce guard, and answers
 * the configuration and status ones itself. The handlers share one state, which carries the
 * engine, the configuration, the jobs and the Box catalog, so a change made through one route
 * shows in the later answers of another. A configuration update runs under a lock and reaches the
 * file before it takes effect. Two helpers give the 503 answers for a missing engine and for a
 * damaged index.
 */
#include "server/tavu_server/routes/doc_similarity.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "base/json.hpp"
#include "base/log.hpp"
#include "server/api_types/rejection.hpp"
#include "server/tavu_server/auth.hpp"
#include "server/tavu_server/routes/doc_similarity_jobs.hpp"
#include "server/tavu_server/routes/doc_similarity_query.hpp"
#include "server/tavu_server/routes/json_body.hpp"

namespace tavu_server::routes::doc_similarity {

namespace ds = ::doc_similarity;

namespace {
constexpr const char* kDocSimilarityTarget = "tavu_server::routes::doc_similarity";
}  // namespace

http::Router router(const State& state, const std::string& box_web_base) {
  http::Router r;
  r.route("GET", "/doc-similarity/config", get_config(state));
  r.route("POST", "/doc-similarity/config", set_config(state));
  r.route("GET", "/doc-similarity/status", status(state));
  r.route("POST", "/doc-similarity/index/run-now", run_now(state));
  r.route("GET", "/doc-similarity/index/jobs/{id}", get_job(state));
  r.route("POST", "/doc-similarity/index/jobs/{id}/cancel", cancel_job(state));
  r.route("POST", "/doc-similarity/index/wipe", wipe_index(state));
  r.route("POST", "/doc-similarity/search", search(state, box_web_base));
  r.route("POST", "/doc-similarity/similar-docs", similar_docs(state, box_web_base));
  r.layer(require_bearer_nonce(state->nonce_handle()));
  // A damaged index rebuilds at once when the schedule is on. The state outlives no route.
  state->set_run_starter([weak = std::weak_ptr(state)](const boost::asio::any_io_executor& ex) {
    const State held = weak.lock();
    return held != nullptr && start_local_run(held, ex);
  });
  return r;
}

http::Layer require_bearer_nonce(std::shared_ptr<const std::string> nonce) {
  return [nonce](http::Request& req,
                 const http::Next& next) -> boost::asio::awaitable<http::Response> {
    const auth::Verdict verdict = auth::verify_bearer(*nonce, req.header("authorization"));
    // The client gets the same answer whatever the reason, which goes to the log alone. next is
    // not called, so no handler sees a rejected request.
    if (verdict != auth::Verdict::Accepted) {
      base::log::warn(kDocSimilarityTarget, "doc-similarity auth rejected",
                      {{"error", std::string(auth::verdict_text(verdict))}});
      co_return http::Response::text(401, "unauthorized");
    }
    co_return co_await next(req);
  };
}

http::Response engine_not_ready(const State& state) {
  // The prefix alone picks the text: an error that starts with "index locked: " is sent on as it
  // stands, while another start error gives way to the general message here and shows in the
  // status route's engineError.
  if (std::string error = state->engine_error(); error.starts_with("index locked: ")) {
    return http::Response::text(503, std::move(error));
  }
  return http::Response::text(503,
                              "doc-similarity engine を初期化中です。準備完了までお待ちください。");
}

std::optional<http::Response> index_unavailable(const State& state) {
  auto damage = state->index_damage();
  if (!damage) return std::nullopt;
  return http::Response::text(503, std::move(*damage));
}

http::Handler get_config(State state) {
  return [state](http::Request&) -> boost::asio::awaitable<http::Response> {
    co_return json_ok(ds::config_json(state->config()));
  };
}

http::Handler set_config(State state) {
  return [state](http::Request& req) -> boost::asio::awaitable<http::Response> {
    if (!api_types::is_json_content_type(req.header("content-type"))) {
      co_return to_response(api_types::reject_content_type());
    }
    auto config = ds::read_config_request(req.body);
    if (!config) co_return to_response(api_types::reject_fault(config.error()));
    // One update at a time, so that the file and the configuration in force come from the same
    // request and no two saves share the temporary file.
    auto guard = co_await state->config_update_lock().lock();
    // The file is written before the configuration in force is replaced, so a failed save answers
    // 500 and the server goes on with the old one. The content type and the body are checked
    // before the lock, so a bad request never waits for it.
    auto saved = ds::save_index_config(state->config_path(), *config);
    if (!saved) {
      const std::string text = saved.error().message();
      base::log::error(kDocSimilarityTarget, "config save failed", {{"error", text}});
      co_return http::Response::text(500, "config save: " + text);
    }
    state->replace_config(*config);
    co_return json_ok(ds::config_json(*config));
  };
}

http::Handler status(State state) {
  return [state](http::Request&) -> boost::asio::awaitable<http::Response> {
    // Held for the whole handler: a wipe can install another engine while status_detail() is
    // awaited, and this one must live until that ends.
    const std::shared_ptr<ds::DocSimEngine> engine = state->engine();
    const bool engine_ready = engine != nullptr;
    uint64_t indexed = 0;
    // No catalog and a failed count both read as 0, so a 0 does not prove that nothing is indexed.
    if (auto* catalog = state->box_catalog()) indexed = catalog->count().value_or(0);
    struct Counts {
      bool enabled;
      uint64_t local;
      uint64_t box;
      bool running;
    };
    // Only plain values leave the callback, so nothing refers to the configuration across the
    // await below.
    const Counts c = state->with_config([&](const ds::IndexConfig& config) {
      uint64_t local = 0;
      uint64_t box = 0;
      for (const auto& s : config.sources) {
        if (std::holds_alternative<ds::LocalSource>(s)) {
          ++local;
        } else {
          ++box;
        }
      }
      return Counts{config.enabled, local, box, state->jobs().any_running()};
    });
    const bool auth_required = state->box_auth_required();
    std::string out = "{\"enabled\":";
    out += c.enabled ? "true" : "false";
    // The same number as localSourceCount: two local sources and one Box source give folderCount
    // 2, localSourceCount 2 and boxSourceCount 1.
    out += ",\"folderCount\":";
    base::json::append_unsigned(out, c.local);
    out += c.running ? ",\"jobRunning\":true" : ",\"jobRunning\":false";
    out += engine_ready ? ",\"engineReady\":true" : ",\"engineReady\":false";
    out += auth_required ? ",\"boxAuthRequired\":true" : ",\"boxAuthRequired\":false";
    out += ",\"boxIndexedFiles\":";
    base::json::append_unsigned(out, indexed);
    out += ",\"localSourceCount\":";
    base::json::append_unsigned(out, c.local);
    out += ",\"boxSourceCount\":";
    base::json::append_unsigned(out, c.box);
    // Which engine runs and why; without one, why none could be built.
    std::optional<std::string> detail;
    out += ",\"engine\":";
    if (engine) {
      base::json::append_string(out, engine->name);
      // A note of damage goes before the engine's own detail, which is asked for only when there
      // is none.
      detail = state->index_damage();
      if (!detail) {
        auto op = engine->status_detail();
        detail = co_await std::move(op);
      }
    } else {
      out += "null";
      detail = state->engine_failure();
    }
    out += ",\"engineDetail\":";
    if (detail) {
      base::json::append_string(out, *detail);
    } else {
      out += "null";
    }
    // Why the engine is not ready: the last failed start (a locked or unreadable index file).
    if (!engine_ready) {
      // Unlike engineDetail, which is null when there is nothing to say, this key is left out.
      if (const std::string error = state->engine_error(); !error.empty()) {
        out += ",\"engineError\":";
        base::json::append_string(out, error);
      }
    }
    out += '}';
    co_return json_ok(std::move(out));
  };
}

}  // namespace tavu_server::routes::doc_similarity
