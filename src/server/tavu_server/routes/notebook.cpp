#include "server/tavu_server/routes/notebook.hpp"

#include "base/log.hpp"
#include "server/tavu_server/routes/notebook_cors.hpp"
#include "server/tavu_server/routes/notebook_models.hpp"
#include "server/tavu_server/routes/notebook_types.hpp"

namespace tavu_server::routes::notebook {

namespace {
constexpr const char* kTarget = "tavu_server::routes::notebook";
}  // namespace

http::Router router(const std::shared_ptr<NotebookState>& state) {
  http::Router r;
  r.route("GET", "/notebook/status", notebook_status(state));
  r.route("GET", "/notebook/notebooks", list_notebooks(state));
  r.route("POST", "/notebook/notebooks", create_notebook(state));
  r.route("DELETE", "/notebook/notebooks/{id}", delete_notebook(state));
  r.route("GET", "/notebook/notebooks/{id}/sources", list_sources(state));
  if (state->models()) add_model_routes(r, state);
  r.layer(require_bearer_nonce(state->nonce()));
  r.family_layer(cross_origin_layer());
  return r;
}

http::Layer require_bearer_nonce(auth::ServerNonce nonce) {
  return [nonce](http::Request& req,
                 const http::Next& next) -> boost::asio::awaitable<http::Response> {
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
    const auto engine = state->engine();
    NotebookStatusResponse status{engine != nullptr, engine != nullptr && engine->llm_ready()};
    co_return http::Response::json(200, to_json(status));
  };
}

}  // namespace tavu_server::routes::notebook
