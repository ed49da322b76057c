// Writes a tiny llama-architecture GGUF model with random weights for tests: 2 layers, 64-wide
// embeddings, a vocabulary of the 256 byte tokens plus the control tokens of both chat families.
// It speaks nonsense, but every llama.cpp path (load, tokenize, decode, sample, state files)
// runs on it in milliseconds. Other layouts: a narrower one (a state file of the tiny model does
// not fit it) and a benchmark size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace gguf_gen {

struct TinyModel {
  uint32_t context_length = 2048;
  uint32_t seed = 1;
  uint32_t n_embd = 64;
  uint32_t n_head = 2;  // head size 32: one block of the quantised cache types
  uint32_t n_layer = 2;
  uint32_t n_ff = 128;
  bool f16 = false;         // matrices in F16 instead of F32
  float weight_std = 0.5f;  // of the matrices; norms are 1
  // Zero output rows for every token but the printable ASCII bytes, so that greedy decoding
  // never picks an end-of-generation or control token and each generated token is one byte.
  bool ascii_output_only = false;
};

// n_embd 32 with one head.
TinyModel narrow_model();
// n_embd 1024, 16 heads, 8 layers, F16, ASCII output only: about 100M weights.
TinyModel bench_model();

// False with `error` set when the file cannot be written.
bool write_tiny_model(const std::filesystem::path& path, const TinyModel& options,
                      std::string& error);

}  // namespace gguf_gen
