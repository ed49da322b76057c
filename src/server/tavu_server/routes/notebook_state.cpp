/*
 * Builds a new plain-text 503 reply on each call and keeps no state.
 */
#include "server/tavu_server/routes/notebook_state.hpp"

namespace tavu_server::routes::notebook {

http::Response engine_initializing_response() {
  return http::Response::text(503, "notebook engine を初期化中です。準備完了までお待ちください。");
}

}  // namespace tavu_server::routes::notebook
