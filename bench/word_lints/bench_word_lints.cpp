// Runs the word, voice, law-title and proofreading-rule lints over about 1 MB of Japanese
// contract lines whose IPADIC tokens are given, and the English tokenizer over about 10 MB of
// English text (the second, warm pass is the one timed). With a file argument the English
// tokenizer reads that file instead of the generated text.
//   bench_word_lints [english.txt]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lint/english_tokenizer/english_tokenizer.hpp"
#include "lint/law_name_lint/law_name_lint.hpp"
#include "lint/prh_lint/prh_lint.hpp"
#include "lint/testing/ipadic_replay.hpp"
#include "lint/voice_lint/voice_lints.hpp"
#include "lint/word_lint/ngword.hpp"
#include "lint/word_lint/ngword_en.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Sentences of a contract, tokenised as IPADIC does.
const char* const kSentences[] = {
    "甲\t名詞,一般,*,*,*,*,甲,コウ,コー\n"
    "は\t助詞,係助詞,*,*,*,*,は,ハ,ワ\n"
    "本\t接頭詞,名詞接続,*,*,*,*,本,ホン,ホン\n"
    "契約\t名詞,サ変接続,*,*,*,*,契約,ケイヤク,ケイヤク\n"
    "を\t助詞,格助詞,一般,*,*,*,を,ヲ,ヲ\n"
    "締結\t名詞,サ変接続,*,*,*,*,締結,テイケツ,テイケツ\n"
    "する\t動詞,自立,*,*,サ変・スル,基本形,する,スル,スル\n"
    "。\t記号,句点,*,*,*,*,。,。,。\n",
    "契約\t名詞,サ変接続,*,*,*,*,契約,ケイヤク,ケイヤク\n"
    "は\t助詞,係助詞,*,*,*,*,は,ハ,ワ\n"
    "甲\t名詞,一般,*,*,*,*,甲,コウ,コー\n"
    "により\t助詞,格助詞,連語,*,*,*,により,ニヨリ,ニヨリ\n"
    "締結\t名詞,サ変接続,*,*,*,*,締結,テイケツ,テイケツ\n"
    "さ\t動詞,自立,*,*,サ変・スル,未然レル接続,する,サ,サ\n"
    "れる\t動詞,接尾,*,*,一段,基本形,れる,レル,レル\n"
    "。\t記号,句点,*,*,*,*,。,。,。\n",
    "特許\t名詞,サ変接続,*,*,*,*,特許,トッキョ,トッキョ\n"
    "法\t名詞,接尾,一般,*,*,*,法,ホウ,ホー\n"
    "施工\t名詞,サ変接続,*,*,*,*,施工,セコウ,セコー\n"
    "規則\t名詞,一般,*,*,*,*,規則,キソク,キソク\n"
    "に\t助詞,格助詞,一般,*,*,*,に,ニ,ニ\n"
    "基づき\t動詞,自立,*,*,五段・カ行イ音便,連用形,基づく,モトヅキ,モトヅキ\n"
    "、\t記号,読点,*,*,*,*,、,、,、\n"
    "乙\t名詞,一般,*,*,*,*,乙,オツ,オツ\n"
    "は\t助詞,係助詞,*,*,*,*,は,ハ,ワ\n"
    "○○\t記号,一般,*,*,*,*,○○,*,*\n"
    "を\t助詞,格助詞,一般,*,*,*,を,ヲ,ヲ\n"
    "支払う\t動詞,自立,*,*,五段・ワ行促音便,基本形,支払う,シハラウ,シハラウ\n"
    "。\t記号,句点,*,*,*,*,。,。,。\n",
    "個人\t名詞,一般,*,*,*,*,個人,コジン,コジン\n"
    "情報\t名詞,一般,*,*,*,*,情報,ジョウホウ,ジョーホー\n"
    "の\t助詞,連体化,*,*,*,*,の,ノ,ノ\n"
    "保護\t名詞,サ変接続,*,*,*,*,保護,ホゴ,ホゴ\n"
    "に\t助詞,格助詞,一般,*,*,*,に,ニ,ニ\n"
    "関する\t動詞,自立,*,*,サ変・－スル,基本形,関する,カンスル,カンスル\n"
    "法律\t名詞,一般,*,*,*,*,法律,ホウリツ,ホーリツ\n"
    "第\t接頭詞,数接続,*,*,*,*,第,ダイ,ダイ\n"
    "十\t名詞,数,*,*,*,*,十,ジュウ,ジュー\n"
    "条\t名詞,接尾,助数詞,*,*,*,条,ジョウ,ジョー\n"
    "の\t助詞,連体化,*,*,*,*,の,ノ,ノ\n"
    "サーバ\t名詞,一般,*,*,*,*,サーバ,サーバ,サーバ\n"
    "を\t助詞,格助詞,一般,*,*,*,を,ヲ,ヲ\n"
    "管理\t名詞,サ変接続,*,*,*,*,管理,カンリ,カンリ\n"
    "する\t動詞,自立,*,*,サ変・スル,基本形,する,スル,スル\n"
    "。\t記号,句点,*,*,*,*,。,。,。\n",
};

// About `bytes` of distinct lines: each sentence gets a clause number of its own, so that no
// line cache serves a repeat.
std::shared_ptr<const zarvi_lint_core::Block> japanese_lines(size_t bytes) {
  auto lines = std::make_shared<zarvi_lint_core::Block>();
  size_t total = 0;
  for (size_t n = 0; total < bytes; ++n) {
    const std::string number = std::to_string(n);
    std::string listing = number + "\t名詞,数,*,*,*,*,*\n" + kSentences[n % std::size(kSentences)];
    auto tokens = lint_testing::ipadic_tokens(listing);
    const std::string text = lint_testing::joined_surfaces(tokens);
    total += text.size() + 1;
    lines->add_line(text, std::move(tokens));
  }
  return lines;
}

std::string english_text(size_t bytes) {
  const std::string paragraph =
      "The Licensee shall pay to the Licensor the fees set out in Schedule 2 within thirty (30) "
      "days of the date of each invoice; amounts not paid when due bear interest at 5% per "
      "annum. Neither party's liability under this Agreement shall exceed [AMOUNT].\n";
  std::string out;
  while (out.size() < bytes) out += paragraph;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto law = law_name_lint::LawNameLint::create();
  auto ng = word_lint::NgWordLint::create();
  auto rules = prh_lint::read_proofread_rules(R"({"rules": [
    {"expected": "サーバー", "pattern": "/サーバ(ー)?/", "regexpMustEmpty": "$1"},
    {"expected": "Cookie"},
    {"expected": "締結する", "patterns": ["締結をする", "ていけつする"]}]})");
  if (!law || !ng || !rules) {
    std::fprintf(stderr, "cannot build the lints\n");
    return 1;
  }
  auto prh = prh_lint::PrhLint::create(rules->rules);
  if (!prh) {
    std::fprintf(stderr, "cannot build the prh lint\n");
    return 1;
  }
  voice_lint::PassiveVoiceLint passive(false);
  voice_lint::ActiveVoiceLint active;
  std::vector<zarvi_lint_core::LintHooks*> lints = {ng->get(), &passive, &active, law->get(),
                                                    prh->get()};

  // Each figure is the best of three runs, except for ng_word, whose line cache would serve the
  // later runs: its one run meets every line for the first time.
  const auto source = japanese_lines(1 << 20);
  const zarvi_lint_core::Lines& lines = source->lines;
  double total_ms = 0;
  for (auto* lint : lints) {
    double best = 1e300;
    const int runs = lint->name() == "ng_word" ? 1 : 3;
    for (int run = 0; run < runs; ++run) {
      zarvi_lint_core::LintContext ctx;
      // A lint that takes blocks whole gets the lines as one block, made before the clock starts.
      std::shared_ptr<zarvi_lint_core::Block> block;
      if (lint->wants_whole_block()) {
        block = std::make_shared<zarvi_lint_core::Block>();
        for (const auto& line : lines) {
          block->add_line(line.text(), {line.tokens().begin(), line.tokens().end()});
        }
      }
      lint->reset();
      const auto start = Clock::now();
      if (block && !lint->check_whole_block(ctx, block)) return 1;
      for (size_t i = 0; !block && i < lines.size(); ++i) {
        if (!lint->check_line(ctx, lines[i])) return 1;
        ctx.char_offset += 1;
      }
      if (lint->wants_document_end() && !lint->check_document_end(ctx)) return 1;
      best = std::min(best, ms_since(start));
    }
    total_ms += best;
    std::printf("%s: %.1f ms\n", std::string(lint->name()).c_str(), best);
  }
  std::printf("japanese lints total: %.1f ms\n", total_ms);

  std::string english;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    english.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    english = english_text(10 << 20);
  }
  std::vector<std::string_view> english_lines;
  for (std::string_view rest = english; !rest.empty();) {
    const size_t lf = rest.find('\n');
    english_lines.push_back(rest.substr(0, lf));
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  }
  english_tokenizer::EnglishTokenizer tokenizer(false, true);
  // The first pass warms the singular-form cache; the best of the later ones counts.
  double warm_ms = 1e300;
  size_t tokens = 0;
  for (int pass = 0; pass < 4; ++pass) {
    const auto start = Clock::now();
    tokens = 0;
    for (auto line : english_lines) tokens += tokenizer.tokenize(line)->size();
    if (pass > 0) warm_ms = std::min(warm_ms, ms_since(start));
  }
  std::printf("english tokens: %zu\n", tokens);
  std::printf("english throughput: %.1f MB/s\n", english.size() / 1e6 / (warm_ms / 1e3));
  return 0;
}
