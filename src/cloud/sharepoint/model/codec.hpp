// What the Graph readers and writers share: object-only member tables, and the compact writing
// of texts, integers, booleans, lists and optionals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.hpp"

namespace sharepoint::codec {

// Graph sends its records only as objects; the array form is refused.
template <class T, size_t N>
constexpr base::json::Record<T> object_record(std::string_view name,
                                              const base::json::Member<T> (&members)[N],
                                              base::json::Extra T::*extra = nullptr) {
  return {name, std::span<const base::json::Member<T>>(members, N), extra, true};
}

void put(std::string& out, std::string_view text);
void put(std::string& out, int64_t n);
void put_bool(std::string& out, bool b);
void put(std::string& out, const std::vector<std::string>& texts);

// null when none; a record by its own `write`.
template <class V>
void put(std::string& out, const std::optional<V>& v) {
  if (!v) {
    out += "null";
  } else if constexpr (std::is_same_v<V, bool>) {
    put_bool(out, *v);
  } else if constexpr (std::is_same_v<V, std::string>) {
    put(out, *v);
  } else {
    write(out, *v);
  }
}

}  // namespace sharepoint::codec
