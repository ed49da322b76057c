// Debug text of plain records: "Name { field: value, … }", lists in brackets, optional values as
// None or Some(value), enumeration members by their variant name; the multi-line form puts every
// field on its own line, indented by four spaces per level of nesting. Not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kirto_core {

class DebugWriter {
 public:
  explicit DebugWriter(bool pretty) : pretty_(pretty) {}

  enum class Kind : uint8_t { Struct, List, Tuple };
  // "Name {", "[" (empty head) or "Name(".
  void begin(std::string_view head, Kind kind);
  void end();
  // Starts a named field of the open struct; the value follows.
  void field(std::string_view name);
  // Starts an unnamed element of the open list or tuple.
  void item();
  void raw(std::string_view text) { out_ += text; }
  void string(std::string_view text);

  std::string take() { return std::move(out_); }

 private:
  struct Frame {
    Kind kind;
    bool empty = true;
  };
  void separate();
  void indent(size_t depth);

  bool pretty_;
  std::string out_;
  std::vector<Frame> frames_;
};

void write_debug(DebugWriter& w, std::string_view v);
inline void write_debug(DebugWriter& w, const std::string& v) { w.string(v); }
void write_debug(DebugWriter& w, uint64_t v);
void write_debug(DebugWriter& w, int32_t v);
void write_debug(DebugWriter& w, bool v);

template <class T>
void write_debug(DebugWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.raw("None");
    return;
  }
  w.begin("Some", DebugWriter::Kind::Tuple);
  w.item();
  write_debug(w, *v);
  w.end();
}

template <class T>
void write_debug(DebugWriter& w, const std::vector<T>& v) {
  w.begin("", DebugWriter::Kind::List);
  for (const auto& e : v) {
    w.item();
    write_debug(w, e);
  }
  w.end();
}

template <class A, class B>
void write_debug(DebugWriter& w, const std::pair<A, B>& v) {
  w.begin("", DebugWriter::Kind::Tuple);
  w.item();
  write_debug(w, v.first);
  w.item();
  write_debug(w, v.second);
  w.end();
}

template <class T>
std::string debug_text(const T& v, bool pretty = false) {
  DebugWriter w(pretty);
  write_debug(w, v);
  return w.take();
}

}  // namespace kirto_core
