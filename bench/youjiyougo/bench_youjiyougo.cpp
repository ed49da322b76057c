// The term-usage lint: compiling the shipped rule texts (target < 300 ms), and checking 1 MB of
// Japanese text whose lines are tokenised beforehand, each line through the process-wide line
// cache and its lock (target >= 1 MB/s). Lines are distinct, so every line is matched. Given a
// file as the first argument, its lines are checked instead of the generated text. Times are
// the CPU time of the checking thread.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf.hpp"
#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"
#include "lint/mecab_tokenizer/test_cache.hpp"
#include "lint/youjiyougo/youjiyougo_lint.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace {

// CPU time of the calling thread, so that other load on the machine does not count.
double thread_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
using zarvi_lint_core::Line;

constexpr size_t kTextBytes = 1'000'000;

// Contract-style sentences; the running number keeps every line distinct.
std::vector<std::string> generated_lines() {
  const std::vector<std::string> sentences = {
      "甲は、第%zu条に定める期間内に、乙に対し書面により通知しなければならない。",
      "前項の規定にかかわらず、乙は、本契約に基づく債務の履行を遅滞した場合には、年%"
      "zu％の割合による遅延損害金を支払うものとする。",
      "ただし、甲及び乙が別途協議の上合意した場合は、この限りでない。",
      "本契約の有効期間は、令和%"
      "zu年４月１日から１年間とし、期間満了の一月前までにいずれの当事者からも申し出がないときは、同"
      "一条件で更新されるものとする。",
      "乙は、甲の事前の書面による承諾を得ないで、本契約上の地位を第三者に譲り渡し、又は担保に供して"
      "はならない。",
      "「秘密情報」とは、開示の方法を問わず、一方の当事者が相手方に開示した技術上又は営業上の情報（"
      "第%zu号に掲げるものを除く。）をいう。",
      "甲並びに乙は、本契約の履行に関し知り得た相手方の秘密を、あらかじめ相手方の承諾を得ることなく"
      "第三者に漏らしてはならない。",
      "売り渡しの対象となる物件は、別紙%"
      "zuに記載するとおりとし、その引渡し及び所有権の移転は同時に行う。",
  };
  std::vector<std::string> lines;
  size_t bytes = 0;
  char buf[1024];
  for (size_t n = 1; bytes < kTextBytes; ++n) {
    std::snprintf(buf, sizeof buf, sentences[n % sentences.size()].c_str(), n);
    lines.emplace_back(buf);
    bytes += lines.back().size() + 1;
  }
  return lines;
}

std::vector<std::string> file_lines(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  // Compile once to warm the allocator and the page cache, then time the second build.
  (void)youjiyougo::YoujiYougoLint::create();
  const double compile_start = thread_ms();
  auto lint = youjiyougo::YoujiYougoLint::create();
  const double compile_ms = thread_ms() - compile_start;

  auto tokenizer = mecab_tokenizer::MecabTokenizer::from_path(
      mecab_tokenizer::testing::shipped_dictionary().string());
  if (!tokenizer) {
    std::fprintf(stderr, "cannot load the dictionary\n");
    return 1;
  }
  const auto texts = argc > 1 ? file_lines(argv[1]) : generated_lines();
  zarvi_lint_core::Block block;
  const auto& lines = block.lines;
  size_t bytes = 0;
  for (const auto& text : texts) {
    auto tokens = (*tokenizer)->tokenize(text);
    block.add_line(text, tokens ? std::move(*tokens) : tokenizer::Tokens{});
    bytes += text.size() + 1;
  }

  // Best of three passes; the cache holds 1000 lines, so a pass over more distinct lines than
  // that matches every line again.
  double check_ms = 0;
  size_t findings = 0;
  for (int pass = 0; pass < 3; ++pass) {
    zarvi_lint_core::LintContext ctx;
    const double start = thread_ms();
    for (const auto& line : lines) {
      if (auto r = lint->check_line(ctx, line); !r) {
        std::fprintf(stderr, "%s\n", r.error().message().c_str());
        return 1;
      }
      ctx.char_offset += base::utf::count_code_points(line.text()) + 1;
    }
    const double ms = thread_ms() - start;
    if (pass == 0 || ms < check_ms) check_ms = ms;
    const auto* out = ctx.outputs.get<zarvi_lint_core::YoujiYougoOutput>("youjiyougo");
    findings = out ? out->lints.size() : 0;
  }

  std::printf("messages: %zu rules\n", lint->messages().size());
  std::printf("compile: %.1f ms\n", compile_ms);
  std::printf("text: %.2f MB\n", bytes / 1e6);
  std::printf("lines: %zu lines\n", lines.size());
  std::printf("findings: %zu lints\n", findings);
  std::printf("check: %.1f ms\n", check_ms);
  std::printf("throughput: %.2f MB/s\n", bytes / 1e6 / (check_ms / 1000.0));
  return 0;
}
