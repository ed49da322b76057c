// Peak heap of one POST /doc-similarity/search through its handler, with the static Japanese
// embedder of a model folder over an index of a few hundred documents made of the lines of a
// corpus file, for long queries of the kinds of testing/search_route.hpp. The handler owns
// the body until the query is read from it, so the peak counts it while it is held:
//   body + (peak heap during the request - heap before it, the body included)
// against the bound 10 × body + 2 × answer + 32 MB. Per kind it prints
//   "search <kind> <MB> MB peak per body byte: <x> bound <y>: <ok|OVER>"
// and the request's time, and exits 1 with --check when a request passes the bound.
//   bench_search_memory <model folder> <corpus file> [--mb 2] [--kinds a,b] [--check]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "heap_accounting.hpp"
#include "server/tavu_server/testing/search_route.hpp"

namespace {

namespace fs = std::filesystem;
constexpr size_t kMB = size_t{1} << 20;
constexpr uint64_t kDim = 16;

std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool listed(const std::string& list, const char* name) {
  return list.empty() ||
         ("," + list + ",").find("," + std::string(name) + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_search_memory <model> <corpus> [--mb N] [--kinds a,b]\n");
    return 2;
  }
  double mb = 2;
  bool check = false;
  std::string only;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--check") {
      check = true;
    } else if (i + 1 < argc && a == "--mb") {
      mb = std::atof(argv[++i]);
    } else if (i + 1 < argc && a == "--kinds") {
      only = argv[++i];
    }
  }
  const std::vector<std::string> lines = read_lines(argv[2]);
  if (lines.empty()) return 2;
  const fs::path dir =
      fs::temp_directory_path() / ("bench_search_memory_" + std::to_string(getpid()));
  fs::remove_all(dir);
  bool over = false;
  {
    auto route = search_route::filled_search(argv[1], kDim, dir, lines);
    if (!route) {
      std::fprintf(stderr, "%s\n", route.error().c_str());
      return 2;
    }
    std::printf("index: %llu chunks\n", static_cast<unsigned long long>(route->chunks));
    (void)search_route::post(route->search, R"({"query":"秘密情報"})");  // the views are built
    for (const search_route::QueryKind& kind : search_route::query_kinds(lines)) {
      if (!listed(only, kind.name)) continue;
      std::string body = search_route::search_body(kind.make(static_cast<size_t>(mb * kMB)));
      const size_t body_bytes = body.size();
      const size_t before = bench_heap::in_use();
      bench_heap::reset_peak();
      const auto start = std::chrono::steady_clock::now();
      const std::string answer = search_route::post(route->search, std::move(body));
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const size_t peak = body_bytes + (bench_heap::peak() - before);
      const size_t bound = 10 * body_bytes + 2 * answer.size() + 32 * kMB;
      over = over || peak > bound || answer.empty();
      std::printf(
          "search %s %.2f MB peak per body byte: %.2f bound %.2f: %s (%.1f of %.1f MB, %.2f s)\n",
          kind.name, static_cast<double>(body_bytes) / kMB,
          static_cast<double>(peak) / static_cast<double>(body_bytes),
          static_cast<double>(bound) / static_cast<double>(body_bytes),
          peak > bound ? "OVER" : "ok", static_cast<double>(peak) / kMB,
          static_cast<double>(bound) / kMB, seconds);
    }
  }
  fs::remove_all(dir);
  return check && over ? 1 : 0;
}
