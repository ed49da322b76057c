// Reads a .docx, .pptx or .xlsx file with its text extractor, against a peer on the same file in
// the same run: pandoc -t plain for Word, a Python standard-library walk of the slide and notes
// parts for PowerPoint, openpyxl in read-only mode for Excel. Prints the best of several runs, the
// speed-up and the peak memory growth against the file's size.
// Usage: bench_office_parsers FILE (testdata/office/make_fixtures.py --bench DIR writes them).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "toolkit/parser_docx/parser_docx.hpp"
#include "toolkit/parser_pptx/parser_pptx.hpp"
#include "toolkit/parsers/xlsx_parser.hpp"

namespace {

namespace fs = std::filesystem;

using Result = base::expected<std::vector<toolkit::core::ParsedBlock>, toolkit::core::Error>;

double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The first line of a command's output.
std::string first_line(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, p) != nullptr) out = buffer;
    if (::pclose(p) != 0) out.clear();
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_office_parsers FILE.docx|FILE.pptx|FILE.xlsx\n");
    return 2;
  }
  const fs::path path = argv[1];
  const fs::path here = TAVU_BENCH_DIR;
  const std::string ext = path.extension().string();
  Result (*parse)(const fs::path&) = nullptr;
  std::string peer_name;
  std::string peer;  // prints its own time in ms when `self_timed`
  bool self_timed = true;
  if (ext == ".docx") {
    parse = toolkit::parser_docx::parse;
    peer_name = "pandoc";
    peer = "pandoc -f docx -t plain '" + path.string() + "' > /dev/null";
    self_timed = false;
  } else if (ext == ".pptx") {
    parse = toolkit::parser_pptx::parse;
    peer_name = "python zipfile+ElementTree";
    peer = "/usr/bin/python3 '" + (here / "peer_pptx.py").string() + "' '" + path.string() + "'";
  } else if (ext == ".xlsx") {
    parse = toolkit::parsers::parse_xlsx_file;
    peer_name = "openpyxl read-only";
    peer = "/usr/bin/python3 '" + (here / "peer_xlsx.py").string() + "' '" + path.string() + "'";
  } else {
    std::fprintf(stderr, "not an Office file: %s\n", argv[1]);
    return 2;
  }

  const long rss_before = peak_rss_kb();
  double ours = 1e300;
  size_t blocks = 0;
  size_t text_bytes = 0;
  for (int i = 0; i < 7; ++i) {
    const double t0 = now_ms();
    Result result = parse(path);
    ours = std::min(ours, now_ms() - t0);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().message().c_str());
      return 1;
    }
    blocks = result->size();
    text_bytes = 0;
    for (const auto& b : *result) text_bytes += b.text.size();
  }
  const long rss_growth_kb = peak_rss_kb() - rss_before;

  double theirs = 1e300;
  for (int i = 0; i < 3; ++i) {
    const double t0 = now_ms();
    const std::string line = first_line(peer + (self_timed ? "" : "; echo ok"));
    if (line.empty()) {
      theirs = -1;
      break;
    }
    theirs = std::min(theirs, self_timed ? std::stod(line) : now_ms() - t0);
  }

  const double file_mb = static_cast<double>(fs::file_size(path)) / 1e6;
  std::printf("input: %.2f MB\n", file_mb);
  std::printf("blocks: %zu\n", blocks);
  std::printf("text: %.2f MB\n", static_cast<double>(text_bytes) / 1e6);
  std::printf("parse: %.1f ms\n", ours);
  if (theirs > 0) {
    std::printf("%s: %.1f ms\n", peer_name.c_str(), theirs);
    std::printf("speedup vs %s: %.1f x\n", peer_name.c_str(), theirs / ours);
  }
  std::printf("peak rss growth: %.1f MB\n", static_cast<double>(rss_growth_kb) / 1024);
  std::printf("peak rss growth / file size: %.1f ratio\n",
              static_cast<double>(rss_growth_kb) / 1024 / (file_mb * 1e6 / 1048576));
  return 0;
}
