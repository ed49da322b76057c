/*
 * Builds debug text in one string, with a stack of open frames that decides the separators and
 * closing marks. Each begin needs its own end, and field or item must come before a value inside a
 * frame and needs an open one, since separate works on the top of the stack.
 */
#include "legal/kirto_core/debug_text.hpp"

#include <cstdio>

namespace kirto_core {

void DebugWriter::begin(std::string_view head, Kind kind) {
  out_ += head;
  out_ += kind == Kind::Struct ? " {" : kind == Kind::List ? "[" : "(";
  frames_.push_back({kind});
}

void DebugWriter::indent(size_t depth) { out_.append(depth * 4, ' '); }

void DebugWriter::separate() {
  Frame& f = frames_.back();
  if (pretty_) {
    if (!f.empty) out_ += ',';
    out_ += '\n';
    indent(frames_.size());
  } else if (!f.empty) {
    out_ += ", ";
  } else if (f.kind == Kind::Struct) {
    out_ += ' ';
  }
  f.empty = false;
}

void DebugWriter::field(std::string_view name) {
  separate();
  out_ += name;
  out_ += ": ";
}

void DebugWriter::item() { separate(); }

void DebugWriter::end() {
  // Popping first puts the closing mark one level left of the elements: those of an outermost
  // frame stand at four spaces, its mark at none. An empty frame closes at once, as "[]".
  Frame f = frames_.back();
  frames_.pop_back();
  if (!f.empty) {
    if (pretty_) {
      out_ += ",\n";
      indent(frames_.size());
    } else if (f.kind == Kind::Struct) {
      out_ += ' ';
    }
  }
  out_ += f.kind == Kind::Struct ? "}" : f.kind == Kind::List ? "]" : ")";
}

void DebugWriter::string(std::string_view text) {
  out_ += '"';
  // Read as unsigned, the bytes of multi-byte UTF-8 characters are 0x80 or more and miss the
  // control test below; as negative values they would be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out_ += buf;
        } else {
          out_ += static_cast<char>(c);
        }
    }
  }
  out_ += '"';
}

void write_debug(DebugWriter& w, std::string_view v) { w.string(v); }
void write_debug(DebugWriter& w, uint64_t v) { w.raw(std::to_string(v)); }
void write_debug(DebugWriter& w, int32_t v) { w.raw(std::to_string(v)); }
void write_debug(DebugWriter& w, bool v) { w.raw(v ? "true" : "false"); }

}  // namespace kirto_core
