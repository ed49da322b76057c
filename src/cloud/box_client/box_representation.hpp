// The representation handle: a file's derived renditions (its extracted text among them) found
// by name, read again from their info address, and downloaded from their content template.
// Addresses that come out of an answer are requested only when the allow-list admits them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "cloud/box_client/client.hpp"

namespace cloud::box_client {

enum class RepresentationState { None, Pending, Ready, Other };

struct BoxRepresentationEntry {
  std::string representation;
  std::optional<std::string> url_template;  // may hold "{+asset_path}"
  std::optional<std::string> info_url;
  RepresentationState state = RepresentationState::None;
  friend bool operator==(const BoxRepresentationEntry&, const BoxRepresentationEntry&) = default;
};

// "none", "pending", "success" and "viewable" (Ready), anything else Other; compared exactly.
RepresentationState representation_state(std::string_view state);

class BoxRepresentation {
 public:
  explicit BoxRepresentation(BoxClient client) : client_(std::move(client)) {}

  // GET /files/{id}?fields=representations with x-rep-hints "[<hint>]"; the entry named like the
  // hint up to its first "?".
  Task<BoxRepresentationEntry> get_representation_info(std::string_view file_id,
                                                       std::string_view rep_hint) const;
  Task<BoxRepresentationEntry> refresh_representation_state(std::string_view info_url) const;
  // The body, byte for byte, of the template with every "{+asset_path}" removed.
  Task<std::string> download_representation(std::string_view url_template) const;

  // The address as it will be requested when the allow-list admits it: https on the API host or
  // on a subdomain of the content domain, or the scheme, host and port of the client's API base.
  base::expected<std::string, BoxError> check_representation_url(std::string_view url) const;

 private:
  BoxClient client_;
};

}  // namespace cloud::box_client
