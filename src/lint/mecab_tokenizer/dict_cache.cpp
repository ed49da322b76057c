#include "lint/mecab_tokenizer/dict_cache.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>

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

// The first `limit` bytes of the embedded image (all of it when limit is the image size).
struct Image {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  std::string_view view() const { return {bytes.get(), size}; }
};

base::expected<Image, std::string> decompress(size_t limit) {
  const std::string_view z = embedded_dictionary();
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx) return base::unexpected(std::string("cannot create a zstd decoder"));
  Image out{std::make_unique_for_overwrite<char[]>(limit), limit};
  ZSTD_inBuffer in{z.data(), z.size(), 0};
  ZSTD_outBuffer o{out.bytes.get(), limit, 0};
  while (o.pos < o.size) {
    const size_t before = o.pos;
    const size_t r = ZSTD_decompressStream(ctx.get(), &o, &in);
    if (ZSTD_isError(r)) return base::unexpected(std::string(ZSTD_getErrorName(r)));
    // A finished frame, or input used up without progress, before the image is complete.
    if ((r == 0 || (in.pos == in.size && o.pos == before)) && o.pos < o.size) {
      return base::unexpected(std::string("embedded dictionary is short"));
    }
  }
  return out;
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
  auto probe = decompress(std::min(kProbe, *size));
  if (!probe) return base::unexpected(probe.error());
  if (matches(path, *size, probe->view())) return path;

  auto image = decompress(*size);
  if (!image) return base::unexpected(image.error());
  if (auto w = platform::replace_file(path, image->view()); !w) {
    // Another process may have put the same file in place meanwhile.
    if (matches(path, *size, probe->view())) return path;
    return base::unexpected(w.error());
  }
  return path;
}

}  // namespace mecab_tokenizer
