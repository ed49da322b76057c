/*
 * Supplies the threads that async and blocking work run on. Blocking jobs can use a warm
 * single-thread pool, lent out through a mutex-guarded stack of idle indices, or one larger shared
 * pool. The async side runs one io_context on several threads, and caught faults become text for
 * logs and TaskPanic values.
 */
#include "base/runtime.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/blocking.hpp"
#include "base/debug_text.hpp"
#include "base/log.hpp"

namespace base {

boost::asio::thread_pool::executor_type blocking_executor() {
  // Four threads per core but at least 8: 1 core gives 8, 4 cores give 16.
  static boost::asio::thread_pool pool(std::max(8u, 4 * default_thread_count()));
  return pool.get_executor();
}

namespace {

// One single-thread pool per core; `idle` is a stack, the thread freed last on top.
struct WarmSet {
  explicit WarmSet(unsigned count) {
    threads.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      threads.push_back(std::make_unique<boost::asio::thread_pool>(1));
      // Pushed in reverse so that index 0 is on top: 4 threads give 3, 2, 1, 0.
      idle.push_back(count - 1 - i);
    }
  }
  std::vector<std::unique_ptr<boost::asio::thread_pool>> threads;
  std::mutex mutex;
  std::vector<size_t> idle;
};

WarmSet& warm_set() {
  static WarmSet set(default_thread_count());
  return set;
}

}  // namespace

std::optional<WarmThread> WarmThread::take() {
  WarmSet& set = warm_set();
  std::lock_guard lock(set.mutex);
  if (set.idle.empty()) return std::nullopt;
  const size_t index = set.idle.back();
  set.idle.pop_back();
  return WarmThread(index);
}

WarmThread::~WarmThread() {
  // A moved-from object no longer holds the index; returning it here too would lend one thread to
  // two owners.
  if (!held_) return;
  WarmSet& set = warm_set();
  std::lock_guard lock(set.mutex);
  set.idle.push_back(index_);
}

boost::asio::thread_pool::executor_type WarmThread::executor() const {
  return warm_set().threads[index_]->get_executor();
}

void parallel_for(size_t n, const std::function<void(size_t)>& fn) {
  tbb::parallel_for(size_t{0}, n, [&](size_t i) { fn(i); });
}

// hardware_concurrency() may report 0 when the count is unknown.
unsigned default_thread_count() { return std::max(1u, std::thread::hardware_concurrency()); }

namespace {

// A fault that escapes a handler (outside any coroutine that could catch it) ends that handler's
// work, not the process: it is logged and the thread runs the io_context on.
void run_on(boost::asio::io_context& io) {
  // After an exception run() may be called again without restart(); a normal return means the
  // context stopped or ran out of work.
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      log::error("base::runtime", "handler failed",
                 {{"error", detail::describe(std::current_exception())}});
    }
  }
}

}  // namespace

void run_io(boost::asio::io_context& io, unsigned threads) {
  std::vector<std::thread> workers;
  // Starts at 1 because the calling thread is the first; 0 and 1 both add no workers.
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { run_on(io); });
  run_on(io);
  for (auto& t : workers) t.join();
}

namespace detail {
std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown fault";
  }
}
TaskPanic panic(std::exception_ptr e) {
  static std::atomic<uint64_t> next_id{1};
  TaskPanic p;
  p.message = describe(e);

  p.text =
      "task " + std::to_string(next_id++) + " panicked with message " + debug_quoted(p.message);
  return p;
}

}  // namespace detail

}  // namespace base
