// Build time and search throughput of the automaton: 10,000 patterns of one to six characters
// (kana, kanji and ASCII) over a 1 MB text, both match kinds. Usage: bench_aho_corasick [text
// file]; without a file it searches a generated text. Prints "<figure>: <value> <unit>".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf.hpp"
#include "lint/aho_corasick/aho_corasick.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

// The first draw picks the script, the second the character within it. Kana and kanji take three
// bytes each in UTF-8 and ASCII letters one, so the text mixes sequence lengths.
char32_t random_char(std::mt19937& rng) {
  switch (rng() % 3) {
    case 0:
      return U'ぁ' + rng() % 80;
    case 1:
      return U'一' + rng() % 300;
    default:
      return U'a' + rng() % 26;
  }
}

// Repeated patterns are kept: about one in six has a single character, drawn from only 406
// candidates, so duplicates are to be expected among the 10,000.
std::vector<std::string> patterns(std::mt19937& rng) {
  std::vector<std::string> out;
  while (out.size() < 10000) {
    std::string p;
    for (size_t k = 0, len = 1 + rng() % 6; k < len; ++k) base::utf::append(p, random_char(rng));
    out.push_back(std::move(p));
  }
  return out;
}

// The size is checked before each append, so the text can end up to two bytes past 1 MiB but never
// in the middle of a character.
std::string generated_text(std::mt19937& rng) {
  std::string text;
  while (text.size() < (1u << 20)) base::utf::append(text, random_char(rng));
  return text;
}

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // The fixed seed makes runs comparable. Patterns are drawn before the text from the same
  // generator, so changing how many draws they take also changes the generated text.
  std::mt19937 rng(12345);
  const auto pats = patterns(rng);
  std::string text;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
  } else {
    text = generated_text(rng);
  }
  for (auto kind : {aho_corasick::MatchKind::standard, aho_corasick::MatchKind::leftmost_longest}) {
    const char* name = kind == aho_corasick::MatchKind::standard ? "standard" : "leftmost_longest";
    const auto built_at = clock_type::now();
    auto automaton = aho_corasick::Automaton::build(pats, kind);
    const double build = seconds_since(built_at);
    if (!automaton) {
      std::fprintf(stderr, "build failed: %s\n", automaton.error().c_str());
      return 1;
    }
    std::vector<aho_corasick::Match> found;
    automaton->find(text, found);  // untimed: grows the match list once
    size_t rounds = 0, matches = 0;
    const auto start = clock_type::now();
    do {
      // Clearing keeps the capacity gained in the untimed search, so the timed rounds need not
      // regrow the list.
      found.clear();
      automaton->find(text, found);
      matches = found.size();
      ++rounds;
    } while (seconds_since(start) < 0.5);
    // Each round scans the whole text: 100 rounds over 1,048,576 bytes in 0.5 s give 209.7 MB/s.
    const double mbps =
        static_cast<double>(text.size()) * static_cast<double>(rounds) / seconds_since(start) / 1e6;
    std::printf("%s build: %.1f ms\n", name, build * 1e3);
    std::printf("%s throughput: %.1f MB/s\n", name, mbps);
    std::printf("%s matches: %zu count\n", name, matches);
  }
  return 0;
}
