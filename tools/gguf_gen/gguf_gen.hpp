// Writes a tiny llama-architecture GGUF model with random weights for tests: 2 layers, 64-wide
// embeddings, a vocabulary of the 256 byte tokens plus the control tokens of both chat families.
// It speaks nonsense, but every llama.cpp path (load, tokenize, decode, sample, state files)
// runs on it in milliseconds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace gguf_gen {

struct TinyModel {
  uint32_t context_length = 2048;
  uint32_t seed = 1;
};

// False with `error` set when the file cannot be written.
bool write_tiny_model(const std::filesystem::path& path, const TinyModel& options,
                      std::string& error);

}  // namespace gguf_gen
