// Scratch folders for test programs: "<tmp>/<prefix>-<pid>/<name>", made empty on each call and
// removed with everything in them when the program ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace base::testing {

namespace detail {
inline std::mutex scratch_mutex;
inline std::set<std::filesystem::path>& scratch_roots() {
  static auto* roots = new std::set<std::filesystem::path>;
  return *roots;
}
inline void remove_scratch_roots() {
  std::lock_guard lock(scratch_mutex);
  std::error_code ec;
  for (const auto& root : scratch_roots()) std::filesystem::remove_all(root, ec);
}
}  // namespace detail

inline std::filesystem::path scratch_folder(const std::string& prefix, const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()));
  {
    std::lock_guard lock(detail::scratch_mutex);
    if (detail::scratch_roots().empty()) std::atexit(detail::remove_scratch_roots);
    detail::scratch_roots().insert(root);
  }
  fs::remove_all(root / name);
  fs::create_directories(root / name);
  return root / name;
}

// `dir` followed by one ".." for each folder of its path and of its real path (through links),
// which surely reaches the root, then `below`: a system folder named through a scratch folder
// however deep the temporary folder lies.
inline std::string through_root(const std::filesystem::path& dir, const std::string& below) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(dir, ec);
  std::string out = dir.string();
  for (const fs::path& path : {dir, real}) {
    for (const fs::path& part : path.relative_path()) {
      if (!part.empty()) out += "/..";
    }
  }
  return out + below;
}

}  // namespace base::testing
