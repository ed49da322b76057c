// What a failure of a store or of the files beside it says about the disk under them: a damaged
// database (SQLite's corrupt and not-a-database codes, a vector blob that cannot be read) or a
// full disk (SQLite's full code, ENOSPC, EDQUOT). The owners of stores decide by it whether to
// move a damaged store aside or to end a run at once.
#pragma once

#include <cstdint>
#include <string_view>

namespace toolkit::store_core {

enum class StoreFault : uint8_t { None, Damaged, DiskFull };

// Judges an error's display text (the texts of SQLite and of the system, wherever they stand).
StoreFault store_fault(std::string_view message);

}  // namespace toolkit::store_core
