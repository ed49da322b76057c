// Test and benchmark support: the encoded layers of the start-up file built from plain JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kirto_multi::testing {

struct ArchiveEntry {
  std::string name;
  std::string content;
};

// A ZIP archive (deflate) holding the entries in order.
std::vector<unsigned char> zip_archive(const std::vector<ArchiveEntry>& entries);
// Standard base64 with padding.
std::string base64(const std::vector<unsigned char>& bytes);
// base64 of an archive whose only entry holds `json`.
std::string encoded_json(std::string_view json);

}  // namespace kirto_multi::testing
