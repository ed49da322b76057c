// Runs llama-bench of the project's llama.cpp build for one test and gives its tokens/s, reads
// the bench's arguments, and keeps the generator's prompt-cache figures: what the benches that
// hold the generator against llama-bench share.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "platform/machine.hpp"

namespace bench {

// The generator's "prompt cache: total=… common_prefix=…" lines as (total, common prefix), in
// the order the generator took its runs.
class CacheLines final : public base::log::Sink {
 public:
  void on_record(const base::log::Record& record) override {
    const std::string_view m = record.message;
    if (!m.starts_with("prompt cache: ")) return;
    std::lock_guard lock(mutex_);
    lines_.push_back({number(m, "total="), number(m, "common_prefix=")});
  }
  std::vector<std::pair<uint64_t, uint64_t>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  // The total and the new tokens of the last line; the lines are dropped.
  std::pair<uint64_t, uint64_t> take_last() {
    const auto all = take();
    return all.empty() ? std::pair<uint64_t, uint64_t>{}
                       : std::pair{all.back().first, all.back().first - all.back().second};
  }

 private:
  static uint64_t number(std::string_view m, std::string_view key) {
    const size_t at = m.find(key);
    return at == std::string_view::npos ? 0
                                        : std::strtoull(m.data() + at + key.size(), nullptr, 10);
  }
  std::mutex mutex_;
  std::vector<std::pair<uint64_t, uint64_t>> lines_;
};

struct LlamaBenchSettings {
  std::string program;
  std::string model;
  int threads = 4;
  uint32_t batch = 512;
  std::string cache_type = "f16";
  int poll = 0;
};

// Reads the arguments from argv[first] on: --llama-bench PATH, --threads N and --poll N into
// `s`, each "--name N" of `numbers` into its number; the argument left over is the model path.
inline std::string read_bench_args(
    int argc, char** argv, int first, LlamaBenchSettings& s,
    std::initializer_list<std::pair<std::string_view, int*>> numbers = {}) {
  std::string model;
  for (int i = first; i < argc; ++i) {
    const std::string_view arg = argv[i];
    int* number = arg == "--threads" ? &s.threads : arg == "--poll" ? &s.poll : nullptr;
    for (const auto& [name, target] : numbers) {
      if (arg == name) number = target;
    }
    if (i + 1 < argc && arg == "--llama-bench") {
      s.program = argv[++i];
    } else if (i + 1 < argc && number != nullptr) {
      *number = std::atoi(argv[++i]);
    } else {
      model = arg;
    }
  }
  s.model = model;
  return model;
}

// One llama-bench test: `prompt` tokens or `gen` tokens at depth `depth`, repeated `reps` times;
// its average tokens/s. Ends the process when llama-bench fails or gives no figure.
inline double llama_bench(const LlamaBenchSettings& s, int reps, uint32_t prompt, uint32_t gen,
                          uint32_t depth) {
  const std::vector<std::string> args = {"-m",     s.model,
                                         "-p",     std::to_string(prompt),
                                         "-n",     std::to_string(gen),
                                         "-d",     std::to_string(depth),
                                         "-t",     std::to_string(s.threads),
                                         "-b",     std::to_string(s.batch),
                                         "-ub",    std::to_string(s.batch),
                                         "-ctk",   s.cache_type,
                                         "-ctv",   s.cache_type,
                                         "-fa",    "auto",
                                         "-ngl",   "0",
                                         "-r",     std::to_string(reps),
                                         "--poll", std::to_string(s.poll),
                                         "-o",     "json"};
  const auto out = platform::run_program(s.program, args, 16 << 20, std::chrono::minutes(30));
  if (!out || out->exit_code != 0) {
    std::fprintf(stderr, "llama-bench did not run: %s\n", s.program.c_str());
    std::exit(1);
  }
  for (const auto& test : nlohmann::json::parse(out->out)) {
    if (test.at("n_prompt").get<uint32_t>() == prompt && test.at("n_gen").get<uint32_t>() == gen &&
        test.at("n_depth").get<uint32_t>() == depth) {
      return test.at("avg_ts").get<double>();
    }
  }
  std::fprintf(stderr, "llama-bench gave no figure\n");
  std::exit(1);
}

}  // namespace bench
