// sqlite-vec's vec0 module: loaded once per process from vec0.so beside the executable and
// registered as an automatic extension, so that every connection opened afterwards has it.
#pragma once

namespace toolkit::store_sqlite {

// Idempotent and thread-safe. A missing or unloadable library is logged once at WARN; opening a
// store then fails at its vector table ("no such module: vec0").
void register_vec_extension();

}  // namespace toolkit::store_sqlite
