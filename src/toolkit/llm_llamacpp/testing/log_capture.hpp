// Test helper: installs a sink that keeps every record of the process, once per process.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace toolkit::llm_llamacpp::testing {

class LogCapture final : public base::log::Sink {
 public:
  // The process's capture, installed on first use.
  static LogCapture& get() {
    static std::shared_ptr<LogCapture> instance = [] {
      auto sink = std::make_shared<LogCapture>();
      base::log::install(*base::log::Filter::parse("trace"), {sink});
      return sink;
    }();
    return *instance;
  }
  void on_record(const base::log::Record& record) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(base::log::level_name(record.level)) + " " +
                     std::string(record.target) + " " + std::string(record.message));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // "LEVEL target message" per record.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  size_t count(const std::string& part) {
    size_t n = 0;
    for (const auto& line : lines()) n += line.find(part) != std::string::npos;
    return n;
  }
  bool contains(const std::string& part) { return count(part) > 0; }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace toolkit::llm_llamacpp::testing
