/*
 * Answers questions about the machine and about model files through platform calls, and learns
 * about the GPU by running nvidia-smi. The plain probe runs that program on each gpu() call and
 * stores the result in one process-wide record. The hardware mode reads the record first and
 * starts a query only when nothing is stored yet. A mutex guards the record and is not held while
 * the program runs.
 */
#include <mutex>

#include "platform/file_info.hpp"
#include "platform/machine.hpp"
#include "toolkit/llm_llamacpp/config.hpp"

namespace toolkit::llm_llamacpp {
namespace {

constexpr std::chrono::seconds kGpuQueryLimit(10);

// The GPU answer of the process.
struct ProcessGpu {
  std::mutex mutex;
  // Tells "not asked yet" from an answer of no GPU, so a failed query is remembered too.
  bool known = false;
  std::optional<GpuInfo> gpu;
};
ProcessGpu& process_gpu() {
  static ProcessGpu state;
  return state;
}

class SystemProbe : public MachineProbe {
 public:
  uint64_t file_size(const std::filesystem::path& path) const override {
    auto stamp = platform::file_stamp(path);
    return stamp ? stamp->size : 0;
  }
  uint64_t total_memory() const override { return platform::total_memory_bytes(); }
  std::optional<GpuInfo> gpu() const override {
    auto answer = query_gpu(kGpuQueryLimit);
    ProcessGpu& state = process_gpu();
    std::lock_guard lock(state.mutex);
    state.known = true;
    state.gpu = answer;
    return answer;
  }
  std::vector<uint8_t> core_classes() const override { return platform::core_efficiency_classes(); }
  std::optional<uint64_t> kv_elements_per_token(const std::filesystem::path& path) const override {
    return llm_llamacpp::kv_elements_per_token(path);
  }
};

// The system probe whose GPU query answers from the process's answer when there is one.
class RememberingProbe final : public SystemProbe {
 public:
  std::optional<GpuInfo> gpu() const override {
    ProcessGpu& state = process_gpu();
    {
      // The inner scope releases the mutex before SystemProbe::gpu() locks it again; std::mutex is
      // not recursive.
      std::lock_guard lock(state.mutex);
      if (state.known) return state.gpu;
    }
    return SystemProbe::gpu();
  }
};

}  // namespace

std::optional<GpuInfo> query_gpu(std::chrono::milliseconds time_limit) {
  auto output = platform::run_program(
      "nvidia-smi", {"--query-gpu=name,memory.total,memory.free", "--format=csv,noheader,nounits"},
      64 * 1024, time_limit);
  if (!output || output->exit_code != 0) return std::nullopt;
  return parse_gpu_query(output->out);
}

const MachineProbe& system_probe() {
  static const SystemProbe probe;
  return probe;
}

HardwareMode process_hardware_mode() {
  static const RememberingProbe probe;
  return hardware_mode(probe);
}

}  // namespace toolkit::llm_llamacpp
