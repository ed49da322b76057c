// The async runtime: one io_context run by one thread per core, and the blocking pool that
// run_blocking() sends work to.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>

namespace base {

// The process-wide blocking pool (created on first use).
boost::asio::thread_pool::executor_type blocking_executor();

// Calls fn(i) for i in [0, n) on the data-parallel pool; returns when all are done. An exception
// from any call is rethrown to the caller after the others finish.
void parallel_for(size_t n, const std::function<void(size_t)>& fn);

// Runs `io` on `threads` threads (the calling thread included) until it stops.
void run_io(boost::asio::io_context& io, unsigned threads);
unsigned default_thread_count();

}  // namespace base
