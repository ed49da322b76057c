#include "toolkit/store_core/store_fault.hpp"

namespace toolkit::store_core {

StoreFault store_fault(std::string_view message) {
  // SQLITE_CORRUPT, SQLITE_NOTADB, and sqlite-vec's texts for the shadow tables it cannot read: it
  // reports those as SQLITE_ERROR with a text of its own, whatever SQLite found.
  static constexpr std::string_view kDamaged[] = {"database disk image is malformed",
                                                  "file is not a database",
                                                  "blob read error",
                                                  "chunks iter error",
                                                  "reading from blob failed",
                                                  "Could not read validity bitmap",
                                                  "could not read validity blob"};
  // SQLITE_FULL, then strerror of ENOSPC and EDQUOT.
  static constexpr std::string_view kFull[] = {"database or disk is full",
                                               "No space left on device", "Disk quota exceeded"};
  for (std::string_view text : kDamaged) {
    if (message.find(text) != std::string_view::npos) return StoreFault::Damaged;
  }
  for (std::string_view text : kFull) {
    if (message.find(text) != std::string_view::npos) return StoreFault::DiskFull;
  }
  return StoreFault::None;
}

}  // namespace toolkit::store_core
