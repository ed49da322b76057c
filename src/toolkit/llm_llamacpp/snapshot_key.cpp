/*
 * Builds a snapshot's file name from a hash over the model path, settings and the model file's
 * size and time, so changed inputs lead to a different name. Field order and widths shape the
 * hash: altering them orphans existing snapshots.
 */
#include "toolkit/llm_llamacpp/snapshot_key.hpp"

#include <fmt/format.h>

#include "base/siphash.hpp"
#include "base/utf.hpp"

namespace toolkit::llm_llamacpp {
namespace {

void put_text(std::string& out, std::string_view text) {
  out += base::utf::sanitize(text);
  // 0xFF never occurs in valid UTF-8, so it marks where a text ends.
  out += '\xFF';
}

void put_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    // Shifting a 64-bit value by 64 or more is undefined, hence the zeros.
    out += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
  }
}

}  // namespace

std::string snapshot_file_name(const LlamaConfig& config,
                               const std::optional<platform::FileStamp>& model) {
  std::string key;
  put_text(key, config.model_path.string());
  put_le(key, config.n_ctx, 4);
  put_le(key, config.n_batch, 4);
  put_le(key, static_cast<uint32_t>(config.n_gpu_layers), 4);
  put_text(key, family_name(config.family));
  put_le(key, model ? model->size : 0, 8);
  put_le(key, model ? model->mtime_ns : 0, 16);  // the time takes 128 bits
  put_text(key, "kv-q8_0");
  return fmt::format("{:016x}.bin", base::siphash13(key));
}

}  // namespace toolkit::llm_llamacpp
