#include "toolkit/store_sqlite/vec_extension.hpp"

#include <sqlite3.h>

#include <mutex>
#include <new>

#include "base/log.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/platform.hpp"

namespace toolkit::store_sqlite {
namespace {

constexpr const char* kTarget = "quorvel_store_sqlite";

void load() {
  const auto executable = platform::executable_path();
  const std::filesystem::path path =
      (executable ? executable->parent_path() : std::filesystem::path()) / "vec0.so";
  auto library = platform::DynamicLibrary::open(path);
  if (!library) {
    base::log::warn(kTarget, "vector extension not loaded",
                    {{"path", path.string()}, {"error", library.error()}});
    return;
  }
  auto init = library->symbol("sqlite3_vec_init");
  if (!init) {
    base::log::warn(kTarget, "vector extension not loaded",
                    {{"path", path.string()}, {"error", init.error()}});
    return;
  }
  // Connections use the module until the process ends: the library is never unloaded, so it
  // lives in static storage that is never destroyed.
  alignas(platform::DynamicLibrary) static unsigned char storage[sizeof(platform::DynamicLibrary)];
  new (storage) platform::DynamicLibrary(std::move(*library));
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(*init));
}

}  // namespace

void register_vec_extension() {
  static std::once_flag once;
  std::call_once(once, load);
}

}  // namespace toolkit::store_sqlite
