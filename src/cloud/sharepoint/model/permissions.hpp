// Graph's permission with its sharing link (the reply to a createLink request), and the two
// bodies of a chunked upload: the session that was opened and the 202 reply to one chunk.
// `UploadSession` and `InProgressBody` are only read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace sharepoint {

struct SharingLink {
  std::string web_url;
  std::optional<std::string> type;
  std::optional<std::string> scope;
  std::optional<bool> prevents_download;

  friend bool operator==(const SharingLink&, const SharingLink&) = default;
};

struct Permission {
  std::string id;
  std::optional<SharingLink> link;
  std::vector<std::string> roles;
  std::optional<std::string> expiration_date_time;  // as Graph sent it
  std::optional<bool> has_password;

  friend bool operator==(const Permission&, const Permission&) = default;
};

struct UploadSession {
  std::string upload_url;
  std::string expiration_date_time;               // as Graph sent it; empty when absent
  std::vector<std::string> next_expected_ranges;  // "first-last", or "first-" when open

  friend bool operator==(const UploadSession&, const UploadSession&) = default;
};

struct InProgressBody {
  std::vector<std::string> next_expected_ranges;

  friend bool operator==(const InProgressBody&, const InProgressBody&) = default;
};

const base::json::Record<SharingLink>& record_of(const SharingLink*);
const base::json::Record<Permission>& record_of(const Permission*);
const base::json::Record<UploadSession>& record_of(const UploadSession*);
const base::json::Record<InProgressBody>& record_of(const InProgressBody*);

}  // namespace sharepoint
