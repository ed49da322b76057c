/*
 * Picks context size, batch size, GPU layers, cache type and thread counts for a model from what a
 * machine probe reports. Memory left after the model becomes a budget in GiB, the budget selects a
 * row of a fixed table, and the row steps down while the estimated cache is too large. Overrides
 * are applied after that, so a given context size is taken as it is, without a check against the
 * budget. Threads are settled separately from the classes of the CPU cores.
 */
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "platform/platform.hpp"
#include "toolkit/llm_llamacpp/config.hpp"
#include "toolkit/llm_llamacpp/env_values.hpp"
#include "toolkit/llm_llamacpp/kv_cache_type.hpp"

namespace toolkit::llm_llamacpp {
namespace {

constexpr std::string_view kTarget = "quorvel_llm_llamacpp";

std::optional<HardwareMode> forced_mode() {
  auto value = overrides().mode;
  if (!value) return std::nullopt;
  std::string v = base::unicode::to_lower(*value);
  if (v == "metal" || v == "apple" || v == "unified") return HardwareMode::Unified;
  if (v == "cuda" || v == "rocm" || v == "vulkan" || v == "discrete") {
    return HardwareMode::DiscreteGpu;
  }
  if (v == "cpu") return HardwareMode::Cpu;
  // An unknown word counts as no override, so detection decides.
  return std::nullopt;
}

struct Settings {
  uint32_t n_ctx;
  uint32_t n_batch;
  int32_t n_gpu_layers;
};

struct Row {
  double min;
  uint32_t n_ctx, n_batch_gpu, n_batch_cpu;
};
// Ordered by falling `min`, in GiB of budget. The final 0 accepts whatever is left, and each step
// down halves n_ctx.
constexpr Row kRows[] = {{8, 8192, 512, 256},
                         {4, 4096, 512, 128},
                         {2, 2048, 256, 128},
                         {1, 1024, 128, 64},
                         {0, 512, 64, 64}};
constexpr size_t kLastRow = std::size(kRows) - 1;

// Finds the first row whose minimum the budget reaches: 5 GiB misses 8 but meets 4, giving a
// context of 4096.
size_t row_for(double budget) {
  size_t i = 0;
  while (i < kLastRow && budget < kRows[i].min) ++i;
  return i;
}

Settings settings_of(size_t row, HardwareMode mode) {
  const Row& r = kRows[row];
  return {r.n_ctx, mode == HardwareMode::Cpu ? r.n_batch_cpu : r.n_batch_gpu, 0};
}

// The cache of all sequences at `n_ctx`, in GiB.
double cache_gib(uint32_t n_ctx, uint64_t elements_per_token, KvCacheType type) {
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  // The leading cast makes the whole product floating point, so it cannot overflow an integer. For
  // one sequence, 4096 tokens of 262144 elements at 2 bytes each come to 2 GiB.
  return static_cast<double>(kSequences) * n_ctx * static_cast<double>(elements_per_token) *
         kv_element_bytes(type) / kGiB;
}

// Text that is unset or does not parse leaves the tuned value in place.
template <class T, class Parse>
void override_from(const std::optional<std::string>& text, T& value, Parse parse) {
  if (text) {
    if (auto parsed = parse(*text)) value = *parsed;
  }
}

}  // namespace

std::string_view family_name(ChatFamily family) {
  return family == ChatFamily::Qwen ? "qwen" : "gemma4";
}

std::string_view mode_name(HardwareMode mode) {
  switch (mode) {
    case HardwareMode::Unified:
      return "Unified";
    case HardwareMode::DiscreteGpu:
      return "DiscreteGpu";
    case HardwareMode::Cpu:
      break;
  }
  return "Cpu";
}

// Detection never yields Unified; that mode comes only from the override, in which case the GPU is
// not probed.
HardwareMode hardware_mode(const MachineProbe& probe) {
  if (auto mode = forced_mode()) return *mode;
  return probe.gpu() ? HardwareMode::DiscreteGpu : HardwareMode::Cpu;
}

// Reads the first line only, as name, total and free memory in MiB: "X, 24576, 20000" gives 20000
// free. Fewer than three fields, or a number that does not parse, gives nothing; further fields
// are ignored.
std::optional<GpuInfo> parse_gpu_query(std::string_view output) {
  std::string text = base::utf::sanitize(output);
  std::string_view line = text;
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = base::unicode::trim_white_space(line);
  if (line.empty()) return std::nullopt;
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    size_t comma = line.find(',', start);
    // For the last field `comma` is npos, and substr cuts the oversized length to the end of the
    // line.
    fields.push_back(base::unicode::trim_white_space(line.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (fields.size() < 3) return std::nullopt;
  auto total = parse_u32(fields[1]);
  auto free = parse_u32(fields[2]);
  if (!total || !free) return std::nullopt;
  return GpuInfo{std::string(fields[0]), *total, *free};
}

LlamaConfig LlamaConfig::auto_tune(std::filesystem::path model_path, ChatFamily family) {
  return auto_tune(std::move(model_path), family, system_probe());
}

LlamaConfig LlamaConfig::auto_tune(std::filesystem::path model_path, ChatFamily family,
                                   const MachineProbe& probe) {
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  double model_gib = static_cast<double>(probe.file_size(model_path)) / kGiB;
  double ram_gib = static_cast<double>(probe.total_memory()) / kGiB;

  std::optional<GpuInfo> gpu = probe.gpu();
  // The same rule as hardware_mode, applied to the GPU result already at hand because its free
  // memory is needed too.
  HardwareMode mode = forced_mode().value_or(gpu ? HardwareMode::DiscreteGpu : HardwareMode::Cpu);
  double vram_free_gib = gpu ? gpu->memory_free_mib / 1024.0 : 0.0;

  double budget = 4;
  if (mode == HardwareMode::DiscreteGpu && !gpu) {
    // a mode forced without a GPU found: the 4 GiB row
  } else if (mode != HardwareMode::DiscreteGpu) {
    // Model and cache share RAM here, with 4 GiB held back: 16 GiB and a 5 GiB model leave 7,
    // which gives the 4096 row and q8_0. The floor of 0.5 lands in the last row.
    budget = std::max(ram_gib - model_gib - 4, 0.5);
  } else if (vram_free_gib >= model_gib) {
    budget = std::max(vram_free_gib - model_gib, 0.5);
  } else {
    // The model does not fit in free VRAM, so the budget is taken from RAM.
    budget = std::max(ram_gib - 4, 0.5);
  }
  size_t row = row_for(budget);
  // Fixed before the row steps down, so a smaller context does not change it.
  std::string kv_type = budget >= 8 ? "f16" : budget >= 4 ? "q8_0" : "q4_0";

  const Overrides given = overrides();
  // Every sequence has a cache of the whole context: the row steps down until all of them fit
  // the budget, in the cache type that the context will take.
  if (const auto per_token = probe.kv_elements_per_token(model_path)) {
    const bool low = low_spec(given.low_spec, mode == HardwareMode::Cpu, probe.total_memory());
    // The estimate needs the type really used, since bytes per element differ. With a budget of 5
    // and an estimate of 6 GiB at 4096 tokens, the next row halves it to 3 and is taken. The last
    // row is kept even if it does not fit.
    const KvCacheType type = choose_kv_type(given.kv_type, low, kv_type).type;
    while (row < kLastRow && cache_gib(kRows[row].n_ctx, *per_token, type) > budget) ++row;
  }
  Settings settings = settings_of(row, mode);
  if (mode == HardwareMode::Unified) {
    settings.n_gpu_layers = 999;
  } else if (mode == HardwareMode::DiscreteGpu && gpu) {
    // For a 10 GiB model, 11 GiB free gives 999, 6 GiB gives 32, and less gives 0. A discrete mode
    // forced without a GPU keeps the 0 from settings_of.
    settings.n_gpu_layers = vram_free_gib >= model_gib + 1     ? 999
                            : vram_free_gib >= 0.6 * model_gib ? 32
                                                               : 0;
  }

  override_from(given.n_ctx, settings.n_ctx, parse_u32);
  override_from(given.n_batch, settings.n_batch, parse_u32);
  override_from(given.n_gpu_layers, settings.n_gpu_layers, parse_i32);
  const auto& threads_env = given.n_threads;
  const auto& threads_batch_env = given.n_threads_batch;

  std::vector<uint8_t> classes = probe.core_classes();
  // Hybrid means that at least two cores differ in class.
  bool hybrid = classes.size() >= 2 && std::any_of(classes.begin(), classes.end(),
                                                   [&](uint8_t c) { return c != classes.front(); });
  size_t p_cores = 0;
  if (!classes.empty()) {
    // The highest class value is taken to mark the P-cores.
    uint8_t top = *std::max_element(classes.begin(), classes.end());
    p_cores = static_cast<size_t>(std::count(classes.begin(), classes.end(), top));
  }
  // Thread counts are derived only when the CPU does the work. Classes {1,1,0,0,0,0} give 2
  // threads for generation and 6 for batches.
  bool pin = mode == HardwareMode::Cpu && hybrid;

  // A count that does not parse is treated like an unset one, so the derived value can still fill
  // it.
  std::optional<int32_t> n_threads = threads_env ? parse_thread_count(*threads_env) : std::nullopt;
  if (!n_threads && pin && p_cores > 0) n_threads = static_cast<int32_t>(p_cores);
  std::optional<int32_t> n_threads_batch =
      threads_batch_env ? parse_thread_count(*threads_batch_env) : std::nullopt;
  if (!n_threads_batch && pin) n_threads_batch = static_cast<int32_t>(classes.size());

  if (!threads_env && pin) {
    base::log::info(kTarget, fmt::format("llama n_threads auto-pinned to {} P-cores (hybrid CPU "
                                         "detected)",
                                         p_cores));
  }
  if (!threads_batch_env && pin) {
    base::log::info(kTarget,
                    fmt::format("llama n_threads_batch auto-pinned to {} physical cores (P+E)",
                                classes.size()));
  }
  std::string gpu_text =
      gpu ? "Some(" +
                base::debug_quoted(fmt::format("{} {}MiB free", gpu->name, gpu->memory_free_mib)) +
                ")"
          : "None";
  base::log::info(
      kTarget,
      fmt::format("llama auto-tune: mode={}, gpu={}, total_ram={:.1f}GiB, model={:.1f}GiB, "
                  "available_for_kv={:.1f}GiB → n_ctx={}, n_batch={}, n_gpu_layers={}, kv_type={}",
                  mode_name(mode), gpu_text, ram_gib, model_gib, budget, settings.n_ctx,
                  settings.n_batch, settings.n_gpu_layers, kv_type));

  LlamaConfig config;
  config.model_path = std::move(model_path);
  config.n_ctx = settings.n_ctx;
  config.n_batch = settings.n_batch;
  config.n_gpu_layers = settings.n_gpu_layers;
  config.n_threads = n_threads;
  config.n_threads_batch = n_threads_batch;
  // Holds the type suggested by the budget, not the one worked out for the size estimate.
  config.kv_type = std::move(kv_type);
  config.family = family;
  return config;
}

}  // namespace toolkit::llm_llamacpp
