/*
 * Checks the settings that auto_tune derives from a machine described by FakeProbe, then the
 * parsing and running of the GPU query tool itself. Most tests fill a probe, set overrides through
 * set_setting, call tune and compare the returned config or the captured log. The overrides, the
 * log, the PATH and the last GPU answer belong to the whole process, so the fixtures reset what
 * their tests depend on, and a test that runs several cases has to set or clear its override in
 * each round.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "toolkit/llm_llamacpp/config.hpp"
#include "toolkit/llm_llamacpp/env_values.hpp"
#include "toolkit/llm_llamacpp/testing/log_capture.hpp"

namespace toolkit::llm_llamacpp {
namespace {

// Sets one of the process's generator settings, as its variable would.
void set_setting(std::optional<std::string> Overrides::*field, const char* value) {
  // Reads the whole set, changes one field and stores it back, so settings made earlier in a test
  // stay in force. Null clears the field, while "" leaves it set to an empty string.
  Overrides o = overrides();
  o.*field = value ? std::optional<std::string>(value) : std::nullopt;
  set_overrides(std::move(o));
}

constexpr uint64_t kGiB = uint64_t{1} << 30;

class FakeProbe final : public MachineProbe {
 public:
  uint64_t model = 0;
  uint64_t ram = 0;
  std::optional<GpuInfo> gpu_info;
  std::vector<uint8_t> classes;
  std::optional<uint64_t> kv_per_token;
  // Mutable because gpu() is const in the interface, yet the tests count how often it is asked.
  mutable int gpu_queries = 0;

  uint64_t file_size(const std::filesystem::path&) const override { return model; }
  uint64_t total_memory() const override { return ram; }
  std::optional<GpuInfo> gpu() const override {
    ++gpu_queries;
    return gpu_info;
  }
  std::vector<uint8_t> core_classes() const override { return classes; }
  std::optional<uint64_t> kv_elements_per_token(const std::filesystem::path&) const override {
    return kv_per_token;
  }
};

class AutoTune : public ::testing::Test {
 protected:
  void SetUp() override {
    set_overrides({});
    logs().clear();
  }
  static testing::LogCapture& logs() { return testing::LogCapture::get(); }
  LlamaConfig tune(const FakeProbe& probe) {
    return LlamaConfig::auto_tune("m.gguf", ChatFamily::Qwen, probe);
  }
};

// The total stays at 24576 MiB and only the free part varies: 6 GiB becomes 6144 MiB.
GpuInfo gpu_with_free_gib(double gib) { return {"RTX", 24576, static_cast<uint32_t>(gib * 1024)}; }

// In the CPU cases the budget is the RAM less the model and 4 GiB: 16 - 4.5 - 4 = 7.5 GiB, which
// lands in the 4096 row, and 8 - 5 - 4 is negative and is raised to 0.5. The rows start at 8, 4, 2
// and 1 GiB, and the "exactly" cases pin that each bound belongs to the upper row.
TEST_F(AutoTune, SettingsFromTheBudget) {
  struct Case {
    const char* name;
    const char* mode;  // QUORVEL_LLAMA_MODE, or null
    double model_gib, ram_gib;
    // None means that the probe finds no GPU.
    std::optional<double> vram_free_gib;
    uint32_t n_ctx, n_batch;
    int32_t layers;
    const char* kv;
  };
  // The modes differ mainly in batch and layers: GPU, forced CUDA and unified cases expect a batch
  // of 512, CPU cases at most 256. With an 8 GiB model, 24 GiB free takes all layers (999), 6 GiB
  // takes 32 and 4 GiB none. Forced CUDA without a GPU expects the 4096 row, although 32 GiB of
  // RAM would reach 8192 in CPU mode.
  const Case cases[] = {
      {"cpu 16 GiB", nullptr, 4.5, 16, {}, 4096, 128, 0, "q8_0"},
      {"cpu 32 GiB", nullptr, 4.5, 32, {}, 8192, 256, 0, "f16"},
      {"cpu clamps to 0.5", nullptr, 5, 8, {}, 512, 64, 0, "q4_0"},
      {"budget exactly 8", nullptr, 4, 16, {}, 8192, 256, 0, "f16"},
      {"budget exactly 4", nullptr, 4, 12, {}, 4096, 128, 0, "q8_0"},
      {"budget exactly 2", nullptr, 4, 10, {}, 2048, 128, 0, "q4_0"},
      {"budget exactly 1", nullptr, 4, 9, {}, 1024, 64, 0, "q4_0"},
      {"no memory figure", nullptr, 0, 0, {}, 512, 64, 0, "q4_0"},
      {"gpu with room", nullptr, 8, 32, 24, 8192, 512, 999, "f16"},
      {"gpu for part of the layers", nullptr, 8, 32, 6, 8192, 512, 32, "f16"},
      {"gpu too small", nullptr, 8, 32, 4, 8192, 512, 0, "f16"},
      {"forced cuda without gpu", "CUDA", 8, 32, {}, 4096, 512, 0, "q8_0"},
      {"unified", "Apple", 4.5, 16, {}, 4096, 512, 999, "q8_0"},
      {"forced cpu with a gpu", "cpu", 4.5, 16, 24, 4096, 128, 0, "q8_0"},
      {"other word: decided by the query", "tpu", 4.5, 16, {}, 4096, 128, 0, "q8_0"},
  };
  for (const Case& c : cases) {
    // A case without a mode must clear the one left by the case before, or it would inherit that
    // mode.
    if (c.mode) {
      set_setting(&Overrides::mode, c.mode);
    } else {
      set_setting(&Overrides::mode, nullptr);
    }
    FakeProbe probe;
    probe.model = static_cast<uint64_t>(c.model_gib * kGiB);
    probe.ram = static_cast<uint64_t>(c.ram_gib * kGiB);
    if (c.vram_free_gib) probe.gpu_info = gpu_with_free_gib(*c.vram_free_gib);
    LlamaConfig config = tune(probe);
    EXPECT_EQ(config.n_ctx, c.n_ctx) << c.name;
    EXPECT_EQ(config.n_batch, c.n_batch) << c.name;
    EXPECT_EQ(config.n_gpu_layers, c.layers) << c.name;
    EXPECT_EQ(config.kv_type, c.kv) << c.name;
    EXPECT_FALSE(config.kv_snapshot_dir) << c.name;
    EXPECT_EQ(config.family, ChatFamily::Qwen);
    // With the system probe each query runs an external tool that may take seconds, so the count
    // is held to the two runs that auto_tune's declaration allows.
    EXPECT_LE(probe.gpu_queries, 2) << c.name;
  }
}

TEST_F(AutoTune, SummaryLine) {
  FakeProbe probe;
  probe.model = static_cast<uint64_t>(4.5 * kGiB);
  probe.ram = 16 * kGiB;
  tune(probe);
  // The figures follow from the probe: 16.0 - 4.5 - 4 leaves 7.5 GiB for the cache.
  EXPECT_TRUE(logs().contains(
      "INFO quorvel_llm_llamacpp llama auto-tune: mode=Cpu, gpu=None, total_ram=16.0GiB, "
      "model=4.5GiB, available_for_kv=7.5GiB → n_ctx=4096, n_batch=128, n_gpu_layers=0, "
      "kv_type=q8_0"));

  // The quotes in the name must come out escaped in the log. The first line said gpu=None, so only
  // the second call can satisfy this check.
  probe.gpu_info = GpuInfo{"A \"big\" one", 24576, 24000};
  tune(probe);
  EXPECT_TRUE(logs().contains("mode=DiscreteGpu, gpu=Some(\"A \\\"big\\\" one 24000MiB free\")"));
}

// With no model size and 16 GiB of RAM the budget is 12 GiB, so the automatic n_ctx is 8192. A
// result of 8192 therefore shows that the given value was ignored.
TEST_F(AutoTune, Overrides) {
  FakeProbe probe;
  probe.ram = 16 * kGiB;
  struct Case {
    const char* name;
    const char* value;
    uint32_t n_ctx;
  };
  // Spaces are not trimmed here, a plus sign is accepted and 0 counts as a real value. 4294967296
  // is one above the largest uint32_t and is dropped rather than wrapped to 0.
  for (const Case& c :
       {Case{"N_CTX", " 4096", 8192}, Case{"N_CTX", "+4096", 4096}, Case{"N_CTX", "0", 0},
        Case{"N_CTX", "+", 8192}, Case{"N_CTX", "4294967296", 8192}, Case{"N_CTX", "", 8192}}) {
    set_setting(&Overrides::n_ctx, c.value);
    EXPECT_EQ(tune(probe).n_ctx, c.n_ctx) << c.value;
  }
  set_setting(&Overrides::n_batch, "77");
  // The layer count is signed, so -1 passes through unchanged.
  set_setting(&Overrides::n_gpu_layers, "-1");
  LlamaConfig config = tune(probe);
  EXPECT_EQ(config.n_batch, 77u);
  EXPECT_EQ(config.n_gpu_layers, -1);
  // A space between sign and digit makes the value unreadable, so the CPU mode's own 0 returns.
  set_setting(&Overrides::n_gpu_layers, "- 1");
  EXPECT_EQ(tune(probe).n_gpu_layers, 0);
}

// The context has three sequences of n_ctx each: the row steps down until their caches fit the
// budget, in the cache type the context will take.
TEST_F(AutoTune, AllSequencesCachesFitTheBudget) {
  // Elements per token: 28 layers × 4 key-value heads × (128 + 128) with grouped-query
  // attention; 32 layers × 32 heads × (128 + 128) without.
  constexpr uint64_t kGqa = 28 * 4 * 256, kFull = 32 * 32 * 256;
  struct Case {
    const char* name;
    std::optional<uint64_t> per_token;
    double model_gib, ram_gib;
    std::optional<double> vram_free_gib;
    const char* kv_env;  // QUORVEL_LLAMA_KV_TYPE, or null
    uint32_t n_ctx, n_batch;
  };
  // A forced type changes the need, not the budget: f16 at 4096 takes 6 GiB and misses a budget of
  // 4, so the row drops to 2048 with 3 GiB, while q4_0 at 8192 takes about 3.4 GiB and fits in 8.
  // When no row fits, the lowest is still used, and an unknown shape leaves the choice to the
  // budget alone.
  const Case cases[] = {
      {"gqa, budget 8: 1.3 GiB", kGqa, 4, 16, {}, nullptr, 8192, 256},
      {"full, budget 8: 12 GiB steps down", kFull, 4, 16, {}, nullptr, 4096, 128},
      {"full, budget 12: exactly fits", kFull, 4, 20, {}, nullptr, 8192, 256},
      {"full, budget 11.9", kFull, 4, 19.9, {}, nullptr, 4096, 128},
      {"full, budget 4 in q8_0: 3.2 GiB", kFull, 4, 12, {}, nullptr, 4096, 128},
      {"full, budget 4 forced to f16", kFull, 4, 12, {}, "f16", 2048, 128},
      {"full, budget 8 forced to q4_0", kFull, 4, 16, {}, "q4_0", 8192, 256},
      {"full on a gpu, budget 16", kFull, 8, 32, 24, nullptr, 8192, 512},
      {"full on a gpu, budget 10", kFull, 8, 32, 18, nullptr, 4096, 512},
      {"too wide for any row", uint64_t{1} << 30, 4, 16, {}, nullptr, 512, 64},
      {"shape unknown", std::nullopt, 4, 16, {}, nullptr, 8192, 256},
  };
  for (const Case& c : cases) {
    // Null clears the type forced by the case before.
    set_setting(&Overrides::kv_type, c.kv_env);
    FakeProbe probe;
    probe.model = static_cast<uint64_t>(c.model_gib * kGiB);
    probe.ram = static_cast<uint64_t>(c.ram_gib * kGiB);
    if (c.vram_free_gib) probe.gpu_info = gpu_with_free_gib(*c.vram_free_gib);
    probe.kv_per_token = c.per_token;
    const LlamaConfig config = tune(probe);
    EXPECT_EQ(config.n_ctx, c.n_ctx) << c.name;
    EXPECT_EQ(config.n_batch, c.n_batch) << c.name;
  }
}

TEST_F(AutoTune, ThreadsOnAHybridCpu) {
  FakeProbe probe;
  probe.ram = 16 * kGiB;
  // Six cores of class 1 and eight of class 0: the higher class counts as P-cores. Generation gets
  // those 6, batch work all 14.
  probe.classes = std::vector<uint8_t>(6, 1);
  probe.classes.insert(probe.classes.end(), 8, 0);
  LlamaConfig config = tune(probe);
  EXPECT_EQ(config.n_threads, 6);
  EXPECT_EQ(config.n_threads_batch, 14);
  EXPECT_TRUE(logs().contains("llama n_threads auto-pinned to 6 P-cores (hybrid CPU detected)"));
  EXPECT_TRUE(logs().contains("llama n_threads_batch auto-pinned to 14 physical cores (P+E)"));

  // A set variable that does not apply keeps the automatic count but silences its line.
  logs().clear();
  set_setting(&Overrides::n_threads, "0");
  // Thread counts are trimmed before they are read, unlike n_ctx, so " 6 " applies and replaces
  // the automatic 14.
  set_setting(&Overrides::n_threads_batch, " 6 ");
  config = tune(probe);
  EXPECT_EQ(config.n_threads, 6);
  EXPECT_EQ(config.n_threads_batch, 6);
  EXPECT_FALSE(logs().contains("auto-pinned"));

  // Both counts are cleared so that the empty results below come from the unified mode, which pins
  // nothing even with two core classes.
  set_setting(&Overrides::n_threads, nullptr);
  set_setting(&Overrides::n_threads_batch, nullptr);
  set_setting(&Overrides::mode, "unified");
  config = tune(probe);
  EXPECT_FALSE(config.n_threads);
  EXPECT_FALSE(config.n_threads_batch);
}

TEST_F(AutoTune, ThreadsOnAUniformCpu) {
  FakeProbe probe;
  // Eight equal cores, a single core and an unknown layout: without two different classes there is
  // nothing to pin, and both counts stay unset.
  for (auto classes :
       {std::vector<uint8_t>(8, 0), std::vector<uint8_t>{1}, std::vector<uint8_t>{}}) {
    probe.classes = classes;
    LlamaConfig config = tune(probe);
    EXPECT_FALSE(config.n_threads);
    EXPECT_FALSE(config.n_threads_batch);
  }
}

TEST(GpuQuery, FirstLineOfTheCsv) {
  struct Case {
    const char* output;
    std::optional<std::string> name;
    uint32_t free;
  };
  // Only the first line counts, even when it is blank and a good one follows. It needs all three
  // fields, and the free figure must be a whole number: "+2" reads as 2, "12.5" is refused.
  const Case cases[] = {
      {"NVIDIA RTX 4090, 24564, 23000\n", "NVIDIA RTX 4090", 23000},
      {"A, 1, +2\r\nB, 3, 4\n", "A", 2},
      {"A, 8192\n", std::nullopt, 0},
      {"A, 8192, 12.5\n", std::nullopt, 0},
      {"", std::nullopt, 0},
      {"  \n", std::nullopt, 0},
      {"\nA, 1, 2\n", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto gpu = parse_gpu_query(c.output);
    // Has to stop the test on a mismatch, since the checks below dereference c.name.
    ASSERT_EQ(gpu.has_value(), c.name.has_value()) << c.output;
    if (gpu) {
      EXPECT_EQ(gpu->name, *c.name);
      EXPECT_EQ(gpu->memory_free_mib, c.free);
    }
  }
}

// Fake nvidia-smi scripts first on the PATH: each checks the two arguments of the query.
class FakeNvidiaSmi : public ::testing::Test {
 protected:
  void SetUp() override {
    // A forced mode would be answered before the GPU is looked at, so it is cleared.
    set_setting(&Overrides::mode, nullptr);
    // The process id keeps test processes that run at the same time out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() / ("fake_nvidia_smi_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const char* path = std::getenv("PATH");
    // Copied, because the setenv calls in tool() may invalidate the pointer from getenv.
    old_path_ = path ? path : "";
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  // Puts a script with `body` under `name`/nvidia-smi first on the PATH.
  void tool(const std::string& name, const std::string& body) {
    const auto folder = dir_ / name;
    std::filesystem::create_directories(folder);
    const auto file = folder / "nvidia-smi";
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run. A wrong argument exits with 9, which the query
    // reports as no GPU.
    std::ofstream(file) << "#!/bin/sh\n"
                           "[ \"$1\" = --query-gpu=name,memory.total,memory.free ] || exit 9\n"
                           "[ \"$2\" = --format=csv,noheader,nounits ] || exit 9\n"
                        << body << "\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    // Built from the saved PATH, not the current one, so each call replaces the previous script
    // instead of stacking on it.
    setenv("PATH", (folder.string() + ":" + old_path_).c_str(), 1);
  }
  std::filesystem::path dir_;
  std::string old_path_;
};

TEST_F(FakeNvidiaSmi, QueryWithItsTimeLimit) {
  using std::chrono::milliseconds;
  tool("gpu", "echo 'NVIDIA Test GPU, 24576, 20000'");
  auto gpu = query_gpu(milliseconds(5000));
  ASSERT_TRUE(gpu);
  EXPECT_EQ(gpu->name, "NVIDIA Test GPU");
  EXPECT_EQ(gpu->memory_free_mib, 20000u);

  // The output is a valid row, so only the exit code can cause the refusal.
  tool("failing", "echo 'NVIDIA Test GPU, 24576, 20000'; exit 3");
  EXPECT_FALSE(query_gpu(milliseconds(5000)));

  // exec replaces the shell with sleep, so killing the tool's process ends the sleep too and no
  // child keeps the output open.
  tool("hanging", "echo 'NVIDIA Test GPU, 24576, 20000'; exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(query_gpu(milliseconds(300)));
  // Far below the 30 seconds of the sleep, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The context creation's low-spec test takes the answer the process already has.
TEST_F(FakeNvidiaSmi, ContextCreationReusesTheProcessAnswer) {
  tool("gpu", "echo 'NVIDIA Test GPU, 24576, 20000'");
  ASSERT_TRUE(system_probe().gpu());
  tool("failing", "exit 3");
  // The tool on the PATH now fails, so DiscreteGpu can only come from the stored answer.
  EXPECT_EQ(process_hardware_mode(), HardwareMode::DiscreteGpu);
  ASSERT_FALSE(system_probe().gpu());  // a fresh query is the new answer
  tool("gpu-again", "echo 'NVIDIA Test GPU, 24576, 20000'");
  // A failed query replaces the stored answer as well: the tool works again, but it is not asked.
  EXPECT_EQ(process_hardware_mode(), HardwareMode::Cpu);
}

}  // namespace
}  // namespace toolkit::llm_llamacpp
