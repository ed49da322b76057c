/*
 * Checks plain-text reading from bytes to paragraphs, the Shift_JIS decoder on its own, and the
 * errors for files that cannot be read or are not text. Byte tables pin the edge cases, while
 * python_encode supplies input from a separate encoder, so the decoder is not checked against
 * itself. The tests need python3, /bin/ls and a writable temporary directory.
 */
#include "toolkit/parsers/text_parser.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "toolkit/parsers/read_whole.hpp"
#include "toolkit/parsers/text_decode.hpp"

namespace toolkit::parsers {
namespace {

namespace fs = std::filesystem;

// The bytes of `text` (UTF-8) in a Python codec, the way another program would write the file.
std::string python_encode(const std::string& text, const std::string& codec) {
  const fs::path in = fs::temp_directory_path() / ("pyenc_" + std::to_string(::getpid()));
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the child process opens the file.
  std::ofstream(in, std::ios::binary) << text;
  // newline='' stops Python from turning \r\n into \n, which the expected texts with carriage
  // returns depend on.
  const std::string cmd =
      "python3 -c \"import sys; sys.stdout.buffer.write(open(sys.argv[1], "
      "encoding='utf-8', newline='').read().encode('" +
      codec + "'))\" " + in.string();
  std::string out;
  // A command that fails leaves the result empty instead of raising an error, so callers have to
  // notice that themselves.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  fs::remove(in);
  return out;
}

std::vector<std::string> texts(const std::vector<core::ParsedBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) {
    EXPECT_TRUE(b.heading_path.empty());
    EXPECT_FALSE(b.page);
    EXPECT_FALSE(b.bbox);
    out.push_back(b.text);
  }
  return out;
}

using Texts = std::vector<std::string>;
// A literal with its NUL bytes.
template <size_t N>
std::string bytes(const char (&s)[N]) {
  // N counts the terminating NUL, which is dropped; the length is given because a plain conversion
  // would stop at the first NUL inside.
  return std::string(s, N - 1);
}

TEST(TextBlocksTest, SplitsAtDoubleLineFeedsAndTrims) {
  // Two line feeds must be adjacent to cut, so a space or a carriage return between them keeps one
  // paragraph. The UTF-16 rows show that decoding comes before the cut, as the bytes there hold a
  // NUL between the line feeds. The pair D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600.
  const std::pair<std::string, Texts> rows[] = {
      {"", {}},
      {"  \n\n \t\n\n\u3000", {}},
      {"a\n\n\nb", {"a", "b"}},
      {"a\n \nb", {"a\n \nb"}},
      {"a\r\n\r\nb", {"a\r\n\r\nb"}},
      {"\xEF\xBB\xBF\u00A0x\u00A0\n\ny", {"x", "y"}},
      {bytes("\xFF\xFE"
             "a\0\n\0\n\0b\0"),
       {"a", "b"}},
      {bytes("\xFE\xFF"
             "\0a\0\n\0\n\0b"),
       {"a", "b"}},
      // An odd last byte; an unpaired high surrogate; a pair.
      {bytes("\xFF\xFE"
             "a\0b"),
       {"a\uFFFD"}},
      {bytes("\xFF\xFE\x00\xD8"
             "a\0"),
       {"\uFFFD"
        "a"}},
      {bytes("\xFF\xFE=\xD8\x00\xDE"), {"\U0001F600"}},
      // A mark keeps its encoding; FF FE wins whatever follows.
      {"\xEF\xBB\xBF"
       "a\xFF",
       {"a\uFFFD"}},
      {"\xFF\xFE\xFF\xFE", {"\uFEFF"}},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(texts(text_blocks(in)), want) << in;
}

TEST(TextBlocksTest, ReadsShiftJisAndUtf16WrittenByAnotherProgram) {
  // The circled digit, the Roman numeral, ㈱ and 髙 are in code page 932 but not in plain Shift_JIS,
  // so a decoder for the latter would fail here.
  const std::string contract =
      "第１条（目的）\r\n本契約は、甲乙間の取引～条件を定める。\n\n"
      "ｱｲｳ ① 髙橋 Ⅲ ㈱\n\n第2条 以下略";
  const Texts want = {"第１条（目的）\r\n本契約は、甲乙間の取引～条件を定める。", "ｱｲｳ ① 髙橋 Ⅲ ㈱",
                      "第2条 以下略"};
  const std::string sjis = python_encode(contract, "cp932");
  ASSERT_FALSE(sjis.empty());
  EXPECT_EQ(texts(text_blocks(sjis)), want);
  EXPECT_EQ(texts(text_blocks(python_encode(contract, "utf-16"))), want);  // with a mark
  EXPECT_EQ(texts(text_blocks(python_encode(contract, "utf-16-be").insert(0, "\xFE\xFF"))), want);
  // Without a mark UTF-16 is not recognised: UTF-8 fails and Shift_JIS reads something else.
  const auto unmarked = texts(text_blocks(python_encode(contract, "utf-16-le")));
  ASSERT_FALSE(unmarked.empty());
  EXPECT_NE(unmarked, want);
}

TEST(ShiftJisTest, FollowsTheWhatwgPointsWhereConvertersDiffer) {
  // Half-width kana follow from the byte: DF is 62 after A1, so it gives U+FF61 + 62 = U+FF9F.
  // Leads F0 to F9 with 188 trails each fill 1880 private-use places from U+E000, so the last, F9
  // FC, is U+E000 + 1879 = U+E757.
  const std::pair<std::string, std::string> rows[] = {
      {"\x80", "\u0080"},
      {"\xA0", "\uFFFD"},
      {"\xFD\xFE\xFF", "\uFFFD\uFFFD\uFFFD"},
      {"\xA1\xDF", "\uFF61\uFF9F"},
      {"\x81\x20x", "\uFFFD x"},  // the ASCII byte after a lead is read again
      {"\x85\x40", "\uFFFD@"},    // unmapped pair with an ASCII trail
      {"\x81\xFD", "\uFFFD"},     // a trail outside the range is taken with the lead
      {"\x81\x60", "\uFF5E"},
      {"\x82\xA0", "\u3042"},
      {"\x87\x40", "\u2460"},
      {"\xF0\x40", "\uE000"},
      {"\xF9\xFC", "\uE757"},
      {"a\x82", "a\uFFFD"},  // a lead at the end
  };
  for (const auto& [bytes, want] : rows) EXPECT_EQ(decode_shift_jis(bytes), want) << bytes;
}

TEST(TextFileTest, ReadErrorsAreIo) {
  auto missing = parse_text_file("/nonexistent/x.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), core::Error::Kind::Io);
  const fs::path big = fs::temp_directory_path() / ("cap_" + std::to_string(::getpid()) + ".txt");
  std::ofstream(big) << "0123456789";
  // Calling the reader with a limit of 4 tests the size check with ten bytes instead of a file
  // above 256 MiB.
  auto over = read_whole_file(big, 4);
  fs::remove(big);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(),
            "io: " + big.string() + ": 10 bytes is more than the limit of 4");
  auto dir = parse_text_file(fs::temp_directory_path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind(), core::Error::Kind::Io);
}

TEST(TextFileTest, AFileThatIsNotTextFailsWithItsReason) {
  const fs::path dir = fs::temp_directory_path() / ("nottext_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  };
  std::mt19937 gen(7);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(gen());
  std::string noise_without_nul = noise;
  // With the NUL bytes gone, refusal has to come from the share of malformed and control
  // characters.
  std::erase(noise_without_nul, '\0');
  std::error_code ec;
  fs::copy_file("/bin/ls", dir / "elf.txt", ec);
  ASSERT_FALSE(ec) << ec.message();
  // Plain words in UTF-16 without a mark are valid UTF-8 with a NUL after each letter, so the NUL
  // reason names them.
  const std::pair<fs::path, std::string> refused[] = {
      {dir / "elf.txt", "it holds NUL bytes"},
      {write("random.txt", noise), "it holds NUL bytes"},
      {write("random2.txt", noise_without_nul), "it is not text in UTF-8, UTF-16 or Shift_JIS"},
      {write("utf16.txt", python_encode("plain words\n", "utf-16-le")), "it holds NUL bytes"},
      {write("nul.md", bytes("# Title\n\nbody\0more\n")), "it holds NUL bytes"},
  };
  for (const auto& [path, reason] : refused) {
    auto parsed = path.extension() == ".md" ? parse_markdown_file(path) : parse_text_file(path);
    ASSERT_FALSE(parsed) << path;
    EXPECT_EQ(parsed.error().message(), "parse: " + path.string() + ": not a text file: " + reason);
  }
  // Text with the odd control character, overstruck man-page output, colour escapes and Shift_JIS.
  const fs::path accepted[] = {
      write("bell.txt", "one bell \a in a line of ordinary words, nothing more\n"),
      write("man.txt", "N\bNA\bAM\bME\bE\n     elf - format of ELF files\n"),
      write("log.txt", "\x1b[31merror\x1b[0m: disk full\n\f\n"),
      write("sjis.txt", python_encode("第１条（目的）本契約は取引条件を定める。", "cp932")),
  };
  // One bell among some fifty characters stays below one in ten, and backspace, escape and form
  // feed do not count.
  for (const fs::path& path : accepted) {
    auto parsed = parse_text_file(path);
    EXPECT_TRUE(parsed) << path << ": " << parsed.error().message();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace toolkit::parsers
