/*
 * Holds the JSON tables for a site, a user and a stored file version. The pointer argument only
 * selects the overload, and the table handed out is a static that outlives its callers. The tables
 * differ in strictness: a site or a user needs nothing but its id, while a version must also say
 * who changed it, when, and how large it is.
 */
#include "cloud/sharepoint/model/sites.hpp"

#include "cloud/sharepoint/model/codec.hpp"

namespace sharepoint {

using base::json::member;
using base::json::Member;
using base::json::Record;
using P = base::json::Presence;

const Record<Site>& record_of(const Site*) {
  // A missing name, displayName or webUrl leaves an empty string; description alone can tell
  // absent from empty.
  static constexpr Member<Site> kMembers[] = {
      member<&Site::id>("id", P::kRequired),
      member<&Site::name>("name", P::kDefaulted),
      member<&Site::display_name>("displayName", P::kDefaulted),
      member<&Site::web_url>("webUrl", P::kDefaulted),
      member<&Site::description>("description", P::kOptional),
  };
  static constexpr auto r = codec::object_record("Site", kMembers);
  return r;
}

const Record<SharePointUser>& record_of(const SharePointUser*) {
  static constexpr Member<SharePointUser> kMembers[] = {
      member<&SharePointUser::id>("id", P::kRequired),
      member<&SharePointUser::display_name>("displayName", P::kOptional),
      member<&SharePointUser::mail>("mail", P::kOptional),
      member<&SharePointUser::user_principal_name>("userPrincipalName", P::kOptional),
  };
  static constexpr auto r = codec::object_record("SharePointUser", kMembers);
  return r;
}

const Record<DriveItemVersion>& record_of(const DriveItemVersion*) {
  static constexpr Member<DriveItemVersion> kMembers[] = {
      member<&DriveItemVersion::id>("id", P::kRequired),
      member<&DriveItemVersion::last_modified_by>("lastModifiedBy", P::kRequired),
      member<&DriveItemVersion::last_modified_date_time>("lastModifiedDateTime", P::kRequired),
      member<&DriveItemVersion::size>("size", P::kRequired),
      member<&DriveItemVersion::download_url>("@microsoft.graph.downloadUrl", P::kOptional),
  };
  static constexpr auto r = codec::object_record("DriveItemVersion", kMembers);
  return r;
}

}  // namespace sharepoint
