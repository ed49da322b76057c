// The settings of one model load, chosen from the machine and the environment by auto_tune, and
// the machine facts they are chosen from, behind a probe that tests replace.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit::llm_llamacpp {

// The number of llama.cpp sequences in a generator's context, each with a cache of the
// configured length, so the cache takes this many times the configured context. Each keeps the
// prompt it last ran, so that prompts of different kinds (an intent question, a rewrite, an
// answer) each find their own fixed head still decoded, and runs that overlap in time decode in
// one batch.
constexpr size_t kSequences = 3;

enum class ChatFamily : uint8_t { Gemma = 0, Qwen = 1 };
// "gemma4" or "qwen".
std::string_view family_name(ChatFamily family);

// Where the memory for the context comes from.
enum class HardwareMode : uint8_t { Unified, DiscreteGpu, Cpu };
std::string_view mode_name(HardwareMode mode);  // "Unified", "DiscreteGpu", "Cpu"

struct GpuInfo {
  std::string name;
  uint32_t memory_total_mib = 0;
  uint32_t memory_free_mib = 0;
};

// The machine as the tuning sees it. Each call is independent and never fails: what cannot be
// measured reads as 0, none or empty.
class MachineProbe {
 public:
  virtual ~MachineProbe() = default;
  virtual uint64_t file_size(const std::filesystem::path& path) const = 0;
  virtual uint64_t total_memory() const = 0;
  // The first GPU that the GPU query tool lists.
  virtual std::optional<GpuInfo> gpu() const = 0;
  // The efficiency class of every physical core, in the system's order; empty when unknown.
  virtual std::vector<uint8_t> core_classes() const = 0;
  // The key and value elements one token takes in the cache of the model at `path`, summed over
  // its layers; none when its header does not tell.
  virtual std::optional<uint64_t> kv_elements_per_token(
      const std::filesystem::path& path) const = 0;
};

// The figure of MachineProbe::kv_elements_per_token from a GGUF file's header.
std::optional<uint64_t> kv_elements_per_token(const std::filesystem::path& path);

// The probe over the real machine; nvidia-smi is looked up on the PATH. Every GPU query runs the
// tool (with a limit of 10 s) and leaves its answer as the process's answer.
const MachineProbe& system_probe();

// Runs nvidia-smi from the PATH for the first GPU; none when the tool cannot start, exits with
// another code than 0, outlives `time_limit` (it is killed) or prints no GPU.
std::optional<GpuInfo> query_gpu(std::chrono::milliseconds time_limit);

// The hardware mode from QUORVEL_LLAMA_MODE, else from the process's GPU answer: the last one the
// system probe got, the tool being run only when nothing has asked it yet.
HardwareMode process_hardware_mode();

// The hardware mode from QUORVEL_LLAMA_MODE, else from whether the probe finds a GPU.
HardwareMode hardware_mode(const MachineProbe& probe);

// The first GPU of nvidia-smi's csv output (name, total MiB, free MiB); none when the output
// does not hold one.
std::optional<GpuInfo> parse_gpu_query(std::string_view output);

struct LlamaConfig {
  std::filesystem::path model_path;
  uint32_t n_ctx = 0;
  uint32_t n_batch = 0;
  int32_t n_gpu_layers = 0;
  std::optional<int32_t> n_threads;
  std::optional<int32_t> n_threads_batch;
  std::string kv_type;  // cache type hint: "f16", "q8_0" or "q4_0"
  std::optional<std::string> kv_snapshot_dir;
  ChatFamily family = ChatFamily::Gemma;

  // Chooses the settings for `model_path` on this machine; never fails. Blocking (it may run the
  // GPU query tool twice): call it on the blocking pool.
  static LlamaConfig auto_tune(std::filesystem::path model_path, ChatFamily family);
  static LlamaConfig auto_tune(std::filesystem::path model_path, ChatFamily family,
                               const MachineProbe& probe);
};

}  // namespace toolkit::llm_llamacpp
