#include "platform/file_info.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/platform.hpp"

namespace platform {

std::optional<size_t> available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int n = CPU_COUNT(&set);
  if (n <= 0) return std::nullopt;
  return static_cast<size_t>(n);
}

base::expected<FileStamp, std::string> file_stamp(const std::filesystem::path& path) {
  return file_stamp(path.c_str());
}

namespace {

FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp;
  stamp.size = static_cast<uint64_t>(st.st_size);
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

base::expected<FileStamp, std::string> OpenFolder::file_stamp(const char* name) const {
  struct stat st {};
  if (::fstatat(::dirfd(static_cast<DIR*>(dir_)), name, &st, 0) != 0) {
    return base::unexpected(std::string(std::strerror(errno)));
  }
  return stamp_of(st);
}

namespace {

FolderListing::Kind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return FolderListing::Kind::Directory;
  if (S_ISLNK(mode)) return FolderListing::Kind::Link;
  if (S_ISREG(mode)) return FolderListing::Kind::Regular;
  return FolderListing::Kind::Other;
}

FolderListing::Kind kind_of_type(unsigned char type) {
  switch (type) {
    case DT_UNKNOWN:
      return FolderListing::Kind::Unknown;
    case DT_DIR:
      return FolderListing::Kind::Directory;
    case DT_LNK:
      return FolderListing::Kind::Link;
    case DT_REG:
      return FolderListing::Kind::Regular;
    default:
      return FolderListing::Kind::Other;
  }
}

}  // namespace

base::expected<FolderListing, std::string> FolderListing::open(const char* folder) {
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return base::unexpected(std::string(std::strerror(errno)));
  return FolderListing(dir);
}

FolderListing::FolderListing(FolderListing&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)) {}

FolderListing& FolderListing::operator=(FolderListing&& other) noexcept {
  if (this != &other) {
    if (dir_ != nullptr) ::closedir(static_cast<DIR*>(dir_));
    dir_ = std::exchange(other.dir_, nullptr);
  }
  return *this;
}

FolderListing::~FolderListing() {
  if (dir_ != nullptr) ::closedir(static_cast<DIR*>(dir_));
}

base::expected<std::optional<FolderListing::Entry>, std::string> FolderListing::next() {
  if (dir_ == nullptr) return std::optional<Entry>{};
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(static_cast<DIR*>(dir_));
    if (e == nullptr) {
      if (errno != 0) return base::unexpected(std::string(std::strerror(errno)));
      return std::optional<Entry>{};
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    return std::optional<Entry>{Entry{name, kind_of_type(e->d_type)}};
  }
}

std::optional<FolderListing::Kind> FolderListing::kind_of(const Entry& entry, bool follow) const {
  if (dir_ == nullptr) return std::nullopt;
  struct stat st {};
  if (::fstatat(::dirfd(static_cast<DIR*>(dir_)), entry.name.data(), &st,
                follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return kind_of_mode(st.st_mode);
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
  if (ec) out = path.lexically_normal();
  // A final ".." leaves a trailing separator ("/a/b/"); the folder is the same without it.
  if (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
  return out;
}

}  // namespace platform
