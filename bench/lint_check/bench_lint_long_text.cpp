// /lint/check on one long text: the engine call of the route (LintState::check) on a single text,
// the contract of this folder repeated and cut to each size, its lines kept ("lines") or run
// together into one line ("one-line"). Figures per size:
// the check's time and its time per megabyte (flat when the check is linear in the text), and the
// answer time of a small check (the contract's first 20 lines) sent while the long one runs.
//   bench_lint_long_text [sizes in MB, e.g. 1,5,10,20,50] [lines|one-line] [contract.txt]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_setup.hpp"
#include "server/tavu_server/lint_state.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// `contract`'s lines, each followed by `separator`, repeated and cut (at a character) to `bytes`.
std::string long_text(const std::vector<std::string>& contract, size_t bytes,
                      std::string_view separator) {
  std::string line;
  while (line.size() < bytes) {
    for (const auto& l : contract) (line += l) += separator;
  }
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  line.resize(cut);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string sizes = argc > 1 ? argv[1] : "1,5,10,20,50";
  const std::string_view separator =
      argc > 2 && std::string_view(argv[2]) == "one-line" ? "" : "\n";
  const char* path = argc > 3 ? argv[3] : TAVU_BENCH_CONTRACT;
  const std::vector<std::string> contract = bench_lint::read_contract(path);
  const auto state = bench_lint::lint_state();
  tavu_server::LintState& lint = *state;
  const auto flag = base::CancelFlag::make();
  std::vector<std::string> small(contract.begin(),
                                 contract.begin() + std::min<size_t>(20, contract.size()));
  std::stringstream list(sizes);
  for (std::string item; std::getline(list, item, ',');) {
    const double mb = std::atof(item.c_str());
    const std::vector<std::string> texts{
        long_text(contract, static_cast<size_t>(mb * 1e6), separator)};
    std::atomic<bool> done = false;
    bool ok = false;
    const auto start = Clock::now();
    std::thread long_check([&] {
      ok = lint.check(texts, flag).has_value();
      done = true;
    });
    // A small check once the long one is under way; each one changes its first text, so that no
    // memo answers it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double small_seconds = -1;
    if (!done) {
      small[0] = contract[0] + "（" + item + "）";
      const auto t = Clock::now();
      if (lint.check(small, flag)) small_seconds = seconds_since(t);
    }
    long_check.join();
    const double seconds = seconds_since(start);
    if (!ok) {
      std::fprintf(stderr, "check of %s MB failed\n", item.c_str());
      return 1;
    }
    std::printf("long text %s MB: %.2f s\n", item.c_str(), seconds);
    std::printf("long text %s MB per MB: %.3f s/MB\n", item.c_str(), seconds / mb);
    if (small_seconds >= 0) {
      std::printf("small check during %s MB: %.1f ms\n", item.c_str(), small_seconds * 1e3);
    }
    std::fflush(stdout);
  }
  return 0;
}
