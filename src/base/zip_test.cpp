/*
 * Exercises archive reading on archives made in memory: make_zip() writes them with libzip, and
 * some tests then alter header or data bytes to get false sizes, flags or damage. An Archive reads
 * from the string it was opened on, so that string is kept alive beside it, and the test that
 * alters bytes after opening works on a copy.
 */
#include "base/zip.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace base::zip {
namespace {

// Writes a deflated archive into memory with libzip.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // The extra reference keeps the buffer alive when zip_close releases the archive's own;
  // zip_source_free below drops it.
  zip_source_keep(buffer);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  EXPECT_NE(za, nullptr);
  for (const auto& [name, content] : entries) {
    // libzip keeps only a pointer to the content and reads it in zip_close, so `entries` must live
    // until then.
    zip_source_t* s = zip_source_buffer(za, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0);
  }
  EXPECT_EQ(zip_close(za), 0);
  zip_stat_t st;
  EXPECT_EQ(zip_source_open(buffer), 0);
  EXPECT_EQ(zip_source_stat(buffer, &st), 0);
  std::string out(st.size, '\0');
  EXPECT_EQ(zip_source_read(buffer, out.data(), out.size()), static_cast<zip_int64_t>(st.size));
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

// Rewrites the uncompressed size of every local and central header to `size`.
void declare_size(std::string& archive, uint32_t size) {
  auto patch = [&](std::string_view signature, size_t offset) {
    for (size_t at = archive.find(signature); at != std::string::npos;
         at = archive.find(signature, at + 4)) {
      std::memcpy(archive.data() + at + offset, &size, 4);  // little-endian host
    }
  };
  // The size field is 22 bytes into a local header and 24 into a central one, which has one more
  // two-byte version field before it.
  patch(std::string_view("PK\3\4", 4), 22);
  patch(std::string_view("PK\1\2", 4), 24);
}

TEST(Zip, ReadsEntriesByNameAndIndex) {
  // More than the 64 KiB that read() takes at a time: 200000 bytes need at least four rounds.
  const std::string big(200000, 'x');
  const std::string bytes = make_zip({{"word/document.xml", big}, {"法令.json", "[]"}});
  auto archive = Archive::open(bytes);
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_EQ(archive->size(), 2u);
  auto index = archive->find("法令.json");
  ASSERT_TRUE(index && *index);
  auto info = archive->info(**index);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "法令.json");
  EXPECT_EQ(info->declared_size, 2u);
  EXPECT_EQ(archive->read(**index).value(), "[]");
  EXPECT_EQ(archive->read(0).value(), big);
  auto missing = archive->find("word/styles.xml");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST(Zip, CapsWhatAnArchiveMayMakeUsHold) {
  const std::string payload(5000, 'a');
  struct Case {
    const char* what;
    std::string bytes;
    Limits limits;
    bool opens;
    Error::Kind kind;
  };
  std::string understated = make_zip({{"a", payload}});
  declare_size(understated, 10);
  std::vector<std::pair<std::string, std::string>> five;
  for (int i = 0; i < 5; ++i) five.emplace_back("e" + std::to_string(i), "x");
  const std::string two = make_zip({{"a", payload}, {"b", payload}});
  // Limits are given as entries, bytes of one entry, bytes in all. The first case goes past both
  // byte caps, 5000 over 1000, and gives kEntryTooLarge because that cap is tested first. In the
  // third, each 5000 is within 6000, but the second read brings the total to 10000, over 8000.
  const Case cases[] = {
      {"header understates the size",
       understated,
       {10, 1000, 1000},
       true,
       Error::Kind::kEntryTooLarge},
      {"too many entries", make_zip(five), {4, 1000, 1000}, false, Error::Kind::kTooManyEntries},
      {"total over the cap", two, {10, 6000, 8000}, true, Error::Kind::kTotalTooLarge},
      {"truncated archive", two.substr(0, two.size() / 2), {}, false, Error::Kind::kOpen},
      {"not an archive", "not a zip", {}, false, Error::Kind::kOpen},
  };
  for (const Case& c : cases) {
    auto archive = Archive::open(c.bytes, c.limits);
    ASSERT_EQ(bool(archive), c.opens) << c.what;
    if (!c.opens) {
      EXPECT_EQ(archive.error().kind, c.kind) << c.what;
      EXPECT_FALSE(archive.error().message.empty()) << c.what;
      continue;
    }
    // Starts as a success so that the loop is entered; the loop stops at the first failed read,
    // whose error is then checked.
    base::expected<std::string, Error> last = std::string();
    for (size_t i = 0; i < archive->size() && last; ++i) last = archive->read(i);
    ASSERT_FALSE(last) << c.what;
    EXPECT_EQ(last.error().kind, c.kind) << c.what << ": " << last.error().message;
  }
}

TEST(Zip, DamagedDataFailsTheRead) {
  std::string bytes = make_zip({{"a.json", std::string(3000, 'q')}});
  // Flip a byte inside the deflated data, after the local header and its name.
  bytes[30 + 6 + 4] ^= 0x55;
  // Opening succeeds because the headers and the directory are whole; the damage shows only when
  // the data is inflated.
  auto archive = Archive::open(bytes);
  ASSERT_TRUE(archive);
  auto read = archive->read(0);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Error::Kind::kRead);
}

TEST(Zip, LocatesEntriesAndLeavesOutWhatCannotBeOpened) {
  const std::string bytes = make_zip({{"plain.xml", "<a/>"}, {"bad.xml", "\xff\xfe"}});
  auto archive = Archive::open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->locate("plain.xml").value(), 0u);
  auto missing = archive->locate("Plain.xml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Error::Kind::kNotFound);
  EXPECT_EQ(missing.error().message, "specified file not found in archive");
  EXPECT_EQ(archive->read_text(0).value(), "<a/>");
  EXPECT_EQ(archive->read_text(1).error().kind, Error::Kind::kNotText);
  EXPECT_TRUE(archive->openable(0));

  // The same archive with its first entry marked encrypted in both headers.
  std::string encrypted = bytes;
  // Bit 0 of the flags marks encryption; they are 6 bytes into a local header and 8 into a central
  // one. The first entry's local header starts the archive, and its central header is the first
  // that `find` meets.
  encrypted[6] |= 1;
  encrypted[encrypted.find(std::string_view("PK\1\2", 4)) + 8] |= 1;
  auto locked = Archive::open(encrypted);
  ASSERT_TRUE(locked);
  EXPECT_FALSE(locked->openable(0));
  EXPECT_TRUE(locked->openable(1));
}

TEST(Zip, AFileThatCannotBeOpenedIsNoDamagedArchive) {
  auto missing = Archive::open_file("/nonexistent/dir/file.docx");
  ASSERT_FALSE(missing);
  // Told apart from kOpen, which would put the blame on the archive's content.
  EXPECT_EQ(missing.error().kind, Error::Kind::kFile);
}

}  // namespace
}  // namespace base::zip
