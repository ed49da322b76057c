/*
 * Ties the JSON keys of four Graph bodies to struct members through constant tables. The record_of
 * overload is chosen by the type of its pointer argument, whose value is not read, and it returns
 * a function-local static, so the reference stays valid for the rest of the program. Presence goes
 * with the member's type: kOptional members are std::optional, while kDefaulted ones are plain
 * strings or vectors that can stay empty.
 */
#include "cloud/sharepoint/model/permissions.hpp"

#include "cloud/sharepoint/model/codec.hpp"

namespace sharepoint {

using base::json::member;
using base::json::Member;
using base::json::Record;
using P = base::json::Presence;

const Record<SharingLink>& record_of(const SharingLink*) {
  static constexpr Member<SharingLink> kMembers[] = {
      member<&SharingLink::web_url>("webUrl", P::kRequired),
      member<&SharingLink::type>("type", P::kOptional),
      member<&SharingLink::scope>("scope", P::kOptional),
      member<&SharingLink::prevents_download>("preventsDownload", P::kOptional),
  };
  static constexpr auto r = codec::object_record("SharingLink", kMembers);
  return r;
}

const Record<Permission>& record_of(const Permission*) {
  static constexpr Member<Permission> kMembers[] = {
      member<&Permission::id>("id", P::kRequired),
      member<&Permission::link>("link", P::kOptional),
      member<&Permission::roles>("roles", P::kDefaulted),
      member<&Permission::expiration_date_time>("expirationDateTime", P::kOptional),
      member<&Permission::has_password>("hasPassword", P::kOptional),
  };
  static constexpr auto r = codec::object_record("Permission", kMembers);
  return r;
}

const Record<UploadSession>& record_of(const UploadSession*) {
  // The key expirationDateTime is kDefaulted here but kOptional in Permission, so a caller tests
  // for its absence with empty() here and with has_value() there.
  static constexpr Member<UploadSession> kMembers[] = {
      member<&UploadSession::upload_url>("uploadUrl", P::kRequired),
      member<&UploadSession::expiration_date_time>("expirationDateTime", P::kDefaulted),
      member<&UploadSession::next_expected_ranges>("nextExpectedRanges", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("UploadSession", kMembers);
  return r;
}

const Record<InProgressBody>& record_of(const InProgressBody*) {
  static constexpr Member<InProgressBody> kMembers[] = {
      member<&InProgressBody::next_expected_ranges>("nextExpectedRanges", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("InProgressBody", kMembers);
  return r;
}

}  // namespace sharepoint
