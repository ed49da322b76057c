// Runs llama-bench of the project's llama.cpp build for one test and gives its tokens/s; the
// benches that hold the generator against it share this.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/machine.hpp"

namespace bench {

struct LlamaBenchSettings {
  std::string program;
  std::string model;
  int threads = 4;
  uint32_t batch = 512;
  std::string cache_type = "f16";
  int poll = 0;
};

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
