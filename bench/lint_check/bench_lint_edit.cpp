// Where the time of a one-text edit goes in a document of many texts, in process: the /lint/check
// steps apart for documents made as bench/http/lint_edit.py makes them (the contract's lines, each
// with its place appended), one text edited per round after a first check that fills the caches.
// Per size, medians over the rounds, in ms:
// - body reading: the JSON body into the request;
// - keys: the text keys of the memo and the language masks, one pass over every text;
// - check: LintState::check, the main linter's whole check;
// - alone <lint>: the check of a linter with only that lint, over the same edit;
// - answer writing: the success envelope of the check's output;
// - edit: body reading, check and answer writing of the round, against the floor of the same
//   round: reading the body and writing the answer (the server's reader and writer), and the
//   ratio of the two, its median over the rounds. A plain buffer that takes the answer's bytes
//   is shown beside the writer;
// - peer floor: the same body read into the same strings by simdjson, and the answer's bytes
//   written into a plain buffer, and the edit's ratio to that.
//   bench_lint_edit [sizes, e.g. 10,1000,10000] [rounds] [contract.txt]
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench_setup.hpp"
#include "lint/english_tokenizer/english_tokenizer.hpp"
#include "lint/mecab_tokenizer/dict_cache.hpp"
#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"
#include "lint/tokenizer/text_key.hpp"
#include "lint/zarvi_lint/linter.hpp"
#include "lint/zarvi_lint_core/language.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/lint_results.hpp"
#include "server/tavu_server/lint_state.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string sizes = argc > 1 ? argv[1] : "10,1000,10000";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const char* path = argc > 3 ? argv[3] : TAVU_BENCH_CONTRACT;
  const std::vector<std::string> lines = bench_lint::read_contract(path, true);
  const auto state = bench_lint::lint_state();
  auto dictionary = mecab_tokenizer::materialize_dictionary_cache();
  if (!dictionary) return 1;
  auto base = mecab_tokenizer::MecabTokenizer::from_path(dictionary->string());
  if (!base) return 1;
  // One linter per lint of the main configuration, to tell their shares apart.
  struct Alone {
    const char* name;
    std::unique_ptr<zarvi_lint::Linter> linter;
  };
  std::vector<Alone> alone;
  for (auto [name, flag] :
       {std::pair{"ng_word", &zarvi_lint::LinterConfig::ng_word},
        {"unamiously", &zarvi_lint::LinterConfig::unamiously},
        {"oversight", &zarvi_lint::LinterConfig::oversight_ja},
        {"reference_resolver", &zarvi_lint::LinterConfig::reference_resolver_ja}}) {
    zarvi_lint::LinterConfig config;
    config.*flag = true;
    auto ja = (*base)->share();
    if (!ja) return 1;
    auto linter = zarvi_lint::Linter::create(
        std::move(*ja), std::make_unique<english_tokenizer::EnglishTokenizer>(false, true), config);
    if (!linter) return 1;
    alone.push_back({name, std::make_unique<zarvi_lint::Linter>(std::move(*linter))});
  }
  const auto flag = base::CancelFlag::make();
  std::stringstream list(sizes);
  for (std::string item; std::getline(list, item, ',');) {
    const size_t n = std::strtoul(item.c_str(), nullptr, 10);
    if (n == 0) continue;
    std::vector<std::string> texts;
    texts.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      texts.push_back(lines[i % lines.size()] + "（" + item + "-" + std::to_string(i) + "）");
    }
    if (!state->check(texts, flag)) return 1;
    for (auto& a : alone) {
      if (!a.linter->check(texts, std::nullopt)) return 1;
    }
    std::vector<double> reading, keys, check, writing, plain, edit, floor, ratio, peer_reading,
        peer_floor, peer_ratio;
    simdjson::ondemand::parser parser;
    std::vector<std::vector<double>> alone_ms(alone.size());
    size_t body_bytes = 0, answer_bytes = 0;
    for (int r = 0; r < rounds; ++r) {
      std::vector<std::string> edited = texts;
      const size_t k = (static_cast<size_t>(r) * 7919) % n;
      edited[k] += "（改訂" + std::to_string(r) + "）";
      const std::string body = nlohmann::json{{"lintId", "edit"}, {"texts", edited}}.dump();
      body_bytes = body.size();
      auto t = Clock::now();
      auto request = api_types::read_body<api_types::LintCheckRequest>("application/json", body);
      reading.push_back(ms_since(t));
      if (!request) return 1;
      t = Clock::now();
      size_t mixed = 0;
      for (const auto& text : request->texts) {
        mixed += tokenizer::text_key(text).lane_a + zarvi_lint_core::detect_language_cached(text);
      }
      keys.push_back(ms_since(t));
      if (mixed == 0) return 1;
      t = Clock::now();
      auto output = state->check(request->texts, flag);
      check.push_back(ms_since(t));
      if (!output) return 1;
      t = Clock::now();
      const std::string answer = api_types::check_response(**output);
      writing.push_back(ms_since(t));
      answer_bytes = answer.size();
      t = Clock::now();
      std::string buffer;
      buffer.reserve(answer.size());
      buffer.append(answer);
      plain.push_back(ms_since(t));
      if (buffer.size() != answer.size()) return 1;
      edit.push_back(reading.back() + check.back() + writing.back());
      floor.push_back(reading.back() + writing.back());
      ratio.push_back(edit.back() / floor.back());
      // The body as a server using simdjson would receive it: into a padded buffer, outside the
      // timing, so that the peer's figure does not hang on how the allocator gives back pages.
      const simdjson::padded_string padded(body);
      t = Clock::now();
      std::vector<std::string> peer_texts;
      {
        simdjson::ondemand::document doc = parser.iterate(padded);
        const std::string_view lint_id = doc["lintId"].get_string();
        for (auto text : doc["texts"].get_array()) {
          peer_texts.emplace_back(std::string_view(text.get_string()));
        }
        if (lint_id.empty()) return 1;
      }
      peer_reading.push_back(ms_since(t));
      if (peer_texts != request->texts) return 1;
      peer_floor.push_back(peer_reading.back() + plain.back());
      peer_ratio.push_back(edit.back() / peer_floor.back());
      for (size_t a = 0; a < alone.size(); ++a) {
        t = Clock::now();
        if (!alone[a].linter->check(request->texts, std::nullopt)) return 1;
        alone_ms[a].push_back(ms_since(t));
      }
    }
    std::printf("%zu texts: body %zu bytes, answer %zu bytes\n", n, body_bytes, answer_bytes);
    std::printf("%zu texts body reading: %.2f ms\n", n, median(reading));
    std::printf("%zu texts keys: %.2f ms\n", n, median(keys));
    std::printf("%zu texts check: %.2f ms\n", n, median(check));
    for (size_t a = 0; a < alone.size(); ++a) {
      std::printf("%zu texts alone %s: %.2f ms\n", n, alone[a].name, median(alone_ms[a]));
    }
    std::printf("%zu texts answer writing: %.2f ms (plain buffer %.2f ms)\n", n, median(writing),
                median(plain));
    std::printf("%zu texts edit: %.2f ms, floor %.2f ms, ratio %.2f\n", n, median(edit),
                median(floor), median(ratio));
    std::printf(
        "%zu texts peer floor: simdjson reading %.2f ms + plain buffer, %.2f ms, ratio %.2f\n", n,
        median(peer_reading), median(peer_floor), median(peer_ratio));
    std::fflush(stdout);
  }
  return 0;
}
