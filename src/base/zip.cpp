/*
 * Reads archives through libzip, with the handle, the caps and the running count of inflated bytes
 * held in one State. Both open functions build a libzip source and pass the opened handle to
 * opened(), which takes ownership and checks the entry count. Entries are then addressed by index,
 * which find() or locate() gives for a name. read() counts bytes as they are inflated, and that
 * count lasts as long as the State.
 */
#include "base/zip.hpp"

#include <zip.h>

#include <algorithm>

#include "base/utf.hpp"

namespace base::zip {

struct Archive::State {
  zip_t* zip = nullptr;
  Limits limits;
  size_t entries = 0;
  uint64_t total = 0;

  // zip_discard closes the handle without writing anything back.
  ~State() {
    if (zip != nullptr) zip_discard(zip);
  }
};

namespace {

unexpected<Error> failure(Error::Kind kind, std::string message) {
  return unexpected(Error{kind, std::move(message)});
}

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

// unique_ptr needs the complete State to destroy it, so these members are defined here, after
// State, and not in the class. A moved-from Archive has no State and may only be assigned to or
// destroyed.
Archive::Archive(std::unique_ptr<State> state) : state_(std::move(state)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

expected<Archive, Error> Archive::open(std::string_view bytes, const Limits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer; it reads from `bytes` itself, without a copy.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* zip = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
  if (zip == nullptr) {
    // An open that succeeds takes over the source; one that fails leaves it to be freed here.
    if (source != nullptr) zip_source_free(source);
    // Copied first, as the text belongs to `error` and may be freed by zip_error_fini.
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return failure(Error::Kind::kOpen, std::move(message));
  }
  zip_error_fini(&error);
  return opened(zip, limits);
}

expected<Archive, Error> Archive::open_file(const std::filesystem::path& path,
                                            const Limits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, &error);
  zip_t* zip = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
  if (zip == nullptr) {
    if (source != nullptr) zip_source_free(source);
    // The codes listed mean that the file itself failed; any other is put down to its content.
    const int code = zip_error_code_zip(&error);
    const bool file = code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ ||
                      code == ZIP_ER_SEEK || code == ZIP_ER_OPNOTSUPP;
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return failure(file ? Error::Kind::kFile : Error::Kind::kOpen, std::move(message));
  }
  zip_error_fini(&error);
  return opened(zip, limits);
}

expected<Archive, Error> Archive::opened(void* handle, const Limits& limits) {
  zip_t* zip = static_cast<zip_t*>(handle);
  auto state = std::make_unique<State>();
  // Handed over before the count is checked, so the return for too many entries closes the archive
  // as well.
  state->zip = zip;
  state->limits = limits;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  state->entries = count < 0 ? 0 : static_cast<size_t>(count);
  if (state->entries > limits.max_entries) {
    return failure(Error::Kind::kTooManyEntries,
                   "more than " + std::to_string(limits.max_entries) + " entries");
  }
  return Archive(std::move(state));
}

size_t Archive::size() const { return state_->entries; }

expected<std::optional<size_t>, Error> Archive::find(std::string_view name) const {
  const std::string key(name);
  const zip_int64_t index = zip_name_locate(state_->zip, key.c_str(), 0);
  if (index >= 0) return std::optional<size_t>(static_cast<size_t>(index));
  zip_error_t* err = zip_get_error(state_->zip);
  // Absence is an answer here, not a failure, and the error is cleared so that it does not linger
  // in the handle.
  if (zip_error_code_zip(err) == ZIP_ER_NOENT) {
    zip_error_clear(state_->zip);
    return std::optional<size_t>();
  }
  return failure(Error::Kind::kLookup, zip_error_strerror(err));
}

expected<size_t, Error> Archive::locate(std::string_view name) const {
  auto index = find(name);
  if (!index) return unexpected(std::move(index.error()));
  if (!*index) return failure(Error::Kind::kNotFound, "specified file not found in archive");
  return **index;
}

bool Archive::openable(size_t index) const {
  // Opens and closes the entry without reading it, so damage in the compressed data goes unnoticed
  // until read().
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(state_->zip, index, 0));
  if (!file) zip_error_clear(state_->zip);
  return file != nullptr;
}

expected<EntryInfo, Error> Archive::info(size_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(state_->zip, index, 0, &st) != 0) {
    return failure(Error::Kind::kOpenEntry, zip_strerror(state_->zip));
  }
  EntryInfo out;
  if ((st.valid & ZIP_STAT_NAME) && st.name != nullptr) out.name = st.name;
  if (st.valid & ZIP_STAT_SIZE) out.declared_size = st.size;
  if (st.valid & ZIP_STAT_COMP_METHOD) out.method = st.comp_method;
  out.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  return out;
}

expected<std::string, Error> Archive::read(size_t index) {
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(state_->zip, index, 0));
  if (!file) return failure(Error::Kind::kOpenEntry, zip_strerror(state_->zip));
  const Limits& limits = state_->limits;
  std::string out;
  zip_stat_t st;
  if (zip_stat_index(state_->zip, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
    // The declared size is only a hint for the first allocation.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(st.size, limits.max_entry_bytes)));
  }
  char buffer[64 * 1024];
  while (true) {
    // The loop has to go on until 0, because libzip compares the CRC when it reaches the end of
    // the data.
    const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) return failure(Error::Kind::kRead, zip_file_strerror(file.get()));
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    // Never taken back, so failed and repeated reads use up the total too. With a total cap of
    // 8000, two entries of 5000 bytes pass at 5000 and fail at 10000.
    state_->total += static_cast<uint64_t>(n);
    // Tested after the append, so `out` can pass the cap by at most one 64 KiB buffer before the
    // read fails; a size equal to the cap is allowed.
    if (out.size() > limits.max_entry_bytes) {
      return failure(Error::Kind::kEntryTooLarge,
                     "more than " + std::to_string(limits.max_entry_bytes) + " bytes inflated");
    }
    if (state_->total > limits.max_total_bytes) {
      return failure(
          Error::Kind::kTotalTooLarge,
          "more than " + std::to_string(limits.max_total_bytes) + " bytes inflated in all");
    }
  }
  return out;
}

expected<std::string, Error> Archive::read_text(size_t index) {
  auto out = read(index);
  if (out && !utf::valid(*out)) return failure(Error::Kind::kNotText, "not valid UTF-8");
  return out;
}

}  // namespace base::zip
