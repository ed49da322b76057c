// Prints the tokens of each line read from standard input, one token a line: the surface, its
// byte range in the line and the nine features, tab-separated; an empty line ends each input
// line. With a preprocess rule file as argument the tokens are first merged and converted by
// those rules, as the term-usage lint does before checking. Used to write term-usage rule
// phrases as the token sequences the rules see. With --check it prints instead the findings of
// the shipped term-usage lint for each line: the line, then one finding a line (start, end,
// word, message).
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lint/mecab_tokenizer/dict_cache.hpp"
#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"
#include "lint/youjiyougo/youjiyougo_lint.hpp"
#include "lint/youjiyougo_dsl/compile.hpp"
#include "lint/youjiyougo_dsl/parser.hpp"
#include "lint/youjiyougo_parser/preprocess.hpp"
#include "lint/zarvi_lint/linter.hpp"
#include "lint/zarvi_lint_core/test_tokenizer.hpp"

namespace {

constexpr const char* kUsage =
    "usage: yy-tokens [PREPROCESS_RULES | --check] < lines\n"
    "Prints the analyser's tokens of each line read from standard input: the surface, its byte\n"
    "range and the nine features, tab-separated, one token a line; an empty line ends a line.\n"
    "  PREPROCESS_RULES  merge and convert the tokens by this term-usage rule file first\n"
    "  --check           print the shipped term-usage lint's findings of each line instead\n"
    "  --help            this text\n";

}  // namespace

int check_lines(std::unique_ptr<mecab_tokenizer::MecabTokenizer> ja) {
  zarvi_lint::Linter linter(std::move(ja),
                            std::make_unique<zarvi_lint_core::testing::WordTokenizer>("yy::En"));
  linter.register_lint(youjiyougo::YoujiYougoLint::create(), zarvi_lint_core::Lang::Ja);
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::vector<std::string> texts = {line};
    auto out = linter.check(texts, zarvi_lint_core::Lang::Ja);
    if (!out) {
      std::cerr << out.error().message() << '\n';
      return 1;
    }
    std::cout << line << '\n';
    if (out->youjiyougo) {
      for (const auto& l : out->youjiyougo->lints)
        std::cout << "  " << l.span.start << '-' << l.span.end << '\t' << l.word << '\t'
                  << l.message << '\n';
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "yy-tokens: too many arguments\n" << kUsage;
    return 2;
  }
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg.size() > 1 && arg[0] == '-' && arg != "--check") {
      std::cerr << "yy-tokens: unknown option " << arg << '\n' << kUsage;
      return 2;
    }
  }
  const bool check = argc > 1 && std::string_view(argv[1]) == "--check";
  std::optional<youjiyougo_parser::Preprocessor> pre;
  if (argc > 1 && !check) {
    auto text = youjiyougo_dsl::read_rule_text(argv[1], youjiyougo_dsl::kMaxRuleFileBytes);
    if (!text) {
      std::cerr << text.error().display() << '\n';
      return 1;
    }
    auto set = youjiyougo_dsl::compile_rule_items(youjiyougo_dsl::parse_str(*text));
    for (const auto& e : set.errors) std::cerr << "compile error: " << e.message << '\n';
    std::vector<youjiyougo_dsl::Id> rules;
    for (auto name : youjiyougo::shipped_phrase_order()) {
      auto id = set.environment.lookup(youjiyougo_dsl::NameScope::global(), name);
      if (!id) {
        std::cerr << "no phrase " << name << '\n';
        return 1;
      }
      rules.push_back(*id);
    }
    pre.emplace(youjiyougo_parser::Preprocessor{
        youjiyougo_parser::ParseContext(set.environment.take_arena()), std::move(rules),
        std::move(set.converter)});
  }
  auto path = mecab_tokenizer::materialize_dictionary_cache();
  if (!path) {
    std::cerr << path.error() << '\n';
    return 1;
  }
  auto made = mecab_tokenizer::MecabTokenizer::from_path(path->string());
  if (!made) {
    std::cerr << made.error().message() << '\n';
    return 1;
  }
  if (check) return check_lines(std::move(*made));
  auto& tok = **made;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto tokens = tok.tokenize(line);
    if (!tokens) {
      std::cerr << tokens.error().message() << '\n';
      return 1;
    }
    std::vector<tokenizer::Token> out = *tokens;
    if (pre) {
      auto merged = youjiyougo_parser::preprocess(*pre, out);
      if (!merged) {
        std::cerr << merged.error().message() << '\n';
        return 1;
      }
      out = std::move(*merged);
    }
    for (const auto& t : out) {
      std::cout << t.surface_text() << '\t' << t.byte_start << '\t' << t.byte_end << '\t';
      if (t.features) {
        for (size_t i = 0; i < t.features->size(); ++i)
          std::cout << (i ? "," : "") << (*t.features)[i];
      }
      std::cout << '\n';
    }
    std::cout << '\n';
  }
  return 0;
}
