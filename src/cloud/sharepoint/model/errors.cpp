/*
 * Binds Graph's error body to its structs, from the outer response down to the inner error. Unlike
 * the drive item tables, two of these pass an `extra` member, which gathers the keys that no row
 * claims.
 */
#include "cloud/sharepoint/model/errors.hpp"

#include "cloud/sharepoint/model/codec.hpp"

namespace sharepoint {

using base::json::member;
using base::json::Member;
using base::json::Record;
using P = base::json::Presence;

const Record<GraphApiInnerError>& record_of(const GraphApiInnerError*) {
  static constexpr Member<GraphApiInnerError> kMembers[] = {
      member<&GraphApiInnerError::request_id>("request-id", P::kOptional),
      member<&GraphApiInnerError::client_request_id>("client-request-id", P::kOptional),
      member<&GraphApiInnerError::date>("date", P::kOptional),
  };
  // Keys land in `extra` by exact spelling, so `Date` goes there while `date` fills the field. A
  // repeated unknown key keeps its last value; a repeated declared key fails the read.
  static const auto r =
      codec::object_record("GraphApiInnerError", kMembers, &GraphApiInnerError::extra);
  return r;
}

const Record<GraphApiError>& record_of(const GraphApiError*) {
  static constexpr Member<GraphApiError> kMembers[] = {
      member<&GraphApiError::code>("code", P::kOptional),
      member<&GraphApiError::message>("message", P::kOptional),
      member<&GraphApiError::inner_error>("innerError", P::kOptional),
  };
  static const auto r = codec::object_record("GraphApiError", kMembers, &GraphApiError::extra);
  return r;
}

const Record<GraphApiErrorResponse>& record_of(const GraphApiErrorResponse*) {
  // A body without `error` fails as a missing field, yet `{"error":{}}` reads, since nothing
  // inside is required.
  static constexpr Member<GraphApiErrorResponse> kMembers[] = {
      member<&GraphApiErrorResponse::error>("error", P::kRequired),
  };
  static const auto r = codec::object_record("GraphApiErrorResponse", kMembers);
  return r;
}

}  // namespace sharepoint
