/*
 * Builds small archives in memory with libzip and hands them to read_zip. One test covers entries
 * that must come back whole, the other covers input that must be refused: no entries, encryption,
 * a foreign method, a wrong CRC and plain noise.
 */
#include "legal/kirto_core/zip_util.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <random>
#include <string>
#include <vector>

namespace kirto_core::zip_util {
namespace {

// The defaults let {name, content} alone describe a deflated, unencrypted entry.
struct FixtureEntry {
  std::string name;
  std::string content;
  int32_t method = ZIP_CM_DEFLATE;
  bool encrypt = false;
};

// Writes an archive into memory with libzip.
std::vector<uint8_t> make_zip(const std::vector<FixtureEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close gives up the archive's reference to the source; this extra one keeps the buffer
  // alive so that the finished bytes can be read below.
  zip_source_keep(buffer);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  EXPECT_NE(za, nullptr);
  for (const auto& e : entries) {
    // The last argument 0 leaves the data owned by `entries`, which must stay alive until
    // zip_close has read it.
    zip_source_t* s = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    zip_int64_t i = zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(i, 0);
    EXPECT_EQ(zip_set_file_compression(za, i, e.method, 0), 0);
    if (e.encrypt) {
      EXPECT_EQ(zip_file_set_encryption(za, i, ZIP_EM_AES_256, "secret"), 0);
    }
  }
  // libzip compresses and writes at this point, so the buffer holds no archive before the call.
  EXPECT_EQ(zip_close(za), 0);
  std::vector<uint8_t> out;
  zip_stat_t st;
  EXPECT_EQ(zip_source_open(buffer), 0);
  EXPECT_EQ(zip_source_stat(buffer, &st), 0);
  out.resize(st.size);
  EXPECT_EQ(zip_source_read(buffer, out.data(), out.size()), static_cast<zip_int64_t>(st.size));
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

TEST(ReadZip, FirstEntryWholeAndChecked) {
  std::string big(100000, 'x');
  auto archive = make_zip({{"config.json", "{\"jttCd\":\"" + big + "\"}"}, {"second", "no"}});
  auto entry = read_zip(archive);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->name, "config.json");
  EXPECT_EQ(std::string(entry->content.begin(), entry->content.end()),
            "{\"jttCd\":\"" + big + "\"}");

  auto stored = read_zip(make_zip({{"法令.json", "[]", ZIP_CM_STORE}}));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->name, "法令.json");
  EXPECT_EQ(std::string(stored->content.begin(), stored->content.end()), "[]");

  // Zero bytes are valid content, since the declared size 0 matches.
  auto empty = read_zip(make_zip({{"empty", ""}}));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->content.empty());
}

TEST(ReadZip, RefusesWhatItCannotTrust) {
  // End-of-central-directory record alone: an archive without entries.
  std::vector<uint8_t> no_entries = {'P', 'K', 5, 6};
  // The record is 22 bytes long without a comment; the zeros make its entry counts 0.
  no_entries.resize(22, 0);
  EXPECT_FALSE(read_zip(no_entries));
  EXPECT_FALSE(read_zip({}));

  EXPECT_FALSE(read_zip(make_zip({{"secret.json", "{}", ZIP_CM_STORE, true}})));

  // Bzip2 is an optional part of libzip, so the case runs only where the library can write it.
  if (zip_compression_method_supported(ZIP_CM_BZIP2, 1)) {
    auto r = read_zip(make_zip({{"b.json", std::string(1000, 'b'), ZIP_CM_BZIP2}}));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("compression method"), std::string::npos);
  }

  // A stored entry whose data no longer matches its CRC.
  auto bad_crc = make_zip({{"a.json", "{\"a\":1}", ZIP_CM_STORE}});
  std::string bytes(bad_crc.begin(), bad_crc.end());
  size_t at = bytes.find("{\"a\":1}");
  ASSERT_NE(at, std::string::npos);
  // Index 5 of {"a":1} is the digit. The length stays the same, so the size checks still pass and
  // only the CRC can tell.
  bad_crc[at + 5] = '2';
  EXPECT_FALSE(read_zip(bad_crc));

  // The fixed seed gives the same noise, 1 to 400 bytes long, on every run.
  std::mt19937 gen(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<uint8_t> noise(1 + gen() % 400);
    for (auto& b : noise) b = static_cast<uint8_t>(gen());
    EXPECT_FALSE(read_zip(noise));
  }
}

}  // namespace
}  // namespace kirto_core::zip_util
