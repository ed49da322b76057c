/*
 * Reads file metadata with stat and fstatat, resolves paths through std::filesystem and counts
 * usable processors from the affinity mask. Stamps taken by path and by name inside an open folder
 * are both converted by stamp_of, so one unchanged file gives equal stamps either way.
 */
#include "platform/file_info.hpp"

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/runtime.hpp"
#include "platform/platform.hpp"

namespace platform {

std::optional<size_t> available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails when the kernel's mask is larger than cpu_set_t can hold; thread_count then uses its
  // fallback.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int n = CPU_COUNT(&set);
  if (n <= 0) return std::nullopt;
  return static_cast<size_t>(n);
}

unsigned thread_count() {
  return static_cast<unsigned>(available_parallelism().value_or(base::default_thread_count()));
}

base::expected<FileStamp, std::string> file_stamp(const std::filesystem::path& path) {
  return file_stamp(path.c_str());
}

namespace {

FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp;
  stamp.size = static_cast<uint64_t>(st.st_size);
  // A time of 7 s and 456 ns gives 7000000456. Negative seconds would wrap to a huge number in the
  // cast, so they leave the 0.
  if (st.st_mtim.tv_sec >= 0) {
    stamp.mtime_ns = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                     static_cast<uint64_t>(st.st_mtim.tv_nsec);
  }
  return stamp;
}

}  // namespace

base::expected<FileStamp, std::string> file_stamp(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return base::unexpected(std::string(std::strerror(errno)));
  return stamp_of(st);
}

std::optional<uint64_t> regular_file_size(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

base::expected<FileStamp, std::string> OpenFolder::file_stamp(const char* name) const {
  struct stat st {};
  // The name is looked up from the open descriptor, so renaming the folder does not matter; flags
  // of 0 follow links.
  if (::fstatat(::dirfd(static_cast<DIR*>(dir_)), name, &st, 0) != 0) {
    return base::unexpected(std::string(std::strerror(errno)));
  }
  return stamp_of(st);
}

base::expected<std::filesystem::path, std::string> canonical_path(
    const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::canonical(path, ec);
  if (ec) return base::unexpected(ec.message());
  return out;
}

std::filesystem::path canonical_path_lenient(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::weakly_canonical(path, ec);
  // weakly_canonical can still fail, for instance on a loop of links; the fallback folds dots but
  // leaves links unresolved.
  if (ec) out = path.lexically_normal();
  // A final ".." leaves a trailing separator ("/a/b/"); the folder is the same without it.
  if (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
  return out;
}

}  // namespace platform
