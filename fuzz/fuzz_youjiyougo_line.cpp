// Feeds lines of made-up tokens to the term-usage lint built from the shipped rule texts, with and
// without token preprocessing, and to the shipped preprocessing alone.
//
// Input: one token per '\n'-separated piece; the piece's first byte picks the token's features
// from a table of IPADIC part-of-speech paths, the rest is its surface. 'A'..'Z' pick entry 0..25
// with the surface as base form, 'a'..'z' the same entry with base form "*", ' ' makes the piece
// text between tokens (whitespace the tokenizer left out), any other byte picks entry byte % size
// with the seven features of an unknown word. Surfaces may be ill-formed UTF-8.
//
// Every check must succeed, findings of a well-formed line must lie in it, a replay from the line
// cache must give the same findings moved to the replay's place, and preprocessing must keep
// every surface byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf.hpp"
#include "lint/testing/owned_line.hpp"
#include "lint/youjiyougo/line_cache.hpp"
#include "lint/youjiyougo/youjiyougo_lint.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace {

using tokenizer::Token;
using zarvi_lint_core::LintContext;
using zarvi_lint_core::YoujiYougoOutput;

struct Pos {
  std::array<std::string_view, 6> features;  // part of speech, three subdivisions, inflection
};

// clang-format off
constexpr std::array<Pos, 30> kPos = {{
    {{"名詞", "一般", "*", "*", "*", "*"}},
    {{"名詞", "数", "*", "*", "*", "*"}},
    {{"名詞", "接尾", "助数詞", "*", "*", "*"}},
    {{"名詞", "接尾", "一般", "*", "*", "*"}},
    {{"名詞", "非自立", "副詞可能", "*", "*", "*"}},
    {{"名詞", "代名詞", "一般", "*", "*", "*"}},
    {{"名詞", "形容動詞語幹", "*", "*", "*", "*"}},
    {{"名詞", "サ変接続", "*", "*", "*", "*"}},
    {{"助詞", "格助詞", "一般", "*", "*", "*"}},
    {{"助詞", "連体化", "*", "*", "*", "*"}},
    {{"助詞", "係助詞", "*", "*", "*", "*"}},
    {{"助詞", "接続助詞", "*", "*", "*", "*"}},
    {{"助詞", "副詞化", "*", "*", "*", "*"}},
    {{"助詞", "並立助詞", "*", "*", "*", "*"}},
    {{"記号", "括弧開", "*", "*", "*", "*"}},
    {{"記号", "括弧閉", "*", "*", "*", "*"}},
    {{"記号", "句点", "*", "*", "*", "*"}},
    {{"記号", "読点", "*", "*", "*", "*"}},
    {{"記号", "空白", "*", "*", "*", "*"}},
    {{"動詞", "自立", "*", "*", "サ変・スル", "基本形"}},
    {{"助動詞", "*", "*", "*", "特殊・タ", "基本形"}},
    {{"接頭詞", "名詞接続", "*", "*", "*", "*"}},
    {{"接頭詞", "数接続", "*", "*", "*", "*"}},
    {{"副詞", "一般", "*", "*", "*", "*"}},
    {{"形容詞", "自立", "*", "*", "形容詞・アウオ段", "基本形"}},
    {{"接続詞", "*", "*", "*", "*", "*"}},
    {{"名詞", "固有名詞", "地域", "一般", "*", "*"}},
    {{"動詞", "接尾", "*", "*", "一段", "連用形"}},
    {{"連体詞", "*", "*", "*", "*", "*"}},
    {{"フィラー", "*", "*", "*", "*", "*"}},
}};
// clang-format on

struct Lints {
  std::unique_ptr<youjiyougo::YoujiYougoLint> with_preprocess =
      youjiyougo::YoujiYougoLint::create();
  std::unique_ptr<youjiyougo::YoujiYougoLint> without_preprocess =
      youjiyougo::YoujiYougoLint::build(youjiyougo::embedded_rules_text(), std::nullopt);
  youjiyougo_parser::Preprocessor preprocessor =
      youjiyougo::compile_preprocess(youjiyougo::embedded_preprocess_text());
};

Lints& lints() {
  static Lints* all = new Lints();
  return *all;
}

struct Made {
  lint_testing::OwnedLine line;
  bool well_formed = true;  // every surface is well-formed UTF-8
};

Made make_line(std::string_view input) {
  Made made;
  // Tokens of one dictionary entry share their features, as the analyser's do.
  std::map<std::pair<char, std::string>, tokenizer::FeatureList> shared;
  size_t from = 0;
  while (from <= input.size()) {
    size_t cut = input.find('\n', from);
    if (cut == std::string_view::npos) cut = input.size();
    const std::string_view piece = input.substr(from, cut - from);
    from = cut + 1;
    if (piece.empty()) continue;
    const char selector = piece[0];
    const std::string surface(piece.substr(1));
    if (!base::utf::valid(surface)) made.well_formed = false;
    if (selector == ' ') {
      made.line.text += surface;
      continue;
    }
    auto& features = shared[{selector, surface}];
    if (!features) {
      const auto byte = static_cast<unsigned char>(selector);
      size_t entry = byte % kPos.size();
      std::string lemma = "*";
      size_t count = 7;
      if (selector >= 'A' && selector <= 'Z') {
        entry = selector - 'A';
        lemma = surface;
        count = 9;
      } else if (selector >= 'a' && selector <= 'z') {
        entry = selector - 'a';
        count = 9;
      }
      std::vector<std::string> list(kPos[entry].features.begin(), kPos[entry].features.end());
      list.insert(list.end(), {lemma, surface, surface});
      list.resize(count);
      // A list of seven features is an unknown word's.
      features =
          tokenizer::FeatureList::make_marked(count == 7 ? 0x80000000u : 0u, std::move(list));
    }
    Token t;
    t.surface = tokenizer::Text::make(surface);
    t.features = features;
    t.byte_start = static_cast<uint32_t>(made.line.text.size());
    made.line.text += surface;
    t.byte_end = static_cast<uint32_t>(made.line.text.size());
    made.line.tokens.push_back(std::move(t));
  }
  return made;
}

std::vector<zarvi_lint_core::Lint> run(youjiyougo::YoujiYougoLint& lint,
                                       const lint_testing::OwnedLine& line, size_t block,
                                       size_t offset) {
  LintContext ctx;
  ctx.block_index = block;
  ctx.char_offset = offset;
  auto r = lint.check_line(ctx, lint_testing::view_of(line));
  if (!r) std::abort();
  auto* out = ctx.outputs.get<YoujiYougoOutput>("youjiyougo");
  if (out == nullptr) std::abort();
  return out->lints.to_vector();
}

void check_lint(youjiyougo::YoujiYougoLint& lint, const Made& made) {
  constexpr size_t kBlock = 1;
  constexpr size_t kOffset = 5;
  const auto found = run(lint, made.line, kBlock, kOffset);
  const size_t chars = base::utf::count_code_points(made.line.text);
  for (const auto& l : found) {
    if (l.span.block != kBlock || l.span.start > l.span.end) std::abort();
    if (l.name.empty() || l.message.empty()) std::abort();
    if (made.well_formed && (l.span.start < kOffset || l.span.end > kOffset + chars)) std::abort();
  }
  // The same text again comes from the line cache.
  auto replay = run(lint, made.line, 0, 0);
  if (replay.size() != found.size()) std::abort();
  for (size_t i = 0; i < replay.size(); ++i) {
    replay[i].span = {kBlock, replay[i].span.start + kOffset, replay[i].span.end + kOffset};
    if (!(replay[i] == found[i])) std::abort();
  }
}

void check_preprocess(youjiyougo_parser::Preprocessor& pre, const Made& made) {
  auto out = youjiyougo_parser::preprocess(pre, made.line.tokens);
  if (!out) std::abort();
  std::string before;
  for (const auto& t : made.line.tokens) before += t.surface_text();
  std::string after;
  size_t byte = 0;
  for (const auto& t : *out) {
    if (t.byte_start < byte || t.byte_end < t.byte_start || t.byte_end > made.line.text.size()) {
      std::abort();
    }
    byte = t.byte_end;
    after += t.surface_text();
  }
  if (after != before) std::abort();
}

void clear_line_cache() {
  auto& cache = youjiyougo::youjiyougo_line_cache();
  std::lock_guard lock(cache.mutex);
  cache.lines.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Lints& all = lints();
  const Made made = make_line(input);
  // Each input runs with an empty line cache and leaves it empty, so runs repeat.
  clear_line_cache();
  check_lint(*all.with_preprocess, made);
  check_lint(*all.without_preprocess, made);
  check_preprocess(all.preprocessor, made);
  clear_line_cache();
  return 0;
}
