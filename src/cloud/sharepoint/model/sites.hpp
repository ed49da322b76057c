// Graph's site, the signed-in user and the stored versions of a file. `DriveItemVersion`'s
// `download_url` downloads without further authorisation: no formatter prints it, and a body
// that holds one is never logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "cloud/sharepoint/model/drive_item.hpp"

namespace sharepoint {

struct Site {
  std::string id;
  std::string name;
  std::string display_name;
  std::string web_url;
  std::optional<std::string> description;

  friend bool operator==(const Site&, const Site&) = default;
};

struct SharePointUser {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> mail;
  std::optional<std::string> user_principal_name;

  friend bool operator==(const SharePointUser&, const SharePointUser&) = default;
};

struct DriveItemVersion {
  std::string id;
  IdentitySet last_modified_by;
  std::string last_modified_date_time;  // as Graph sent it
  int64_t size = 0;
  std::optional<std::string> download_url;

  friend bool operator==(const DriveItemVersion&, const DriveItemVersion&) = default;
};

const base::json::Record<Site>& record_of(const Site*);
const base::json::Record<SharePointUser>& record_of(const SharePointUser*);
const base::json::Record<DriveItemVersion>& record_of(const DriveItemVersion*);

}  // namespace sharepoint
