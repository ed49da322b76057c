// Where the Box client sends its requests and how long a transfer may wait: read once at
// start-up and handed to every client the server makes; tests build the value directly.
#pragma once

#include <chrono>
#include <string>

namespace cloud::box_client {

struct Endpoints {
  // Bases of new_with_access_token, without a trailing "/".
  std::string api_base = "https://api.box.com/2.0";
  std::string upload_base = "https://upload.box.com/api/2.0";
  // The representation allow-list: the API host, and the domain whose subdomains serve content.
  std::string api_host = "api.box.com";
  std::string content_domain = "boxcloud.com";
  // A connection not made in `connect_timeout`, or a transfer that moves no byte for
  // `stall_timeout`, ends as BoxError::Http; a body that keeps moving is not limited.
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds stall_timeout{60'000};
  // A listing that walks pages (a folder's items, a file's versions) ends as BoxError::Http when
  // it is not done within this, however quickly each page comes; start-up gives it the outbound
  // deadline.
  std::chrono::milliseconds listing_deadline{120'000};
  // The OAuth addresses of the sign-in and of token refreshes, and the program that shows the
  // authorisation page (empty: the platform's default browser).
  std::string auth_url = "https://account.box.com/api/oauth2/authorize";
  std::string token_url = "https://api.box.com/oauth2/token";
  std::string redirect_url = "http://localhost:8080/callback";
  std::string browser_command;
};

}  // namespace cloud::box_client
