// The entry point of the Graph client: made for one signed-in user's access token, it hands out
// the per-purpose handles (a site's drive, sites, the user, the advanced search). A route makes
// one per request and drops it with the request; nothing of it is shared or kept.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/sharepoint/client/advanced_search.hpp"
#include "cloud/sharepoint/client/connection.hpp"
#include "cloud/sharepoint/client/me.hpp"
#include "cloud/sharepoint/client/site_drive.hpp"
#include "cloud/sharepoint/client/sites.hpp"

namespace sharepoint::client {

// The Microsoft Graph v1.0 address that a new client starts from.
inline constexpr std::string_view kGraphBaseUrl = "https://graph.microsoft.com/v1.0";

// The sign-in settings of the library, used by the sign-in of the routes.
struct SharePointOAuthConfig {
  std::string tenant = "organizations";
  std::string client_id;
  std::string redirect_url = "http://localhost";
  std::string scopes = "Sites.Read.All Files.Read.All User.Read offline_access";
  std::string authority = "https://login.microsoftonline.com";
  std::optional<std::chrono::seconds> timeout;  // absent: 300 seconds
};

class SharePointClient {
 public:
  // Requests go through `http`, which may be shared with other clients (its connections are
  // reused). Sends nothing and cannot fail.
  SharePointClient(std::shared_ptr<http::Client> http, std::string access_token);

  // The Graph base address of every request. An address that does not parse is kept as given,
  // after one WARN, and every request of every handle then fails; nothing falls back.
  SharePointClient with_base_url(std::string_view base_url) &&;
  SharePointClient with_limits(TransferLimits limits) &&;
  // Its calls end, their connections closed, once `client` has left.
  SharePointClient watched_by(std::shared_ptr<const http::ClientWatch> client) &&;

  SiteDrive site_drive(std::string site_id) const;
  Sites sites() const;
  Me me() const;
  AdvancedSearch advanced_search() const;

  const std::string &access_token() const { return connection_.access_token; }
  const std::string &base_url() const { return connection_.base_url; }

 private:
  Connection connection_;
};

}  // namespace sharepoint::client
