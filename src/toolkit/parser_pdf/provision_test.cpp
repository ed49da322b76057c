#include "toolkit/parser_pdf/provision.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/platform.hpp"
#include "toolkit/parser_pdf/parser_pdf.hpp"
#include "toolkit/parser_pdf/testing/test_support.hpp"

namespace toolkit::parser_pdf {
namespace {

namespace fs = std::filesystem;
using testing::fake_document;
using testing::PdfTest;

// A gzip-compressed tar of these entries, written the way release archives are.
std::string tgz(const std::map<std::string, std::string>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // libarchive writes into this fixed 16 MiB block and does not enlarge it, so the compressed
  // archive has to fit.
  std::string out(size_t{16} << 20, '\0');
  size_t used = 0;
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& [name, bytes] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // A tar header carries the size, so it must be set before the header is written.
    archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_write_header(a, e);
    archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(e);
  }
  // Closing flushes what the gzip filter still holds; only then is `used` the final length to cut
  // the buffer to.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// The slash at the end is deliberate input: kUrl has a single slash before the tag, so a match
// shows that the base was trimmed.
const std::string kBase = "http://127.0.0.1:9/releases/";
const std::string kUrl = "http://127.0.0.1:9/releases/chromium%2F7690/pdfium-linux-x64.tgz";

class Provisioning : public PdfTest {
 protected:
  void SetUp() override {
    PdfTest::SetUp();
    testing::set_library(std::nullopt);
    library_ = *platform::read_file(FAKE_PDFIUM, size_t{64} << 20);
    doc_ = write("doc.pdf", fake_document({"page provisioned"}));
  }
  // Provisioning that answers every download with `reply`, counting them.
  void serve(std::string digest, base::expected<FetchResponse, std::string> reply) {
    // The function keeps a pointer to this fixture, so it must not outlive the test;
    // PdfTest::TearDown replaces the provisioning. The reply is captured by value and can answer
    // several downloads.
    set_provisioning(
        {kBase, std::move(digest), [this, reply](const std::string& url, size_t max_body) {
           urls_.push_back(url);
           EXPECT_EQ(max_body, kMaxArchiveBytes);
           return reply;
         }});
  }
  fs::path cached() const { return cache_dir() / "libpdfium.so"; }
  // Counts whatever lies in the folder, so a leftover temporary file would show. A folder that
  // does not exist sets `ec` and counts as 0.
  size_t files_in_cache() const {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(cache_dir(), ec); !ec && it != fs::directory_iterator();
         ++it)
      ++n;
    return n;
  }

  std::string library_;
  fs::path doc_;
  std::vector<std::string> urls_;
};

TEST_F(Provisioning, AGoodDigestStoresTheLibraryAndBindsIt) {
  serve(sha256_hex(library_), FetchResponse{200, tgz({{"lib/libpdfium.so", library_}})});
  auto blocks = pdfium_blocks(doc_);
  ASSERT_TRUE(blocks) << blocks.error().message();
  EXPECT_EQ((*blocks)[0].text, "provisioned");
  EXPECT_EQ(urls_, std::vector<std::string>{kUrl});
  EXPECT_EQ(*platform::read_file(cached(), size_t{64} << 20), library_);
  EXPECT_EQ(files_in_cache(), 1u);

  // Bound again from the cache, without a download.
  release_pdfium();
  EXPECT_TRUE(pdfium_blocks(doc_));
  EXPECT_EQ(urls_.size(), 1u);
}

// The damaged copy fails the digest check, so it is replaced and not reported. The entry name here
// starts with "./", which covers the prefix that extract_entry strips.
TEST_F(Provisioning, ACachedCopyWithAnotherDigestIsDownloadedAgain) {
  fs::create_directories(cache_dir());
  testing::write_file(cached(), "an older, damaged copy");
  serve(sha256_hex(library_), FetchResponse{200, tgz({{"./lib/libpdfium.so", library_}})});
  auto blocks = pdfium_blocks(doc_);
  ASSERT_TRUE(blocks) << blocks.error().message();
  EXPECT_EQ(urls_.size(), 1u);
  EXPECT_EQ(*platform::read_file(cached(), size_t{64} << 20), library_);
}

// The archive is sound and only the configured digest differs, so the failure comes from the check
// made before the write.
TEST_F(Provisioning, AWrongDigestStoresNothing) {
  serve(sha256_hex("another library"), FetchResponse{200, tgz({{"lib/libpdfium.so", library_}})});
  auto blocks = pdfium_blocks(doc_);
  ASSERT_FALSE(blocks);
  EXPECT_EQ(blocks.error().message(),
            "parse: pdfium ensure: Digest mismatch: lib/libpdfium.so has SHA-256 " +
                sha256_hex(library_) + ", expected " + sha256_hex("another library"));
  EXPECT_EQ(files_in_cache(), 0u);
}

TEST_F(Provisioning, DownloadAndArchiveFailuresAreNamed) {
  struct Case {
    base::expected<FetchResponse, std::string> reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {FetchResponse{404, "not here"}, "Download failed: HTTP 404 for " + kUrl},
      {base::unexpected(std::string("could not connect")),
       "Download failed: GET " + kUrl + ": could not connect"},
      {FetchResponse{200, tgz({{"lib/other.so", library_}})},
       "Archive extraction failed: Library 'lib/libpdfium.so' not found in archive"},
      {FetchResponse{200, "plain text, no archive"}, "Archive extraction failed: Unpack failed: "},
  };
  // Each round needs its own download attempt, so the loop also relies on a failed attempt not
  // being remembered by the next parse.
  for (const auto& c : cases) {
    serve(sha256_hex(library_), c.reply);
    auto blocks = pdfium_blocks(doc_);
    ASSERT_FALSE(blocks);
    const std::string expected = "parse: pdfium ensure: " + c.error;
    // Only the start is compared, because the unpack message ends in libarchive's own wording.
    EXPECT_EQ(blocks.error().message().substr(0, expected.size()), expected)
        << blocks.error().message();
    EXPECT_EQ(files_in_cache(), 0u);
  }
}

// The reply would succeed if it were asked for, so the missing digest alone must stop the run,
// before any URL is requested.
TEST_F(Provisioning, WithoutADigestNothingIsFetched) {
  serve("", FetchResponse{200, tgz({{"lib/libpdfium.so", library_}})});
  auto blocks = pdfium_blocks(doc_);
  ASSERT_FALSE(blocks);
  EXPECT_EQ(blocks.error().message(),
            "parse: pdfium ensure: no expected digest configured (PDFIUM_SHA256)");
  EXPECT_TRUE(urls_.empty());
}

// The named path lies in a folder that was never created. The parse must still succeed through the
// download, with the notice on standard error as the only trace.
TEST_F(Provisioning, ANamedLibraryThatIsMissingIsReportedAndProvisioned) {
  const fs::path missing = dir_.path() / "nowhere" / "libpdfium.so";
  testing::set_library(missing.string());
  serve(sha256_hex(library_), FetchResponse{200, tgz({{"lib/libpdfium.so", library_}})});
  ::testing::internal::CaptureStderr();
  auto blocks = pdfium_blocks(doc_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(blocks);
  EXPECT_EQ(err, "PDFium library not found at PDFIUM_LIB_PATH " + missing.string() +
                     "; downloading it\n");
  EXPECT_EQ(urls_.size(), 1u);
}

// Existence is all that ensure_pdfium asks of a named path, so a directory passes and the error
// comes from binding. The good reply stays unused: a named path that exists does not fall back to
// a download.
TEST_F(Provisioning, ANamedDirectoryIsReturnedAndFailsToBind) {
  testing::set_library(dir_.path().string());
  serve(sha256_hex(library_), FetchResponse{200, tgz({{"lib/libpdfium.so", library_}})});
  auto blocks = pdfium_blocks(doc_);
  ASSERT_FALSE(blocks);
  const std::string expected =
      "parse: pdfium unavailable: Failed to bind PDFium from '" + dir_.path().string() + "': ";
  EXPECT_EQ(blocks.error().message().substr(0, expected.size()), expected);
  EXPECT_TRUE(urls_.empty());
}

}  // namespace
}  // namespace toolkit::parser_pdf
