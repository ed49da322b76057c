// The generator against llama-bench of the same llama.cpp build, on one model with the same
// threads, batch sizes, cache type and flash-attention setting:
// - prompt processing: `generate` with max_tokens 0 on a 512-token prompt of which no kept prompt
//   holds more than the chat markup, against llama-bench's pp512 on an empty cache;
// - generation: the same prompt again with max_tokens 128 (the prompt is cached, so the run is
//   generation at depth 512), against llama-bench's tg128 at depth 512.
// The two sides take turns, one repetition each, and the median repetition of each side counts:
// on a shared machine single repetitions swing by more than the 3% this bench looks for (from
// 0.7 to 1.3 times the other side), and the best of a few follows the luckiest one. Prints
// tokens/s of both with their spread, and our/theirs ratios of the medians. With the generated
// bench model every token is one printable byte, so the run fails when fewer tokens than asked
// come out.
// llama-bench runs with --poll 0 unless told otherwise: its default busy-wait of 50 collapses on
// a shared machine (tg32 0.57 against 8.76 tokens/s with --poll 0 at a load of 23 on 8 cores),
// and a plain context, like ours, does not spin.
// Usage: bench_llm_llamacpp --llama-bench PATH [--threads N] [--reps N] [--poll N] MODEL.gguf
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "llama_bench.hpp"
#include "platform/machine.hpp"
#include "toolkit/llm_llamacpp/llama_llm.hpp"

namespace {

using toolkit::llm_llamacpp::LlamaConfig;
using toolkit::llm_llamacpp::LlamaLlm;
using clock_type = std::chrono::steady_clock;

constexpr uint32_t kPrompt = 512;
constexpr uint32_t kGenerate = 128;
constexpr uint32_t kBatch = 512;

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "bench_llm_llamacpp: %s\n", text.c_str());
  std::exit(1);
}

std::string fmt_rate(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", rate);
  return text;
}

struct Run {
  double seconds = 0;
  std::string text;
};

Run generate(LlamaLlm& llm, const std::string& prompt, uint32_t max_tokens) {
  toolkit::core::GenerateRequest request;
  request.prompt = prompt;
  request.max_tokens = max_tokens;
  auto text = std::make_shared<std::string>();
  auto mutex = std::make_shared<std::mutex>();
  toolkit::core::TokenCallback on_token = [text, mutex](std::string piece) {
    std::lock_guard lock(*mutex);
    *text += piece;
  };
  boost::asio::io_context io;
  auto job = [&]() -> boost::asio::awaitable<base::expected<void, toolkit::core::Error>> {
    auto task = llm.generate(std::move(request), std::move(on_token));
    co_return co_await std::move(task);
  };
  const auto start = clock_type::now();
  auto future = boost::asio::co_spawn(io, std::move(job), boost::asio::use_future);
  io.run();
  const auto outcome = future.get();
  Run run{std::chrono::duration<double>(clock_type::now() - start).count(), *text};
  if (!outcome) fail("generate: " + outcome.error().message());
  return run;
}

// The figures of one side, one per repetition.
struct Samples {
  std::vector<double> values;
  double median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  double low() const { return *std::min_element(values.begin(), values.end()); }
  double high() const { return *std::max_element(values.begin(), values.end()); }
};

struct Rates {
  Samples prompt, generation;
};

}  // namespace

int main(int argc, char** argv) {
  bench::LlamaBenchSettings llama{"", "", 4, kBatch, "f16", 0};
  int reps = 7;
  const std::string model = bench::read_bench_args(argc, argv, 1, llama, {{"--reps", &reps}});
  const int threads = llama.threads;
  if (llama.program.empty() || model.empty() || threads < 1 || reps < 1) {
    fail(
        "usage: bench_llm_llamacpp --llama-bench PATH [--threads N] [--reps N] [--poll N] "
        "MODEL.gguf");
  }
  auto cache = std::make_shared<bench::CacheLines>();
  base::log::install(*base::log::Filter::parse("info,quorvel_llm_llamacpp::imp=debug"), {cache});

  LlamaConfig config;
  config.model_path = model;
  config.n_ctx = 1024;
  config.n_batch = kBatch;
  config.n_threads = threads;
  config.n_threads_batch = threads;
  config.kv_type = "f16";
  config.family = toolkit::llm_llamacpp::ChatFamily::Qwen;
  auto loaded = LlamaLlm::load(config);
  if (!loaded) fail(loaded.error().message());
  LlamaLlm& llm = **loaded;

  // Prompts of exactly kPrompt tokens: measured once, then lengthened or shortened.
  const auto sized = [&](char letter) {
    std::string prompt(kPrompt, letter);
    for (int attempt = 0; attempt < 8; ++attempt) {
      generate(llm, prompt, 0);
      const auto total = static_cast<int64_t>(cache->take_last().first);
      if (total == kPrompt) return prompt;
      const int64_t size = static_cast<int64_t>(prompt.size()) + kPrompt - total;
      if (size <= 0) fail("the chat markup alone passes 512 tokens");
      prompt.assign(static_cast<size_t>(size), letter);
    }
    fail("no prompt of exactly 512 tokens");
  };
  const std::string sized_prompt = sized('x');

  // Interleaved, so that both sides see the same load.
  Rates theirs, ours;
  uint64_t prompt_tokens = 0;
  for (int r = 0; r < reps; ++r) {
    theirs.prompt.values.push_back(bench::llama_bench(llama, 1, kPrompt, 0, 0));
    // A first letter no earlier prompt had: no kept prompt shares more than the markup.
    std::string prompt = sized_prompt;
    prompt[0] = static_cast<char>('a' + r % 23);
    const Run pp = generate(llm, prompt, 0);
    prompt_tokens = cache->take_last().second;
    ours.prompt.values.push_back(static_cast<double>(prompt_tokens) / pp.seconds);

    theirs.generation.values.push_back(bench::llama_bench(llama, 1, 0, kGenerate, kPrompt));
    const Run tg = generate(llm, prompt, kGenerate);
    if (cache->take_last().second != 0) fail("the prompt was not reused for the generation run");
    if (tg.text.size() < kGenerate) {
      fail("generated " + std::to_string(tg.text.size()) + " of " + std::to_string(kGenerate) +
           " tokens");
    }
    ours.generation.values.push_back(kGenerate / tg.seconds);
  }
  const auto figure = [](const Samples& s) {
    return fmt_rate(s.median()) + " tokens/s (" + fmt_rate(s.low()) + " to " + fmt_rate(s.high()) +
           ")";
  };

  std::printf("threads: %d, batch: %u, cache: f16, flash attention: auto, repetitions: %d\n",
              threads, kBatch, reps);
  std::printf("llama-bench polling level: %d; figures: median (lowest to highest repetition)\n",
              llama.poll);
  std::printf("prompt processing, llama-bench pp%u: %s\n", kPrompt, figure(theirs.prompt).c_str());
  std::printf("prompt processing, generate (%llu new tokens per run): %s\n",
              static_cast<unsigned long long>(prompt_tokens), figure(ours.prompt).c_str());
  std::printf("prompt processing ratio ours/llama-bench: %.3f\n",
              ours.prompt.median() / theirs.prompt.median());
  std::printf("generation at depth %u, llama-bench tg%u: %s\n", kPrompt, kGenerate,
              figure(theirs.generation).c_str());
  std::printf("generation at depth %u, generate: %s\n", kPrompt, figure(ours.generation).c_str());
  std::printf("generation ratio ours/llama-bench: %.3f\n",
              ours.generation.median() / theirs.generation.median());
}
