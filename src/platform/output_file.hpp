// A file written piece by piece: a download saved as it arrives, or a temporary file that is put
// in place of another once it is whole. Not thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/descriptor.hpp"

namespace platform {

// Closed with the object, where an error of the close goes unseen: close() reports it.
class OutputFile {
 public:
  enum class Mode : uint8_t {
    Replace,  // created or emptied, readable by all and writable by the user (before the umask)
    Append,   // an existing file, written at its end
  };
  // The file open for writing; the system's error text when it cannot be opened.
  static base::expected<OutputFile, std::string> open(const std::filesystem::path& path, Mode mode);
  // A new file named `prefix` and six random characters, never an existing one, readable and
  // writable by the user only; path() names it. The system's error text when it cannot be made.
  static base::expected<OutputFile, std::string> create_unique(std::string prefix);

  const std::string& path() const { return path_; }
  // Writes all of `bytes`; the system's error text.
  base::expected<void, std::string> write(std::string_view bytes);
  // Closes the file; the system's error text when the close reports that writes were lost.
  base::expected<void, std::string> close();
  // Closes the file and renames it over `target`. When either fails, the file is removed and the
  // system's error text given.
  base::expected<void, std::string> close_and_rename(const std::filesystem::path& target);
  // Closes and removes the file.
  void discard();

 private:
  OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  OwnedDescriptor fd_;
  std::string path_;
};

}  // namespace platform
