#include "legal/kirto_core/zip_util.hpp"

#include <zip.h>

#include <memory>

namespace kirto_core::zip_util {

namespace {

std::string libzip_message(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  return text;
}

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

base::expected<ZipEntry, std::string> read_zip(std::span<const uint8_t> archive) {
  auto fail = [](std::string why) { return base::unexpected("zip: " + std::move(why)); };
  if (archive.empty()) return fail("the archive is empty");

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (source == nullptr) {
    std::string why = libzip_message(&error);
    zip_error_fini(&error);
    return fail(why);
  }
  std::unique_ptr<zip_t, ArchiveCloser> za(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!za) {
    zip_source_free(source);
    std::string why = "not a readable archive: " + libzip_message(&error);
    zip_error_fini(&error);
    return fail(why);
  }
  zip_error_fini(&error);

  if (zip_get_num_entries(za.get(), 0) <= 0) return fail("the archive has no entry");
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za.get(), 0, 0, &st) != 0) {
    return fail("the first entry is damaged: " + std::string(zip_strerror(za.get())));
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    return fail("the first entry is encrypted");
  }
  if (!(st.valid & ZIP_STAT_COMP_METHOD) ||
      (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
    return fail("the first entry uses a compression method other than stored and deflate");
  }
  if (!(st.valid & ZIP_STAT_SIZE) || st.size > kMaxEntryBytes) {
    return fail("the first entry is larger than " + std::to_string(kMaxEntryBytes) + " bytes");
  }
  const char* name = zip_get_name(za.get(), 0, ZIP_FL_ENC_GUESS);
  if (name == nullptr) return fail("the first entry has no readable name");

  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(za.get(), 0, 0));
  if (!file) return fail("cannot open the first entry: " + std::string(zip_strerror(za.get())));
  ZipEntry entry;
  entry.name = name;
  entry.content.resize(st.size);
  uint64_t filled = 0;
  while (filled < st.size) {
    zip_int64_t n = zip_fread(file.get(), entry.content.data() + filled, st.size - filled);
    if (n < 0) {
      return fail("reading the first entry failed: " +
                  std::string(zip_error_strerror(zip_file_get_error(file.get()))));
    }
    if (n == 0) return fail("the first entry ends before its declared size");
    filled += static_cast<uint64_t>(n);
  }
  // One more read reaches the end of the data, where the CRC is checked.
  uint8_t extra;
  zip_int64_t n = zip_fread(file.get(), &extra, 1);
  if (n < 0) {
    return fail("reading the first entry failed: " +
                std::string(zip_error_strerror(zip_file_get_error(file.get()))));
  }
  if (n > 0) return fail("the first entry is longer than its declared size");
  return entry;
}

}  // namespace kirto_core::zip_util
