// A shared library loaded at run time (dlopen here, LoadLibraryW on Windows). The library stays
// loaded while the object lives. Symbol lookups are thread-safe.
#pragma once

#include <filesystem>
#include <string>

#include "base/expected.hpp"

namespace platform {

class DynamicLibrary {
 public:
  // The error is the loader's own text.
  static base::expected<DynamicLibrary, std::string> open(const std::filesystem::path& path);
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // The address of an exported symbol, or the loader's text when it is missing.
  base::expected<void*, std::string> symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace platform
