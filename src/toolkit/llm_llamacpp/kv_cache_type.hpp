// The element type of the key-value cache: chosen once per context from QUORVEL_LLAMA_KV_TYPE,
// the low-spec test and the configuration's hint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace toolkit::llm_llamacpp {

enum class KvCacheType : uint8_t { Q4_0, Q4_1, Q5_0, Q5_1, Q8_0, F16, BF16 };

// "q4", "q4_0", … "bf16" after ASCII lower-casing; none for any other name.
std::optional<KvCacheType> parse_kv_type(std::string_view name);
std::string_view kv_type_name(KvCacheType type);  // "Q4_0", "F16", …
// The bytes one cached element takes, block scales included.
double kv_element_bytes(KvCacheType type);

// QUORVEL_LOW_SPEC when it is a switch, else a CPU-only machine with at most 8 GiB.
bool low_spec(const std::optional<std::string>& low_spec_env, bool cpu_mode, uint64_t total_memory);

struct KvChoice {
  KvCacheType type = KvCacheType::Q8_0;
  // The trimmed, lower-cased override when it names no type.
  std::optional<std::string> unknown_override;
};
KvChoice choose_kv_type(const std::optional<std::string>& kv_type_env, bool low_spec,
                        std::string_view hint);

}  // namespace toolkit::llm_llamacpp
