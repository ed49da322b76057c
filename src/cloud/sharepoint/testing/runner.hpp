// Test helper: an io_context run by two threads, as the server's runtime is, with one shared
// http::Client on it, and the log records of the process with their fields and span chains.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "http/client.hpp"

namespace sharepoint::testing {

class Runner {
 public:
  Runner() : http(std::make_shared<http::Client>(io)) {}
  ~Runner() { http.reset(); }

  // Runs the awaitable that `make` returns to its end and gives its value.
  template <class F>
  auto run(F make) {
    using T = typename decltype(make())::value_type;
    std::optional<T> result;
    std::exception_ptr fault;
    boost::asio::co_spawn(io, make(), [&](std::exception_ptr e, T value) {
      fault = e;
      if (!e) result.emplace(std::move(value));
    });
    std::thread second([&] { io.run(); });
    io.run();
    second.join();
    io.restart();
    if (fault) std::rethrow_exception(fault);
    return std::move(*result);
  }

  boost::asio::io_context io;
  std::shared_ptr<http::Client> http;
};

struct LogRecord {
  base::log::Level level;
  std::string target;
  std::string message;
  base::log::Fields fields;
  std::vector<std::string> spans;  // innermost first

  const std::string* field(std::string_view name) const {
    for (const auto& f : fields) {
      if (f.name == name) return &f.value;
    }
    return nullptr;
  }
  bool in_span(std::string_view name) const {
    for (const auto& s : spans) {
      if (s == name) return true;
    }
    return false;
  }
};

// Installs the pipeline once per process at the debug level; every record and every span
// opening is kept.
class LogCapture final : public base::log::Sink {
 public:
  static LogCapture& get() {
    static LogCapture* capture = [] {
      auto sink = std::make_shared<LogCapture>();
      base::log::install(*base::log::Filter::parse("debug"), {sink});
      return sink.get();
    }();
    return *capture;
  }

  void on_span_open(const base::log::SpanData& span) override {
    std::lock_guard lock(mutex_);
    spans_.push_back(span.name + " " + fields_text(span.fields));
  }
  void on_record(const base::log::Record& r) override {
    LogRecord record{r.level, std::string(r.target), std::string(r.message), r.fields, {}};
    for (const base::log::SpanData* s = r.span; s != nullptr; s = s->parent.get()) {
      record.spans.push_back(s->name);
    }
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
  }

  std::vector<LogRecord> take() {
    std::lock_guard lock(mutex_);
    spans_.clear();
    return std::exchange(records_, {});
  }
  // "name field=value …" of each span opened since the last take().
  std::vector<std::string> opened_spans() {
    std::lock_guard lock(mutex_);
    return spans_;
  }

 private:
  static std::string fields_text(const base::log::Fields& fields) {
    std::string out;
    for (const auto& f : fields) out += f.name + "=" + f.value + " ";
    return out;
  }

  std::mutex mutex_;
  std::vector<LogRecord> records_;
  std::vector<std::string> spans_;
};

}  // namespace sharepoint::testing
