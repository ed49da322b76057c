// The operating-system layer: every call the program makes to the OS that differs between
// Windows and elsewhere goes through here. Thread-safe unless said otherwise.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/uuid.hpp"

namespace platform {

namespace fs = std::filesystem;

// An environment variable that is set and valid UTF-8; anything else reads as unset.
std::optional<std::string> env(const char* name);

// The per-user local application-data folder: LOCALAPPDATA when set, else XDG_DATA_HOME, else
// ~/.local/share (the platform's equivalents).
fs::path local_app_data_dir();
// The per-user temporary folder the system reports (TMPDIR, TEMP, TMP, else /tmp).
fs::path temp_dir();
// The folder of the running executable; nullopt when it cannot be determined.
std::optional<fs::path> executable_path();

// Whether a directory entry carries the hidden attribute (here: its name begins with a dot).
// The entry itself is examined, never the target of a link.
bool is_hidden(const fs::path& path);

// Fills `out` from the system's cryptographic random source; false when it is unavailable.
bool random_bytes(std::span<uint8_t> out);
// A version-4 (random) UUID from that source; nullopt when it is unavailable.
std::optional<base::Uuid> random_uuid();

// Writes `data` to a temporary file beside `target`, flushes it, then renames it over `target`.
base::expected<void, std::string> replace_file(const fs::path& target, std::string_view data);
// The same for content too large to hold at once: `produce` gets a writer that appends bytes to
// the temporary file (false once a write has failed) and returns an error text to abandon it.
using FileWriter = std::function<bool(std::string_view)>;
base::expected<void, std::string> replace_file_streamed(
    const fs::path& target,
    const std::function<base::expected<void, std::string>(const FileWriter&)>& produce);

// A read-only memory map of a whole file.
class MappedFile {
 public:
  static base::expected<MappedFile, std::string> open(const fs::path& path);
  MappedFile(MappedFile&&) noexcept;
  MappedFile& operator=(MappedFile&&) noexcept;
  MappedFile(const MappedFile&) = delete;
  ~MappedFile();
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  MappedFile() = default;
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Reads at most `limit` bytes of a regular file; an error when it is larger, missing or not a
// regular file.
base::expected<std::string, std::string> read_file(const fs::path& path, size_t limit);

// A clock that tests can replace so that timers run in milliseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds d) const = 0;
};
const Clock& system_clock();

}  // namespace platform
