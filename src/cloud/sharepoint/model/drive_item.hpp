// A Graph drive item (a file or a folder of a site's document library) and the facets it
// declares. Read from Graph's replies and written back to the /sharepoint clients from the same
// member tables (base::json::write_json), under Graph's own keys, every key always present, in
// declaration order. Keys Graph adds beyond these are skipped.
//
// `download_url` downloads the content without further authorisation: these types have no log or
// debug formatter, and a body that holds one is never logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace sharepoint {

struct ParentReference {
  std::string drive_id;
  std::string drive_type;
  std::string id;
  std::string name;
  std::string path;
  std::string site_id;

  friend bool operator==(const ParentReference&, const ParentReference&) = default;
};

struct FileSystemInfo {
  std::string created_date_time;  // date-times as Graph sent them
  std::string last_modified_date_time;

  friend bool operator==(const FileSystemInfo&, const FileSystemInfo&) = default;
};

struct Shared {
  std::string scope;

  friend bool operator==(const Shared&, const Shared&) = default;
};

struct SearchResult {
  std::optional<std::string> on_click_telemetry_url;

  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

struct Folder {
  int64_t child_count = 0;

  friend bool operator==(const Folder&, const Folder&) = default;
};

struct Hashes {
  std::string quick_xor_hash;

  friend bool operator==(const Hashes&, const Hashes&) = default;
};

struct File {
  std::optional<Hashes> hashes;
  std::string mime_type;

  friend bool operator==(const File&, const File&) = default;
};

struct Identity {
  std::string display_name;
  std::string id;

  friend bool operator==(const Identity&, const Identity&) = default;
};

struct IdentitySet {
  Identity user;

  friend bool operator==(const IdentitySet&, const IdentitySet&) = default;
};

struct DriveItem {
  std::string id;
  std::string c_tag;
  IdentitySet created_by;
  std::string created_date_time;
  std::string e_tag;
  FileSystemInfo file_system_info;
  std::optional<Folder> folder;
  std::optional<File> file;
  IdentitySet last_modified_by;
  std::string last_modified_date_time;
  std::string name;
  ParentReference parent_reference;
  Shared shared;
  int64_t size = 0;
  std::string web_url;
  std::optional<std::string> download_url;
  std::optional<SearchResult> search_result;

  friend bool operator==(const DriveItem&, const DriveItem&) = default;
};

const base::json::Record<ParentReference>& record_of(const ParentReference*);
const base::json::Record<FileSystemInfo>& record_of(const FileSystemInfo*);
const base::json::Record<Shared>& record_of(const Shared*);
const base::json::Record<SearchResult>& record_of(const SearchResult*);
const base::json::Record<Folder>& record_of(const Folder*);
const base::json::Record<Hashes>& record_of(const Hashes*);
const base::json::Record<File>& record_of(const File*);
const base::json::Record<Identity>& record_of(const Identity*);
const base::json::Record<IdentitySet>& record_of(const IdentitySet*);
const base::json::Record<DriveItem>& record_of(const DriveItem*);

}  // namespace sharepoint
