// The generator's settings as the start-up gives them, and their readings: strict decimal
// numbers and on/off switches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace toolkit::llm_llamacpp {

// The settings' texts, each present when set: QUORVEL_LLAMA_MODE, QUORVEL_LLAMA_N_CTX,
// QUORVEL_LLAMA_N_BATCH, QUORVEL_LLAMA_N_GPU_LAYERS, QUORVEL_LLAMA_N_THREADS,
// QUORVEL_LLAMA_N_THREADS_BATCH, QUORVEL_LLAMA_KV_TYPE, QUORVEL_LOW_SPEC and
// QUORVEL_DISABLE_KV_SNAPSHOT.
struct Overrides {
  std::optional<std::string> mode;
  std::optional<std::string> n_ctx;
  std::optional<std::string> n_batch;
  std::optional<std::string> n_gpu_layers;
  std::optional<std::string> n_threads;
  std::optional<std::string> n_threads_batch;
  std::optional<std::string> kv_type;
  std::optional<std::string> low_spec;
  std::optional<std::string> disable_kv_snapshot;
};
// The process's settings, given at start-up (none until then); thread-safe.
void set_overrides(Overrides overrides);
Overrides overrides();

// Digits with an optional "+", nothing else; none when out of range.
std::optional<uint32_t> parse_u32(std::string_view s);
// Digits with an optional "+" or "-", nothing else; none when out of range.
std::optional<int32_t> parse_i32(std::string_view s);
// A thread count: white space trimmed, then parse_i32, and only when above 0.
std::optional<int32_t> parse_thread_count(std::string_view s);

// Trimmed and ASCII-lower-cased: true for "1", "on", "yes", "true"; false for "0", "off", "no",
// "false"; none for anything else.
std::optional<bool> parse_switch(std::string_view s);

}  // namespace toolkit::llm_llamacpp
