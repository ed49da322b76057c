// In-process throughput of the /lint/check engine call: LintState::check with a cancellation flag,
// the main linter the route runs, on a contract of one text per line. Figures:
// - first check: caches cold, once;
// - edited: each check changes the first text (a revision mark), so the linter's memo of its
//   last check never answers, as in bench/http/wrk_lint_check.sh;
// - edited on the pool: the same, each check a job on the blocking pool that the route uses, so
//   a check seldom runs on the thread of the one before;
// - edited after a pause: an edited check's thread CPU time right after the thread slept as long
//   as a client at one connection takes between requests, against one at once (medians);
// - repeated: the same texts each time, answered from that memo;
// - the route's JSON steps apart: reading the body and writing the envelope.
// Each check figure comes as requests/s, MB/s of contract text, p99 latency and the process's CPU
// time per check (the steadier one on a busy machine).
// - edited xN: edited checks from N threads at once (4 and 16), requests/s of them all and the
//   process's CPU time per check;
//   bench_lint_check [contract.txt] [seconds per figure]
#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "bench_setup.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/lint_results.hpp"
#include "server/tavu_server/lint_state.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kClientPause = std::chrono::microseconds(150);

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The first text with the revision mark that the HTTP bench also puts there.
std::string revised(const std::string& title, uint64_t revision) {
  return title + "（改訂" + std::to_string(revision) + "）";
}

struct Figures {
  uint64_t runs = 0;
  double seconds = 0;
  double cpu_seconds = 0;         // of the whole process, all threads
  std::vector<double> latencies;  // seconds, one per run

  void print(const char* name, size_t bytes) {
    std::sort(latencies.begin(), latencies.end());
    const double p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    std::printf("%s requests: %.1f req/s\n", name, runs / seconds);
    std::printf("%s throughput: %.2f MB/s\n", name, runs * bytes / 1e6 / seconds);
    std::printf("%s p99: %.3f ms\n", name, p99 * 1e3);
    std::printf("%s cpu: %.2f ms/req\n", name, cpu_seconds / runs * 1e3);
  }
};

// Runs `step(run)` until `budget` seconds have passed (at least 5 times); false on a failed step.
template <class Step>
bool measure(double budget, Figures& f, Step step) {
  const auto start = Clock::now();
  const std::clock_t cpu_start = std::clock();
  do {
    const auto t = Clock::now();
    if (!step(f.runs)) return false;
    f.latencies.push_back(seconds_since(t));
    ++f.runs;
  } while (f.runs < 5 || seconds_since(start) < budget);
  f.seconds = seconds_since(start);
  f.cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : TAVU_BENCH_CONTRACT;
  const double budget = argc > 2 ? std::atof(argv[2]) : 3.0;
  const std::vector<std::string> contract = bench_lint::read_contract(path);
  const auto state = bench_lint::lint_state();
  tavu_server::LintState& lint = *state;
  const auto flag = base::CancelFlag::make();
  size_t bytes = 0;
  for (const auto& line : contract) bytes += line.size();
  std::printf("contract: %zu texts, %zu bytes\n", contract.size(), bytes);

  std::vector<std::string> texts = contract;
  auto check = [&](uint64_t revision) {
    texts[0] = revised(contract[0], revision);
    return lint.check(texts, flag).has_value();
  };
  const auto first = Clock::now();
  if (!check(0)) {
    std::fprintf(stderr, "check failed\n");
    return 1;
  }
  std::printf("first check: %.1f ms\n", seconds_since(first) * 1e3);

  Figures edited, pooled, repeated;
  uint64_t revision = 1;
  if (!measure(budget, edited, [&](uint64_t) { return check(revision++); })) return 1;
  edited.print("edited", bytes);
  auto pooled_check = [&](uint64_t) {
    auto job = [&] { return check(revision++); };
    return boost::asio::post(base::blocking_executor(), boost::asio::use_future(job)).get();
  };
  if (!measure(budget, pooled, pooled_check)) return 1;
  pooled.print("edited on the pool", bytes);
  // Checks right after the thread slept as long as a client at one connection takes to read an
  // answer and send the next request, each followed by one at once, by the thread's CPU time:
  // what the pause alone costs a check, whose caches have cooled meanwhile.
  {
    std::vector<double> after_pause, at_once;
    auto thread_cpu = [] {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    const auto start = Clock::now();
    while (after_pause.size() < 5 || seconds_since(start) < budget) {
      std::this_thread::sleep_for(kClientPause);
      for (auto* into : {&after_pause, &at_once}) {
        const double t = thread_cpu();
        if (!check(revision++)) return 1;
        into->push_back(thread_cpu() - t);
      }
    }
    auto median = [](std::vector<double>& v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    const double paused = median(after_pause), direct = median(at_once);
    std::printf("edited after a pause cpu: %.3f ms/req, at once: %.3f ms/req (+%.1f %%)\n",
                paused * 1e3, direct * 1e3, (paused / direct - 1) * 100);
  }
  if (!measure(budget, repeated, [&](uint64_t) { return lint.check(texts, flag).has_value(); }))
    return 1;
  repeated.print("repeated", bytes);

  // Edited checks from several threads at once, as several connections send them: the peer of
  // the HTTP figures at 4 and 16 connections.
  std::atomic<uint64_t> shared_revision = revision;
  for (const int threads : {4, 16}) {
    std::atomic<uint64_t> done = 0;
    std::atomic<bool> failed = false;
    const auto start = Clock::now();
    const std::clock_t cpu_start = std::clock();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        std::vector<std::string> own = contract;
        while (seconds_since(start) < budget) {
          own[0] = revised(contract[0], shared_revision++);
          if (!lint.check(own, flag)) failed = true;
          ++done;
        }
      });
    }
    for (auto& w : workers) w.join();
    if (failed) return 1;
    const double seconds = seconds_since(start);
    const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    std::printf("edited x%d requests: %.1f req/s\n", threads, static_cast<double>(done) / seconds);
    std::printf("edited x%d cpu: %.2f ms/req\n", threads, cpu / static_cast<double>(done) * 1e3);
  }

  // The route's own JSON work around an edited check: the body in, the envelope out.
  auto output = lint.check(texts, flag);
  if (!output) return 1;
  const std::string body = nlohmann::json{{"lintId", "bench"}, {"texts", texts}}.dump();
  const std::string answer = api_types::check_response(**output);
  std::printf("body: %zu bytes, answer: %zu bytes\n", body.size(), answer.size());
  Figures reading, writing;
  if (!measure(budget / 3, reading, [&](uint64_t) {
        return api_types::read_body<api_types::LintCheckRequest>("application/json", body)
            .has_value();
      }))
    return 1;
  if (!measure(budget / 3, writing,
               [&](uint64_t) { return !api_types::check_response(**output).empty(); }))
    return 1;
  std::printf("body reading: %.1f us\n", reading.seconds / reading.runs * 1e6);
  std::printf("answer writing: %.1f us\n", writing.seconds / writing.runs * 1e6);
  return 0;
}
