// A file's current version as one more entry of its version list, which Box's list leaves out.
#pragma once

#include <optional>

#include "cloud/box_client/box_model.hpp"

namespace cloud::box_client {

// Nothing for an item without `file_version` (a folder among them). The entry's type is
// "file_version", its id the version's; it carries no extra members.
std::optional<BoxFileVersionFull> current_version_from_file(const BoxItemEntry& file);

}  // namespace cloud::box_client
