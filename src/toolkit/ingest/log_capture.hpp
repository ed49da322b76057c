// Test helper: the log lines of the process, captured once the first test asks for them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace toolkit::ingest::testing {

class LogCapture : public base::log::Sink {
 public:
  static LogCapture& get() {
    static LogCapture* capture = [] {
      auto sink = std::make_shared<LogCapture>();
      base::log::install(*base::log::Filter::parse("info"), {sink});
      return sink.get();
    }();
    return *capture;
  }
  void on_record(const base::log::Record& r) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(base::log::level_name(r.level)) + " " + std::string(r.target) +
                     " " + std::string(r.message));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace toolkit::ingest::testing
