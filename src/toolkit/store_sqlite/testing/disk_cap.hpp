// A full disk for tests at the level of the files SQLite writes, its journal among them: while it
// lives, every file SQLite opens goes through a file system layer over the default one, and once
// a room is set the files in one folder may together grow by no more than it (what a deletion or
// a truncation gives back counts again); a write past it fails as a full disk does. Unlike
// PageCap, which caps the database's pages alone, a transaction then also needs room for its
// journal, as it does on a real disk.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace toolkit::store_sqlite::testing {

class DiskCap {
 public:
  // Installs the layer as the default; `folder` is an absolute path. Destroy it after the
  // connections opened while it lived.
  explicit DiskCap(const std::filesystem::path& folder) {
    base_vfs() = sqlite3_vfs_find(nullptr);
    folder_text() = folder.string() + "/";
    room() = kNoCap;
    vfs_ = *base_vfs();
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_vfs()->szOsFile;
    vfs_.zName = "tavu-disk-cap";
    vfs_.pAppData = nullptr;
    vfs_.xOpen = &open;
    vfs_.xDelete = &remove;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~DiskCap() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_vfs(), 1);
  }
  DiskCap(const DiskCap&) = delete;
  DiskCap& operator=(const DiskCap&) = delete;

  // From now on the folder's files may grow by `bytes` in all.
  void set_room(int64_t bytes) const { room() = bytes; }
  // Lifts the cap.
  void lift() const { room() = kNoCap; }

 private:
  static constexpr int64_t kNoCap = -1;

  struct File {
    sqlite3_file base;
    sqlite3_file* real;  // the default layer's file, right after this one
    bool capped;
  };

  static sqlite3_vfs*& base_vfs() {
    static sqlite3_vfs* vfs = nullptr;
    return vfs;
  }
  static std::string& folder_text() {
    static std::string text;
    return text;
  }
  static std::atomic<int64_t>& room() {
    static std::atomic<int64_t> bytes{kNoCap};
    return bytes;
  }
  static bool in_folder(const char* name) {
    return name != nullptr && std::string(name).starts_with(folder_text());
  }
  // Takes `bytes` of the room; false when it is not there.
  static bool take(int64_t bytes) {
    if (bytes <= 0) return true;
    int64_t left = room().load();
    do {
      if (left == kNoCap) return true;
      if (left < bytes) return false;
    } while (!room().compare_exchange_weak(left, left - bytes));
    return true;
  }
  static void give(int64_t bytes) {
    int64_t left = room().load();
    while (left != kNoCap && bytes > 0 && !room().compare_exchange_weak(left, left + bytes)) {
    }
  }
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    File* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->capped = in_folder(name);
    const int rc = base_vfs()->xOpen(base_vfs(), name, file->real, flags, out_flags);
    file->base.pMethods = rc == SQLITE_OK && file->real->pMethods != nullptr ? &methods() : nullptr;
    return rc;
  }
  static int remove(sqlite3_vfs*, const char* name, int sync_dir) {
    std::error_code ec;
    const auto size = in_folder(name) ? std::filesystem::file_size(name, ec) : 0;
    const int rc = base_vfs()->xDelete(base_vfs(), name, sync_dir);
    if (rc == SQLITE_OK && !ec) give(static_cast<int64_t>(size));
    return rc;
  }
  static int size_of(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
  }

  static const sqlite3_io_methods& methods() {
    static const sqlite3_io_methods m = [] {
      sqlite3_io_methods io{};
      io.iVersion = 3;
      io.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
      io.xRead = [](sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
        return real(f)->pMethods->xRead(real(f), out, n, at);
      };
      io.xWrite = [](sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
        sqlite3_int64 size = 0;
        if (reinterpret_cast<File*>(f)->capped && size_of(f, &size) == SQLITE_OK &&
            !take(at + n - size)) {
          return SQLITE_FULL;
        }
        return real(f)->pMethods->xWrite(real(f), data, n, at);
      };
      io.xTruncate = [](sqlite3_file* f, sqlite3_int64 to) {
        sqlite3_int64 size = 0;
        const bool known = size_of(f, &size) == SQLITE_OK;
        const int rc = real(f)->pMethods->xTruncate(real(f), to);
        if (rc == SQLITE_OK && known && reinterpret_cast<File*>(f)->capped) give(size - to);
        return rc;
      };
      io.xSync = [](sqlite3_file* f, int flags) {
        return real(f)->pMethods->xSync(real(f), flags);
      };
      io.xFileSize = &size_of;
      io.xLock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); };
      io.xUnlock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
      io.xCheckReservedLock = [](sqlite3_file* f, int* out) {
        return real(f)->pMethods->xCheckReservedLock(real(f), out);
      };
      io.xFileControl = [](sqlite3_file* f, int op, void* arg) {
        return real(f)->pMethods->xFileControl(real(f), op, arg);
      };
      io.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
      io.xDeviceCharacteristics = [](sqlite3_file* f) {
        return real(f)->pMethods->xDeviceCharacteristics(real(f));
      };
      io.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
        return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
      };
      io.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
        return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
      };
      io.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
      io.xShmUnmap = [](sqlite3_file* f, int del) {
        return real(f)->pMethods->xShmUnmap(real(f), del);
      };
      // No memory maps: every write of the database goes through xWrite.
      io.xFetch = [](sqlite3_file*, sqlite3_int64, int, void** out) {
        *out = nullptr;
        return SQLITE_OK;
      };
      io.xUnfetch = [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; };
      return io;
    }();
    return m;
  }

  sqlite3_vfs vfs_{};
};

}  // namespace toolkit::store_sqlite::testing
