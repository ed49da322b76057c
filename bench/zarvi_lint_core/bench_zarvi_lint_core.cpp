// Walks a document of about 1 MB (the file given as first argument, else a generated one)
// through a store of no-op lints that take every hook, and prints the framework's own cost:
// the first check (split, tokenise, headings, caches, walk), the tokenizer's share of it, and
// a second check that finds every block cached and only walks.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "lint/zarvi_lint_core/store.hpp"

namespace {

namespace core = zarvi_lint_core;
using Clock = std::chrono::steady_clock;

// Splits at ASCII spaces; cheap, so that the figures show the framework rather than analysis.
class SpaceTokenizer : public tokenizer::Tokenizer {
 public:
  std::string_view type_name() const override { return "bench::SpaceTokenizer"; }
  // Runs of spaces yield no empty tokens, and offsets are half-open bytes into `text`: "a  b"
  // gives [0,1) and [3,4). Other whitespace stays inside a token.
  tokenizer::TokenizeResult tokenize(std::string_view text) override {
    const auto start = Clock::now();
    tokenizer::Tokens tokens;
    size_t i = 0;
    while (i < text.size()) {
      if (text[i] == ' ') {
        ++i;
        continue;
      }
      size_t end = text.find(' ', i);
      if (end == std::string_view::npos) end = text.size();
      tokenizer::Token t;
      t.surface = tokenizer::Text::make(text.substr(i, end - i));
      t.features = features_;
      t.byte_start = i;
      t.byte_end = end;
      tokens.push_back(std::move(t));
      i = end;
    }
    // Adds up over calls until the object dies, so a reader gets the total of all tokenising so
    // far.
    spent += Clock::now() - start;
    return tokens;
  }
  Clock::duration spent{};

 private:
  // Built once per tokenizer, so that making the list is not charged to each token.
  tokenizer::FeatureList features_ = tokenizer::FeatureList::make(9, "*");
};

// Opts in to the document, block, line and token hooks but overrides none of their bodies, so the
// walk pays for the calls and not for any checking.
class NoOpLint : public core::LintHooks {
 public:
  explicit NoOpLint(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool wants_document() const override { return true; }
  bool wants_document_end() const override { return true; }
  bool wants_text_block() const override { return true; }
  bool wants_text_block_end() const override { return true; }
  bool wants_line() const override { return true; }
  bool wants_line_end() const override { return true; }
  bool wants_token() const override { return true; }
  bool wants_token_end() const override { return true; }

 private:
  std::string name_;
};

std::string generated_document() {
  const char* words[] = {"the", "party", "shall", "notify", "other", "within", "days", "of"};
  std::string out;
  for (size_t i = 0; out.size() < (1u << 20); ++i) {
    // The break comes before words 11, 23, 35 and so on, giving 11 words on the first line and 12
    // on the later full ones.
    if (i % 12 == 11) out += '\n';
    // Without `i / 13` the words would repeat with a period of 8; the extra term shifts the
    // sequence by one every 13 words. For i = 13 it gives (91 + 1) % 8 = 4, "other".
    out += words[(i * 7 + i / 13) % 8];
    // Every 97th word carries its index, such as "days97", which adds words that occur nowhere
    // else.
    out += (i % 97 == 0) ? std::to_string(i) : "";
    out += ' ';
  }
  return out;
}

// One text per 40 lines, as a contract's paragraphs would come.
std::vector<std::string> texts_of(const std::string& doc) {
  std::vector<std::string> texts(1);
  size_t lines = 0;
  for (char c : doc) {
    texts.back() += c;
    // The newline stays with the text it ends, so the texts joined together give the document
    // back. A document ending on a 40th newline leaves an empty last text.
    if (c == '\n' && ++lines % 40 == 0) texts.emplace_back();
  }
  return texts;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::string doc;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    doc = ss.str();
  } else {
    doc = generated_document();
  }
  const auto texts = texts_of(doc);
  // Runs parallel to `texts`, one mask for each.
  const std::vector<core::LangMask> masks(texts.size(), 1);

  auto tokenizer = std::make_unique<SpaceTokenizer>();
  // Taken before the move hands ownership to the store; usable only while the store keeps the
  // tokenizer alive.
  SpaceTokenizer* tok = tokenizer.get();
  core::LintStore store(std::move(tokenizer), core::Lang::Ja, false);
  for (int i = 0; i < 8; ++i) store.insert(std::make_unique<NoOpLint>("noop" + std::to_string(i)));

  // This has to be the first use of the texts, since it is the run that fills the block cache the
  // later figures rely on.
  auto start = Clock::now();
  auto first = store.check(texts, masks, false, {});
  const auto cold = Clock::now() - start;
  if (!first) {
    std::fprintf(stderr, "%s\n", first.error().message().c_str());
    return 1;
  }
  start = Clock::now();
  // Same texts, masks, tokenizer and options as the check above, so the blocks should come from
  // the cache. They also supply the token count, taken after the clock has stopped.
  auto blocks = core::parse_document(texts, masks, *tok, core::Lang::Ja, false);
  const auto lookup = Clock::now() - start;
  size_t tokens = 0;
  for (const auto& b : *blocks) {
    for (const auto& l : b->lines) tokens += l.tokens().size();
  }
  start = Clock::now();
  constexpr int kWarmRuns = 5;
  for (int i = 0; i < kWarmRuns; ++i) (void)store.check(texts, masks, false, {});
  const auto warm = (Clock::now() - start) / kWarmRuns;

  std::printf("document: %.2f MB, %zu texts, %zu tokens\n", doc.size() / 1048576.0, texts.size(),
              tokens);
  std::printf("first check: %.1f ms\n", ms(cold));
  // Read after the warm runs, so it stands for the first check alone only as long as the later
  // calls tokenise nothing.
  std::printf("tokenizer share: %.1f ms\n", ms(tok->spent));
  // The factor 1e6 turns ms into ns: 30 ms cold less 10 ms of tokenising over 200,000 tokens is
  // 100 ns per token.
  std::printf("framework overhead first check: %.1f ns/token\n",
              1e6 * (ms(cold) - ms(tok->spent)) / static_cast<double>(tokens));
  std::printf("cached block lookup: %.2f ms\n", ms(lookup));
  std::printf("cached check (8 no-op lints, all hooks): %.1f ms\n", ms(warm));
  // Covers all eight lints together, cache lookup included; it is not a cost per lint.
  std::printf("walk overhead: %.1f ns/token\n", 1e6 * ms(warm) / static_cast<double>(tokens));
  return 0;
}
