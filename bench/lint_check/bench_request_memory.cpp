// Peak heap of one request on the routes that read texts, for texts that strain the analysers: one
// kana repeated, random hiragana, one katakana repeated, the contract run together into one line,
// characters the dictionary does not know, nested brackets, long runs of digits and of kanji
// numerals (also with 条 and 項 now and then), ASCII letters without a space, very many short
// lines, lines of one to six characters among them 甲 and 乙, lines that each define a term and use
// it, definitions, quoted terms and article references on one line and on many, the parties on one
// line, and texts of one to eight characters sent each as a text of its own, distinct or one text
// again and again (on the routes that take documents, a paragraph each; on /prh/check under a few
// rules that find parties, quoted terms, article numbers and kana spellings). Each request goes
// through the route's steps in process: the JSON body read into its payload, the engine call, the
// answer written. The steps own the body and hold it as long as the server does (each route lets it
// go once the payload holds its input), so the peak counts it while it is held:
//   body + (peak heap during the request - heap before it, the body included)
// and the bound is 10 × body + 2 × answer + 32 MB. Per route and text it prints
//   "<route> <text> <MB> MB peak per body byte: <x>" and "... left after: <MB> MB"
// (heap still in use after the answer is dropped, against before, caches included), and exits 1
// with --check when a request passes the bound. It prints each request's time,
//   "<route> <text> <MB> MB time: <s> s";
// the kind "definitions" runs at a quarter, a half and the whole size, each printed with its time
// against the one before, and counts as failed when a doubling of a request of a tenth of a second
// or more takes more than three times as long.
// The route parse-ooxml-docx reads the text's document part from a .docx file that its body names:
// its body bounds nothing, so its bound is taken over the document part (10 × part + 2 × answer +
// 32 MB), and it prints its peak per part byte and per file byte beside the one per body byte.
//   bench_request_memory [--mb 8] [--seed 1] [--routes a,b] [--texts a,b] [--check]
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_setup.hpp"
#include "heap_accounting.hpp"
#include "lint/english_tokenizer/english_tokenizer.hpp"
#include "lint/mecab_tokenizer/dict_cache.hpp"
#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"
#include "server/tavu_server/testing/kirto_route.hpp"
#include "server/tavu_server/testing/request_routes.hpp"

namespace {

constexpr size_t kMB = size_t{1} << 20;
// Timed as a series of doublings, each at most about doubling the time.
constexpr std::string_view kDoublingKind = "definitions";

using request_routes::Route;
using request_routes::TextKind;
using request_routes::xml_document;

// A route whose body names a file sets `file` to what it wrote.
struct WrittenFile {
  size_t part_bytes = 0;
  size_t file_bytes = 0;
};
struct BenchRoute {
  Route route;
  WrittenFile* file = nullptr;
};

// Writes a .docx package holding `document` as its deflated document part; false on failure.
bool write_docx(const std::filesystem::path& path, const std::string& document) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) return false;
  zip_source_t* s = zip_source_buffer(za, document.data(), document.size(), 0);
  if (s == nullptr || zip_file_add(za, "word/document.xml", s, ZIP_FL_OVERWRITE) < 0) {
    if (s != nullptr) zip_source_free(s);
    zip_discard(za);
    return false;
  }
  return zip_close(za) == 0;
}

std::filesystem::path scratch_docx() {
  return std::filesystem::temp_directory_path() /
         ("bench_request_memory_" + std::to_string(getpid()) + ".docx");
}

// Not a route: a tokenizer alone on the texts' lines, the share of /lint/check's peak that its
// tokens (and the lattice) take.
std::function<std::string(std::string)> tokenize_lines(tokenizer::Tokenizer& t) {
  return [&t](std::string body) -> std::string {
    auto r = request_routes::read<api_types::LintCheckRequest>(body);
    if (!r) return {};
    size_t tokens = 0;
    for (const std::string& text : r->texts) {
      size_t from = 0;
      while (from <= text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        auto line = t.tokenize(std::string_view(text).substr(from, end - from));
        if (!line) return {};
        tokens += line->size();
        from = end + 1;
      }
    }
    return std::to_string(tokens);
  };
}

// The tokenizers, the routes that read texts and, after parse-ooxml, the route that reads a
// .docx file.
std::vector<BenchRoute> routes(tavu_server::LintState& lint, const base::CancelFlag& flag,
                               tokenizer::Tokenizer& japanese, tokenizer::Tokenizer& english,
                               WrittenFile& docx) {
  auto lint_body = [](const std::vector<std::string>& texts) {
    return request_routes::texts_body("memory", texts);
  };
  std::vector<BenchRoute> out = {{{"ja-tokenizer", lint_body, tokenize_lines(japanese)}},
                                 {{"en-tokenizer", lint_body, tokenize_lines(english)}}};
  for (Route& route : request_routes::text_routes(lint, flag)) {
    const bool ooxml = std::string_view(route.name) == "parse-ooxml";
    out.push_back({std::move(route)});
    if (!ooxml) continue;
    out.push_back({{"parse-ooxml-docx",
                    [&docx](const std::vector<std::string>& texts) {
                      const std::string part = xml_document(texts);
                      const auto path = scratch_docx();
                      if (!write_docx(path, part)) return std::string();
                      docx = {part.size(), static_cast<size_t>(std::filesystem::file_size(path))};
                      return nlohmann::json{{"file_path", path.string()}}.dump();
                    },
                    [](std::string body) -> std::string {
                      auto r = request_routes::read<api_types::ParseRequest>(body);
                      if (!r || !r->file_path) return {};
                      auto doc = ooxml_parser::parse_docx(*r->file_path);
                      return doc ? api_types::parse_ooxml_response(*doc) : std::string();
                    }},
                   &docx});
  }
  return out;
}

bool listed(const std::string& list, std::string_view name) {
  if (list.empty()) return true;
  size_t from = 0;
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    if (std::string_view(list).substr(from, comma - from) == name) return true;
    from = comma + 1;
  }
  return false;
}

// /kirto/parse over its own kinds of text, each just under the route's limit (or at --mb when
// that is less), with the citation configuration of the tests. Prints per kind
//   "kirto/parse <text> <MB> MB peak: <MB> MB bound: <MB> MB (<peak/bound>) answer: <MB> MB"
// and gives the number of requests over the bound or failed.
int kirto_requests(double mb, std::mt19937_64& rng, const std::string& only_texts) {
  auto kirto = tavu_server::KirtoState::create(TAVU_KIRTO_CONFIG);
  if (!kirto) {
    std::fprintf(stderr, "kirto/parse: %s\n", kirto.error().c_str());
    return 1;
  }
  const Route route = request_routes::kirto_route(**kirto);
  const size_t bytes = std::min(static_cast<size_t>(mb * static_cast<double>(kMB)),
                                request_routes::kKirtoTextBytes - 16);
  int failures = 0;
  for (const TextKind& kind : request_routes::kirto_text_kinds()) {
    if (!listed(only_texts, kind.name)) continue;
    std::string body = route.body({kind.make(bytes, rng)});
    body.shrink_to_fit();
    const size_t body_bytes = body.size();
    const size_t before = bench_heap::in_use();
    bench_heap::reset_peak();
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = route.run(std::move(body));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t peak = body_bytes + (bench_heap::peak() - before);
    const size_t bound = 10 * body_bytes + 2 * answer.size() + 32 * kMB;
    const bool ok = !answer.empty() && peak <= bound;
    std::printf(
        "%s %s %.1f MB peak: %.1f MB bound: %.1f MB (%.2f) answer: %.1f MB time: %.2f s%s\n",
        route.name, kind.name, static_cast<double>(body_bytes) / kMB,
        static_cast<double>(peak) / kMB, static_cast<double>(bound) / kMB,
        static_cast<double>(peak) / static_cast<double>(bound),
        static_cast<double>(answer.size()) / kMB, seconds,
        answer.empty() ? "  (failed)"
        : ok           ? ""
                       : "  OVER THE BOUND");
    std::fflush(stdout);
    if (!ok) ++failures;
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  double mb = 8;
  uint64_t seed = 1;
  bool check = false;
  std::string only_routes, only_texts;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--check") {
      check = true;
    } else if (i + 1 < argc && a == "--mb") {
      mb = std::atof(argv[++i]);
    } else if (i + 1 < argc && a == "--seed") {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (i + 1 < argc && a == "--routes") {
      only_routes = argv[++i];
    } else if (i + 1 < argc && a == "--texts") {
      only_texts = argv[++i];
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  const auto contract = bench_lint::read_contract(TAVU_BENCH_CONTRACT);
  const auto state = bench_lint::lint_state();
  const auto flag = base::CancelFlag::make();
  if (auto failed = request_routes::install_prh_rules(*state)) {
    std::fprintf(stderr, "proofreading rules: %s\n", failed->c_str());
    return 1;
  }
  auto dictionary = mecab_tokenizer::materialize_dictionary_cache();
  if (!dictionary) return 1;
  auto japanese = mecab_tokenizer::MecabTokenizer::from_path(dictionary->string());
  if (!japanese) return 1;
  english_tokenizer::EnglishTokenizer english(false, true);
  std::mt19937_64 rng(seed);
  int failures = 0;
  WrittenFile docx;
  for (const BenchRoute& bench_route : routes(*state, flag, **japanese, english, docx)) {
    const Route& route = bench_route.route;
    if (!listed(only_routes, route.name)) continue;
    // The engines a route starts lazily are built by a first small request.
    if (route.run(route.body({"甲は乙に対し、本契約を締結する。"})).empty()) {
      std::fprintf(stderr, "%s: the small request failed\n", route.name);
      return 1;
    }
    for (const TextKind& kind : request_routes::text_kinds(contract)) {
      if (!listed(only_texts, kind.name)) continue;
      // The text's size is drawn around the one asked for; the timed kind runs at a quarter, a
      // half and the whole of it instead.
      const bool doubling = std::string_view(kind.name) == kDoublingKind;
      std::vector<size_t> sizes;
      for (double part : doubling ? std::vector<double>{0.25, 0.5, 1}
                                  : std::vector<double>{0.75 + 0.5 * (rng() % 1000) / 1e3}) {
        sizes.push_back(static_cast<size_t>(mb * static_cast<double>(kMB) * part));
      }
      double half_seconds = 0;
      for (const size_t bytes : sizes) {
        std::string body = route.body(request_routes::texts_of(kind, kind.make(bytes, rng)));
        body.shrink_to_fit();  // as the server reads it: into a text of the announced size
        const size_t body_bytes = body.size(), body_block = body.capacity() + 1;
        const size_t before = bench_heap::in_use();
        bench_heap::reset_peak();
        const auto start = std::chrono::steady_clock::now();
        std::string answer = route.run(std::move(body));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool ok = !answer.empty();
        const size_t answer_bytes = answer.size();
        std::string().swap(answer);
        const size_t peak = body_bytes + (bench_heap::peak() - before);
        const size_t after = bench_heap::in_use();
        const double left =
            (static_cast<double>(after) - static_cast<double>(before - body_block)) /
            static_cast<double>(kMB);
        const size_t basis = bench_route.file ? bench_route.file->part_bytes : body_bytes;
        const size_t bound = 10 * basis + 2 * answer_bytes + 32 * kMB;
        // What is left after is printed, not checked: the block and line caches keep a long text's
        // tokens (bounded at 256 MB and 64 MB).
        const bool within = peak <= bound;
        std::printf("%s %s %.1f MB peak: %.1f MB\n", route.name, kind.name,
                    static_cast<double>(body_bytes) / kMB, static_cast<double>(peak) / kMB);
        std::printf("%s %s %.1f MB peak per body byte: %.2f%s\n", route.name, kind.name,
                    static_cast<double>(body_bytes) / kMB,
                    static_cast<double>(peak) / static_cast<double>(body_bytes),
                    within || bench_route.file ? "" : "  OVER THE BOUND");
        if (bench_route.file) {
          std::printf("%s %s %.1f MB peak per part byte: %.2f (part %.1f MB)%s\n", route.name,
                      kind.name, static_cast<double>(body_bytes) / kMB,
                      static_cast<double>(peak) / static_cast<double>(basis),
                      static_cast<double>(basis) / kMB, within ? "" : "  OVER THE BOUND");
          std::printf("%s %s %.1f MB peak per file byte: %.2f (file %.2f MB)\n", route.name,
                      kind.name, static_cast<double>(body_bytes) / kMB,
                      static_cast<double>(peak) / static_cast<double>(bench_route.file->file_bytes),
                      static_cast<double>(bench_route.file->file_bytes) / kMB);
        }
        std::printf("%s %s %.1f MB left after: %.1f MB (answer %.1f MB)%s\n", route.name, kind.name,
                    static_cast<double>(body_bytes) / kMB, left,
                    static_cast<double>(answer_bytes) / kMB, ok ? "" : "  (failed)");
        // Twice the text in about twice the time: three times is more than the noise, which
        // times under a tenth of a second are mostly made of.
        const bool linear = half_seconds < 0.1 || seconds <= 3 * half_seconds;
        std::printf("%s %s %.1f MB time: %.3f s", route.name, kind.name,
                    static_cast<double>(body_bytes) / kMB, seconds);
        if (doubling && half_seconds > 0) {
          std::printf(" (%.2f times the half's)%s", seconds / half_seconds,
                      linear ? "" : "  MORE THAN LINEAR");
        }
        std::printf("\n");
        std::fflush(stdout);
        if (!within || !linear) ++failures;
        if (doubling) half_seconds = seconds;
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove(scratch_docx(), ignored);
  if (listed(only_routes, "kirto/parse")) failures += kirto_requests(mb, rng, only_texts);
  return check && failures > 0 ? 1 : 0;
}
