// Query payloads: records whose members are texts or booleans, read from the query string of a
// URI (application/x-www-form-urlencoded pairs). Keys, repeats, absences and faults follow the
// rules of JSON payloads; a fault has no position. A route family adds its payload types by
// defining `query_record_of` for them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "server/api_types/reader.hpp"
#include "server/api_types/rejection.hpp"

namespace api_types {

// The decoded pairs in their order: "+" is a space, percent escapes are decoded and ill-formed
// UTF-8 becomes U+FFFD; a piece without "=" has the empty value; empty pieces are skipped.
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query);

template <class T>
struct QueryMember {
  std::string_view key;
  Presence presence;  // kRequired, kOptional or kDefaulted
  // Stores the value; false with `message` set when the text does not fit the member.
  bool (*set)(T&, std::string&& value, std::string& message);
};

template <class T>
struct QueryRecord {
  std::span<const QueryMember<T>> members;
};

bool set_query_bool(bool& out, std::string_view value, std::string& message);

template <auto Ptr>
bool set_query_value(decltype(owner_of(Ptr))& out, std::string&& value, std::string& message) {
  using V = decltype(value_of(Ptr));
  if constexpr (std::is_same_v<V, bool>) {
    return set_query_bool(out.*Ptr, value, message);
  } else {
    static_assert(std::is_same_v<V, std::string> || std::is_same_v<V, std::optional<std::string>>);
    out.*Ptr = std::move(value);
    return true;
  }
}

// A table row: query_member<&Query::field>("key", presence) for a text, optional text or boolean.
template <auto Ptr>
constexpr QueryMember<decltype(owner_of(Ptr))> query_member(std::string_view key,
                                                            Presence presence) {
  return {key, presence, &set_query_value<Ptr>};
}

// Reads the query (the part of the URI after "?", empty when there is none) into T; a fault is
// the key and ": " when it lies in a value, then the message.
template <class T>
base::expected<T, std::string> read_query(std::string_view query) {
  const QueryRecord<T>& rec = query_record_of(static_cast<const T*>(nullptr));
  T out{};
  uint64_t seen = 0;
  for (auto& [key, value] : parse_form_pairs(query)) {
    size_t m = 0;
    while (m < rec.members.size() && rec.members[m].key != key) ++m;
    if (m == rec.members.size()) continue;
    if (seen & (uint64_t{1} << m)) return base::unexpected("duplicate field `" + key + "`");
    seen |= uint64_t{1} << m;
    std::string message;
    if (!rec.members[m].set(out, std::move(value), message)) {
      return base::unexpected(key + ": " + message);
    }
  }
  for (size_t m = 0; m < rec.members.size(); ++m) {
    if (rec.members[m].presence == Presence::kRequired && !(seen & (uint64_t{1} << m))) {
      return base::unexpected("missing field `" + std::string(rec.members[m].key) + "`");
    }
  }
  return out;
}

// The query extraction of a route: the payload, or 400 "Failed to deserialize query string: ...".
template <class T>
base::expected<T, Rejection> read_query_or_reject(std::string_view query) {
  auto r = read_query<T>(query);
  if (!r) return base::unexpected(reject_query(r.error()));
  return std::move(*r);
}

}  // namespace api_types
