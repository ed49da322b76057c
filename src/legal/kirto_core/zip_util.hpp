// Reads the first entry of a ZIP archive held in memory (stored or deflate, CRC checked), for
// the configuration archives of the citation parser. Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/expected.hpp"

namespace kirto_core::zip_util {

struct ZipEntry {
  std::string name;  // UTF-8 (CP437 names converted)
  std::string content;
};

// The largest entry content accepted, inflated.
inline constexpr uint64_t kMaxEntryBytes = uint64_t{256} << 20;

// The entry listed first in the central directory; further entries are ignored. Damaged,
// multi-disk or empty archives, encrypted entries, methods other than stored and deflate,
// contents above kMaxEntryBytes (declared or inflated) and CRC mismatches are failures with
// their cause.
base::expected<ZipEntry, std::string> read_zip(std::span<const uint8_t> archive);

}  // namespace kirto_core::zip_util
