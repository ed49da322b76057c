// Resolves 10,000 lines holding 200 definitions with each resolver (the lines are tokenised
// beforehand; the second, warm pass is the one timed). Target: 100 ms per resolver.
// Then the Japanese resolver over one line of many definitions, in each of the shapes people
// write them, at two sizes: the time per 100 KB stays flat where the work is linear.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "lint/english_tokenizer/english_tokenizer.hpp"
#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"
#include "lint/mecab_tokenizer/test_cache.hpp"
#include "lint/reference_resolver/en_resolver.hpp"
#include "lint/reference_resolver/ja_resolver.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using zarvi_lint_core::Block;
using zarvi_lint_core::Line;

// Generates matching Japanese and English line lists, tokenises them once, and then drives each
// resolver through a full lint cycle of reset, whole-block check and document end. Each
// measurement runs that cycle twice on the same resolver and keeps the second time. The long
// single lines take the same path, with a fresh resolver for each size. The count of uses found is
// printed beside the time of the many-line runs, so that a change in results shows up next to a
// change in speed.
constexpr size_t kLines = 10'000;
// One line in 50 (10,000 / 200) is a definition. The terms are written with three digits, so this
// must not exceed 1,000.
constexpr size_t kDefinitions = 200;

std::shared_ptr<const Block> tokenize(tokenizer::Tokenizer& tokenizer,
                                      const std::vector<std::string>& texts) {
  auto lines = std::make_shared<Block>();
  for (const auto& text : texts) {
    // A text that fails to tokenise still becomes a line, with no tokens, so the block keeps one
    // line per text.
    auto tokens = tokenizer.tokenize(text);
    lines->add_line(text, tokens ? std::move(*tokens) : tokenizer::Tokens{});
  }
  return lines;
}

// One block of `lines`; the definitions are spread evenly through it.
double run(zarvi_lint_core::LintHooks& lint, const Block& lines, size_t& found) {
  // A new block each run, as a new text: the resolver keeps what it found per block.
  auto block = std::make_shared<Block>();
  // The tokens are copied before the clock starts, so the copying is not timed.
  for (const Line& line : lines.lines) {
    block->add_line(line.text(), {line.tokens().begin(), line.tokens().end()});
  }
  const auto start = Clock::now();
  // Clears what the run before left in the resolver; it is part of the timed span, as is the
  // counting of uses below.
  lint.reset();
  zarvi_lint_core::LintContext ctx;
  (void)lint.check_whole_block(ctx, block);
  (void)lint.check_document_end(ctx);
  // With no output under this name the count stays 0. It sums the uses over all definitions, not
  // the definitions themselves.
  const auto* out = ctx.outputs.get<zarvi_lint_core::ReferenceResolverOutput>("reference_resolver");
  found = 0;
  if (out) {
    for (const auto& d : out->definitions) found += d.referrer_occurrence.size();
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* name, zarvi_lint_core::LintHooks& lint, const Block& lines) {
  size_t uses = 0;
  // The warm-up pass. Its count is overwritten by the next run, not added to.
  run(lint, lines, uses);
  const double ms = run(lint, lines, uses);
  std::printf("%s: %zu lines, %zu uses, %.1f ms\n", name, lines.lines.size(), uses, ms);
}

// `unit` repeated to about `bytes`, between `head` and `tail`, as one line.
std::string one_line(const std::string& head, const std::string& unit, const std::string& tail,
                     size_t bytes) {
  // Stops at the first length that reaches the target, so the line may run over by less than one
  // unit. The unit must not be empty, or the loop never ends; a head and tail that already fill
  // the target leave it out.
  std::string line = head;
  while (line.size() + tail.size() < bytes) line += unit;
  return line + tail;
}

void report_one_line(tokenizer::Tokenizer& tokenizer, const char* name, const std::string& head,
                     const std::string& unit, const std::string& tail) {
  std::printf("ja one line, %s:", name);
  // The second size is four times the first, and a KB is 1,000 bytes here. Linear work gives the
  // same time per 100 KB at both sizes, quadratic work about four times as much at the larger: 30
  // ms at 60 KB prints as 50 ms per 100 KB.
  for (size_t kb : {60, 240}) {
    const auto block = tokenize(tokenizer, {one_line(head, unit, tail, kb * 1000)});
    reference_resolver::ja::JaReferenceResolver resolver;
    size_t uses = 0;
    run(resolver, *block, uses);
    const double ms = run(resolver, *block, uses);
    std::printf("  %zu KB %.1f ms (%.1f ms per 100 KB)", kb, ms,
                ms * 100 / static_cast<double>(kb));
  }
  std::printf("\n");
}

}  // namespace

int main() {
  const std::string digits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  std::vector<std::string> ja, en;
  for (size_t i = 0; i < kLines; ++i) {
    const size_t term = (i * 7) % kDefinitions;
    // Three digits, zeros included, keep the terms equally long, so none is the start of another:
    // term 42 becomes 製品零四二.
    const std::string ja_term =
        "製品" + digits[term / 100] + digits[term / 10 % 10] + digits[term % 10];
    if (i % (kLines / kDefinitions) == 0) {
      const size_t n = i / (kLines / kDefinitions);
      const std::string t = "製品" + digits[n / 100] + digits[n / 10 % 10] + digits[n % 10];
      ja.push_back("株式会社東京商事（以下「" + t +
                   "」という。）は、甲に対し、本契約に基づき納入する。");
      en.push_back("The goods of Tokyo Trading (the “Product " + std::to_string(n) +
                   "”) shall be delivered under this Agreement.");
    } else {
      ja.push_back("乙は、" + ja_term + "を検査し、本件業務の結果を甲に通知するものとする。");
      en.push_back("The Buyer shall inspect each Product " + std::to_string(term) +
                   " and notify the Seller of the results within ten days.");
    }
  }
  // The dictionary is needed for every Japanese figure, so a failed load ends the program before
  // anything is timed.
  auto mecab = mecab_tokenizer::MecabTokenizer::from_path(
      mecab_tokenizer::testing::shipped_dictionary().string());
  if (!mecab) {
    std::fprintf(stderr, "dictionary: %s\n", "cannot load");
    return 1;
  }
  english_tokenizer::EnglishTokenizer english(false, true);
  // Tokenising happens here, once per language, and stays out of the reported times.
  const auto ja_lines = tokenize(**mecab, ja);
  const auto en_lines = tokenize(english, en);
  reference_resolver::ja::JaReferenceResolver ja_resolver;
  reference_resolver::en::EnReferenceResolver en_resolver;
  report("ja", ja_resolver, *ja_lines);
  report("en", en_resolver, *en_lines);
  report_one_line(**mecab, "asides joined by と", "", "株式会社A（以下「甲」という。）と", "");
  report_one_line(**mecab, "asides in one sentence", "", "株式会社A（以下「甲」という。）、", "");
  // Here only the names repeat, and a single aside at the very end covers them all.
  report_one_line(**mecab, "many terms, それぞれ", "", "甲野太郎、",
                  "（以下それぞれ「甲」という。）");
  // One open parenthesis holds the whole line: the quoted names pile up inside it and it closes
  // only in the tail.
  report_one_line(**mecab, "many terms of one meaning", "株式会社A（以下", "「甲」又は",
                  "「乙」という。）");
  report_one_line(**mecab, "…を「X」といい、", "", "株式会社Aを「甲」といい、", "");
  report_one_line(**mecab, "…のことを、以下X", "", "株式会社Aのことを、以下本件施設といい、", "");
  // The introducing words repeat with no quoted term after them; the lone opening quote at the end
  // never closes.
  report_one_line(**mecab, "を以下 with no term", "", "を以下、", "「");
  return 0;
}
