#pragma once

#include "http/message.hpp"
#include "server/tavu_server/app_state.hpp"

namespace tavu_server::routes::lint {

http::Handler lint_check(AppState state);               // POST /lint/check
http::Handler youjiyougo_check(AppState state);         // POST /lint/youjiyougo
http::Handler law_name_check(AppState state);           // POST /lint/law-name
http::Handler passive_voice_check(AppState state);      // POST /lint/passive-voice
http::Handler prh_initialize(AppState state);           // POST /prh/initialize
http::Handler prh_check(AppState state);                // POST /prh/check
http::Handler notation_unify_register(AppState state);  // POST /lint/notation-unify/rules
http::Handler notation_unify_check(AppState state);     // POST /lint/notation-unify

}  // namespace tavu_server::routes::lint
