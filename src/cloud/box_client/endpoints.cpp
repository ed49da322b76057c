/*
 * Starts from the defaults of Endpoints and replaces each address, host or command whose
 * environment variable has a value; the time limits are not read here.
 */
#include "cloud/box_client/endpoints.hpp"

#include "platform/platform.hpp"

namespace cloud::box_client {

namespace {

void override_from(const char* name, std::string& value, bool base) {
  auto v = platform::env(name);
  // An empty variable counts as unset and leaves the default in place.
  if (!v || v->empty()) return;
  if (base) {
    while (!v->empty() && v->back() == '/') v->pop_back();
  }
  value = std::move(*v);
}

}  // namespace

Endpoints Endpoints::from_env() {
  Endpoints e;
  override_from("TAVU_BOX_DEFAULT_API_BASE", e.api_base, true);
  override_from("TAVU_BOX_DEFAULT_UPLOAD_BASE", e.upload_base, true);
  override_from("TAVU_BOX_API_HOST", e.api_host, false);
  override_from("TAVU_BOX_CONTENT_DOMAIN", e.content_domain, false);
  override_from("TAVU_BOX_AUTH_URL", e.auth_url, false);
  override_from("TAVU_BOX_TOKEN_URL", e.token_url, false);
  override_from("TAVU_BOX_REDIRECT_URL", e.redirect_url, false);
  override_from("TAVU_BROWSER_COMMAND", e.browser_command, false);
  return e;
}

}  // namespace cloud::box_client
