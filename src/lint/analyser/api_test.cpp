/*
 * Drives the analyser's C interface from outside. The fixture writes a set of dictionary sources
 * into a temporary directory, and the tests build a binary dictionary from them, load it by
 * several routes, make a worker from the handle and check its tokens as byte offsets, ids and
 * features. Failures are read in two parts, a return value (null, -1 or all ones) and a message
 * text kept per thread. Where a test makes a worker, it frees it before the dictionary handle it
 * came from.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "lint/analyser/analyser.hpp"
#include "lint/analyser/binary_format.hpp"
#include "lint/analyser/test_fixture.hpp"

namespace analyser {
namespace {

namespace fs = std::filesystem;

// Copies the message into a string, so that it can be kept after a later failure or after the
// thread that received it has ended.
std::string last_error() { return analyser_last_error(); }

// The buffer holds the text, a NUL and zeros to its end.
void expect_error(std::string_view text) {
  const char* buf = analyser_last_error();
  EXPECT_EQ(std::string_view(buf), text);
  // The scan starts at the terminator itself, so a short message that follows a longer one must
  // not leave the end of the longer one behind it.
  for (size_t i = text.size(); i < 256; ++i) ASSERT_EQ(buf[i], 0) << i;
}

class ApiTest : public ::testing::Test {
 protected:
  // The test name in the directory keeps the tests of this fixture apart within one process.
  void SetUp() override {
    // Per process: other checkouts may run the same tests at the same time.
    dir = fs::temp_directory_path() /
          ("analyser_api_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    write("lex.csv", testing::large_lexicon());
    write("matrix.def", testing::kMatrix);
    write("char.def", testing::kCharDef);
    write("unk.def", testing::kUnkDef);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const char* name) const { return (dir / name).string(); }
  void write(const char* name, std::string_view s) const {
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // the next call reads it. Binary mode keeps the CRLF endings that the text dictionary test
    // depends on.
    std::ofstream(dir / name, std::ios::binary) << s;
  }
  std::string read(const char* name) const {
    std::ifstream in(dir / name, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
  }
  int build(const char* lexicon, const char* out) {
    // The path strings are temporaries that live until the call returns, which is as long as these
    // pointers may be used.
    return dictionary_build(path(lexicon).c_str(), path("matrix.def").c_str(),
                            path("char.def").c_str(), path("unk.def").c_str(), path(out).c_str());
  }
  fs::path dir;
};

TEST_F(ApiTest, NoneArguments) {
  EXPECT_EQ(worker_new(nullptr), nullptr);
  expect_error("tokenizer is null");
  EXPECT_EQ(worker_tokenize(nullptr, "a", 1), -1);
  expect_error("worker is null");
  // These accessors have no error status, so a null worker gets fixed answers: no tokens, an
  // all-ones id and the three-byte feature "UNK".
  EXPECT_EQ(worker_token_count(nullptr), 0u);
  EXPECT_EQ(worker_token_id(nullptr, 0), 0xFFFFFFFFu);
  EXPECT_STREQ(worker_token_feature(nullptr, 0), "UNK");
  EXPECT_EQ(worker_token_feature_len(nullptr, 0), 3u);
  // Zero is a valid count, so a failed count is reported as all ones instead.
  EXPECT_EQ(worker_count_tokens(nullptr, "a", 1), kAllOnes);
  EXPECT_EQ(worker_token_spans(nullptr, nullptr, nullptr, nullptr, 0), kAllOnes);
  dictionary_free(nullptr);
  worker_free(nullptr);
}

TEST_F(ApiTest, BuildLoadAndAnalyse) {
  write("out.dic", std::string(1 << 20, 'x'));  // longer than the dictionary: replaced whole
  ASSERT_EQ(build("lex.csv", "out.dic"), 0) << last_error();
  const std::string image = read("out.dic");
  EXPECT_EQ(image.substr(0, 8), "SVTDIC02");
  // The file held exactly 1 MiB of filler, so a smaller size shows that no tail of it remains.
  EXPECT_LT(image.size(), size_t{1} << 20);

  // The four loads run before the first pass of the loop, so the message printed for a null handle
  // may come from a later load. `image` is declared outside the loop because the borrowed handle
  // reads from it.
  for (DictionaryHandle* h :
       {dictionary_load_file(path("out.dic").c_str()),
        dictionary_load_bytes(image.data(), image.size()),
        dictionary_load_borrowed(image.data(), image.size()),
        dictionary_load_raw(path("lex.csv").c_str(), path("matrix.def").c_str(),
                            path("char.def").c_str(), path("unk.def").c_str())}) {
    ASSERT_NE(h, nullptr) << last_error();
    Worker* w = worker_new(h);
    const std::string text = "東京都のうちアイ";
    ASSERT_EQ(worker_tokenize(w, text.data(), text.size()), 0);
    ASSERT_EQ(worker_token_count(w), 5u);  // 東京|都|の|うち|アイ
    // Offsets count bytes: 東京 takes two characters of three bytes, so 都 covers 6 to 9.
    EXPECT_EQ(worker_token_start(w, 1), 6u);
    EXPECT_EQ(worker_token_end(w, 1), 9u);
    EXPECT_EQ(std::string_view(worker_token_feature(w, 1), worker_token_feature_len(w, 1)),
              "名詞,一般,*,*,*,*,都,ト,ト");
    EXPECT_EQ(worker_token_id(w, 4), kUnknownBit | 3u);  // KATAKANA's unknown entry

    uint64_t starts[5], ends[5];
    uint32_t ids[5];
    // Room for four spans is refused for five tokens; the call does not return a partial count.
    EXPECT_EQ(worker_token_spans(w, starts, ends, ids, 4), kAllOnes);
    expect_error("token span output capacity is too small");
    EXPECT_EQ(worker_token_spans(w, starts, ends, ids, 5), 5u);
    EXPECT_EQ(ends[4], text.size());
    EXPECT_EQ(worker_count_tokens(w, text.data(), text.size()), 5u);
    const char* texts[] = {text.data(), "東京"};
    const size_t lens[] = {text.size(), 6};
    // A batch returns the sum over its texts: five tokens for the first and one for 東京.
    EXPECT_EQ(worker_count_tokens_batch(w, texts, lens, 2), 6u);
    EXPECT_EQ(worker_count_tokens_batch_unchecked(w, texts, lens, 2), 6u);

    // Empty text is a success, and its empty result replaces the five tokens of the call before.
    ASSERT_EQ(worker_tokenize(w, "", 0), 0);
    EXPECT_EQ(worker_token_count(w), 0u);
    ASSERT_EQ(worker_tokenize_cstr(w, "京都"), 0);
    EXPECT_EQ(worker_token_count(w), 1u);
    worker_free(w);
    dictionary_free(h);
  }
}

TEST_F(ApiTest, FailedAnalysisLeavesWorkerUsable) {
  DictionaryHandle* h = dictionary_load_raw(path("lex.csv").c_str(), path("matrix.def").c_str(),
                                            path("char.def").c_str(), path("unk.def").c_str());
  Worker* w = worker_new(h);
  ASSERT_EQ(worker_tokenize(w, "京都", 6), 0);
  // Four bytes: the whole of 京, then 0xE6, which opens a three-byte sequence that the text does
  // not finish. The failure also drops the token left by the call before, hence the count of 0
  // below.
  EXPECT_EQ(worker_tokenize(w, "京\xE6", 4), -1);
  expect_error("tokenize failed: InvalidDictionary");
  EXPECT_EQ(worker_token_count(w), 0u);
  ASSERT_EQ(worker_tokenize(w, "京都", 6), 0);
  expect_error("tokenize failed: InvalidDictionary");  // success leaves the old text
  EXPECT_EQ(worker_token_count(w), 1u);
  worker_free(w);
  dictionary_free(h);
}

TEST_F(ApiTest, LoadFailures) {
  EXPECT_EQ(dictionary_load_bytes("", 0), nullptr);
  expect_error("failed to load binary dictionary bytes: InvalidDictionary");
  // The magic is right, but eight bytes are fewer than the 32 of the header.
  EXPECT_EQ(dictionary_load_borrowed("SVTDIC02", 8), nullptr);
  expect_error("failed to load borrowed binary dictionary bytes: InvalidDictionary");
  EXPECT_EQ(dictionary_load_file(path("missing.dic").c_str()), nullptr);
  expect_error("failed to load binary dictionary: FileNotFound");
  // A file that exists but is empty is a bad dictionary, not a missing one.
  write("empty.dic", "");
  EXPECT_EQ(dictionary_load_file(path("empty.dic").c_str()), nullptr);
  expect_error("failed to load binary dictionary: InvalidDictionary");
  EXPECT_EQ(dictionary_load_file(dir.string().c_str()), nullptr);
  expect_error("failed to load binary dictionary: IsDir");
  EXPECT_EQ(dictionary_load_raw(path("missing.csv").c_str(), path("matrix.def").c_str(),
                                path("char.def").c_str(), path("unk.def").c_str()),
            nullptr);
  expect_error("failed to load raw dictionary: FileNotFound");
}

TEST_F(ApiTest, BuildFailuresLeaveOutputAlone) {
  write("out.dic", "old");
  EXPECT_EQ(build("missing.csv", "out.dic"), -1);
  expect_error("failed to load raw dictionary: FileNotFound");
  // The second field has to be a number, and "x" is not.
  write("bad.csv", "a,x,0,1\n");
  EXPECT_EQ(build("bad.csv", "out.dic"), -1);
  expect_error("failed to load raw dictionary: InvalidCharacter");
  // Both failures came from reading the sources, before the output was touched.
  EXPECT_EQ(read("out.dic"), "old");
  // The output may be one of the sources: all are read before it is written.
  ASSERT_EQ(build("lex.csv", "lex.csv"), 0);
  EXPECT_EQ(read("lex.csv").substr(0, 8), "SVTDIC02");
}

TEST_F(ApiTest, LeanLoadKeepsOnlyCounting) {
  ASSERT_EQ(build("lex.csv", "out.dic"), 0);
  DictionaryHandle* h = dictionary_load_file_lean(path("out.dic").c_str());
  ASSERT_NE(h, nullptr);
  Worker* w = worker_new(h);
  // Counting still works and finds 東京 and 都, while the same text is refused when tokens are asked
  // for.
  EXPECT_EQ(worker_count_tokens(w, "東京都", 9), 2u);
  EXPECT_EQ(worker_tokenize(w, "東京都", 9), -1);
  expect_error("tokenize failed: InvalidDictionary");
  worker_free(w);
  dictionary_free(h);
}

TEST_F(ApiTest, ThreadsReadTheirOwnMessages) {
  std::string a, b;
  std::thread t1([&] {
    worker_new(nullptr);
    a = last_error();
  });
  std::thread t2([&] {
    worker_tokenize(nullptr, "", 0);
    b = last_error();
  });
  // Both threads are joined before the strings are read; the order in which they ran does not
  // matter, since each copied its own message.
  t1.join();
  t2.join();
  EXPECT_EQ(a, "tokenizer is null");
  EXPECT_EQ(b, "worker is null");
}

TEST_F(ApiTest, TextDictionary) {
  auto load = [&](std::string_view text) {
    write("t.txt", text);
    return dictionary_load_text(path("t.txt").c_str());
  };
  // One text covers a comment line, CRLF endings, a matrix row with leading spaces, an empty
  // feature field and a surface that itself starts with "#".
  DictionaryHandle* h = load(
      "# words\r\nmatrix\t1\t1\r\n  0\r\nentry\tab\t0\t0\t5\tx\t\ty\r\nentry\t#x\t0\t0\t1\r\n");
  ASSERT_NE(h, nullptr) << last_error();
  Worker* w = worker_new(h);
  // Splits into "ab", "#x" and "c". No entry matches "c", so its feature is "UNK".
  ASSERT_EQ(worker_tokenize(w, "ab#xc", 5), 0);
  ASSERT_EQ(worker_token_count(w), 3u);
  // The tabs between feature fields become commas, and the empty field between them is kept.
  EXPECT_EQ(std::string_view(worker_token_feature(w, 0), worker_token_feature_len(w, 0)), "x,,y");
  EXPECT_EQ(std::string_view(worker_token_feature(w, 2), worker_token_feature_len(w, 2)), "UNK");
  worker_free(w);
  dictionary_free(h);

  // Each text breaks one rule. A cost of 40000 does not fit a signed 16-bit value (at most 32767)
  // and an id of 65536 does not fit an unsigned one (at most 65535). Keywords are matched by case,
  // and a byte order mark is not skipped but spoils the first keyword. In the third text the entry
  // after the first matrix row is read as the missing second row.
  struct Case {
    std::string_view text;
    const char* error;
  } cases[] = {
      {"entry\ta\t0\t0\t1\n", "InvalidDictionary"},                                     // no matrix
      {"matrix\t1\t1\n0\n", "InvalidDictionary"},                                       // no entry
      {"entry\tb\t0\t0\t1\nmatrix\t2\t1\n0\nentry\ta\t0\t0\t1\n", "InvalidCharacter"},  // a row
      {"matrix\t1\t1\n0\nEntry\ta\t0\t0\t1\n", "InvalidDictionary"},
      {"matrix\t1\t1\n0\nentry\ta\t0\t0\n", "InvalidDictionary"},
      {"matrix\t1\t1\n40000\nentry\ta\t0\t0\t1\n", "Overflow"},
      {"matrix\t1\t2\n0\t0\t0\nentry\ta\t0\t0\t1\n", "InvalidDictionary"},
      {"matrix\t1\t1\n0\nmatrix\t1\t1\n0\nentry\ta\t0\t0\t1\n", "InvalidDictionary"},
      {"matrix\t1\t1\n0\nentry\ta\t65536\t0\t1\n", "Overflow"},
      {"matrix\t1\t1\n0\nentry\ta\t1\t0\t1\n", "InvalidDictionary"},  // id outside the matrix
      {"\xEF\xBB\xBF"
       "entry\ta\t0\t0\t1\nmatrix\t1\t1\n0\n",
       "InvalidDictionary"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.text), nullptr) << c.text;
    EXPECT_EQ(last_error(), std::string("failed to load dictionary: ") + c.error) << c.text;
  }
}

}  // namespace
}  // namespace analyser
