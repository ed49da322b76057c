// gguf_gen <out.gguf> [seed] [--narrow | --bench]: writes the tiny test model, or one of its
// other layouts.
#include <cstdio>
#include <string>

#include "gguf_gen.hpp"

int main(int argc, char** argv) {
  gguf_gen::TinyModel options;
  const char* out = nullptr;
  const char* seed = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--narrow") {
      options = gguf_gen::narrow_model();
    } else if (arg == "--bench") {
      options = gguf_gen::bench_model();
    } else if (out == nullptr) {
      out = argv[i];
    } else if (seed == nullptr) {
      seed = argv[i];
    } else {
      out = nullptr;
      break;
    }
  }
  if (out == nullptr) {
    std::fprintf(stderr, "usage: gguf_gen <out.gguf> [seed] [--narrow | --bench]\n");
    return 2;
  }
  if (seed != nullptr) options.seed = static_cast<uint32_t>(std::stoul(seed));
  std::string error;
  if (!gguf_gen::write_tiny_model(out, options, error)) {
    std::fprintf(stderr, "gguf_gen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
