// The /doc-similarity route family: its router behind the guard of the document-similarity
// nonce, and the handlers of its configuration and status routes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/doc_similarity/state.hpp"
#include "http/router.hpp"

namespace tavu_server::routes::doc_similarity {

using State = std::shared_ptr<::doc_similarity::DocSimState>;

// The routes, for the start-up to merge outside the server-wide layers; Box hits link to
// `box_web_base`.
http::Router router(const State& state, const std::string& box_web_base);

// Answers 401 "unauthorized" (WARN "doc-similarity auth rejected" with the reason) unless the
// request carries "Bearer " or "bearer " and the nonce.
http::Layer require_bearer_nonce(std::shared_ptr<const std::string> nonce);

// 503 while no engine is installed: the lock's text while another process holds the index,
// else that the engine is starting.
http::Response engine_not_ready(const State& state);

// 503 with the note while a damaged index that was moved aside is rebuilt; none otherwise.
std::optional<http::Response> index_unavailable(const State& state);

http::Handler get_config(State state);
http::Handler set_config(State state);
http::Handler status(State state);

}  // namespace tavu_server::routes::doc_similarity
