// gguf_gen <out.gguf> [seed]: writes the tiny test model.
#include <cstdio>
#include <string>

#include "gguf_gen.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: gguf_gen <out.gguf> [seed]\n");
    return 2;
  }
  gguf_gen::TinyModel options;
  if (argc == 3) options.seed = static_cast<uint32_t>(std::stoul(argv[2]));
  std::string error;
  if (!gguf_gen::write_tiny_model(argv[1], options, error)) {
    std::fprintf(stderr, "gguf_gen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
