// The upload handle: new files and new versions as multipart forms to the upload base, and the
// preflight checks (OPTIONS on the API base) that say beforehand whether an upload would go
// through or which item already holds the name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/box_client/box_model.hpp"
#include "cloud/box_client/client.hpp"

namespace cloud::box_client {

// The item that already bears the name.
struct PreflightConflict {
  std::string id;
  std::optional<std::string> sha1;
  friend bool operator==(const PreflightConflict&, const PreflightConflict&) = default;
};

class BoxUpload {
 public:
  explicit BoxUpload(BoxClient client) : client_(std::move(client)) {}

  // The first item of the answer's `entries`. A 409 stays an Api error whose `error.extra`
  // holds `context_info`.
  Task<BoxItemEntry> upload_file(std::string_view folder_id, std::string_view file_name,
                                 const SharedBytes& content) const;
  Task<BoxItemEntry> upload_file_version(std::string_view file_id, std::string_view file_name,
                                         const SharedBytes& content) const;
  // The same with the content read from a file as it is sent, never held whole.
  Task<BoxItemEntry> upload_file(std::string_view folder_id, std::string_view file_name,
                                 const std::filesystem::path& content) const;
  Task<BoxItemEntry> upload_file_version(std::string_view file_id, std::string_view file_name,
                                         const std::filesystem::path& content) const;
  // None when the upload would be accepted; the conflict a 409 names otherwise.
  Task<std::optional<PreflightConflict>> preflight_check(std::string_view folder_id,
                                                         std::string_view file_name,
                                                         uint64_t file_size) const;
  Task<void> preflight_check_file_version(std::string_view file_id, uint64_t file_size) const;

 private:
  // The form with `content`, or with the file `content_file` when that is given.
  Task<BoxItemEntry> upload(std::string url, const std::string& attributes,
                            std::string_view file_name, const SharedBytes& content,
                            const std::filesystem::path* content_file,
                            const base::log::SpanRef& span) const;
  Task<BoxItemEntry> upload_file_in(std::string_view folder_id, std::string_view file_name,
                                    const SharedBytes& content,
                                    const std::filesystem::path* content_file) const;
  Task<BoxItemEntry> upload_file_version_in(std::string_view file_id, std::string_view file_name,
                                            const SharedBytes& content,
                                            const std::filesystem::path* content_file) const;

  BoxClient client_;
};

// The conflict a preflight 409 body names: context_info.conflicts (an object, or an array's
// first element) with a text `id`; `sha1` only when it is a text.
std::optional<PreflightConflict> conflict_of(std::string_view body);

}  // namespace cloud::box_client
