#include "lint/mecab_tokenizer/dict_cache.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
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

// The start of the file compared with the embedded image: the header and the first records.
constexpr size_t kProbe = 4096;
// No dictionary this program carries comes near this.
constexpr unsigned long long kMaxImage = 0x10000000;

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

// Whether the file at `path` has the image's size and starts with the image's bytes.
bool matches(const fs::path& path, size_t size, std::string_view probe) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  auto mapped = platform::MappedFile::open(path);
  return mapped && mapped->bytes().size() == size &&
         mapped->bytes().substr(0, probe.size()) == probe;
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
  const fs::path path = folder / dictionary_cache_file_name();
  if (fs::exists(path, ec) && !fs::is_regular_file(path, ec)) {
    return base::unexpected(path.string() + " exists and is not a file");
  }
  auto size = image_size();
  if (!size) return base::unexpected(size.error());
  std::string probe;
  auto head = decompress(std::min(kProbe, *size), [&](std::string_view piece) {
    probe.append(piece);
    return true;
  });
  if (!head) return base::unexpected(head.error());
  if (matches(path, *size, probe)) return path;

  auto written = platform::replace_file_streamed(
      path, [&](const platform::FileWriter& write) { return decompress(*size, write); });
  if (!written) {
    // Another process may have put the same file in place meanwhile.
    if (matches(path, *size, probe)) return path;
    return base::unexpected(written.error());
  }
  return path;
}

}  // namespace mecab_tokenizer
