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
#include <vector>

#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "platform/descriptor.hpp"
#include "platform/file_info.hpp"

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
// Creates a new empty file in temp_dir() named `prefix`, 6 random characters and `suffix`,
// never an existing one, and closes it; its path, or the system's error text.
base::expected<fs::path, std::string> create_temp_file(std::string_view prefix,
                                                       std::string_view suffix);

// Whether a directory entry carries the hidden attribute (here: its name begins with a dot).
// The entry itself is examined, never the target of a link.
bool is_hidden(const fs::path& path);

// The last modification of a file (links followed) in whole seconds since 1970, negative before.
base::expected<int64_t, std::string> modified_time(const fs::path& path);

// Fills `out` from the system's cryptographic random source; false when it is unavailable.
bool random_bytes(std::span<uint8_t> out);
// A version-4 (random) UUID from that source; nullopt when it is unavailable.
std::optional<base::Uuid> random_uuid();

// Writes `data` to a temporary file beside `target`, flushes it, then renames it over `target`.
// The temporary gets a fresh random name and is removed on failure; a `temporary` given by the
// caller is created or truncated instead, and left where it is when the write or rename fails.
base::expected<void, std::string> replace_file(const fs::path& target, std::string_view data,
                                               const std::optional<fs::path>& temporary = {});
// Removes what replace_file calls on `target` without a named temporary left beside it when
// the process died before their rename: the siblings named after the target, a dot, 16 hex
// digits and ".tmp". For a start, before this process writes the target.
void remove_replace_temporaries(const fs::path& target);
// The same for content too large to hold at once: `produce` gets a writer that appends bytes to
// the temporary file (false once a write has failed) and returns an error text to abandon it.
using FileWriter = std::function<bool(std::string_view)>;
base::expected<void, std::string> replace_file_streamed(
    const fs::path& target,
    const std::function<base::expected<void, std::string>(const FileWriter&)>& produce,
    const std::optional<fs::path>& temporary = {});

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
// The same into `buffer`, whose storage is reused, reading a file of settled size with one call;
// gives the file's modification time as modified_time does.
base::expected<int64_t, std::string> read_file_into(const fs::path& path, size_t limit,
                                                    std::string& buffer);

// A file open for reading, closed with the object; for reading many small files that a folder
// listing gave as regular, with no metadata read before their bytes.
class InputFile {
 public:
  // Opened without blocking, so that a FIFO or device put in the file's place cannot stall it.
  static base::expected<InputFile, std::string> open(const fs::path& path);
  // Reads the whole file into the front of `buffer` and gives its length; `buffer` is storage,
  // its size kept or grown (never shrunk), so that a buffer reused from file to file reads each
  // file that fits with one call. A file of more than `limit` bytes is an error.
  base::expected<size_t, std::string> read_all(std::string& buffer, size_t limit);
  // The file's last modification as modified_time gives it.
  base::expected<int64_t, std::string> modified_time() const;

 private:
  friend class OpenFolder;
  InputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  OwnedDescriptor fd_;
  std::string path_;
};

// A folder held open: its entries read one at a time, and its files opened or stamped by name
// without the system walking the folder's path again for each. next() is for one thread at a time;
// the rest is thread-safe.
class OpenFolder {
 public:
  enum class Kind : uint8_t { Unknown, Directory, Link, Regular, Other };
  struct Entry {
    std::string_view name;  // followed by a NUL; valid until the next call to next()
    Kind kind;              // as the listing gives it, Unknown where the file system gives none
    bool hidden;            // as is_hidden tells
  };

  // The folder, links followed; "cannot list <path>: <error>" when it cannot be opened.
  static base::expected<OpenFolder, std::string> open(const fs::path& path);
  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  ~OpenFolder();

  // The next entry in the order the system lists them, without "." and ".."; none after the last.
  // The system's error text when the listing fails part way (what follows is lost).
  base::expected<std::optional<Entry>, std::string> next();
  // The kind of an entry next() gave from its own metadata: of a link itself, or of what it
  // points to when `follow`; none when that cannot be read. Never Unknown.
  std::optional<Kind> kind_of(const Entry& entry, bool follow) const;
  // The file `name` of the folder as InputFile::open opens it; `path` names it in errors.
  base::expected<InputFile, std::string> open_file(const std::string& name,
                                                   const std::string& path) const;
  // file_stamp of the entry of this folder so named.
  base::expected<FileStamp, std::string> file_stamp(const char* name) const;

 private:
  explicit OpenFolder(void* dir) : dir_(dir) {}
  void* dir_ = nullptr;  // the system's DIR
};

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
