#include "lint/mecab_tokenizer/dict_cache.hpp"

#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "base/embedded.hpp"
#include "base/siphash.hpp"
#include "platform/platform.hpp"

TAVU_EMBEDDED(ipadic_dic_zst);

namespace mecab_tokenizer {
namespace {

namespace fs = std::filesystem;

// No dictionary this program carries comes near this.
constexpr unsigned long long kMaxImage = 0x10000000;
// A temporary file of the cache folder untouched for this long belongs to a writer that died.
constexpr auto kStaleTemporary = std::chrono::minutes(10);

base::expected<size_t, std::string> image_size() {
  const std::string_view z = embedded_dictionary();
  const unsigned long long size = ZSTD_getFrameContentSize(z.data(), z.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > kMaxImage) {
    return base::unexpected(std::string("embedded dictionary has no usable frame size"));
  }
  return static_cast<size_t>(size);
}

using Decoder = std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)>;

// Decompresses the embedded image in pieces, handing each to `sink` (which returns false to
// stop), until `limit` bytes are out. The whole image is never held in memory.
template <class Sink>
base::expected<void, std::string> decompress(size_t limit, Sink&& sink) {
  const std::string_view z = embedded_dictionary();
  Decoder ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx) return base::unexpected(std::string("cannot create a zstd decoder"));
  std::vector<char> buf(std::min(limit, ZSTD_DStreamOutSize()));
  ZSTD_inBuffer in{z.data(), z.size(), 0};
  size_t done = 0;
  while (done < limit) {
    ZSTD_outBuffer o{buf.data(), std::min(buf.size(), limit - done), 0};
    const size_t r = ZSTD_decompressStream(ctx.get(), &o, &in);
    if (ZSTD_isError(r)) return base::unexpected(std::string(ZSTD_getErrorName(r)));
    done += o.pos;
    if (!sink(std::string_view(buf.data(), o.pos))) return {};
    // A finished frame, or input used up without progress, before the image is complete.
    if ((r == 0 || (in.pos == in.size && o.pos == 0)) && done < limit) {
      return base::unexpected(std::string("embedded dictionary is short"));
    }
  }
  return {};
}

using HashState = std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)>;

HashState new_hash() {
  HashState h(XXH3_createState(), &XXH3_freeState);
  if (h) XXH3_64bits_reset(h.get());
  return h;
}

std::string hex(uint64_t v) {
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
  return out;
}

// The file holding the XXH3 digest of the cache file, written after it.
fs::path digest_path(const fs::path& cache) { return fs::path(cache).concat(".xxh3"); }

// Whether the file at `path` has the image's size and the digest recorded beside it, read in
// pieces so that checking adds nothing to the resident memory.
bool verified(const fs::path& path, size_t size) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != size || ec) return false;
  std::ifstream recorded(digest_path(path));
  std::string want;
  if (!(recorded >> want)) return false;
  std::ifstream in(path, std::ios::binary);
  HashState h = new_hash();
  if (!in || !h) return false;
  std::vector<char> buf(1 << 16);
  size_t total = 0;
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    XXH3_64bits_update(h.get(), buf.data(), static_cast<size_t>(in.gcount()));
    total += static_cast<size_t>(in.gcount());
  }
  return total == size && hex(XXH3_64bits_digest(h.get())) == want;
}

// Removes the temporary files that writers killed before their rename left behind.
void remove_stale_temporaries(const fs::path& folder) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::error_code ignored;
    if (e.path().extension() == ".tmp" && e.is_regular_file(ignored) &&
        now - e.last_write_time(ignored) > kStaleTemporary) {
      fs::remove(e.path(), ignored);
    }
  }
}

}  // namespace

std::string_view embedded_dictionary() { return TAVU_EMBEDDED_DATA(ipadic_dic_zst); }

std::string dictionary_cache_file_name() {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(base::siphash13(embedded_dictionary())));
  return std::string("ipadic-") + hex + ".dic";
}

base::expected<fs::path, std::string> materialize_dictionary_cache() {
  const fs::path folder = platform::local_app_data_dir() / "Tavu" / "dict-cache";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return base::unexpected("cannot create " + folder.string() + ": " + ec.message());
  remove_stale_temporaries(folder);
  const fs::path path = folder / dictionary_cache_file_name();
  if (fs::exists(path, ec) && !fs::is_regular_file(path, ec)) {
    return base::unexpected(path.string() + " exists and is not a file");
  }
  auto size = image_size();
  if (!size) return base::unexpected(size.error());
  if (verified(path, *size)) return path;

  HashState h = new_hash();
  if (!h) return base::unexpected(std::string("cannot create a hash state"));
  auto written = platform::replace_file_streamed(path, [&](const platform::FileWriter& write) {
    return decompress(*size, [&](std::string_view piece) {
      XXH3_64bits_update(h.get(), piece.data(), piece.size());
      return write(piece);
    });
  });
  if (written)
    written = platform::replace_file(digest_path(path), hex(XXH3_64bits_digest(h.get())));
  // Another process may have put the same files in place meanwhile.
  if (!written && !verified(path, *size)) return base::unexpected(written.error());
  return path;
}

}  // namespace mecab_tokenizer
