/*
 * Reads JSON values into payload members: a reader checks the next token, stores the value and
 * returns true, or records a fault through Source::fail and returns false, which callers pass
 * straight up. The Chain argument links a value to its enclosing containers and becomes text only
 * when a fault occurs. A container read to its end pairs enter with leave, so that its share of
 * the nesting budget is given back.
 */
#include "server/api_types/reader.hpp"

#include <utility>

namespace api_types {
namespace {

using base::json::Code;
using base::json::Error;
using base::json::Number;

std::string invalid_value(const Number& n, std::string_view what) {
  std::string m = "invalid value: " + base::json::describe(n);
  m.append(", expected ").append(what);
  return m;
}

std::string invalid_type(const Number& n, std::string_view what) {
  std::string m = "invalid type: " + base::json::describe(n);
  m.append(", expected ").append(what);
  return m;
}

// `ja`, `en` or `auto` as the messages list variants.
std::string variant_list(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  // Three or more names are listed without "or", as in: one of `ja`, `en`, `auto`.
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

}  // namespace

// Walks from the innermost link up to the root, then writes the segments in reverse. A key "texts"
// followed by index 1 gives "texts[1]": a dot goes before each segment other than an index or the
// first.
std::string path_text(const Chain& at) {
  std::vector<const Chain*> segments;
  bool only_unknown = true;
  for (const Chain* c = &at; c != nullptr && c->kind != Chain::Kind::kRoot; c = c->parent) {
    segments.push_back(c);
    only_unknown = only_unknown && c->kind == Chain::Kind::kUnknown;
  }
  // Holds for the root itself too, as no segment clears the flag. An unknown key below a known
  // place keeps its mark, as in "rules[0].?".
  if (only_unknown) return {};
  std::string out;
  bool first = true;
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    const Chain& c = **it;
    if (c.kind != Chain::Kind::kIndex && !first) out.push_back('.');
    switch (c.kind) {
      case Chain::Kind::kKey:
      case Chain::Kind::kVariant:
        out.append(c.key);
        break;
      case Chain::Kind::kIndex:
        out.append("[" + std::to_string(c.index) + "]");
        break;
      case Chain::Kind::kUnknown:
        out.push_back('?');
        break;
      case Chain::Kind::kRoot:
        break;
    }
    first = false;
  }
  return out;
}

bool Source::fail(const Chain& at, Error e) {
  // The first fault wins, so failing again on the way out cannot replace it. The path is rendered
  // now because the links are often temporaries in the callers' frames.
  if (!fault_) fault_ = Fault{std::move(e), path_text(at)};
  return false;
}

bool TextKind::read(Source& s, const Chain& at, std::string& out) {
  if (auto r = s.json.read_string(out, "a string"); !r) return s.fail(at, std::move(r.error()));
  return true;
}

bool PathKind::read(Source& s, const Chain& at, std::string& out) {
  if (auto r = s.json.read_string(out, "path string"); !r) return s.fail(at, std::move(r.error()));
  return true;
}

bool BoolKind::read(Source& s, const Chain& at, bool& out) {
  auto r = s.json.read_bool("a boolean");
  if (!r) return s.fail(at, std::move(r.error()));
  out = *r;
  return true;
}

bool UuidKind::read(Source& s, const Chain& at, base::Uuid& out) {
  std::string text;
  if (auto r = s.json.read_string(text, "a formatted UUID string"); !r) {
    return s.fail(at, std::move(r.error()));
  }
  auto u = base::Uuid::parse(text);
  if (!u)
    return s.fail(at, s.json.fix(base::json::data_error("UUID parsing failed: " + u.error())));
  out = *u;
  return true;
}

bool read_integer(Source& s, const Chain& at, int64_t min, uint64_t max, std::string_view what,
                  Number& out) {
  auto r = s.json.read_number(what);
  if (!r) return s.fail(at, std::move(r.error()));
  const Number& n = *r;
  std::string message;
  // A float is refused by type even when it is whole, so 1.0 does not fit an integer; an integer
  // outside the range is refused by value, as 2147483648 is for a maximum of 2147483647.
  if (n.kind == Number::Kind::kFloat) {
    message = invalid_type(n, what);
  } else if ((n.kind == Number::Kind::kUnsigned && n.u > max) ||
             (n.kind == Number::Kind::kSigned && n.i < min)) {
    message = invalid_value(n, what);
  }
  if (!message.empty()) return s.fail(at, s.json.fix(base::json::data_error(std::move(message))));
  out = n;
  return true;
}

bool UsizeKind::read(Source& s, const Chain& at, uint64_t& out) {
  Number n;
  if (!read_integer(s, at, 0, UINT64_MAX, "usize", n)) return false;
  out = n.u;
  return true;
}

// An n commits to null: "nul" is a syntax fault here and is not passed on to the value's own
// reader. Without an n no token is consumed and the caller reads the value.
bool read_none(Source& s, const Chain& at, bool& is_none) {
  is_none = s.json.peek_ws() == 'n';
  if (!is_none) return true;
  s.json.eat();
  if (auto r = s.json.read_ident("ull"); !r) return s.fail(at, std::move(r.error()));
  return true;
}

bool open_container(Source& s, const Chain& at, char bracket, std::string_view what) {
  int c = s.json.peek_ws();
  if (c < 0) return s.fail(at, s.json.peek_error(Code::kEofWhileParsingValue));
  if (c != bracket) return s.fail(at, s.json.invalid_type(what));
  // Budget is spent before the bracket is consumed; the caller must call leave once the container
  // ends.
  if (auto r = s.json.enter(); !r) return s.fail(at, std::move(r.error()));
  s.json.eat();
  return true;
}

// For faults known only at a container's end, such as a missing member. The result of closing is
// ignored: when no bracket follows, the given error is still the one reported. For "{}" the place
// is column 2.
bool fail_after_close(Source& s, const Chain& at, bool array, Error e) {
  // The error is placed after the container's closing bracket when that follows at once.
  s.json.leave();
  (void)(array ? s.json.end_seq() : s.json.end_map());
  return s.fail(at, s.json.fix(std::move(e)));
}

std::string invalid_length_message(size_t position, std::string_view name, size_t count) {
  std::string m = "invalid length " + std::to_string(position) + ", expected struct ";
  m.append(name).append(" with ").append(std::to_string(count));
  m.append(count == 1 ? " element" : " elements");
  return m;
}

namespace {

// The variant name as a string; an unknown name is a data error at the enumeration's own place.
bool read_variant_name(Source& s, const Chain& at, std::span<const std::string_view> names,
                       size_t& index, std::string& name) {
  if (auto r = s.json.read_string(name, "variant identifier"); !r) {
    return s.fail(at, std::move(r.error()));
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      index = i;
      return true;
    }
  }
  return s.fail(at, s.json.fix(base::json::data_error("unknown variant `" + name + "`, expected " +
                                                      variant_list(names))));
}

}  // namespace

// Accepts a bare name, or an object with the name as its single key and null as its value. Any
// other start is a syntax fault, so null itself gives "expected value" rather than a type message.
bool read_variant(Source& s, const Chain& at, std::span<const std::string_view> names,
                  size_t& index) {
  int c = s.json.peek_ws();
  std::string name;
  if (c == '"') return read_variant_name(s, at, names, index, name);
  if (c != '{') {
    return s.fail(
        at, s.json.peek_error(c < 0 ? Code::kEofWhileParsingValue : Code::kExpectedSomeValue));
  }
  // {"variant": null}
  if (auto r = s.json.enter(); !r) return s.fail(at, std::move(r.error()));
  s.json.eat();
  if (!read_variant_name(s, at, names, index, name)) return false;
  if (auto r = s.json.colon(); !r) return s.fail(at, std::move(r.error()));
  if (auto r = s.json.read_null("unit"); !r) {
    return s.fail(at.child(Chain::Kind::kVariant, name), std::move(r.error()));
  }
  int end = s.json.peek_ws();
  if (end != '}') {
    // The fault is placed at the last consumed character, not at the one ahead: for
    // {"en":null,"ja":null} the column is that of the first null's final letter, not of the comma.
    return s.fail(at,
                  s.json.error(end < 0 ? Code::kEofWhileParsingObject : Code::kExpectedSomeValue));
  }
  s.json.eat();
  s.json.leave();
  return true;
}

// Reads one value of any kind and drops it. Strings and numbers still go through their full
// readers, so a bad escape or an overflowing number fails although nothing is stored. Nested
// values extend the path by their index or key.
bool read_any(Source& s, const Chain& at) {
  int c = s.json.peek_ws();
  if (c == '[' || c == '{') {
    if (auto r = s.json.enter(); !r) return s.fail(at, std::move(r.error()));
    s.json.eat();
    bool first = true;
    if (c == '[') {
      for (size_t i = 0;; ++i) {
        auto more = s.json.next_element(first);
        if (!more) return s.fail(at, std::move(more.error()));
        if (!*more) break;
        if (!read_any(s, at.child(Chain::Kind::kIndex, {}, i))) return false;
      }
    } else {
      std::string key;
      while (true) {
        auto more = s.json.next_key(first, key);
        // No key has been taken yet, so the path ends in an unknown segment instead of the key
        // read before.
        if (!more) return s.fail(at.child(Chain::Kind::kUnknown), std::move(more.error()));
        if (!*more) break;
        Chain value_at = at.child(Chain::Kind::kKey, key);
        if (auto colon = s.json.colon(); !colon) return s.fail(value_at, std::move(colon.error()));
        // Nesting is bounded by the budget, so this recursion is too.
        if (!read_any(s, value_at)) return false;
      }
    }
    // Returns the budget so that a following sibling may nest as deep as this value did.
    s.json.leave();
    auto closed = c == '[' ? s.json.end_seq() : s.json.end_map();
    if (!closed) return s.fail(at, std::move(closed.error()));
    return true;
  }
  if (c == '"') {
    std::string text;
    if (auto r = s.json.read_string(text, "any valid JSON value"); !r) {
      return s.fail(at, std::move(r.error()));
    }
    return true;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    if (auto r = s.json.read_number("any valid JSON value"); !r) {
      return s.fail(at, std::move(r.error()));
    }
    return true;
  }
  if (c == 'n' || c == 't' || c == 'f') {
    s.json.eat();
    if (auto r = s.json.read_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !r) {
      return s.fail(at, std::move(r.error()));
    }
    return true;
  }
  return s.fail(at,
                s.json.peek_error(c < 0 ? Code::kEofWhileParsingValue : Code::kExpectedSomeValue));
}

}  // namespace api_types
