// Parse and compile time of a rule text. Usage: bench_youjiyougo_dsl [rule file]; without a file
// it uses a generated text shaped like the shipped rules (about 2,000 word sets, 560 KB).
// Prints "<figure>: <value> <unit>".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lint/youjiyougo_dsl/compile.hpp"
#include "lint/youjiyougo_dsl/parser.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The first set defines the shared names 句点 and 非行末, which each later set refers to without a
// prefix, so it has to stay in the text for those references to have a definition.
std::string generated_text() {
  std::string text =
      "set 共通定義 { pub enum 句点 [\"。\"]; pub class 行末 {\"品詞\": \"EOS\"}; "
      "pub condition 非行末: !行末; }\n";
  // Size is tested before a set is appended, so the text ends at or just past 560,000 bytes. The
  // set number goes into the words and the message, while the item names repeat from set to set.
  for (int i = 0; text.size() < 560000; ++i) {
    const std::string n = std::to_string(i);
    text += "set {\nenum 活用 [\"語" + n + "\", \"語" + n +
            "て\"];\ncondition 特定: %活用 && 非行末;\n" + "phrase 誤用語組合せ: 特定 \"" + n +
            "\"+ 句点?;\nmessage 誤用語チェック: 誤用語組合せ -> " + "\"JsYy1205, 「語" + n +
            "」⇒「正" + n + "」 説明の文です。\";\n}\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string text;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
  } else {
    text = generated_text();
  }
  constexpr int kRounds = 5;
  double parse_seconds = 0;
  double compile_seconds = 0;
  size_t items = 0;
  size_t errors = 0;
  size_t messages = 0;
  // Times add up over the rounds; the counts are simply overwritten, since each round reads the
  // same text.
  for (int round = 0; round < kRounds; ++round) {
    auto start = clock_type::now();
    const auto parsed = youjiyougo_dsl::parse_str(text);
    parse_seconds += seconds_since(start);
    // Restarting the clock here keeps parsing out of the compile figure.
    start = clock_type::now();
    const auto compiled = youjiyougo_dsl::compile_rule_items(parsed);
    compile_seconds += seconds_since(start);
    items = parsed.size();
    errors = compiled.errors.size();
    messages = compiled.messages.size();
  }
  std::printf("text: %zu bytes\n", text.size());
  std::printf("items: %zu count\n", items);
  std::printf("messages: %zu count\n", messages);
  std::printf("compile errors: %zu count\n", errors);
  // Both factors cover all rounds: 560,000 bytes read 5 times in 0.14 s in total gives 20 MB/s.
  std::printf("parse throughput: %.1f MB/s\n", text.size() * kRounds / parse_seconds / 1e6);
  std::printf("parse: %.2f ms\n", parse_seconds / kRounds * 1e3);
  std::printf("compile: %.2f ms\n", compile_seconds / kRounds * 1e3);
  return 0;
}
