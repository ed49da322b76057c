// Throughput of numeral reading, numeral rewriting and width conversion over statute text, line
// by line as the citation parser sees paragraphs. Usage: bench_tamsu [text file]; without a file
// it runs on a generated text. Prints "<figure>: <value> MB/s".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "legal/tamsu/bexo_jpn_number_format.hpp"
#include "legal/tamsu/bexo_jpn_number_matcher.hpp"
#include "legal/tamsu/bexo_str_util.hpp"

namespace {

std::string generated_text() {
  const std::string paragraph =
      "第十二条の二　前条第二項第三号に規定する者は、平成十五年五月三十日法律第五十七号の施行の日"
      "から起算して１年を経過する日までの間に、1,234,567円以下の額を２億3千万円の範囲内で納付しな"
      "ければならない。ただし、ｶﾞｲﾄﾞﾗｲﾝ（ＡＢＣ）第3.5項に定める場合はこの限りでない。\n";
  std::string text;
  while (text.size() < (8u << 20)) text += paragraph;
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs `fn` over all lines until at least half a second has passed; MB/s of input.
double throughput(const std::vector<std::string>& lines, size_t bytes,
                  const std::function<size_t(const std::string&)>& fn) {
  using clock = std::chrono::steady_clock;
  size_t sink = 0, rounds = 0;
  const auto start = clock::now();
  auto elapsed = clock::duration::zero();
  do {
    for (const std::string& line : lines) sink += fn(line);
    ++rounds;
    elapsed = clock::now() - start;
  } while (elapsed < std::chrono::milliseconds(500));
  if (sink == 42) std::puts("");  // keeps the work from being optimised away
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return static_cast<double>(bytes) * static_cast<double>(rounds) / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::string text;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
    text.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    text = generated_text();
  }
  const std::vector<std::string> lines = lines_of(text);
  size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size();
  using namespace tamsu;
  std::printf("numeral reading: %.1f MB/s\n", throughput(lines, bytes, [](const std::string& s) {
                const auto n = bexo_jpn_number_matcher::find_numbers(s, true);
                return n ? n->size() : 0;
              }));
  std::printf("numeral rewriting: %.1f MB/s\n", throughput(lines, bytes, [](const std::string& s) {
                return bexo_jpn_number_format::format_numbers(s, JpnNumberStyle::Hankaku).size();
              }));
  std::printf("to_zenkaku: %.1f MB/s\n", throughput(lines, bytes, [](const std::string& s) {
                return bexo_str_util::to_zenkaku(s).size();
              }));
  std::printf("to_hankaku: %.1f MB/s\n", throughput(lines, bytes, [](const std::string& s) {
                return bexo_str_util::to_hankaku(s, false).size();
              }));
  return 0;
}
