// Peak heap of one POST /doc-similarity/search through its handler, with the static Japanese
// embedder of a model folder over an index of a few hundred documents made of the lines of a
// corpus file, for long queries of several kinds: the corpus's lines, the same run together into
// one line, random kanji, one kana repeated, and ASCII letters without a space. The handler owns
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
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "apps/doc_similarity/engine.hpp"
#include "apps/doc_similarity/state.hpp"
#include "base/testing/run.hpp"
#include "heap_accounting.hpp"
#include "server/tavu_server/routes/doc_similarity_query.hpp"
#include "toolkit/sdk/sdk.hpp"

namespace {

namespace fs = std::filesystem;
namespace ds = ::doc_similarity;
constexpr size_t kMB = size_t{1} << 20;
constexpr uint64_t kDim = 16;
constexpr size_t kLinesPerDocument = 3;

std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// One UTF-8 character of the code point.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

struct Kind {
  const char* name;
  std::function<std::string(size_t bytes)> make;
};

std::vector<Kind> kinds(const std::vector<std::string>& lines) {
  const auto from_lines = [&lines](size_t bytes, const char* between) {
    std::string out;
    for (size_t i = 0; out.size() < bytes; ++i) out += lines[i % lines.size()] + between;
    return out;
  };
  const auto repeated = [](size_t bytes, char32_t c) {
    std::string out;
    while (out.size() < bytes) append_utf8(out, c);
    return out;
  };
  return {
      {"lines", [=](size_t bytes) { return from_lines(bytes, "\n"); }},
      {"one-line", [=](size_t bytes) { return from_lines(bytes, ""); }},
      {"random-kanji",
       [](size_t bytes) {
         std::mt19937 rng(1);
         std::string out;
         while (out.size() < bytes) append_utf8(out, 0x4E00 + rng() % 2000);
         return out;
       }},
      {"one-kana", [=](size_t bytes) { return repeated(bytes, U'あ'); }},
      {"ascii-word", [=](size_t bytes) { return repeated(bytes, U'a'); }},
  };
}

// The index of the corpus's lines, a few to a document, in `dir`.
std::shared_ptr<ds::DocSimState> filled_state(const fs::path& model, const fs::path& dir,
                                              const std::vector<std::string>& lines) {
  const fs::path docs = dir / "docs";
  fs::create_directories(docs);
  for (size_t i = 0; i < lines.size(); i += kLinesPerDocument) {
    std::ofstream out(docs / ("d" + std::to_string(i) + ".txt"));
    for (size_t j = i; j < std::min(lines.size(), i + kLinesPerDocument); ++j)
      out << lines[j] << "\n";
  }
  auto engine =
      ds::build_static_jp_engine(model, dir / "index.sqlite", kDim, dir / "cache.json",
                                 dir / "model.json", ds::ModelDescriptor::static_jp(model, kDim));
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().message().c_str());
    std::exit(2);
  }
  auto indexed = base::testing::run((*engine)->index_folder(docs, {}));
  if (!indexed || indexed->chunks == 0) {
    std::fprintf(stderr, "index run failed\n");
    std::exit(2);
  }
  std::printf("index: %llu chunks\n", static_cast<unsigned long long>(indexed->chunks));
  auto state = ds::DocSimState::create(std::make_shared<const std::string>("bench"), nullptr, {},
                                       dir / "config.json", dir / "catalog.sqlite");
  state->set_engine(*engine);
  return state;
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
    const auto state = filled_state(argv[1], dir, lines);
    const http::Handler search =
        tavu_server::routes::doc_similarity::search(state, "https://app.box.com");
    const auto post = [&search](std::string body) {
      http::Request req;
      req.method = "POST";
      req.headers = {{"Content-Type", "application/json"}};
      req.body = std::move(body);
      return base::testing::run(search(req)).body;
    };
    (void)post(R"({"query":"秘密情報"})");  // the views are built by a first search
    for (const Kind& kind : kinds(lines)) {
      if (!listed(only, kind.name)) continue;
      std::string body = nlohmann::json{{"query", kind.make(static_cast<size_t>(mb * kMB))}}.dump();
      const size_t body_bytes = body.size();
      const size_t before = bench_heap::in_use();
      bench_heap::reset_peak();
      const auto start = std::chrono::steady_clock::now();
      const std::string answer = post(std::move(body));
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
