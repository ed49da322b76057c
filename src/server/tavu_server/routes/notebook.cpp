/*
 * Maps the notebook URLs to their handlers, guards them with a bearer check and answers the status
 * route. Each handler keeps a shared pointer to the one NotebookState and asks it for the engine
 * at request time, so the routes can be served before an engine exists. The status answer is put
 * together from that engine, when there is one, and from the startup report, whose load error
 * explains a missing model.
 */
#include "server/tavu_server/routes/notebook.hpp"

#include "base/log.hpp"
#include "base/utf.hpp"
#include "server/tavu_server/routes/notebook_ask.hpp"
#include "server/tavu_server/routes/notebook_cors.hpp"
#include "server/tavu_server/routes/notebook_models.hpp"
#include "server/tavu_server/routes/notebook_sources.hpp"
#include "server/tavu_server/routes/notebook_types.hpp"

namespace tavu_server::routes::notebook {

namespace {
constexpr const char* kTarget = "tavu_server::routes::notebook";

// A path's bytes need not be valid UTF-8 on POSIX, while JSON text must be.
std::string path_text(const std::filesystem::path& p) { return base::utf::sanitize(p.string()); }

// The presence of a model directory decides the kind. Only that branch sets `persistent`; an
// engine with a model but no data directory reports "static-jp" with persistent false.
NotebookEngineStatus engine_status(const ::notebook::NotebookEngine& engine) {
  NotebookEngineStatus out;
  out.dim = engine.dim();
  if (engine.model_dir()) {
    out.kind = "static-jp";
    out.model_dir = path_text(*engine.model_dir());
    out.persistent = engine.data_dir().has_value();
  } else {
    out.kind = "dummy";
    out.note =
        "DOC_SIMILARITY_MODEL_DIR is not set: hashed test vectors in memory stores, lost when the "
        "server stops";
  }
  return out;
}

// `load_error` matters only while no real model is loaded: Stub appends it to its note, None uses
// it as the whole note, and both fall back to a hint about the setting. LlamaCpp ignores it.
NotebookLlmStatus llm_status(const ::notebook::NotebookEngine& engine,
                             const std::optional<std::string>& load_error) {
  using Kind = ::notebook::LlmInfo::Kind;
  // Kind, path and family are read from this one result, so they belong together even if the model
  // is swapped meanwhile.
  const ::notebook::LlmInfo info = engine.llm_info();
  NotebookLlmStatus out;
  switch (info.kind) {
    case Kind::LlamaCpp:
      out.kind = "llama.cpp";
      out.path = path_text(info.path);
      out.family = std::string(toolkit::llm_llamacpp::family_name(info.family));
      return out;
    case Kind::Stub:
      out.kind = "stub";
      out.note = "the development stub answers: " +
                 load_error.value_or("NOTEBOOK_LLM_GGUF_PATH is not set");
      return out;
    case Kind::None:
      out.note = load_error.value_or(
          "no model: set NOTEBOOK_LLM_GGUF_PATH or select one under /notebook/models");
      return out;
  }
  return out;
}

}  // namespace

http::Router router(const std::shared_ptr<NotebookState>& state) {
  http::Router r;
  r.route("GET", "/notebook/status", notebook_status(state));
  r.route("GET", "/notebook/notebooks", list_notebooks(state));
  r.route("POST", "/notebook/notebooks", create_notebook(state));
  r.route("DELETE", "/notebook/notebooks/{id}", delete_notebook(state));
  r.route("GET", "/notebook/notebooks/{id}/sources", list_sources(state));
  r.route("POST", "/notebook/notebooks/{id}/sources", add_sources(state));
  r.route("POST", "/notebook/notebooks/{id}/ask", ask_notebook(state));
  // Decided once, while the router is built: without models() at this moment the model routes do
  // not exist.
  if (state->models()) add_model_routes(r, state);
  // A browser's CORS preflight carries no Authorization header, so the guard has to stay inside
  // the cross-origin layer; outside it, it would refuse the preflight with 401.
  r.layer(require_bearer_nonce(state->nonce()));
  r.family_layer(cross_origin_layer());
  return r;
}

http::Layer require_bearer_nonce(auth::ServerNonce nonce) {
  return [nonce](http::Request& req,
                 const http::Next& next) -> boost::asio::awaitable<http::Response> {
    // The exact verdict goes to the log only; the client gets the same 401 for each kind of
    // refusal.
    const auth::Verdict verdict = auth::verify_bearer(*nonce, req.header("authorization"));
    if (verdict != auth::Verdict::Accepted) {
      base::log::warn(kTarget, "notebook auth rejected",
                      {{"error", std::string(auth::verdict_text(verdict))}});
      co_return http::Response::text(401, "unauthorized");
    }
    co_return co_await next(req);
  };
}

base::expected<base::Uuid, http::Response> path_id(const http::Request& req) {
  const auto found = req.params.find("id");
  // A missing parameter becomes an empty segment, so it takes the same parse as a malformed one.
  const std::string segment = found == req.params.end() ? std::string() : found->second;
  auto id = base::Uuid::parse(segment);
  if (!id) {
    return base::unexpected(http::Response::text(
        400, "Invalid URL: cannot parse `" + segment + "` as a UUID: " + id.error()));
  }
  return *id;
}

http::Handler notebook_status(std::shared_ptr<NotebookState> state) {
  return [state](http::Request&) -> boost::asio::awaitable<http::Response> {
    // The engine pointer is fetched once and held for the whole answer; null means not started,
    // which is still reported with status 200.
    const auto engine = state->engine();
    const StartupReport startup = state->startup();
    NotebookStatusResponse status;
    status.engine_ready = engine != nullptr;
    status.llm_ready = engine != nullptr && engine->llm_ready();
    if (engine) {
      status.engine = engine_status(*engine);
      status.llm = llm_status(*engine, startup.llm_error);
    } else {
      // A model that loaded answers nothing before the engine has started: the note says why.
      status.llm.note = startup.llm_error;
    }
    status.startup.attempts = startup.attempts;
    status.startup.last_error = startup.last_error;
    if (startup.next_attempt)
      status.startup.next_attempt_at = base::log::rfc3339(*startup.next_attempt);
    co_return http::Response::json(200, to_json(status));
  };
}

}  // namespace tavu_server::routes::notebook
