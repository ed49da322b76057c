// The async runtime: one io_context run by one thread per core, and the blocking pool that
// run_blocking() sends work to.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <functional>
#include <optional>

namespace base {

// The process-wide blocking pool (created on first use).
boost::asio::thread_pool::executor_type blocking_executor();

// One thread of the warm set, which run_blocking() tries before the pool: of the idle ones, the
// thread that became idle last, so that jobs that come one after another run on one thread whose
// caches and allocator arena still hold their memory. Given back when it ends.
class WarmThread {
 public:
  // None when every thread of the set is busy.
  static std::optional<WarmThread> take();
  WarmThread(WarmThread&& other) noexcept : index_(other.index_), held_(other.held_) {
    other.held_ = false;
  }
  WarmThread& operator=(WarmThread&&) = delete;
  ~WarmThread();
  boost::asio::thread_pool::executor_type executor() const;

 private:
  explicit WarmThread(size_t index) : index_(index) {}
  size_t index_;
  bool held_ = true;
};

// Calls fn(i) for i in [0, n) on the data-parallel pool; returns when all are done. An exception
// from any call is rethrown to the caller after the others finish.
void parallel_for(size_t n, const std::function<void(size_t)>& fn);

// Runs `io` on `threads` threads (the calling thread included) until it stops.
void run_io(boost::asio::io_context& io, unsigned threads);
unsigned default_thread_count();

}  // namespace base
