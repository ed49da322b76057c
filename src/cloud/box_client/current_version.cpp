/*
 * Builds a version entry with id and sha1 from `file_version` and the remaining data from the
 * item; created_at stays unset, since the item's belongs to the file.
 */
#include "cloud/box_client/current_version.hpp"

namespace cloud::box_client {

std::optional<BoxFileVersionFull> current_version_from_file(const BoxItemEntry& file) {
  if (!file.file_version) return std::nullopt;
  BoxFileVersionFull v;
  v.id = file.file_version->id;
  v.type = "file_version";
  v.sha1 = file.file_version->sha1;
  v.name = file.name;
  v.size = file.size;
  v.modified_at = file.modified_at;
  v.modified_by = file.modified_by;
  v.version_number = file.version_number;
  return v;
}

}  // namespace cloud::box_client
