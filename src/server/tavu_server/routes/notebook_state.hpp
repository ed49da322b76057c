// The shared state of the /notebook routes, and the answer of a route that needs the engine
// before the start-up has built it.
#pragma once

#include "apps/notebook/notebook_state.hpp"
#include "http/message.hpp"

namespace tavu_server::routes::notebook {

using ::notebook::NotebookState;
using ::notebook::StartupReport;

// 503 "notebook engine を初期化中です。準備完了までお待ちください。"
http::Response engine_initializing_response();

}  // namespace tavu_server::routes::notebook
