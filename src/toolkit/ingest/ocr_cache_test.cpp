/*
 * Checks the page cache against results reached by other means: a Python script recomputes entry
 * keys, page files are compared byte for byte, and faults are read back from captured log lines.
 * The fixture gives the disk tests a folder of their own with one small PDF in it, and empties the
 * shared log capture first, so that a test which counts lines sees only its own. The key-stream
 * and reader tests work on strings alone.
 */
#include "toolkit/ingest/ocr_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "toolkit/ingest/log_capture.hpp"

namespace toolkit::ingest::ocr_cache {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
// string, so a missing page file fails the comparison.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class OcrCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart; the removal that follows clears what an earlier
    // process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("ocr_cache_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "docs");
    pdf_ = dir_ / "docs" / "a.pdf";
    std::ofstream(pdf_) << "%PDF-1.7";
    testing::LogCapture::get().take();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  fs::path pdf_;
};

// The entry key from Python, whose hash() of bytes is SipHash-1-3 with a zero key under
// PYTHONHASHSEED=0, over the byte stream built by Python from the path and stamp.
std::string python_key(const fs::path& path, uint64_t mtime_ns, uint64_t size) {
  // Follows the component rules independently: backslashes become slashes, empty pieces are
  // dropped, and so is a "." unless it comes first. Separators never enter the stream; the
  // rotating counter over the piece lengths is what still tells "ab/c" from "a/bc".
  const std::string script =
      "import sys,struct\n"
      "p=sys.argv[1].encode(); out=b''; c=0; follows=False\n"
      "for i,piece in enumerate(p.replace(b'\\\\',b'/').split(b'/')):\n"
      "  if piece and not (piece==b'.' and i>0):\n"
      "    out+=piece; c=(c+len(piece))&0xFFFFFFFFFFFFFFFF; c=((c>>2)|(c<<62))&0xFFFFFFFFFFFFFFFF\n"
      "out+=struct.pack('<QQQ',c,int(sys.argv[2]),int(sys.argv[3]))\n"
      "print('%016x' % (hash(out) & 0xFFFFFFFFFFFFFFFF))\n";
  const fs::path file = fs::temp_directory_path() / ("key_" + std::to_string(::getpid()) + ".py");
  std::ofstream(file) << script;
  // The hash seed has to be in the environment when the interpreter starts; the script could not
  // set it for itself.
  const std::string cmd = "PYTHONHASHSEED=0 python3 " + file.string() + " '" + path.string() +
                          "' " + std::to_string(mtime_ns) + " " + std::to_string(size);
  // Stays empty when Python cannot be run, so the key comparison then fails instead of being
  // passed over.
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[64];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  fs::remove(file);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(OcrCacheTest, EntryKeyMatchesTheOracleAndFollowsTheFileVersion) {
  fs::create_directory_symlink(dir_ / "docs", dir_ / "alias");
  // Reaches the PDF through a symlink and a "." component. Both must vanish in the canonical path,
  // so this spelling and the direct one share an entry.
  const auto entry = entry_dir("/cache", dir_ / "alias" / "." / "a.pdf");
  ASSERT_TRUE(entry);
  const auto stamp = platform::file_stamp(pdf_).value();
  EXPECT_EQ(entry->parent_path(), fs::path("/cache/ocr/v1"));
  EXPECT_EQ(entry->filename().string(),
            python_key(fs::canonical(pdf_), stamp.mtime_ns, stamp.size));
  EXPECT_EQ(entry_dir("/cache", pdf_), entry);

  // The first element is the access time, the second the modification time. Setting them leaves
  // the size alone, so the new key can only come from the modification time.
  struct timespec times[2] = {{1, 0}, {1'700'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, pdf_.c_str(), times, 0), 0);
  const auto touched = entry_dir("/cache", pdf_);
  EXPECT_NE(touched, entry);
  std::ofstream(pdf_, std::ios::app) << "x";
  // Appending moved the modification time, so it is put back; only the size, 9 bytes instead of 8,
  // now differs from the touched file.
  ASSERT_EQ(::utimensat(AT_FDCWD, pdf_.c_str(), times, 0), 0);
  const auto appended = entry_dir("/cache", pdf_);
  EXPECT_NE(appended, touched);
  EXPECT_NE(appended, entry);
  EXPECT_FALSE(entry_dir("/cache", dir_ / "missing.pdf"));
}

TEST(OcrCacheKeyTest, WindowsPrefixesAreEncodedByKind) {
  // Writes the low byte first by shifting, so the expected bytes do not depend on the host's byte
  // order.
  auto le = [](uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
  };
  const platform::FileStamp stamp{7, 9};
  // Only "Docs" and "a.pdf" count here, not the prefix: 4 rotated right by 2 is 1, plus 5 is 6,
  // and 6 rotated by 2 is 0x8000000000000001.
  const uint64_t counter = std::rotr(std::rotr(uint64_t{4}, 2) + 5, 2);
  EXPECT_EQ(entry_key_stream("\\\\?\\C:\\Docs\\a.pdf", stamp),
            le(2) + "C" + "Docs" + "a.pdf" + le(counter) + le(7) + le(9));
  // A plain drive has a different kind number from the verbatim one above, its letter is put in
  // upper case, and the inner "." disappears without touching the counter.
  EXPECT_EQ(entry_key_stream("d:/Docs/./a.pdf", stamp),
            le(5) + "D" + "Docs" + "a.pdf" + le(counter) + le(7) + le(9));
  EXPECT_EQ(
      entry_key_stream("\\\\srv\\share\\Docs\\a.pdf", stamp),
      le(4) + le(3) + "srv" + le(5) + "share" + "Docs" + "a.pdf" + le(counter) + le(7) + le(9));
  // Compares just the kind number, which sets a verbatim UNC path apart from the plain share
  // above.
  EXPECT_EQ(entry_key_stream("\\\\?\\UNC\\srv\\share\\Docs/a.pdf", stamp).substr(0, 8), le(1));
}

TEST_F(OcrCacheTest, StoresAndLoadsPagesExactly) {
  const fs::path entry = dir_ / "root" / "ocr" / "v1" / "0123456789abcdef";
  EXPECT_FALSE(load_page(entry, 1));
  // The values probe the writer: text beyond ASCII stays raw, while quotes, backslashes and
  // control characters are escaped. 0.1f must come out as 0.1, not as the longer digits of its
  // double value. The blocks' own pages, 1 and 99, are independent of the file's page, 12.
  const std::vector<OcrBlock> blocks = {{"第一条", {10, 20.5f, 110, 40}, 1, 0.5f},
                                        {"a\"\\\n\x01", {0.1f, 1e20f, -0.0f, 3}, 99, 0.3f}};
  store_page(entry, 12, blocks);
  EXPECT_EQ(slurp(entry / "page-12.json"),
            "[{\"text\":\"第一条\",\"bbox\":[10.0,20.5,110.0,40.0],\"page\":1,\"confidence\":0.5},"
            "{\"text\":\"a\\\"\\\\\\n\\u0001\",\"bbox\":[0.1,1e20,-0.0,3.0],\"page\":99,"
            "\"confidence\":0.3}]");
  EXPECT_FALSE(fs::exists(entry / "page-12.json.tmp"));
  auto loaded = load_page(entry, 12);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].text, "第一条");
  // Float equality treats -0.0 and 0.0 as the same, so the sign of zero is really checked by the
  // text comparison above.
  EXPECT_EQ((*loaded)[1].bbox, blocks[1].bbox);
  EXPECT_EQ((*loaded)[1].page, 99u);
  EXPECT_EQ((*loaded)[1].confidence, 0.3f);

  store_page(entry, 3, {});
  EXPECT_EQ(slurp(entry / "page-3.json"), "[]");
  // An empty optional would not equal an empty vector, so this proves a hit: a page without text
  // need not be recognised again.
  EXPECT_EQ(load_page(entry, 3), std::vector<OcrBlock>{});

  // Values that were not finite are written as null and read back as NaN: still a hit.
  store_page(entry, 4, {{"x", {NAN, 1, 2, 3}, 4, INFINITY}});
  auto odd = load_page(entry, 4);
  ASSERT_TRUE(odd);
  EXPECT_TRUE(std::isnan((*odd)[0].bbox[0]));
  // Infinity was stored here, so which non-finite value it was is lost on the way through null.
  EXPECT_TRUE(std::isnan((*odd)[0].confidence));
  // Covers the whole test, including the first load from a folder that did not exist: a plain miss
  // is silent.
  EXPECT_TRUE(testing::LogCapture::get().take().empty());
}

TEST(OcrCacheReadTest, PageFileForms) {
  // Accepted forms include keys in another order, unknown keys and a block given as an array of
  // its four fields. Page 4294967295 is the largest that fits 32 bits; one more is refused, not
  // wrapped.
  const std::pair<const char*, bool> rows[] = {
      {"[]", true},
      {"[]\n", true},
      {" [ ] \r\n\t", true},
      {"[{\"page\":0,\"confidence\":1,\"extra\":[1,{\"a\":2}],\"bbox\":[1,2,3,4],\"text\":\"\"}]",
       true},
      {"[[\"t\",[1,2,3,4],4294967295,0.25]]", true},
      {"[] x", false},
      {"[{}]", false},
      {"", false},
      {"{}", false},
      {"[{\"text\":\"t\",\"text\":\"u\",\"bbox\":[1,2,3,4],\"page\":1,\"confidence\":1}]", false},
      {"[{\"text\":\"t\",\"bbox\":[1,2,3],\"page\":1,\"confidence\":1}]", false},
      {"[{\"text\":\"t\",\"bbox\":[1,2,3,4,5],\"page\":1,\"confidence\":1}]", false},
      {"[{\"text\":\"t\",\"bbox\":[1,2,3,4],\"page\":4294967296,\"confidence\":1}]", false},
      {"[{\"text\":\"t\",\"bbox\":[1,2,3,4],\"page\":-1,\"confidence\":1}]", false},
      {"[{\"text\":\"t\",\"bbox\":[1,2,3,4],\"page\":1.5,\"confidence\":1}]", false},
      {"[{\"text\":\"t\",\"bbox\":[1,2,3,\"4\"],\"page\":1,\"confidence\":1}]", false},
      {"[[\"t\",[1,2,3,4],1]]", false},
      {"[[\"t\",[1,2,3,4],1,0,5]]", false},
  };
  for (const auto& [text, ok] : rows) EXPECT_EQ(read_page_json(text).has_value(), ok) << text;
  // Each value is the float nearest to its digits, not to a double in between.
  auto near = read_page_json("[[\"\",[1.00000005960464477539062500001,0,0,0],0,16777217]]");
  ASSERT_TRUE(near);
  // The digits lie just above the midpoint between 1 and the next float. Rounded to a double
  // first, they would land on the midpoint and then fall to 1.
  EXPECT_EQ((*near)[0].bbox[0], 1.0000001f);
  // 16777217 lies midway between two floats, and the tie goes to the even one, 16777216.
  EXPECT_EQ((*near)[0].confidence, 16777216.0f);
}

TEST_F(OcrCacheTest, CorruptEntriesAndStoreFailuresAreLogged) {
  auto& log = testing::LogCapture::get();
  const fs::path entry = dir_ / "ocr" / "v1" / "00000000000000aa";
  fs::create_directories(entry);
  std::ofstream(entry / "page-1.json") << "[{}]";
  EXPECT_FALSE(load_page(entry, 1));
  auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  // Column 3 is the closing brace of "[{}]", where the reader learns that the field is absent.
  EXPECT_EQ(lines[0], "WARN quorvel_ingest::ocr_cache ocr_cache: corrupt entry " +
                          (entry / "page-1.json").string() +
                          ": missing field `text` at line 1 column 3; will re-OCR");

  // A tmp file left behind is overwritten and never read as a result.
  std::ofstream(entry / "page-2.json.tmp") << "[garbage";
  EXPECT_FALSE(load_page(entry, 2));
  store_page(entry, 2, {});
  EXPECT_EQ(load_page(entry, 2), std::vector<OcrBlock>{});
  EXPECT_TRUE(log.take().empty());

  // Each step's failure, made so that it binds root as well: a file where the folder chain
  // goes, a folder where the tmp file goes, a non-empty folder where the page file goes.
  std::ofstream(dir_ / "blocked") << "";
  const fs::path under_file = dir_ / "blocked" / "ocr" / "v1" / "k";
  store_page(under_file, 1, {});
  fs::create_directories(entry / "page-5.json.tmp");
  store_page(entry, 5, {});
  fs::create_directories(entry / "page-6.json" / "x");
  store_page(entry, 6, {});
  lines = log.take();
  // One line for each failed store: a store stops at its first failing step and does not go on to
  // report the later ones.
  ASSERT_EQ(lines.size(), 3u);
  const std::string prefix = "WARN quorvel_ingest::ocr_cache ocr_cache: ";
  EXPECT_TRUE(lines[0].starts_with(prefix + "create_dir_all " + under_file.string() + ": "))
      << lines[0];
  EXPECT_EQ(lines[1],
            prefix + "write tmp " + (entry / "page-5.json.tmp").string() + ": Is a directory");
  EXPECT_TRUE(lines[2].starts_with(prefix + "rename " + (entry / "page-6.json.tmp").string() +
                                   " -> " + (entry / "page-6.json").string() + ": "))
      << lines[2];
  // A folder under the page file's name also reads as no result.
  EXPECT_FALSE(load_page(entry, 6));
}

}  // namespace
}  // namespace toolkit::ingest::ocr_cache
