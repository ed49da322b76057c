// Peak heap of one request, through the steps of a route that reads texts (body read, engine
// call, answer written), stays within 10 × body + 2 × answer + 32 MB (an answer that grows with
// the text is what the routes give; making it may cost about that again) for random
// pathological texts: pieces of
// repeated characters, characters the dictionary does not know, nested brackets, runs of digits
// and kanji numerals, the contract's sentences and very many short lines, drawn with a fixed
// seed, run together on one line or broken into lines; and on each route a text of short lines
// alone, one of unknown characters alone and one of lines of one to six characters among them 甲
// and 乙, the kinds that cost most per byte (a term-usage finding every few characters, a feature
// list per English piece, an undefined party every few characters). The peak counts the body
// while the route's steps hold it, as long as the server does. Under the address sanitizer the heap
// counter is not linked: the requests run at a hundredth of the size and only their answers are
// checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lint/mecab_tokenizer/test_cache.hpp"
#include "server/tavu_server/testing/kirto_route.hpp"
#include "server/tavu_server/testing/request_routes.hpp"
#include "server/tavu_server/testing/search_route.hpp"

#if !defined(__SANITIZE_ADDRESS__)
#include "heap_accounting.hpp"
#endif

namespace {

using request_routes::Route;
using request_routes::TextKind;

constexpr size_t kMB = size_t{1} << 20;
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kTextBytes = kMB / 32;
constexpr size_t kTexts = 2;
constexpr size_t kScale = 100;
#else
constexpr size_t kTextBytes = 3 * kMB;
constexpr size_t kTexts = 4;
constexpr size_t kScale = 1;
#endif

// The kinds that make most of a text of their own, at sizes where the bound allows about 21 and
// 15 bytes per body byte; the parties' lines, whose answer grows with them, and lines that each
// define a term, and such definitions run together on one line, on the route that finds every
// use, at sizes where 32 MB no longer hides a cost of twenty bytes per body byte; texts of a few
// characters each on that route, distinct or one text again and again, which it gives back once
// answered, and on a route of one lint, at sizes where 32 MB no longer hides a cost of five bytes
// per body byte; on the numbering search as a paragraph each, where a body of 6 MB shows a cost of
// twenty bytes per body byte; on the chunker as a paragraph each, where a body of 27 MB shows one
// of twelve; article references one after another on the numbering search, each a hit of its own
// (on one line, one paragraph of very many hits, at a size where 32 MB no longer hides a cost of
// thirty bytes per body byte), and the parties and quoted terms of one long line on the
// proofreading rules, a finding every few characters, where an answer of five to eight bytes per
// body byte leaves room for about twenty-five (the parties at a size where 32 MB no longer hides a
// cost of twenty-nine bytes per body byte); and definitions of terms of their own, quoted terms
// and article references, each on one long line on the term-usage route (a recursion of the
// bracket rules over the whole line, a list of quotations that runs to the line's end from each
// opening, a merged token every few characters), where a body of 4 MB shows a cost of eighteen
// bytes per body byte; and article references run together on one line on the main route, a token
// every three bytes held for the whole line.
struct Heavy {
  const char* kind;
  size_t bytes;
  const char* route = nullptr;  // only there
};
constexpr Heavy kHeavy[] = {{"short-lines", 3 * kMB / kScale},
                            {"unknown", 6 * kMB / kScale},
                            {"party-lines", 12 * kMB / kScale, "lint/check"},
                            {"definitions-line", 8 * kMB / kScale, "lint/check"},
                            {"definitions", 6 * kMB / kScale, "lint/check"},
                            {"many-texts", 8 * kMB / kScale, "lint/check"},
                            {"copies", 16 * kMB / kScale, "lint/check"},
                            {"many-texts", 10 * kMB / kScale, "lint/law-name"},
                            {"many-texts", 2 * kMB / kScale, "find-numberings"},
                            {"many-texts", 8 * kMB / kScale, "chunk"},
                            {"articles-lines", 4 * kMB / kScale, "find-numberings"},
                            {"articles-line", 8 * kMB / kScale, "find-numberings"},
                            {"parties-line", 16 * kMB / kScale, "prh/check"},
                            {"quotes-line", 6 * kMB / kScale, "prh/check"},
                            {"definitions-line", 4 * kMB / kScale, "lint/youjiyougo"},
                            {"articles-line", 4 * kMB / kScale, "lint/check"},
                            {"quotes-line", 4 * kMB / kScale, "lint/youjiyougo"},
                            {"articles-line", 4 * kMB / kScale, "lint/youjiyougo"}};

struct RandomText {
  std::vector<std::string> texts;
  std::string recipe;  // what it is made of, to reproduce a failure
};

// About `bytes` bytes in one to four pieces of random kinds and sizes, with a line break after
// each piece or none at all.
RandomText random_text(const std::vector<TextKind>& kinds, size_t bytes, std::mt19937_64& rng) {
  RandomText out{{std::string()}, {}};
  std::string& text = out.texts[0];
  const size_t pieces = 1 + rng() % 4;
  const bool breaks = rng() % 2 == 0;
  out.recipe = breaks ? "lines:" : "one line:";
  for (size_t i = 0; i < pieces && text.size() < bytes; ++i) {
    const TextKind& kind = kinds[rng() % kinds.size()];
    const size_t left = bytes - text.size();
    const size_t size = i + 1 == pieces ? left : 1 + rng() % left;
    text += kind.make(size, rng);
    if (breaks) text += '\n';
    out.recipe += " " + std::string(kind.name) + " " + std::to_string(size);
  }
  return out;
}

// `bytes` of `heavy` alone: another kind beside it may change the languages the text is taken
// for, and so the stores that read it.
RandomText heavy_text(const std::vector<TextKind>& kinds, const Heavy& heavy,
                      std::mt19937_64& rng) {
  const auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const TextKind& k) {
    return std::string_view(k.name) == heavy.kind;
  });
  if (kind == kinds.end()) return {{}, std::string("no kind ") + heavy.kind};
  return {request_routes::texts_of(*kind, kind->make(heavy.bytes, rng)),
          std::string(heavy.kind) + " " + std::to_string(heavy.bytes)};
}

std::vector<std::string> contract_lines() {
  std::vector<std::string> lines;
  std::ifstream in(TAVU_CONTRACT_TEXT, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

class RequestMemory : public testing::TestWithParam<std::string> {};

TEST_P(RequestMemory, PeakStaysWithinTenTimesTheBodyAnd32MB) {
  mecab_tokenizer::testing::shipped_dictionary();  // the dictionary cache the tests share
  auto state = tavu_server::LintState::create();
  ASSERT_TRUE(state) << state.error();
  ASSERT_EQ(request_routes::install_prh_rules(**state), std::nullopt);
  const auto flag = base::CancelFlag::make();
  const auto contract = contract_lines();
  ASSERT_FALSE(contract.empty());
  const auto kinds = request_routes::text_kinds(contract);
  for (const Route& route : request_routes::text_routes(**state, flag)) {
    if (route.name != GetParam()) continue;
    // The engines a route starts lazily are built by a first small request.
    ASSERT_FALSE(route.run(route.body({"甲は乙に対し、本契約を締結する。"})).empty());
    std::mt19937_64 rng(std::hash<std::string>{}(GetParam()));
    for (size_t i = 0; i < kTexts + std::size(kHeavy); ++i) {
      if (i >= kTexts && kHeavy[i - kTexts].route && kHeavy[i - kTexts].route != GetParam()) {
        continue;
      }
      const RandomText text = i < kTexts
                                  ? random_text(kinds, kTextBytes / 2 + rng() % kTextBytes, rng)
                                  : heavy_text(kinds, kHeavy[i - kTexts], rng);
      ASSERT_FALSE(text.texts.empty() || text.texts[0].empty()) << text.recipe;
      std::string body = route.body(text.texts);
      body.shrink_to_fit();  // as the server reads it: into a text of the announced size
      [[maybe_unused]] const size_t body_bytes = body.size();
#if !defined(__SANITIZE_ADDRESS__)
      const size_t before = bench_heap::in_use();
      bench_heap::reset_peak();
#endif
      std::string answer = route.run(std::move(body));
      EXPECT_FALSE(answer.empty()) << text.recipe;
#if !defined(__SANITIZE_ADDRESS__)
      const size_t peak = body_bytes + (bench_heap::peak() - before);
      EXPECT_LE(peak, 10 * body_bytes + 2 * answer.size() + 32 * kMB)
          << text.recipe << ": " << static_cast<double>(peak) / static_cast<double>(body_bytes)
          << " bytes of peak per body byte, answer " << answer.size() << " bytes";
      if (text.texts.size() > 1) {
        // Very many texts: nothing of theirs is kept for the next check, not even in the caches:
        // a few of the lints' bounded records of the last check stay.
        std::string().swap(answer);
        // What the check before held may go with it: less than before is nothing left.
        const auto left = static_cast<long long>(bench_heap::in_use() + body_bytes) -
                          static_cast<long long>(before);
        EXPECT_LE(left, static_cast<long long>(4 * kMB))
            << text.recipe << ": " << left << " bytes left after the request";
      }
#endif
    }
    return;
  }
  FAIL() << "no route " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Routes, RequestMemory,
                         testing::Values("lint/check", "lint/youjiyougo", "lint/law-name",
                                         "lint/passive-voice", "lint/notation-unify", "prh/check",
                                         "parse-ooxml", "chunk", "find-numberings"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '/' || c == '-') c = '_';
                           }
                           return name;
                         });

// /kirto/parse over the citation parser's own kinds of text, with the configuration of the tests,
// each just under the route's limit on "parseText" (lines that each define an abbreviation, whose
// answer is some 25 bytes per body byte, at a quarter of it: they take seconds per megabyte).
TEST(KirtoRequestMemory, PeakStaysWithinTenTimesTheBodyAnd32MB) {
  auto kirto = tavu_server::KirtoState::create(TAVU_SOURCE_DIR "/testdata/kirto/kiq_config.json");
  ASSERT_TRUE(kirto) << kirto.error();
  const Route route = request_routes::kirto_route(**kirto);
  ASSERT_FALSE(route.run(route.body({"第一条　民法（明治二十九年法律第八十九号）第三条"})).empty());
  constexpr size_t kLimit = (request_routes::kKirtoTextBytes - 16) / kScale;
  const struct {
    const char* kind;
    size_t bytes;
  } cases[] = {
      {"bracket-run", kLimit},   {"bracket-run-lines", kLimit},    {"nested-brackets", kLimit},
      {"quotes", kLimit},        {"quote-lines", kLimit},          {"definition-lines", kLimit / 4},
      {"article-lines", kLimit}, {"articles", kLimit / 2},         {"definitions", kLimit / 4},
      {"parties", kLimit},       {"party-line", kLimit},           {"many-texts", kLimit},
      {"relative", kLimit / 2},  {"one-range-definitions", kLimit}};
  const auto kinds = request_routes::kirto_text_kinds();
  std::mt19937_64 rng(107);
  for (const auto& c : cases) {
    const auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const TextKind& k) {
      return std::string_view(k.name) == c.kind;
    });
    ASSERT_NE(kind, kinds.end()) << c.kind;
    std::string body = route.body({kind->make(c.bytes, rng)});
    body.shrink_to_fit();
    [[maybe_unused]] const size_t body_bytes = body.size();
#if !defined(__SANITIZE_ADDRESS__)
    const size_t before = bench_heap::in_use();
    bench_heap::reset_peak();
#endif
    const std::string answer = route.run(std::move(body));
    ASSERT_FALSE(answer.empty()) << c.kind;
#if !defined(__SANITIZE_ADDRESS__)
    const size_t peak = body_bytes + (bench_heap::peak() - before);
    EXPECT_LE(peak, 10 * body_bytes + 2 * answer.size() + 32 * kMB)
        << c.kind << ": " << static_cast<double>(peak) / static_cast<double>(body_bytes)
        << " bytes of peak per body byte, answer " << answer.size() << " bytes";
#endif
  }
}

// Each kind of query against `search`: its answer, and its peak within the bound.
void check_searches(const http::Handler& search, const std::vector<std::string>& lines) {
  for (const search_route::QueryKind& kind : search_route::query_kinds(lines)) {
    const size_t bytes = (std::string_view(kind.name) == "ascii-word" ? 12 : 1) * kMB / kScale;
    std::string body = search_route::search_body(kind.make(bytes));
    [[maybe_unused]] const size_t body_bytes = body.size();
#if !defined(__SANITIZE_ADDRESS__)
    const size_t before = bench_heap::in_use();
    bench_heap::reset_peak();
#endif
    const std::string answer = search_route::post(search, std::move(body));
    EXPECT_TRUE(answer.starts_with(R"({"query":")")) << kind.name << ": " << answer.substr(0, 200);
#if !defined(__SANITIZE_ADDRESS__)
    const size_t peak = body_bytes + (bench_heap::peak() - before);
    EXPECT_LE(peak, 10 * body_bytes + 2 * answer.size() + 32 * kMB)
        << kind.name << " " << bytes << ": " << static_cast<double>(peak) / body_bytes
        << " per body byte";
#endif
  }
}

// /doc-similarity/search with the static embedder of the tree's fixture model over an index of
// the contract's lines: a query of each kind, and one word of ASCII letters at a size where 32 MB
// no longer hides a cost of sixteen bytes per body byte (the word's ids, or an offset per
// character, listed whole). The answer holds the query.
TEST(SearchRequestMemory, PeakStaysWithinTenTimesTheBodyAnd32MB) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("request-memory-search-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::vector<std::string> lines = contract_lines();
  {
    auto route = search_route::filled_search(std::filesystem::path(STATIC_JP_FIXTURES) / "both", 16,
                                             dir, lines);
    ASSERT_TRUE(route) << route.error();
    (void)search_route::post(route->search, search_route::search_body("秘密情報"));  // the views
    check_searches(route->search, lines);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
