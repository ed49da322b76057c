/*
 * Runs store_fault over a table of messages, checking that known texts are found inside longer
 * ones and that other failures give None.
 */
#include "toolkit/store_core/store_fault.hpp"

#include <gtest/gtest.h>

namespace toolkit::store_core {
namespace {

TEST(StoreFault, TellsDamageAndAFullDiskFromOtherFailures) {
  struct Case {
    const char* message;
    StoreFault fault;
  };
  // The known texts stand behind prefixes and, in the first row, before a suffix as well, so
  // comparing whole messages would miss them. A locked database is a failure too, but says nothing
  // about the disk.
  const Case cases[] = {
      {"store: row: vectors blob read error for 4", StoreFault::Damaged},
      {"search: quorvel: store: row: chunks iter error", StoreFault::Damaged},
      {"store: row: Could not fetch vector data for 7, reading from blob failed",
       StoreFault::Damaged},
      {"quorvel: store: query: database disk image is malformed", StoreFault::Damaged},
      {"store: open: file is not a database", StoreFault::Damaged},
      {"store: commit: database or disk is full", StoreFault::DiskFull},
      {"io: write /data/index-cache.json: No space left on device", StoreFault::DiskFull},
      {"io: write /data/index-cache.json: Disk quota exceeded", StoreFault::DiskFull},
      {"store: commit: database is locked", StoreFault::None},
      {"store: open: unable to open database file", StoreFault::None},
      {"parse: zip: invalid archive", StoreFault::None},
      {"", StoreFault::None},
  };
  // Streaming the message names the failing row.
  for (const Case& c : cases) EXPECT_EQ(store_fault(c.message), c.fault) << c.message;
}

}  // namespace
}  // namespace toolkit::store_core
