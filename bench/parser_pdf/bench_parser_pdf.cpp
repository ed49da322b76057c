// Parses a PDF with no PDFium at hand (the poppler road) against pdftotext on the same file in
// the same run. Prints both times, their ratio (the figure that counts: the same engine runs
// in-process, with no process start) and the peak RSS against the file's size.
// Usage: bench_parser_pdf FILE.pdf (run.sh makes the 100-page LibreOffice export).
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "toolkit/parser_pdf/parser_pdf.hpp"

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

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_parser_pdf FILE.pdf\n");
    return 2;
  }
  // No library named (none is given here), none beside this program, and no digest: PDFium
  // cannot be bound.
  const std::filesystem::path file = argv[1];
  const double rss_before = peak_rss_mb();
  size_t blocks = 0;
  bool ok = true;
  const auto parse_once = [&] {
    auto parsed = toolkit::parser_pdf::parse(file);
    ok = ok && parsed.has_value();
    if (parsed) blocks = parsed->size();
  };
  const std::string cmd = "pdftotext -enc UTF-8 '" + file.string() + "' /dev/null";
  int status = 0;
  double parse = 1e300;
  double pdftotext = 1e300;
  // Measured in turns so that a busy machine disturbs both alike.
  for (int i = 0; i < 7; ++i) {
    parse = std::min(parse, best_ms(1, parse_once));
    pdftotext = std::min(pdftotext, best_ms(1, [&] { status = std::system(cmd.c_str()); }));
  }
  if (!ok) {
    std::fprintf(stderr, "parse failed\n");
    return 1;
  }
  const double size_mb = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
  std::printf("input: %.2f MB\n", size_mb);
  std::printf("blocks: %zu\n", blocks);
  std::printf("parse: %.1f ms\n", parse);
  if (status == 0) {
    std::printf("pdftotext: %.1f ms\n", pdftotext);
    std::printf("parse / pdftotext: %.2f ratio\n", parse / pdftotext);
  }
  // What the parses added to the process, against the file they read.
  const double added = peak_rss_mb() - rss_before;
  std::printf("peak RSS: %.1f MB\n", peak_rss_mb());
  std::printf("peak RSS added by parsing: %.1f MB\n", added);
  std::printf("added RSS / input: %.1f ratio\n", added / size_mb);
  return 0;
}
