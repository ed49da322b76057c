#include "platform/file_stamp.hpp"
#include "platform/machine.hpp"
#include "toolkit/llm_llamacpp/config.hpp"

namespace toolkit::llm_llamacpp {
namespace {

class SystemProbe final : public MachineProbe {
 public:
  uint64_t file_size(const std::filesystem::path& path) const override {
    auto stamp = platform::file_stamp(path);
    return stamp ? stamp->size : 0;
  }
  uint64_t total_memory() const override { return platform::total_memory_bytes(); }
  std::optional<GpuInfo> gpu() const override {
    auto output = platform::run_program(
        "nvidia-smi",
        {"--query-gpu=name,memory.total,memory.free", "--format=csv,noheader,nounits"}, 64 * 1024,
        std::chrono::seconds(10));
    if (!output || output->exit_code != 0) return std::nullopt;
    return parse_gpu_query(output->out);
  }
  std::vector<uint8_t> core_classes() const override { return platform::core_efficiency_classes(); }
};

}  // namespace

const MachineProbe& system_probe() {
  static const SystemProbe probe;
  return probe;
}

}  // namespace toolkit::llm_llamacpp
