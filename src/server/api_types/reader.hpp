// Declarative readers of request payloads, on the record readers of base/json: a payload type
// names its members in a table and a route family adds its payload types by defining `record_of`
// (and, for enumerations, `variants_of`) for them. Readers keep no state between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "server/api_types/rejection.hpp"

namespace api_types {

using base::json::BoolKind;
using base::json::Chain;
using base::json::EnumKind;
using base::json::IntKind;
using base::json::kind_of;
using base::json::KindOf;
using base::json::ListKind;
using base::json::member;
using base::json::Member;
using base::json::OptionalKind;
using base::json::owner_of;
using base::json::Presence;
using base::json::read_any;
using base::json::read_json;
using base::json::read_untagged;
using base::json::Record;
using base::json::RecordKind;
using base::json::Source;
using base::json::TextKind;
using base::json::UsizeKind;
using base::json::UuidKind;
using base::json::value_of;

// A file system path as requests carry it.
struct PathKind {
  static bool read(Source& s, const Chain& at, std::string& out);
};

// The JSON body extraction of a route: the content type (none when the header is missing or not
// text) and the buffered body in, the payload or the refusal out.
template <class T>
base::expected<T, Rejection> read_body(std::optional<std::string_view> content_type,
                                       std::string_view body) {
  if (!is_json_content_type(content_type)) return base::unexpected(reject_content_type());
  auto r = read_json<T>(body);
  if (!r) return base::unexpected(reject_fault(r.error()));
  return std::move(*r);
}

}  // namespace api_types
