// Provisioning PDFium: a release archive downloaded once into the cache folder, its library
// entry checked against the expected SHA-256 digest before anything is written, written through
// a temporary file, and hashed again every time before it is bound. The engine knows no HTTP:
// start-up hands it a fetch function. Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace toolkit::parser_pdf {

// The PDFium build whose release is downloaded; it names the cache folder too.
inline constexpr std::string_view kPdfiumBuild = "7690";

// The platform's names: the library file, the release archive and the archive's library entry.
struct PlatformFiles {
  std::string_view library;
  std::string_view archive;
  std::string_view entry;
};
#ifdef _WIN32
inline constexpr PlatformFiles kPlatformFiles{"pdfium.dll", "pdfium-win-x64.tgz", "bin/pdfium.dll"};
#else
inline constexpr PlatformFiles kPlatformFiles{"libpdfium.so", "pdfium-linux-x64.tgz",
                                              "lib/libpdfium.so"};
#endif

// Largest archive downloaded and largest library read from it or from the cache.
inline constexpr size_t kMaxArchiveBytes = size_t{256} << 20;
inline constexpr size_t kMaxLibraryBytes = size_t{256} << 20;

struct FetchResponse {
  unsigned status = 0;
  std::string body;
};
// One GET of `url` with its body capped at `max_body` bytes: the final answer, or the transport's
// description of why there is none. Called on a blocking-pool thread.
using FetchFn = std::function<base::expected<FetchResponse, std::string>(const std::string& url,
                                                                         size_t max_body)>;

struct Provisioning {
  std::string download_base_url;  // PDFIUM_DOWNLOAD_BASE_URL; releases lie under it by tag
  std::string sha256;             // PDFIUM_SHA256, hex: the digest of the library file
  FetchFn fetch;
};
// Set at start-up; until then nothing is downloaded.
void set_provisioning(Provisioning provisioning);

// Where the library is looked for, set at start-up: the user's own library (PDFIUM_LIB_PATH) and
// the folder of the provisioned copy (PDFIUM_AUTO_CACHE_DIR); none, the defaults.
struct PdfiumPlaces {
  std::optional<std::string> library;
  std::optional<std::string> cache_dir;
};
void set_places(PdfiumPlaces places);
PdfiumPlaces places();

// The folder of the provisioned copy: PDFIUM_AUTO_CACHE_DIR, else the local application-data
// folder's Tavu/pdfium, followed by "pdfium-<build>".
std::filesystem::path cache_dir();

// The provisioning step: the path to bind, or the description of its failure. PDFIUM_LIB_PATH
// naming anything that exists is returned as it is; one naming nothing is reported on standard
// error and passed over.
base::expected<std::filesystem::path, std::string> ensure_pdfium();

// Lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace toolkit::parser_pdf
