// Embeds every line of a file with a static embedding model, in batches of 16 (as ingestion does)
// and of 256, and prints the sentences per second of each. With a third argument it writes the
// vectors of the 16-batch run there as raw little-endian floats, for comparison with a reference.
//   bench_embed_static_jp <model folder> <sentences file> [vectors out]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "toolkit/embed_static_jp/static_embedder.hpp"

namespace {

using toolkit::core::Vector;
using toolkit::embed_static_jp::StaticEmbedder;

std::vector<Vector> run(const StaticEmbedder& e, const std::vector<std::string>& lines,
                        size_t batch, double& seconds) {
  std::vector<Vector> out;
  out.reserve(lines.size());
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < lines.size(); i += batch) {
    const size_t n = std::min(batch, lines.size() - i);
    for (auto& v : e.embed_now(std::span<const std::string>(lines.data() + i, n)))
      out.push_back(std::move(v));
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <model folder> <sentences file> [vectors out]\n", argv[0]);
    return 2;
  }
  auto e = StaticEmbedder::load(argv[1]);
  if (!e) {
    std::fprintf(stderr, "%s\n", e.error().message().c_str());
    return 1;
  }
  std::vector<std::string> lines;
  std::ifstream in(argv[2]);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  double s16 = 0, s256 = 0;
  const auto v16 = run(*e, lines, 16, s16);
  run(*e, lines, 256, s256);
  std::printf("sentences: %zu\n", lines.size());
  std::printf("static_embedder_batch16: %.0f sentences/s\n",
              static_cast<double>(lines.size()) / s16);
  std::printf("static_embedder_batch256: %.0f sentences/s\n",
              static_cast<double>(lines.size()) / s256);
  if (argc > 3) {
    std::ofstream out(argv[3], std::ios::binary);
    for (const auto& v : v16)
      out.write(reinterpret_cast<const char*>(v.data()),
                static_cast<std::streamsize>(v.size() * sizeof(float)));
  }
  return 0;
}
