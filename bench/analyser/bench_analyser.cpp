// Japanese analysis over the shipped dictionary: materialising the cache file, loading the mapped
// dictionary, and throughput of the analyser and of the tokenizer around it, line by line.
// Usage: bench_analyser [text file]; without a file it runs on a generated text of several MB.
// Prints "<figure>: <value> <unit>", ending with the peak resident memory of the process. The
// throughputs are over the processor time of this thread, so a busy machine does not skew them.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lint/analyser/analyser.hpp"
#include "lint/mecab_tokenizer/dict_cache.hpp"
#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string generated_text() {
  const char* sentences[] = {
      "本契約は、甲と乙との間の業務委託に関する基本的な事項を定めるものとする。",
      "乙は、善良なる管理者の注意をもって委託業務を遂行しなければならない。",
      "前項の規定にかかわらず、甲の書面による事前の承諾を得た場合はこの限りでない。",
      "今日は東京都の会議室で打ち合わせがあり、新しいプロジェクトの進め方を話し合いました。",
      "損害賠償の額は、債務不履行により通常生ずべき損害の範囲に限られるものと解される。",
      "第三条（秘密保持）　当事者は、相手方から開示された秘密情報を第三者に開示してはならない。",
      "すもももももももものうち、コンピュータとソフトウェアのライセンス料は別途定める。",
  };
  std::string text;
  for (size_t i = 0; text.size() < (8u << 20); ++i) {
    text += sentences[i % 7];
    text += '\n';
  }
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  std::string text;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    text = generated_text();
  }
  const std::vector<std::string> lines = lines_of(text);
  size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();

  // A fresh cache folder, so the first materialisation writes the file.
  const auto root = std::filesystem::temp_directory_path() /
                    ("tavu_bench_analyser_" + std::to_string(::getpid()));
  ::setenv("LOCALAPPDATA", root.c_str(), 1);
  // The materialised dictionary goes with the folder on every way out.
  struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } remove_root{root};
  auto start = clock_type::now();
  auto path = mecab_tokenizer::materialize_dictionary_cache();
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().c_str());
    return 1;
  }
  std::printf("materialise: %.1f ms\n", ms_since(start));
  start = clock_type::now();
  auto dict = mecab_tokenizer::NativeDictionary::load_file(*path);
  if (!dict) {
    std::fprintf(stderr, "%s\n", dict.error().message().c_str());
    return 1;
  }
  std::printf("load: %.1f ms\n", ms_since(start));

  analyser::Worker* worker = analyser::worker_new(dict->handle());
  uint64_t tokens = 0;
  double cpu = thread_seconds();
  for (const auto& l : lines) {
    if (analyser::worker_tokenize(worker, l.data(), l.size()) != 0) return 1;
    tokens += analyser::worker_token_count(worker);
  }
  double s = thread_seconds() - cpu;
  std::printf("throughput: %.2f MB/s\n", static_cast<double>(bytes) / s / 1e6);
  std::printf("tokens: %.0f tokens/s\n", static_cast<double>(tokens) / s);

  cpu = thread_seconds();
  uint64_t counted = 0;
  for (const auto& l : lines) counted += analyser::worker_count_tokens(worker, l.data(), l.size());
  s = thread_seconds() - cpu;
  std::printf("count-only throughput: %.2f MB/s\n", static_cast<double>(bytes) / s / 1e6);
  analyser::worker_free(worker);

  auto tokenizer = mecab_tokenizer::MecabTokenizer::create(std::move(*dict));
  if (!tokenizer) return 1;
  cpu = thread_seconds();
  size_t made = 0;
  for (const auto& l : lines) made += (*tokenizer)->tokenize(l)->size();
  s = thread_seconds() - cpu;
  std::printf("tokenizer throughput: %.2f MB/s\n", static_cast<double>(bytes) / s / 1e6);
  if (made == 0 || counted == 0) std::puts("");
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      std::printf("peak memory: %.1f MB\n", std::stod(line.substr(6)) / 1024);
    }
  }
  return 0;
}
