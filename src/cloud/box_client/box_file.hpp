// The file handle: read a file's item, delete it, download it into memory or stream it into a
// file on disk, and change it (rename or move, lock and unlock, shared link).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/log.hpp"
#include "cloud/box_client/box_model.hpp"
#include "cloud/box_client/client.hpp"

namespace cloud::box_client {

enum class SharedLinkAccess { Open, Company, Collaborators };
// "open", "company", "collaborators".
std::string_view shared_link_access_text(SharedLinkAccess access);

struct SharedLinkSettings {
  std::optional<SharedLinkAccess> access;
  std::optional<std::string> unshared_at;
  std::optional<std::string> password;  // never logged
  std::optional<bool> can_download;
};

class BoxFile {
 public:
  explicit BoxFile(BoxClient client) : client_(std::move(client)) {}

  Task<BoxItemEntry> get_file(std::string_view file_id) const;
  // Any 2xx succeeds without its body being read.
  Task<void> delete_file(std::string_view file_id) const;
  // The body exactly as received.
  Task<SharedBytes> download_file(std::string_view file_id) const;
  // The same answer without reading its body: a failure status is read as its Api error.
  Task<ContentStream> open_download(std::string_view file_id) const;
  // Streams the content into `dest` (created or truncated only after a 2xx head; no folder is
  // made) and returns the bytes written. The file work runs on the blocking pool, one write of
  // at most 2 MiB handed over while the next chunk arrives. After a failure the destination
  // keeps what was written; removing it is the caller's choice.
  Task<uint64_t> download_file_to_path(std::string_view file_id,
                                       const std::filesystem::path& dest) const;

  // PUT /files/{id} with "name" and/or "parent"; with neither, get_file.
  Task<BoxItemEntry> update_file(std::string_view file_id, std::optional<std::string_view> name,
                                 std::optional<std::string_view> parent_id) const;
  Task<BoxItemEntry> lock_file(std::string_view file_id, std::optional<std::string_view> expires_at,
                               std::optional<bool> is_download_prevented) const;
  Task<BoxItemEntry> unlock_file(std::string_view file_id) const;
  Task<BoxItemEntry> set_shared_link(std::string_view file_id,
                                     const SharedLinkSettings& settings) const;
  Task<BoxItemEntry> remove_shared_link(std::string_view file_id) const;

 private:
  Task<BoxItemEntry> get_file_in(std::string_view file_id, const base::log::SpanRef& parent) const;
  Task<BoxItemEntry> put_file_json(std::string_view file_id, const std::string& body,
                                   const base::log::SpanRef& span) const;

  BoxClient client_;
};

}  // namespace cloud::box_client
