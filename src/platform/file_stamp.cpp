/*
 * Reads size and modification time with one stat call, which follows links; a time before 1970
 * stays 0 instead of wrapping in the unsigned cast.
 */
#include "platform/file_stamp.hpp"

#include <sys/stat.h>

namespace platform {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.size = static_cast<uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) {
    stamp.mtime_ns = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                     static_cast<uint64_t>(st.st_mtim.tv_nsec);
  }
  return stamp;
}

}  // namespace platform
