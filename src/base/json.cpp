/*
 * Holds the untemplated half of the JSON record code, in two roads. The text road pulls tokens
 * from the reader inside Source, and at the first problem records a Fault with the path of the
 * value and returns false up through all callers. The value road takes values out of an already
 * parsed tree, moving strings and subtrees, and reports only a message. Writers append compact
 * text to a string. Containers on the text road follow one order: enter, eat the bracket, read the
 * contents, leave, then read the closing bracket.
 */
#include "base/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

namespace base::json {
namespace {

// For a number of an acceptable class that lies out of range; invalid_type below is for one of the
// wrong class.
std::string invalid_value(const Number& n, std::string_view what, Forms forms) {
  std::string m = "invalid value: " + describe(n, forms);
  m.append(", expected ").append(what);
  return m;
}

std::string invalid_type(const Number& n, std::string_view what, Forms forms) {
  std::string m = "invalid type: " + describe(n, forms);
  m.append(", expected ").append(what);
  return m;
}

// `ja`, `en` or `auto` as the messages list variants.
std::string variant_list(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  // One name stands alone, two are joined by "or", and three or more become a comma list after
  // "one of", with no "or" before the last.
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

}  // namespace

std::string Fault::text() const {
  if (path.empty()) return error.text();
  return path + ": " + error.text();
}

Value::Value() : tree_(std::make_unique<nlohmann::json>()) {}
Value::Value(nlohmann::json tree) : tree_(std::make_unique<nlohmann::json>(std::move(tree))) {}
// Copies are deep, so two Values never share a tree. The source must still own one, which a
// moved-from Value does not.
Value::Value(const Value& other) : tree_(std::make_unique<nlohmann::json>(*other.tree_)) {}
// The header sees only a forward declaration of the tree type, and unique_ptr needs the complete
// type to delete it, so the special members are defined here.
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) {
  // The copy is complete before the old tree is released, so a failed allocation leaves this value
  // as it was.
  if (this != &other) tree_ = std::make_unique<nlohmann::json>(*other.tree_);
  return *this;
}
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

// nlohmann compares numbers across classes, so 1 and 1.0 are equal here although the trees keep
// them apart.
bool operator==(const Value& a, const Value& b) { return *a.tree_ == *b.tree_; }

std::string path_text(const Chain& at) {
  std::vector<const Chain*> segments;
  bool only_unknown = true;
  // The links run from the value up to the root, so the segments are gathered backwards and then
  // written in reverse. The root itself adds nothing, which leaves the path of a top-level value
  // empty.
  for (const Chain* c = &at; c != nullptr && c->kind != Chain::Kind::kRoot; c = c->parent) {
    segments.push_back(c);
    only_unknown = only_unknown && c->kind == Chain::Kind::kUnknown;
  }
  if (only_unknown) return {};
  std::string out;
  bool first = true;
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    const Chain& c = **it;
    // An index attaches to what precedes it without a dot. Key a followed by an unknown segment
    // gives a.? while the unknown segment alone gives an empty path.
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
  // The path becomes text at once, because the chain lives on the stacks of readers that are about
  // to return. A later fault does not replace the first.
  if (!fault_) fault_ = Fault{std::move(e), path_text(at)};
  return false;
}

bool TextKind::read(Source& s, const Chain& at, std::string& out) {
  if (auto r = s.json.read_string(out, "a string"); !r) return s.fail(at, std::move(r.error()));
  return true;
}

bool BoolKind::read(Source& s, const Chain& at, bool& out) {
  auto r = s.json.read_bool("a boolean");
  if (!r) return s.fail(at, std::move(r.error()));
  out = *r;
  return true;
}

bool UuidKind::read(Source& s, const Chain& at, Uuid& out) {
  std::string text;
  if (auto r = s.json.read_string(text, "a formatted UUID string"); !r) {
    return s.fail(at, std::move(r.error()));
  }
  auto u = Uuid::parse(text);
  if (!u) return s.fail(at, s.json.fix(data_error("UUID parsing failed: " + u.error())));
  out = *u;
  return true;
}

// Checks the class before the range. For a u16, 3.0 is an invalid type even though it is whole,
// while 70000 and -1 are invalid values. out is written only on success.
bool read_integer(Source& s, const Chain& at, int64_t min, uint64_t max, std::string_view what,
                  Number& out) {
  auto r = s.json.read_number(what);
  if (!r) return s.fail(at, std::move(r.error()));
  const Number& n = *r;
  std::string message;
  if (n.kind == Number::Kind::kFloat) {
    message = invalid_type(n, what, s.json.forms());
  } else if ((n.kind == Number::Kind::kUnsigned && n.u > max) ||
             (n.kind == Number::Kind::kSigned && n.i < min)) {
    message = invalid_value(n, what, s.json.forms());
  }
  if (!message.empty()) return s.fail(at, s.json.fix(data_error(std::move(message))));
  out = n;
  return true;
}

bool UsizeKind::read(Source& s, const Chain& at, uint64_t& out) {
  Number n;
  // The lower bound 0 turns away negative numbers, so the unsigned field is the one to use.
  if (!read_integer(s, at, 0, UINT64_MAX, "usize", n)) return false;
  out = n.u;
  return true;
}

bool read_none(Source& s, const Chain& at, bool& is_none) {
  // A leading n commits to null, so anything but "ull" after it is a fault. Otherwise the value is
  // left in place for the caller's own kind to read.
  is_none = s.json.peek_ws() == 'n';
  if (!is_none) return true;
  s.json.eat();
  if (auto r = s.json.read_ident("ull"); !r) return s.fail(at, std::move(r.error()));
  return true;
}

// On success one nesting level has been entered, and the caller must call leave() before reading
// the closing bracket. End of input is tested first to get its own error code rather than a type
// mismatch.
bool open_container(Source& s, const Chain& at, char bracket, std::string_view what) {
  int c = s.json.peek_ws();
  if (c < 0) return s.fail(at, s.json.peek_error(Code::kEofWhileParsingValue));
  if (c != bracket) return s.fail(at, s.json.invalid_type(what));
  if (auto r = s.json.enter(); !r) return s.fail(at, std::move(r.error()));
  s.json.eat();
  return true;
}

// Serves errors about the container as a whole, such as a missing field. The outcome of closing is
// dropped, so that e is the fault recorded and not a second one from the bracket.
bool fail_after_close(Source& s, const Chain& at, bool array, Error e) {
  // The error is placed after the container's closing bracket when that follows at once.
  s.json.leave();
  (void)(array ? s.json.end_seq() : s.json.end_map());
  return s.fail(at, s.json.fix(std::move(e)));
}

// position is the index of the first element not found, which equals the number read. Position 1
// and count 2 for a struct Pair give "invalid length 1, expected struct Pair with 2 elements".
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
  // The index found here becomes the enumeration's value in EnumKind, so the order of names must
  // match the order of the enumerators.
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      index = i;
      return true;
    }
  }
  return s.fail(at, s.json.fix(data_error("unknown variant `" + name + "`, expected " +
                                          variant_list(names))));
}

}  // namespace

// Accepts a bare string or an object with that name as its single key and null as its value. The
// name stays in a local so that a fault in the null can carry it in the path.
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
  // Only the closing brace may follow, so a second member fails at its comma.
  int end = s.json.peek_ws();
  if (end != '}') {
    return s.fail(at,
                  s.json.error(end < 0 ? Code::kEofWhileParsingObject : Code::kExpectedSomeValue));
  }
  s.json.eat();
  s.json.leave();
  return true;
}

namespace {

// One value of any shape, built into `out` unless it is null (then only checked); strings and
// numbers are checked as a value tree holds them.
bool read_tree(Source& s, const Chain& at, nlohmann::json* out) {
  // The first character decides the shape, and each branch then consumes the whole value. Arrays
  // and objects recurse with a longer chain, so a deep fault gets its full path.
  int c = s.json.peek_ws();
  if (c == '[' || c == '{') {
    if (auto r = s.json.enter(); !r) return s.fail(at, std::move(r.error()));
    s.json.eat();
    bool first = true;
    if (c == '[') {
      // Assigning an empty array clears the slot. In {"a":[1],"a":[2]} the second value finds [1]
      // there and must end as [2], not [1,2].
      if (out) *out = nlohmann::json::array();
      for (size_t i = 0;; ++i) {
        auto more = s.json.next_element(first);
        if (!more) return s.fail(at, std::move(more.error()));
        if (!*more) break;
        // The pointer stays good only until the next emplace_back, which may move the elements; by
        // then this one has been read.
        nlohmann::json* element = out ? &out->emplace_back() : nullptr;
        if (!read_tree(s, at.child(Chain::Kind::kIndex, {}, i), element)) return false;
      }
    } else {
      if (out) *out = nlohmann::json::object();
      std::string key;
      while (true) {
        auto more = s.json.next_key(first, key);
        // No key is known yet when reading one fails, hence the unknown segment in the path.
        if (!more) return s.fail(at.child(Chain::Kind::kUnknown), std::move(more.error()));
        if (!*more) break;
        Chain value_at = at.child(Chain::Kind::kKey, key);
        if (auto colon = s.json.colon(); !colon) return s.fail(value_at, std::move(colon.error()));
        // Nesting is bounded by the budget, so this recursion is too. A repeated key keeps its
        // last value.
        nlohmann::json* member = out ? &(*out)[key] : nullptr;
        // value_at only views key. Each nested object has a key string of its own, so this one
        // stays unchanged until the call returns.
        if (!read_tree(s, value_at, member)) return false;
      }
    }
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
    if (out) *out = std::move(text);
    return true;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    auto r = s.json.read_number("any valid JSON value");
    if (!r) return s.fail(at, std::move(r.error()));
    if (out) {
      // The class of the literal is kept: 1 is stored unsigned, -1 signed and 1.0 as a double. The
      // integer readers and append_value both depend on it.
      switch (r->kind) {
        case Number::Kind::kUnsigned:
          *out = r->u;
          break;
        case Number::Kind::kSigned:
          *out = r->i;
          break;
        case Number::Kind::kFloat:
          *out = r->f;
          break;
      }
    }
    return true;
  }
  if (c == 'n' || c == 't' || c == 'f') {
    s.json.eat();
    if (auto r = s.json.read_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !r) {
      return s.fail(at, std::move(r.error()));
    }
    if (out) *out = c == 'n' ? nlohmann::json() : nlohmann::json(c == 't');
    return true;
  }
  // Ends up here for end of input and for characters that start no JSON value, such as + or a dot.
  return s.fail(at,
                s.json.peek_error(c < 0 ? Code::kEofWhileParsingValue : Code::kExpectedSomeValue));
}

}  // namespace

// Builds no tree. read_untagged uses it to settle that the body is well formed before it tries the
// alternatives.
bool read_any(Source& s, const Chain& at) { return read_tree(s, at, nullptr); }

bool ValueKind::read(Source& s, const Chain& at, Value& out) {
  // Reads into a local tree, so out keeps its old value when the read fails.
  nlohmann::json tree;
  if (!read_tree(s, at, &tree)) return false;
  out = Value(std::move(tree));
  return true;
}

}  // namespace base::json

namespace base::json {

void append_unsigned(std::string& out, uint64_t v) {
  // The largest value, 18446744073709551615, has exactly 20 digits, so the conversion cannot run
  // out of room.
  std::array<char, 20> buf;
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), res.ptr);
}

void append_signed(std::string& out, int64_t v) {
  // The longest case is the minimum, a sign and 19 digits, which fills the 20 bytes.
  std::array<char, 20> buf;
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), res.ptr);
}

// Recurses through arrays and objects. The tree keeps its keys sorted, so equal contents come out
// in the same member order whatever order they were read in.
void append_value(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::binary:  // never in the trees our reader builds
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_unsigned:
      append_unsigned(out, v.get<uint64_t>());
      return;
    case nlohmann::json::value_t::number_integer:
      append_signed(out, v.get<int64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      out += format_float_short(v.get<double>());
      return;
    case nlohmann::json::value_t::string:
      append_string(out, v.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, e);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, e] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, key);
        out.push_back(':');
        append_value(out, e);
      }
      out.push_back('}');
      return;
    }
  }
}

void append_members(std::string& out, const Extra& extra, bool first) {
  // The map has no fixed order, so pointers to its entries are sorted instead of copying the
  // values. Keys are unique, which leaves no ties and makes the output repeatable.
  std::vector<const Extra::value_type*> entries;
  entries.reserve(extra.size());
  for (const auto& e : extra) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* e : entries) {
    if (!first) out.push_back(',');
    first = false;
    append_string(out, e->first);
    out.push_back(':');
    append_value(out, e->second.tree());
  }
}

}  // namespace base::json

namespace base::json {
namespace {

// How the value road names a found value: the text road's debug forms, without reading.
std::string found_of(const nlohmann::json& v) {
  // Matches on the stored class, so the number text agrees with how the literal was read. Null
  // falls to the default.
  switch (v.type()) {
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned:
      return describe(Number{Number::Kind::kUnsigned, v.get<uint64_t>(), 0, 0}, Forms::kDebug);
    case nlohmann::json::value_t::number_integer:
      return describe(Number{Number::Kind::kSigned, 0, v.get<int64_t>(), 0}, Forms::kDebug);
    case nlohmann::json::value_t::number_float:
      return describe(Number{Number::Kind::kFloat, 0, 0, v.get<double>()}, Forms::kDebug);
    case nlohmann::json::value_t::string:
      return describe_string(v.get_ref<const std::string&>(), Forms::kDebug);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "null";
  }
}

}  // namespace

bool is_null(const nlohmann::json& v) { return v.is_null(); }

// Returns false in every case so that callers can return it directly. Null where text is wanted
// gives "invalid type: null, expected a string".
bool invalid_type_of(const nlohmann::json& v, std::string_view what, std::string& error) {
  error = "invalid type: " + found_of(v);
  error.append(", expected ").append(what);
  return false;
}

// Elements are passed as mutable so that the callback can move out of them. After a failure the
// earlier ones may already be emptied, and the message is whatever the callback left in error.
bool take_elements(nlohmann::json& v, const std::function<bool(nlohmann::json&)>& element,
                   std::string& error) {
  if (!v.is_array()) return invalid_type_of(v, "a sequence", error);
  for (nlohmann::json& e : v.get_ref<nlohmann::json::array_t&>()) {
    if (!element(e)) return false;
  }
  return true;
}

// Because members come in key order, a record with several bad members reports the one whose key
// sorts first, not the one declared or written first.
bool take_members(nlohmann::json& v, std::string_view what,
                  const std::function<bool(const std::string&, nlohmann::json&)>& member,
                  std::string& error) {
  if (!v.is_object()) return invalid_type_of(v, what, error);
  // The object's own order: keys ascending by bytes.
  for (auto& [key, e] : v.get_ref<nlohmann::json::object_t&>()) {
    if (!member(key, e)) return false;
  }
  return true;
}

bool TextKind::take(nlohmann::json& v, std::string& out, std::string& error) {
  if (!v.is_string()) return invalid_type_of(v, "a string", error);
  // Moves the text out of the tree, so a value can be taken only once.
  out = std::move(v.get_ref<std::string&>());
  return true;
}

bool BoolKind::take(nlohmann::json& v, bool& out, std::string& error) {
  if (!v.is_boolean()) return invalid_type_of(v, "a boolean", error);
  out = v.get<bool>();
  return true;
}

// Accepts each shape, null included, and moves the whole subtree instead of copying it.
bool ValueKind::take(nlohmann::json& v, Value& out, std::string&) {
  out = Value(std::move(v));
  return true;
}

bool take_integer(const nlohmann::json& v, int64_t min, uint64_t max, std::string_view what,
                  Number& out, std::string& error) {
  // Unsigned must be tested first, since is_number_integer is also true for unsigned values. For a
  // u16, 70000 fails against max here and -1 fails against min below.
  if (v.is_number_unsigned()) {
    out = Number{Number::Kind::kUnsigned, v.get<uint64_t>(), 0, 0};
    if (out.u <= max) return true;
  } else if (v.is_number_integer()) {
    out = Number{Number::Kind::kSigned, 0, v.get<int64_t>(), 0};
    if (out.i >= min) return true;
  } else {
    return invalid_type_of(v, what, error);
  }
  // Reached only by integers out of range. out already holds the number then, so callers must go
  // by the result.
  error = "invalid value: " + found_of(v);
  error.append(", expected ").append(what);
  return false;
}

}  // namespace base::json
