/*
 * Wraps dlopen, dlsym and dlclose around a handle with a single owner; a move leaves nullptr
 * behind, so each handle is closed once. Error texts come from dlerror, which is cleared by
 * reading it, so open and symbol first call it once to drop an older error.
 */
#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace platform {
namespace {

std::string loader_error(const std::string& fallback) {
  const char* text = ::dlerror();
  return text ? std::string(text) : fallback;
}

}  // namespace

base::expected<DynamicLibrary, std::string> DynamicLibrary::open(
    const std::filesystem::path& path) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return base::unexpected(loader_error(path.string() + ": cannot be loaded"));
  return DynamicLibrary(handle);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) ::dlclose(handle_);
}

base::expected<void*, std::string> DynamicLibrary::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  // A symbol whose value is null is an error here too, with the fallback text, as dlerror then has
  // none.
  if (!address) return base::unexpected(loader_error(std::string(name) + ": no such symbol"));
  return address;
}

}  // namespace platform
