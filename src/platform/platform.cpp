/*
 * Wraps the system's files, folders, environment, random source and clocks for Linux, mostly
 * returning an error text or an empty optional on failure. Whole-file writes go to a temporary
 * that is flushed and then renamed over the target, so a reader finds either the old or the new
 * content. Reads go through a mapping, a one-call read into a buffer, or an InputFile opened by
 * path or relative to an OpenFolder. Folder streams and mappings have a single owner, and a move
 * leaves the source empty so that each is released once.
 */
#include "platform/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "base/utf.hpp"

namespace platform {

// A value that is not valid UTF-8 counts as unset, so callers can use the result as text without
// checking it.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  if (!base::utf::valid(s)) return std::nullopt;
  return s;
}

// The first variable that is set and not empty wins. With only HOME=/home/u the result is
// /home/u/.local/share; without any of them it falls back to the temporary folder. Nothing is
// created here.
fs::path local_app_data_dir() {
  if (auto v = env("LOCALAPPDATA"); v && !v->empty()) return fs::path(*v);
  if (auto v = env("XDG_DATA_HOME"); v && !v->empty()) return fs::path(*v);
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".local" / "share";
  return temp_dir();
}

fs::path temp_dir() {
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    if (auto v = env(name); v && !v->empty()) return fs::path(*v);
  }
  return fs::path("/tmp");
}

// Leaves an empty, closed file behind, which the caller must remove. With prefix "log-" and suffix
// ".txt" in /tmp the pattern is "/tmp/log-XXXXXX.txt".
base::expected<fs::path, std::string> create_temp_file(std::string_view prefix,
                                                       std::string_view suffix) {
  // A NUL would end the name early for the system call, which then would not find its pattern
  // where the suffix length says. The size check keeps the cast to int below exact.
  if (suffix.find('\0') != std::string_view::npos || prefix.find('\0') != std::string_view::npos ||
      suffix.size() > static_cast<size_t>(INT32_MAX)) {
    return base::unexpected(std::string("invalid temporary file name"));
  }
  std::string name = (temp_dir() / fs::path(std::string(prefix))).string();
  name += "XXXXXX";
  name += suffix;
  const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return base::unexpected(std::error_code(errno, std::generic_category()).message());
  ::close(fd);
  return fs::path(name);
}

// The kernel keeps this link to the running program; it cannot be read where /proc is not mounted.
std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

namespace {
// ".git" and "..x" are hidden; "." fails the length test and ".." is excluded by name.
bool hidden_name(std::string_view name) {
  return name.size() > 1 && name[0] == '.' && name != "..";
}
}  // namespace

bool is_hidden(const fs::path& path) { return hidden_name(path.filename().string()); }

base::expected<OpenFolder, std::string> OpenFolder::open(const fs::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    return base::unexpected("cannot list " + path.string() + ": " + std::strerror(errno));
  }
  return OpenFolder(dir);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  // Without this test a self-move would close the stream and then keep the closed pointer.
  if (this != &other) {
    if (dir_) ::closedir(static_cast<DIR*>(dir_));
    dir_ = std::exchange(other.dir_, nullptr);
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

namespace {

OpenFolder::Kind kind_of_type(unsigned char type) {
  switch (type) {
    // Some file systems do not report a type here; kind_of() finds it with a stat instead.
    case DT_UNKNOWN:
      return OpenFolder::Kind::Unknown;
    case DT_DIR:
      return OpenFolder::Kind::Directory;
    case DT_LNK:
      return OpenFolder::Kind::Link;
    case DT_REG:
      return OpenFolder::Kind::Regular;
    default:
      return OpenFolder::Kind::Other;
  }
}

}  // namespace

// An empty optional marks the end of the folder, or an object that was moved from; an error means
// the reading itself failed.
base::expected<std::optional<OpenFolder::Entry>, std::string> OpenFolder::next() {
  if (dir_ == nullptr) return std::optional<Entry>{};
  for (;;) {
    // readdir returns null both at the end and on failure, and only a changed errno tells them
    // apart.
    errno = 0;
    const dirent* e = ::readdir(static_cast<DIR*>(dir_));
    if (e == nullptr) {
      if (errno != 0) return base::unexpected(std::string(std::strerror(errno)));
      return std::optional<Entry>{};
    }
    // A view into the entry that readdir returned, which a later readdir on this stream may
    // overwrite.
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    return std::optional<Entry>{Entry{name, kind_of_type(e->d_type), hidden_name(name)}};
  }
}

// Looks the name up relative to the open folder, so it still works after the folder is renamed.
// With `follow` a link gives the kind of its target, and a dangling one gives none; without it the
// answer is Link.
std::optional<OpenFolder::Kind> OpenFolder::kind_of(const Entry& entry, bool follow) const {
  if (dir_ == nullptr) return std::nullopt;
  struct stat st {};
  // The name goes in as a C string, so it must be NUL-terminated, as the names from readdir are.
  if (::fstatat(::dirfd(static_cast<DIR*>(dir_)), entry.name.data(), &st,
                follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) return Kind::Directory;
  if (S_ISLNK(st.st_mode)) return Kind::Link;
  if (S_ISREG(st.st_mode)) return Kind::Regular;
  return Kind::Other;
}

// `name` is opened relative to the folder, while `path` serves for error texts. The folder must
// not have been moved from. Non-blocking, so that opening a FIFO does not wait for a writer.
base::expected<InputFile, std::string> OpenFolder::open_file(const std::string& name,
                                                             const std::string& path) const {
  const int fd =
      ::openat(::dirfd(static_cast<DIR*>(dir_)), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::unexpected("cannot open " + path + ": " + std::strerror(errno));
  return InputFile(fd, path);
}

// Whole seconds since the epoch; for a link, the time of its target.
base::expected<int64_t, std::string> modified_time(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return base::unexpected("cannot stat " + path.string() + ": " + std::strerror(errno));
  }
  return static_cast<int64_t>(st.st_mtime);
}

// getrandom may deliver fewer bytes than asked, so the loop fills the rest. After false, part of
// `out` may already be overwritten and must not be used.
bool random_bytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<base::Uuid> random_uuid() {
  base::Uuid id;
  if (!random_bytes(id.bytes)) return std::nullopt;
  // The high four bits become the version, 4 for a random UUID: 0xAB turns into 0x4B.
  id.bytes[6] = static_cast<uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  // The top two bits become the variant, binary 10: 0xFF turns into 0xBF.
  id.bytes[8] = static_cast<uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

namespace {
// A temporary of replace_file: "<target name>.<this many random bytes in hex>.tmp".
constexpr size_t kTemporaryBytes = 8;
constexpr std::string_view kTemporarySuffix = ".tmp";
}  // namespace

base::expected<void, std::string> replace_file(const fs::path& target, std::string_view data,
                                               const std::optional<fs::path>& temporary) {
  return replace_file_streamed(
      target,
      [data](const FileWriter& write) -> base::expected<void, std::string> {
        // The result can be ignored, because replace_file_streamed remembers a failed write and
        // checks for it itself.
        write(data);
        return {};
      },
      temporary);
}

// The order matters: write, flush, close, rename. Renaming before the flush could leave an
// incomplete file under the target's name after a crash. Up to the rename the target is untouched,
// so a failure before it loses nothing.
base::expected<void, std::string> replace_file_streamed(
    const fs::path& target,
    const std::function<base::expected<void, std::string>(const FileWriter&)>& produce,
    const std::optional<fs::path>& temporary) {
  std::error_code ec;
  // The generated temporary goes beside the target, since a rename cannot cross file systems. A
  // caller's own temporary must be on the same one too.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // A failure here is not reported, as opening the temporary below then fails with its own error.
  fs::create_directories(dir, ec);
  fs::path tmp;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (temporary) {
    tmp = *temporary;
    flags |= O_TRUNC;
  } else {
    uint8_t suffix_bytes[kTemporaryBytes];
    if (!random_bytes(suffix_bytes))
      return base::unexpected(std::string("random source unavailable"));
    std::string suffix;
    // Two digits per byte, high half first: 0xA3 gives "a3".
    for (uint8_t b : suffix_bytes)
      suffix += "0123456789abcdef"[b >> 4], suffix += "0123456789abcdef"[b & 15];
    tmp = dir / (target.filename().string() + "." + suffix + std::string(kTemporarySuffix));
    // Fails if the name already exists, rather than writing into another writer's temporary.
    flags |= O_EXCL;
  }
  // A named temporary stays on failure: the caller's next write truncates it.
  const auto discard = [&] {
    if (!temporary) ::unlink(tmp.c_str());
  };
  const int fd = ::open(tmp.c_str(), flags, 0644);
  if (fd < 0)
    return base::unexpected("cannot create " + tmp.string() + ": " + std::strerror(errno));
  std::string write_error;
  // After the first failure, later calls write nothing and return false, so a producer may stop
  // early or ignore the result.
  const FileWriter write = [&](std::string_view data) {
    size_t written = 0;
    while (write_error.empty() && written < data.size()) {
      const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        write_error = "cannot write " + tmp.string() + ": " + std::strerror(errno);
        break;
      }
      written += static_cast<size_t>(n);
    }
    return write_error.empty();
  };
  auto produced = produce(write);
  if (!produced || !write_error.empty()) {
    ::close(fd);
    discard();
    // The producer's own error takes precedence; a write error is given when the producer reported
    // success regardless.
    return base::unexpected(produced ? write_error : produced.error());
  }
  const bool synced = ::fsync(fd) == 0;
  // Saved because the close that follows may change errno, and it must run even when the flush
  // failed.
  const int sync_errno = errno;
  if (::close(fd) != 0 || !synced) {
    const std::string err = std::strerror(synced ? errno : sync_errno);
    discard();
    return base::unexpected("cannot flush " + tmp.string() + ": " + err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const std::string err = std::strerror(errno);
    discard();
    return base::unexpected("cannot replace " + target.string() + ": " + err);
  }
  return {};
}

// Clears what interrupted replacements left behind. For "a.json" it matches names like
// "a.json.0123456789abcdef.tmp", 7 + 16 + 4 = 27 characters. Do not run it during a replacement of
// the same target, whose temporary it would remove before the rename.
void remove_replace_temporaries(const fs::path& target) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = target.filename().string() + ".";
  constexpr size_t kHexDigits = 2 * kTemporaryBytes;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The exact length keeps prefix and suffix from overlapping and guarantees that 16 characters
    // lie between them.
    if (name.size() != prefix.size() + kHexDigits + kTemporarySuffix.size() ||
        !name.starts_with(prefix) || !name.ends_with(kTemporarySuffix)) {
      continue;
    }
    const std::string_view digits = std::string_view(name).substr(prefix.size(), kHexDigits);
    if (digits.find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

// The descriptor can be closed before returning, because a mapping stays valid without it. Regular
// files only, as the size from fstat sets the length of the mapping.
base::expected<MappedFile, std::string> MappedFile::open(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::unexpected("not a regular file: " + path.string());
  }
  MappedFile m;
  m.size_ = static_cast<size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file succeeds with no mapping and a size of 0.
  if (m.size_ > 0) {
    void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      const std::string err = std::strerror(errno);
      ::close(fd);
      return base::unexpected("cannot map " + path.string() + ": " + err);
    }
    m.data_ = p;
  }
  ::close(fd);
  return m;
}

MappedFile::MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_) {
  o.data_ = nullptr;
  o.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    // The old mapping is released with its own size, before both fields are overwritten.
    if (data_) ::munmap(data_, size_);
    data_ = o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

base::expected<std::string, std::string> read_file(const fs::path& path, size_t limit) {
  std::string out;
  auto read = read_file_into(path, limit, out);
  if (!read) return base::unexpected(std::move(read).error());
  return out;
}

// Returns the modification time, taken before the first byte is read. The caller's buffer is
// resized to the content, so its capacity can serve the next file; after an error its contents
// mean nothing.
base::expected<int64_t, std::string> read_file_into(const fs::path& path, size_t limit,
                                                    std::string& buffer) {
  // Non-blocking so that a FIFO or device is refused below instead of stalling the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::unexpected("not a regular file: " + path.string());
  }
  // One byte more than the size tells a file that grew since; a read that returns less than it
  // was asked for has met the end of the regular file, so a file of settled size takes one read.
  size_t size = 0;
  // A 10-byte file with limit 100 gets 11 bytes; the read returns 10, which is short, and the loop
  // ends.
  buffer.resize(std::min(static_cast<size_t>(std::max<off_t>(st.st_size, 0)), limit) + 1);
  for (;;) {
    if (size == buffer.size()) {
      if (size > limit) {
        ::close(fd);
        return base::unexpected("file too large: " + path.string());
      }
      // Reached when the file outgrew its reported size: 11 full bytes become 22, but not more
      // than one past the limit. This needs a `limit` below the largest size_t.
      buffer.resize(std::min(size * 2, limit + 1));
    }
    const ssize_t n = ::read(fd, buffer.data() + size, buffer.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string err = std::strerror(errno);
      ::close(fd);
      return base::unexpected("cannot read " + path.string() + ": " + err);
    }
    if (n == 0) break;
    // Must be computed before `size` moves on, as it compares with the room this read was given.
    const bool short_read = static_cast<size_t>(n) < buffer.size() - size;
    size += static_cast<size_t>(n);
    if (short_read) break;
  }
  ::close(fd);
  if (size > limit) return base::unexpected("file too large: " + path.string());
  buffer.resize(size);
  return static_cast<int64_t>(st.st_mtime);
}

base::expected<InputFile, std::string> InputFile::open(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  return InputFile(fd, path.string());
}

// Returns the number of bytes read and does not shrink the buffer, so bytes past that count are
// leftovers. Reading starts at the descriptor's current position, so a second call does not start
// over.
base::expected<size_t, std::string> InputFile::read_all(std::string& buffer, size_t limit) {
  constexpr size_t kFirst = size_t{64} << 10;
  // Growing to 64 KiB at first and keeping that size lets one buffer serve many small files
  // without being resized.
  if (buffer.size() < kFirst) buffer.resize(kFirst);
  // A read that returns less than it was asked for has met the end of the regular file; one
  // byte beyond the limit tells a file that is too large.
  size_t size = 0;
  for (;;) {
    if (size == buffer.size()) {
      if (size > limit) return base::unexpected("file too large: " + path_);
      buffer.resize(std::min(size * 2, limit + 1));
    }
    // The buffer may be larger than the limit: with limit 100 and 64 KiB of room it asks for 101
    // bytes, and getting all 101 means the file is too large.
    const size_t want = std::min(buffer.size(), limit + 1) - size;
    const ssize_t n = ::read(fd_.get(), buffer.data() + size, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::unexpected("cannot read " + path_ + ": " + std::strerror(errno));
    }
    size += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < want) break;
    if (size > limit) return base::unexpected("file too large: " + path_);
  }
  if (size > limit) return base::unexpected("file too large: " + path_);
  return size;
}

// Asks the open descriptor, so the time belongs to the file being read even if its path now names
// another.
base::expected<int64_t, std::string> InputFile::modified_time() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) {
    return base::unexpected("cannot stat " + path_ + ": " + std::strerror(errno));
  }
  return static_cast<int64_t>(st.st_mtime);
}

namespace {
// now() is for measuring intervals, as it does not jump when the system time is set; wall_now()
// gives the calendar time, which can.
class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
  void sleep_for(std::chrono::milliseconds d) const override { std::this_thread::sleep_for(d); }
};
}  // namespace

const Clock& system_clock() {
  // Built on the first call, which C++ makes thread-safe for a local static, so the reference can
  // be shared between threads.
  static const SystemClock clock;
  return clock;
}

}  // namespace platform
