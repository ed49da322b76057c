/*
 * Finds the PDFium library to bind, or fetches it. A named library that exists wins, then a cached
 * copy whose digest matches; failing both, the release archive is downloaded, its library entry
 * unpacked in memory, checked, written to the cache and hashed again from disk. The settings and
 * the places live in two process-wide shared values, which the setters replace whole and
 * ensure_pdfium reads as it starts. Each step that fails ends the run with a description naming
 * that step.
 */
#include "toolkit/parser_pdf/provision.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>

#include "base/shared_value.hpp"
#include "platform/platform.hpp"

namespace toolkit::parser_pdf {

namespace fs = std::filesystem;

namespace {

base::SharedValue<Provisioning>& settings() {
  // Allocated on first use and not destroyed at exit, so code that still runs while other statics
  // are torn down can use it.
  static auto* current = new base::SharedValue<Provisioning>;
  return *current;
}

base::SharedValue<PdfiumPlaces>& current_places() {
  static auto* current = new base::SharedValue<PdfiumPlaces>;
  return *current;
}

std::string lower(std::string s) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char may hold.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Whether the file at `path` is there and has the expected digest.
bool digest_matches(const fs::path& path, const std::string& expected) {
  // A failed read counts as a mismatch, so an empty cache leads to a download and not to an error.
  auto bytes = platform::read_file(path, kMaxLibraryBytes);
  return bytes && sha256_hex(*bytes) == expected;
}

using Archive = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The bytes of the archive entry `name` (a leading "./" allowed) in a gzip-compressed tar.
base::expected<std::string, std::string> extract_entry(std::string_view tgz,
                                                       std::string_view name) {
  // The error text belongs to the archive handle, so it is copied into a string while the handle
  // is still open. libarchive may have no text to give, hence the fallback.
  const auto unpack_failed = [](archive* a) {
    const char* text = archive_error_string(a);
    return base::unexpected("Archive extraction failed: Unpack failed: " +
                            std::string(text ? text : "unreadable archive"));
  };
  Archive a(archive_read_new(), &archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), tgz.data(), tgz.size()) != ARCHIVE_OK) {
    return unpack_failed(a.get());
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still delivers a usable entry, so only the harder failures stop the search.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return unpack_failed(a.get());
    std::string_view path = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (path.substr(0, 2) == "./") path.remove_prefix(2);
    // Going on without reading the data is fine: the next header call skips what is left of this
    // entry.
    if (path != name) continue;
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
      const la_ssize_t n = archive_read_data(a.get(), buffer, sizeof buffer);
      if (n < 0) return unpack_failed(a.get());
      if (n == 0) return out;
      // Checked against the bytes really unpacked and before they are appended, so `out` never
      // grows past the limit, whatever size the entry's header claims.
      if (out.size() + static_cast<size_t>(n) > kMaxLibraryBytes) {
        return base::unexpected("Archive extraction failed: Unpack failed: '" + std::string(name) +
                                "' is larger than " + std::to_string(kMaxLibraryBytes) + " bytes");
      }
      out.append(buffer, static_cast<size_t>(n));
    }
  }
  return base::unexpected("Archive extraction failed: Library '" + std::string(name) +
                          "' not found in archive");
}

}  // namespace

void set_provisioning(Provisioning provisioning) {
  // sha256_hex writes lower case and digests are compared as plain strings, so "AB12" has to be
  // stored as "ab12" to match.
  provisioning.sha256 = lower(std::move(provisioning.sha256));
  settings().set(std::move(provisioning));
}

void set_places(PdfiumPlaces given) { current_places().set(std::move(given)); }

PdfiumPlaces places() { return current_places().get(); }

fs::path cache_dir() {
  const std::string folder = "pdfium-" + std::string(kPdfiumBuild);
  if (auto named = places().cache_dir) return fs::path(*named) / folder;
  return platform::local_app_data_dir() / "Tavu" / "pdfium" / folder;
}

base::expected<fs::path, std::string> ensure_pdfium() {
  std::error_code ec;
  if (auto named = places().library) {
    if (fs::exists(*named, ec)) return fs::path(*named);
    std::fprintf(stderr, "PDFium library not found at PDFIUM_LIB_PATH %s; downloading it\n",
                 named->c_str());
  }
  // One snapshot serves the whole run, so a set_provisioning call in the meantime cannot pair one
  // setting's digest with another's address.
  const Provisioning current = settings().get();
  // An unchecked copy is never loaded, so without a digest nothing is fetched.
  if (current.sha256.empty()) {
    return base::unexpected(std::string("no expected digest configured (PDFIUM_SHA256)"));
  }
  const fs::path dir = cache_dir();
  const fs::path target = dir / kPlatformFiles.library;
  // The cached file is hashed on each call that gets this far; a match returns before the network
  // is touched.
  if (digest_matches(target, current.sha256)) return target;

  // Done before the download, so a cache folder that cannot be created fails without fetching
  // anything.
  fs::create_directories(dir, ec);
  if (ec) return base::unexpected("Cache directory error: " + ec.message());
  std::string base = current.download_base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The tag's slash is written as %2F to keep the tag a single path segment. With trailing slashes
  // cut from the base, "releases/" gives "releases/chromium%2F7690/" and then the archive name.
  const std::string url =
      base + "/chromium%2F" + std::string(kPdfiumBuild) + "/" + std::string(kPlatformFiles.archive);
  // Tested after the trimming, so a base made only of slashes counts as empty too.
  if (base.empty()) {
    return base::unexpected("Download failed: GET " + url +
                            ": no download address configured (PDFIUM_DOWNLOAD_BASE_URL)");
  }
  if (!current.fetch) {
    return base::unexpected("Download failed: GET " + url + ": no download function is set");
  }
  auto response = current.fetch(url, kMaxArchiveBytes);
  if (!response) return base::unexpected("Download failed: GET " + url + ": " + response.error());
  if (response->status < 200 || response->status > 299) {
    return base::unexpected("Download failed: HTTP " + std::to_string(response->status) + " for " +
                            url);
  }
  auto library = extract_entry(response->body, kPlatformFiles.entry);
  if (!library) return base::unexpected(std::move(library).error());
  const std::string digest = sha256_hex(*library);
  // Compared while the library is only in memory, so a mismatch leaves the cached file as it was.
  if (digest != current.sha256) {
    return base::unexpected("Digest mismatch: " + std::string(kPlatformFiles.entry) +
                            " has SHA-256 " + digest + ", expected " + current.sha256);
  }
  if (auto written = platform::replace_file(target, *library); !written) {
    return base::unexpected("Cache write failed: " + written.error());
  }
  // Hashed again right before it is bound: the file on disk is what gets loaded.
  if (!digest_matches(target, current.sha256)) {
    return base::unexpected("Digest mismatch: " + target.string() +
                            " changed after it was written");
  }
  return target;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xAF becomes "af". SHA-256 gives 32 bytes, so the result has 64
    // characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace toolkit::parser_pdf
