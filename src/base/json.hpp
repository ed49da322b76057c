// Declarative readers and writers of JSON records. A record type names its members in a table
// (key, presence, value kind); one generic reader walks a JSON object or the array form against
// that table, tracks the path of the value being read and stops at the first fault, and one
// generic writer writes the record back from the same table. A component adds
// its record types by defining `record_of` (and, for enumerations, `variants_of`) for them in the
// type's own namespace. Readers keep no state between calls; each read owns its Source.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/boxed.hpp"
#include "base/expected.hpp"
#include "base/json_reader.hpp"
#include "base/uuid.hpp"

namespace base::json {

// A failed read: the reader's error and the path of the value being read ("" for none).
struct Fault {
  Error error;
  std::string path;

  // "<path>: <error text>", or the error text alone when there is no path.
  std::string text() const;
};

// A free JSON value as our reader builds it: numbers keep the class of their literal, object
// members are unique by key (the last one given wins) and ordered by key bytes. A moved-from
// Value may only be assigned or destroyed.
class Value {
 public:
  Value();  // null
  explicit Value(nlohmann::json tree);
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  const nlohmann::json& tree() const { return *tree_; }
  nlohmann::json& tree() { return *tree_; }

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::unique_ptr<nlohmann::json> tree_;
};

// The members of an object whose keys name none of its record's fields, to be written back.
using Extra = std::unordered_map<std::string, Value>;

// The place of a value: a chain of segments from the value up to the root, living on the stack of
// the readers that are under way.
struct Chain {
  enum class Kind { kRoot, kKey, kIndex, kVariant, kUnknown };
  const Chain* parent = nullptr;
  Kind kind = Kind::kRoot;
  std::string_view key;
  size_t index = 0;

  Chain child(Kind k, std::string_view name = {}, size_t i = 0) const {
    return Chain{this, k, name, i};
  }
};

// texts[2], rules[0].from, [1]; empty when the chain holds only unknown segments.
std::string path_text(const Chain& at);

// The state of one read: the JSON reader and the first fault, recorded where it was met.
class Source {
 public:
  explicit Source(std::string_view body, Forms forms = Forms::kPlain) : json(body, forms) {}

  // Records the fault at `at` unless one is recorded; false, so that readers `return fail(...)`.
  bool fail(const Chain& at, Error e);
  Fault take_fault() { return std::move(*fault_); }

  Reader json;

 private:
  std::optional<Fault> fault_;
};

enum class Presence {
  kRequired,   // must be present
  kOptional,   // absent or null gives none; may be left off the end of the array form
  kNullable,   // absent or null gives none; its element must be in the array form
  kDefaulted,  // absent keeps the member's default; may be left off the end of the array form
};

template <class T>
struct Member {
  std::string_view key;
  Presence presence;
  bool (*read)(Source&, const Chain&, T&);
  // Appends the member's value; false, writing nothing, when the member is left out. Null for
  // kinds without a writer.
  bool (*write)(std::string&, const T&) = nullptr;
  // Reads the member out of a parsed value, which it takes over; false with the message in
  // `error`. Null for kinds without a value reader.
  bool (*take)(nlohmann::json&, T&, std::string& error) = nullptr;
};

// A record type: its name in messages and its members in declaration order. The type's default
// constructor gives every defaulted member its default. A record with `extra` keeps the members
// whose keys name none of its fields there (the last of a repeated key wins) and is read from
// the object form only; one without skips them, counting their nesting unless told not to. An
// object-only record refuses the array form too.
template <class T>
struct Record {
  std::string_view name;
  std::span<const Member<T>> members;
  Extra T::*extra = nullptr;
  bool object_only = false;
  bool skip_counts_depth = true;
};

// Writers append compact JSON: texts escaped as append_string does, free values with their
// numbers in their class (doubles in format_float_short) and object members in key order.
void append_value(std::string& out, const nlohmann::json& v);
// The members of `extra` in key order, each after a comma unless it is the object's first.
void append_members(std::string& out, const Extra& extra, bool first);

// ---- value kinds -------------------------------------------------------------------------------

// Helpers of the value road, which reads records out of parsed trees without positions: the
// found-description of a value (in the debug forms), and walks over arrays and objects that end
// at the first callback that answers false.
bool is_null(const nlohmann::json& v);
bool invalid_type_of(const nlohmann::json& v, std::string_view what, std::string& error);
bool take_elements(nlohmann::json& v, const std::function<bool(nlohmann::json&)>& element,
                   std::string& error);
bool take_members(nlohmann::json& v, std::string_view what,
                  const std::function<bool(const std::string&, nlohmann::json&)>& member,
                  std::string& error);

struct TextKind {
  static bool read(Source& s, const Chain& at, std::string& out);
  static void write(std::string& out, const std::string& v) { append_string(out, v); }
  static bool take(nlohmann::json& v, std::string& out, std::string& error);
};
struct BoolKind {
  static bool read(Source& s, const Chain& at, bool& out);
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
  static bool take(nlohmann::json& v, bool& out, std::string& error);
};
struct UuidKind {
  static bool read(Source& s, const Chain& at, Uuid& out);
};

// Any JSON value, kept as a tree.
struct ValueKind {
  static bool read(Source& s, const Chain& at, Value& out);
  static void write(std::string& out, const Value& v) { append_value(out, v.tree()); }
  static bool take(nlohmann::json& v, Value& out, std::string& error);
};

void append_unsigned(std::string& out, uint64_t v);
void append_signed(std::string& out, int64_t v);

// Integers, with the range and the expected text of the member's kind.
bool read_integer(Source& s, const Chain& at, int64_t min, uint64_t max, std::string_view what,
                  Number& out);
bool take_integer(const nlohmann::json& v, int64_t min, uint64_t max, std::string_view what,
                  Number& out, std::string& error);

template <class I>
struct IntKind {
  static constexpr std::string_view what() {
    if constexpr (std::is_same_v<I, uint16_t>) return "u16";
    if constexpr (std::is_same_v<I, int32_t>) return "i32";
    if constexpr (std::is_same_v<I, uint32_t>) return "u32";
    if constexpr (std::is_same_v<I, int64_t>) return "i64";
    if constexpr (std::is_same_v<I, uint64_t>) return "u64";
  }
  static bool read(Source& s, const Chain& at, I& out) {
    Number n;
    if (!read_integer(s, at, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), what(),
                      n)) {
      return false;
    }
    out = n.kind == Number::Kind::kUnsigned ? static_cast<I>(n.u) : static_cast<I>(n.i);
    return true;
  }
  static bool take(nlohmann::json& v, I& out, std::string& error) {
    Number n;
    if (!take_integer(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), what(), n,
                      error)) {
      return false;
    }
    out = n.kind == Number::Kind::kUnsigned ? static_cast<I>(n.u) : static_cast<I>(n.i);
    return true;
  }
  static void write(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>) {
      append_signed(out, v);
    } else {
      append_unsigned(out, v);
    }
  }
};

// An unsigned integer of the pointer width.
struct UsizeKind {
  static bool read(Source& s, const Chain& at, uint64_t& out);
};

// Helpers of the generic kinds below.
bool read_none(Source& s, const Chain& at, bool& is_none);
bool open_container(Source& s, const Chain& at, char bracket, std::string_view what);
bool fail_after_close(Source& s, const Chain& at, bool array, Error e);
bool read_variant(Source& s, const Chain& at, std::span<const std::string_view> names,
                  size_t& index);

template <class T>
struct KindOf;

template <class T>
using kind_of = typename KindOf<T>::type;

template <class Inner>
struct OptionalKind {
  // `O` is a std::optional or a base::Boxed.
  template <class O>
  static bool read(Source& s, const Chain& at, O& out) {
    bool none = false;
    if (!read_none(s, at, none)) return false;
    if (none) {
      out.reset();
      return true;
    }
    typename O::value_type v{};
    if (!Inner::read(s, at, v)) return false;
    out = std::move(v);
    return true;
  }
  template <class O, class V = typename O::value_type>
  requires requires(nlohmann::json& j, V& v, std::string& e) { Inner::take(j, v, e); }
  static bool take(nlohmann::json& j, O& out, std::string& error) {
    if (is_null(j)) {
      out.reset();
      return true;
    }
    V v{};
    if (!Inner::take(j, v, error)) return false;
    out = std::move(v);
    return true;
  }
  template <class O, class V = typename O::value_type>
  requires requires(std::string& o, const V& v) { Inner::write(o, v); }
  static void write(std::string& out, const O& v) {
    if (v) {
      Inner::write(out, *v);
    } else {
      out += "null";
    }
  }
};

template <class Elem>
struct ListKind {
  template <class V>
  static bool read(Source& s, const Chain& at, std::vector<V>& out) {
    out.clear();
    if (!open_container(s, at, '[', "a sequence")) return false;
    // Large records are counted first, since growing their storage costs up to three times
    // their size at once; but only when they take at most eight times the bytes they are
    // written in, so that a body of tiny elements cannot claim memory beyond the bound of a
    // request before they are read.
    if constexpr (sizeof(V) > 128) {
      auto extent = s.json.count_elements();
      if (extent.count * sizeof(V) <= 8 * extent.bytes) out.reserve(extent.count);
    }
    bool first = true;
    for (size_t i = 0;; ++i) {
      auto more = s.json.next_element(first);
      if (!more) return s.fail(at, std::move(more.error()));
      if (!*more) break;
      if (!Elem::read(s, at.child(Chain::Kind::kIndex, {}, i), out.emplace_back())) return false;
    }
    s.json.leave();
    if (auto e = s.json.end_seq(); !e) return s.fail(at, std::move(e.error()));
    return true;
  }
  template <class V>
  requires requires(nlohmann::json& j, V& v, std::string& e) { Elem::take(j, v, e); }
  static bool take(nlohmann::json& j, std::vector<V>& out, std::string& error) {
    out.clear();
    return take_elements(
        j, [&](nlohmann::json& e) { return Elem::take(e, out.emplace_back(), error); }, error);
  }
  template <class V>
  requires requires(std::string& o, const V& v) { Elem::write(o, v); }
  static void write(std::string& out, const std::vector<V>& v) {
    out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out.push_back(',');
      Elem::write(out, v[i]);
    }
    out.push_back(']');
  }
};

// A JSON object of keys to values; a key given twice keeps its last value.
template <class Elem>
struct MapKind {
  template <class V>
  static bool read(Source& s, const Chain& at, std::unordered_map<std::string, V>& out) {
    out.clear();
    if (!open_container(s, at, '{', "a map")) return false;
    bool first = true;
    std::string key;
    while (true) {
      auto more = s.json.next_key(first, key);
      if (!more) return s.fail(at.child(Chain::Kind::kUnknown), std::move(more.error()));
      if (!*more) break;
      Chain value_at = at.child(Chain::Kind::kKey, key);
      if (auto colon = s.json.colon(); !colon) return s.fail(value_at, std::move(colon.error()));
      V v{};
      if (!Elem::read(s, value_at, v)) return false;
      out.insert_or_assign(key, std::move(v));
    }
    s.json.leave();
    if (auto e = s.json.end_map(); !e) return s.fail(at, std::move(e.error()));
    return true;
  }
  template <class V>
  requires requires(nlohmann::json& j, V& v, std::string& e) { Elem::take(j, v, e); }
  static bool take(nlohmann::json& j, std::unordered_map<std::string, V>& out, std::string& error) {
    out.clear();
    return take_members(
        j, "a map",
        [&](const std::string& key, nlohmann::json& e) {
          V v{};
          if (!Elem::take(e, v, error)) return false;
          out.insert_or_assign(key, std::move(v));
          return true;
        },
        error);
  }
  // Keys in byte order, so that equal maps give equal bytes.
  template <class V>
  requires requires(std::string& o, const V& v) { Elem::write(o, v); }
  static void write(std::string& out, const std::unordered_map<std::string, V>& v) {
    std::vector<const typename std::unordered_map<std::string, V>::value_type*> entries;
    entries.reserve(v.size());
    for (const auto& e : v) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out.push_back('{');
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out.push_back(',');
      append_string(out, entries[i]->first);
      out.push_back(':');
      Elem::write(out, entries[i]->second);
    }
    out.push_back('}');
  }
};

// An enumeration E with `std::span<const std::string_view> variants_of(const E*)`, whose values
// are 0..n-1 in the order of the names.
template <class E>
struct EnumKind {
  static bool read(Source& s, const Chain& at, E& out) {
    size_t index = 0;
    if (!read_variant(s, at, variants_of(static_cast<const E*>(nullptr)), index)) return false;
    out = static_cast<E>(index);
    return true;
  }
};

std::string invalid_length_message(size_t position, std::string_view name, size_t count);

// A record type T with `const Record<T>& record_of(const T*)`.
template <class T>
struct RecordKind {
  static bool read(Source& s, const Chain& at, T& out) {
    const Record<T>& rec = record_of(static_cast<const T*>(nullptr));
    std::string what = "struct ";
    what += rec.name;
    bool array = rec.extra == nullptr && !rec.object_only && s.json.peek_ws() == '[';
    if (!open_container(s, at, array ? '[' : '{', what)) return false;
    out = T{};
    return array ? read_array(s, at, rec, out) : read_object(s, at, rec, out);
  }

  // Out of a parsed object, its members in key order; unknown members move into `extra`.
  static bool take(nlohmann::json& v, T& out, std::string& error) {
    const Record<T>& rec = record_of(static_cast<const T*>(nullptr));
    std::string what = "struct ";
    what += rec.name;
    out = T{};
    uint64_t seen = 0;
    bool ok = take_members(
        v, what,
        [&](const std::string& key, nlohmann::json& e) {
          size_t m = match(rec, key);
          if (m == rec.members.size()) {
            Value kept;
            if (rec.extra != nullptr && ValueKind::take(e, kept, error)) {
              (out.*rec.extra).insert_or_assign(key, std::move(kept));
            }
            return true;
          }
          if (rec.members[m].take == nullptr) return invalid_type_of(e, what, error);
          seen |= uint64_t{1} << m;
          return rec.members[m].take(e, out, error);
        },
        error);
    if (!ok) return false;
    for (size_t m = 0; m < rec.members.size(); ++m) {
      if (rec.members[m].presence == Presence::kRequired && !(seen & (uint64_t{1} << m))) {
        error = "missing field `" + std::string(rec.members[m].key) + "`";
        return false;
      }
    }
    return true;
  }

  // The members that have writers in declaration order, then `extra` in key order.
  static void write(std::string& out, const T& in) {
    const Record<T>& rec = record_of(static_cast<const T*>(nullptr));
    out.push_back('{');
    bool first = true;
    for (const Member<T>& m : rec.members) {
      if (m.write == nullptr) continue;
      size_t mark = out.size();
      if (!first) out.push_back(',');
      append_string(out, m.key);
      out.push_back(':');
      if (m.write(out, in)) {
        first = false;
      } else {
        out.resize(mark);
      }
    }
    if (rec.extra != nullptr) append_members(out, in.*rec.extra, first);
    out.push_back('}');
  }

 private:
  static bool read_object(Source& s, const Chain& at, const Record<T>& rec, T& out) {
    // One flag per member; a record has at most 64.
    uint64_t seen = 0;
    bool first = true;
    std::string key;
    while (true) {
      auto more = s.json.next_key(first, key);
      if (!more) return s.fail(at.child(Chain::Kind::kUnknown), std::move(more.error()));
      if (!*more) break;
      size_t m = match(rec, key);
      if (m < rec.members.size() && (seen & (uint64_t{1} << m))) {
        return fail_after_close(
            s, at, false, data_error("duplicate field `" + std::string(rec.members[m].key) + "`"));
      }
      Chain value_at = at.child(Chain::Kind::kKey, key);
      if (auto colon = s.json.colon(); !colon) return s.fail(value_at, std::move(colon.error()));
      if (m == rec.members.size()) {
        if (rec.extra != nullptr) {
          Value v;
          if (!ValueKind::read(s, value_at, v)) return false;
          (out.*rec.extra).insert_or_assign(key, std::move(v));
        } else if (auto skipped = s.json.skip(rec.skip_counts_depth); !skipped) {
          return s.fail(value_at, std::move(skipped.error()));
        }
        continue;
      }
      seen |= uint64_t{1} << m;
      if (!rec.members[m].read(s, value_at, out)) return false;
    }
    for (size_t m = 0; m < rec.members.size(); ++m) {
      if (rec.members[m].presence == Presence::kRequired && !(seen & (uint64_t{1} << m))) {
        return fail_after_close(
            s, at, false, data_error("missing field `" + std::string(rec.members[m].key) + "`"));
      }
    }
    s.json.leave();
    if (auto e = s.json.end_map(); !e) return s.fail(at, std::move(e.error()));
    return true;
  }

  static bool read_array(Source& s, const Chain& at, const Record<T>& rec, T& out) {
    bool first = true;
    for (size_t m = 0; m < rec.members.size(); ++m) {
      auto more = s.json.next_element(first);
      if (!more) return s.fail(at, std::move(more.error()));
      if (!*more) {
        Presence p = rec.members[m].presence;
        if (p == Presence::kOptional || p == Presence::kDefaulted) continue;
        return fail_after_close(
            s, at, true, data_error(invalid_length_message(m, rec.name, rec.members.size())));
      }
      if (!rec.members[m].read(s, at.child(Chain::Kind::kIndex, {}, m), out)) return false;
    }
    s.json.leave();
    if (auto e = s.json.end_seq(); !e) return s.fail(at, std::move(e.error()));
    return true;
  }

  static size_t match(const Record<T>& rec, std::string_view key) {
    for (size_t m = 0; m < rec.members.size(); ++m) {
      if (rec.members[m].key == key) return m;
    }
    return rec.members.size();
  }
};

template <class T>
struct KindOf {
  using type = std::conditional_t<std::is_enum_v<T>, EnumKind<T>, RecordKind<T>>;
};
template <>
struct KindOf<std::string> {
  using type = TextKind;
};
template <>
struct KindOf<bool> {
  using type = BoolKind;
};
template <>
struct KindOf<Uuid> {
  using type = UuidKind;
};
template <>
struct KindOf<Value> {
  using type = ValueKind;
};
template <>
struct KindOf<uint16_t> {
  using type = IntKind<uint16_t>;
};
template <>
struct KindOf<int32_t> {
  using type = IntKind<int32_t>;
};
template <>
struct KindOf<uint32_t> {
  using type = IntKind<uint32_t>;
};
template <>
struct KindOf<int64_t> {
  using type = IntKind<int64_t>;
};
template <>
struct KindOf<uint64_t> {
  using type = IntKind<uint64_t>;
};
template <class V>
struct KindOf<std::optional<V>> {
  using type = OptionalKind<kind_of<V>>;
};
template <class V>
struct KindOf<Boxed<V>> {
  using type = OptionalKind<kind_of<V>>;
};
template <class V>
struct KindOf<std::vector<V>> {
  using type = ListKind<kind_of<V>>;
};
template <class V>
struct KindOf<std::unordered_map<std::string, V>> {
  using type = MapKind<kind_of<V>>;
};

// ---- member tables -----------------------------------------------------------------------------

template <class C, class V>
C owner_of(V C::*);
template <class C, class V>
V value_of(V C::*);

template <auto Ptr, class Kind>
bool read_member(Source& s, const Chain& at, decltype(owner_of(Ptr))& out) {
  return Kind::read(s, at, out.*Ptr);
}

template <auto Ptr, class Kind>
bool take_member(nlohmann::json& v, decltype(owner_of(Ptr))& out, std::string& error) {
  return Kind::take(v, out.*Ptr, error);
}

template <auto Ptr, class Kind, bool OmitNone>
bool write_member(std::string& out, const decltype(owner_of(Ptr))& in) {
  if constexpr (OmitNone) {
    if (!(in.*Ptr)) return false;
  }
  Kind::write(out, in.*Ptr);
  return true;
}

// A table row: member(&Type::field, "key", presence), the kind following the field's type
// unless given (UsizeKind, or a kind of the component's own). An optional member with nothing
// is written as null, or left out when OmitNone.
template <auto Ptr, class Kind = kind_of<decltype(value_of(Ptr))>, bool OmitNone = false>
constexpr Member<decltype(owner_of(Ptr))> member(std::string_view key, Presence presence) {
  using V = decltype(value_of(Ptr));
  Member<decltype(owner_of(Ptr))> m{key, presence, &read_member<Ptr, Kind>};
  if constexpr (requires(std::string & o, const V& v) { Kind::write(o, v); }) {
    m.write = &write_member<Ptr, Kind, OmitNone>;
  }
  if constexpr (requires(nlohmann::json & j, V & v, std::string & e) { Kind::take(j, v, e); }) {
    m.take = &take_member<Ptr, Kind>;
  }
  return m;
}

// The same row for an optional member that is left out, not written as null, when it has nothing.
template <auto Ptr, class Kind = kind_of<decltype(value_of(Ptr))>>
constexpr Member<decltype(owner_of(Ptr))> member_or_absent(std::string_view key,
                                                           Presence presence) {
  return member<Ptr, Kind, true>(key, presence);
}

// Reads T out of a parsed value, which it takes over; the error has no position.
template <class T, class Kind = kind_of<T>>
expected<T, Error> take_json(nlohmann::json& v) {
  T out{};
  std::string error;
  if (!Kind::take(v, out, error)) return unexpected(data_error(std::move(error)));
  return out;
}

// Writes a record (or any value of a kind with a writer) as compact JSON.
template <class T, class Kind = kind_of<T>>
void write_json(std::string& out, const T& v) {
  Kind::write(out, v);
}

// The same as a text of its own.
template <class T, class Kind = kind_of<T>>
std::string json_text(const T& v) {
  std::string out;
  Kind::write(out, v);
  return out;
}

// ---- whole bodies ------------------------------------------------------------------------------

// Reads one value of T (by its kind, or by the kind given) from JSON text; only whitespace may
// follow it. Stored files use this too and report only the error, without its path.
template <class T, class Kind = kind_of<T>>
expected<T, Fault> read_json(std::string_view body, Forms forms = Forms::kPlain) {
  Source s(body, forms);
  T out{};
  Chain root;
  if (!Kind::read(s, root, out)) return unexpected(s.take_fault());
  if (auto e = s.json.end(); !e) return unexpected(Fault{std::move(e.error()), {}});
  return out;
}

// Reads one JSON value of any shape, strings and numbers checked as a value tree would hold them.
bool read_any(Source& s, const Chain& at);

// An untagged choice between record types: the body must be well-formed JSON (a fault carries
// its path), then each alternative is tried in order and the first that reads is the record.
// When none reads, the only fault is a data error without path or position.
template <class... Alternatives>
expected<std::variant<Alternatives...>, Fault> read_untagged(std::string_view type_name,
                                                             std::string_view body) {
  Source s(body);
  Chain root;
  if (!read_any(s, root)) return unexpected(s.take_fault());
  if (auto e = s.json.end(); !e) return unexpected(Fault{std::move(e.error()), {}});
  std::optional<std::variant<Alternatives...>> chosen;
  auto attempt = [&]<class A>() {
    if (chosen) return;
    if (auto r = read_json<A>(body)) chosen.emplace(std::in_place_type<A>, std::move(*r));
  };
  (attempt.template operator()<Alternatives>(), ...);
  if (chosen) return std::move(*chosen);
  return unexpected(Fault{
      data_error("data did not match any variant of untagged enum " + std::string(type_name)), {}});
}

}  // namespace base::json
