// Test helper: the process's log records, captured from the first call on (DEBUG and above), each
// with the chain of spans it was logged in.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace cloud::box_client::testing {

struct CapturedRecord {
  base::log::Level level;
  std::string target;
  std::string message;
  base::log::Fields fields;
  std::vector<std::string> spans;  // innermost first
};

struct CapturedSpan {
  std::string name;
  std::string target;
  base::log::Fields fields;
  std::string parent;  // name of the enclosing span, or empty
};

class LogCapture : public base::log::Sink {
 public:
  static LogCapture& get() {
    static LogCapture* capture = [] {
      auto sink = std::make_shared<LogCapture>();
      base::log::install(*base::log::Filter::parse("info,box_client=debug"), {sink});
      return sink.get();
    }();
    return *capture;
  }

  void on_span_open(const base::log::SpanData& s) override {
    std::lock_guard lock(mutex_);
    spans_.push_back({s.name, s.target, s.fields, s.parent ? s.parent->name : ""});
  }
  void on_record(const base::log::Record& r) override {
    CapturedRecord c{r.level, std::string(r.target), std::string(r.message), r.fields, {}};
    for (const base::log::SpanData* s = r.span; s != nullptr; s = s->parent.get()) {
      c.spans.push_back(s->name);
    }
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(c));
  }

  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
    spans_.clear();
  }
  std::vector<CapturedRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<CapturedSpan> spans() {
    std::lock_guard lock(mutex_);
    return spans_;
  }

 private:
  std::mutex mutex_;
  std::vector<CapturedRecord> records_;
  std::vector<CapturedSpan> spans_;
};

}  // namespace cloud::box_client::testing
