// Caption enrichment of 10,000 chunks cut from a generated contract text, against the plain
// Python reference over the same thesaurus and chunks; the outputs must be equal.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/jp_law_thesaurus/jp_law_thesaurus.hpp"

namespace {

using toolkit::jp_law_thesaurus::ThesaurusEnricher;

constexpr size_t kChunks = 10000;
// Joins chunks in the file handed to Python and in the expected text. A newline could not do this,
// because captioned chunks contain one themselves.
constexpr char kSep = '\x1e';

// Clauses of a contract that name thesaurus terms in the middle of ordinary wording.
std::vector<std::string> generate_chunks(const ThesaurusEnricher& t) {
  // The views copy nothing, so the thesaurus entries must stay alive until the last chunk is
  // built.
  std::vector<std::string_view> terms;
  for (const auto& [term, entry] : t.entries()) terms.push_back(term);
  const char* bodies[] = {"甲及び乙は、本契約に定めるところにより、",
                          "乙は、甲の事前の書面による承諾を得て、",
                          "前項の規定にかかわらず、当事者は誠実に協議のうえ、",
                          "本条の定めは、本契約の終了後もなお効力を有し、",
                          "甲は、乙に対し、別途定める方法により通知して、",
                          "この場合において、損害の額は当事者間で定め、"};
  std::vector<std::string> chunks;
  chunks.reserve(kChunks);
  // Fixed xorshift seed, so every run draws the same sequence. It must not be zero, since shifts
  // and XORs of zero give zero forever.
  uint64_t x = 88172645463325252ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (size_t i = 0; i < kChunks; ++i) {
    std::string c;
    // Two chunks in three open with a term in parentheses on its own line: indexes 0 and 1 do, 2
    // does not.
    if (i % 3 != 2) c += "(" + std::string(terms[next() % terms.size()]) + ")\n";
    c += "第" + std::to_string(i + 1) + "条 ";
    for (int k = 0; k < 6; ++k) {
      c += bodies[next() % std::size(bodies)];
      if (next() % 2 == 0) c += std::string(terms[next() % terms.size()]) + "について";
      c += "定める。";
    }
    chunks.push_back(std::move(c));
  }
  return chunks;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main() {
  const ThesaurusEnricher t = ThesaurusEnricher::builtin();
  const std::vector<std::string> chunks = generate_chunks(t);

  double best = 1e9;
  std::vector<toolkit::core::Chunk> out;
  size_t changed = 0;
  for (int round = 0; round < 3; ++round) {
    // enrich_all rewrites the chunks in place, so each round restores the plain text first,
    // outside the timed span.
    out.assign(chunks.size(), {});
    for (size_t i = 0; i < chunks.size(); ++i) out[i].text = chunks[i];
    const auto start = std::chrono::steady_clock::now();
    changed = t.enrich_all(out);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }

  // The process id keeps runs going on at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("bench_jp_law_thesaurus." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The enclosing block closes the stream, which flushes the file before Python opens it.
    std::ofstream f(dir / "chunks", std::ios::binary);
    for (size_t i = 0; i < chunks.size(); ++i) f << (i ? std::string(1, kSep) : "") << chunks[i];
  }
  // Both macros must expand to string literals, as they are joined to their neighbours at compile
  // time.
  const std::string cmd = "python3 " REFERENCE_PY " " THESAURUS_JSON " " +
                          (dir / "chunks").string() + " " + (dir / "out").string();
  double python_seconds = 0;
  // The script reports its own time on standard output; lines of another form leave python_seconds
  // as it was. pclose waits for the script to exit, so its output file is complete before it is
  // read.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, p)) std::sscanf(line, "seconds: %lf", &python_seconds);
    ::pclose(p);
  }
  std::string expected;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) expected += kSep;
    expected += out[i].text;
  }
  // Without a reported time the result counts as unequal. A missing output file reads as an empty
  // string and so fails the comparison too.
  const bool equal = python_seconds > 0 && read_file(dir / "out") == expected;
  std::filesystem::remove_all(dir);

  std::printf("chunks: %zu count\n", chunks.size());
  std::printf("enriched: %zu count\n", changed);
  std::printf("outputs equal: %s\n", equal ? "yes" : "no");
  std::printf("cpp chunks/s: %.0f chunks/s\n", chunks.size() / best);
  if (python_seconds > 0) {
    std::printf("python chunks/s: %.0f chunks/s\n", chunks.size() / python_seconds);
    std::printf("ratio: %.1f x\n", python_seconds / best);
  }
  // A mismatch also shows in the exit status, not just in the printed line.
  return equal ? 0 : 1;
}
