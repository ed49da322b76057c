// What the Graph record tables share: Graph's records are objects only.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/json.hpp"

namespace sharepoint::codec {

// Graph sends its records only as objects; the array form is refused.
template <class T, size_t N>
constexpr base::json::Record<T> object_record(std::string_view name,
                                              const base::json::Member<T> (&members)[N],
                                              base::json::Extra T::*extra = nullptr) {
  return {name, std::span<const base::json::Member<T>>(members, N), extra, true};
}

}  // namespace sharepoint::codec
