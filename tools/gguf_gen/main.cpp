// gguf_gen <out.gguf> [seed] [--narrow | --bench]: writes the tiny test model, or one of its
// other layouts.
#include <cstdio>
#include <string>

#include "gguf_gen.hpp"

namespace {

constexpr const char* kUsage =
    "usage: gguf_gen <out.gguf> [seed] [--narrow | --bench]\n"
    "Writes the tiny random llama-architecture model the tests load.\n"
    "  seed      the weights' random seed (a whole number)\n"
    "  --narrow  the narrower layout\n"
    "  --bench   the 100M-weight F16 layout of the benches\n"
    "  --help    this text\n";

// Returns the exit status for a bad command line, 2, so that main can return it directly; a failed
// write gives 1 instead.
int usage_error(const std::string& why) {
  std::fprintf(stderr, "gguf_gen: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  gguf_gen::TinyModel options;
  const char* out = nullptr;
  // Kept as text until the loop ends, because a layout option replaces the whole of `options` and
  // would wipe a seed stored there earlier.
  const char* seed = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--narrow") {
      // Of several layout options the last one wins.
      options = gguf_gen::narrow_model();
    } else if (arg == "--bench") {
      options = gguf_gen::bench_model();
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is not an option and counts as a positional argument.
      return usage_error("unknown option " + arg);
    } else if (out == nullptr) {
      out = argv[i];
    } else if (seed == nullptr) {
      seed = argv[i];
    } else {
      return usage_error("too many arguments");
    }
  }
  if (out == nullptr) return usage_error("no output file");
  if (seed != nullptr) {
    const std::string text = seed;
    // The digit and length tests come first so that std::stoull cannot throw: ten digits always
    // fit 64 bits. 4294967295 passes, 4294967296 fails the range test, and eleven digits are
    // refused even with leading zeros.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos ||
        std::stoull(text) > 0xffffffffULL)
      return usage_error("the seed is not a whole number below 2^32: " + text);
    options.seed = static_cast<uint32_t>(std::stoull(text));
  }
  std::string error;
  if (!gguf_gen::write_tiny_model(out, options, error)) {
    std::fprintf(stderr, "gguf_gen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
