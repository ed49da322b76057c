// The /box routes: a stateless proxy to Box. Each request carries the server nonce in
// Authorization (for the guard), its Box access token in x-box-access-token and the Box
// application's keys in x-box-client-id and x-box-client-secret; a token close to expiry is
// refreshed first, a Box 401 leads to one refresh and one retry, and refreshed tokens go back in
// x-box-new-* headers. Every refresh goes through the Box state's refresh gate. Include only from
// .cpp files: it pulls in Asio.
#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"
#include "http/router.hpp"
#include "server/tavu_server/app_state.hpp"
#include "server/tavu_server/box_state.hpp"

namespace tavu_server::routes::box_integration {

// The plain-text 401 body for incomplete Box credentials.
inline constexpr std::string_view kMissingCredentials =
    "Missing required headers: X-Box-Access-Token, X-Box-Client-Id, and X-Box-Client-Secret are "
    "all required";

// The item that already holds a name.
struct BoxNameConflict {
  std::string existing_file_id;
  std::optional<std::string> sha1;
  std::string error_code;  // Box's code, "item_name_in_use" when it gave none
  friend bool operator==(const BoxNameConflict&, const BoxNameConflict&) = default;
};
const base::json::Record<BoxNameConflict>& record_of(const BoxNameConflict*);

// The conflict a failed upload's Box API error names in context_info.conflicts (an object, or a
// list's first element) with a text `id`; nothing otherwise.
std::optional<BoxNameConflict> name_conflict_from_error(const box_state::RouteError& error);

// The /box family in the order of its route table; call only when the Box state is present.
void add_routes(http::Router& router, const AppState& state);

}  // namespace tavu_server::routes::box_integration
