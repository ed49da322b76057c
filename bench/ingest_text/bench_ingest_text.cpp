// Parses a Markdown file into blocks and chunks them, against pandoc on the same file in the same
// run. Prints the times and the two ratios that count: how much faster the parse is than pandoc,
// and what chunking costs relative to parsing. Usage: bench_ingest_text FILE.md
// (gen_legal_markdown.py writes the 5 MB legal text).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.hpp"
#include "toolkit/chunker/chunker.hpp"
#include "toolkit/parsers/text_parser.hpp"

namespace {

template <typename F>
double best_ms(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
    best = std::min(best, d.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_ingest_text FILE.md\n");
    return 2;
  }
  auto text = platform::read_file(argv[1], size_t{1} << 30);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().c_str());
    return 1;
  }
  toolkit::core::ParsedDocument doc;
  doc.kind = toolkit::core::DocumentKind::Markdown;
  // The two are measured in turns so that a busy machine disturbs both alike.
  double parse = 1e300;
  double split = 1e300;
  size_t chunks = 0;
  const base::Uuid source{};
  for (int i = 0; i < 7; ++i) {
    parse =
        std::min(parse, best_ms(1, [&] { doc.blocks = toolkit::parsers::markdown_blocks(*text); }));
    split = std::min(
        split, best_ms(1, [&] { chunks = toolkit::chunker::split_text(doc, source, {}).size(); }));
  }
  const std::string cmd = std::string("pandoc -f commonmark -t plain ") + argv[1] + " > /dev/null";
  int status = 0;
  const double pandoc = best_ms(1, [&] { status = std::system(cmd.c_str()); });
  std::printf("input: %.2f MB\n", static_cast<double>(text->size()) / 1e6);
  std::printf("blocks: %zu\n", doc.blocks.size());
  std::printf("chunks: %zu\n", chunks);
  std::printf("markdown_blocks: %.1f ms\n", parse);
  std::printf("split_text: %.1f ms\n", split);
  if (status == 0) {
    std::printf("pandoc: %.1f ms\n", pandoc);
    std::printf("speedup vs pandoc: %.1f x\n", pandoc / parse);
  }
  std::printf("split_text / markdown_blocks: %.2f ratio\n", split / parse);
  return 0;
}
