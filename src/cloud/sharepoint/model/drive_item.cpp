/*
 * Binds the drive item structs to the JSON keys they are read from and written under. Each
 * record_of overload leaves its pointer unused: the argument's type alone selects the table, and
 * the result refers to a function-local static, so it stays valid until the program ends. A row's
 * Presence settles the odd inputs: a kDefaulted key may be missing and then leaves the field's
 * default, but a null fails the read, while a kOptional key takes missing and null alike as an
 * empty optional. Rows follow the field order of the structs, which is the order the keys are
 * written in.
 */
#include "cloud/sharepoint/model/drive_item.hpp"

#include "cloud/sharepoint/model/codec.hpp"

namespace sharepoint {

using base::json::member;
using base::json::Member;
using base::json::Record;
using P = base::json::Presence;

const Record<ParentReference>& record_of(const ParentReference*) {
  static constexpr Member<ParentReference> kMembers[] = {
      member<&ParentReference::drive_id>("driveId", P::kDefaulted),
      member<&ParentReference::drive_type>("driveType", P::kDefaulted),
      member<&ParentReference::id>("id", P::kDefaulted),
      member<&ParentReference::name>("name", P::kDefaulted),
      member<&ParentReference::path>("path", P::kDefaulted),
      member<&ParentReference::site_id>("siteId", P::kDefaulted),
  };
  // The name given here reaches callers in error texts: an array in place of this object fails
  // with "expected struct ParentReference".
  static constexpr auto r = codec::object_record("ParentReference", kMembers);
  return r;
}

const Record<FileSystemInfo>& record_of(const FileSystemInfo*) {
  static constexpr Member<FileSystemInfo> kMembers[] = {
      member<&FileSystemInfo::created_date_time>("createdDateTime", P::kDefaulted),
      member<&FileSystemInfo::last_modified_date_time>("lastModifiedDateTime", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("FileSystemInfo", kMembers);
  return r;
}

const Record<Shared>& record_of(const Shared*) {
  static constexpr Member<Shared> kMembers[] = {
      member<&Shared::scope>("scope", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("Shared", kMembers);
  return r;
}

const Record<SearchResult>& record_of(const SearchResult*) {
  static constexpr Member<SearchResult> kMembers[] = {
      member<&SearchResult::on_click_telemetry_url>("onClickTelemetryUrl", P::kOptional),
  };
  static constexpr auto r = codec::object_record("SearchResult", kMembers);
  return r;
}

const Record<Folder>& record_of(const Folder*) {
  // An empty object still counts as present: `"folder":{}` gives a Folder with child_count 0,
  // whereas a missing or null `folder` leaves the item's optional empty.
  static constexpr Member<Folder> kMembers[] = {
      member<&Folder::child_count>("childCount", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("Folder", kMembers);
  return r;
}

const Record<Hashes>& record_of(const Hashes*) {
  static constexpr Member<Hashes> kMembers[] = {
      member<&Hashes::quick_xor_hash>("quickXorHash", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("Hashes", kMembers);
  return r;
}

const Record<File>& record_of(const File*) {
  static constexpr Member<File> kMembers[] = {
      member<&File::hashes>("hashes", P::kOptional),
      member<&File::mime_type>("mimeType", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("File", kMembers);
  return r;
}

const Record<Identity>& record_of(const Identity*) {
  static constexpr Member<Identity> kMembers[] = {
      member<&Identity::display_name>("displayName", P::kDefaulted),
      member<&Identity::id>("id", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("Identity", kMembers);
  return r;
}

const Record<IdentitySet>& record_of(const IdentitySet*) {
  // Only `user` has a row, so other identities beside it are skipped:
  // `{"app":{"id":"a"},"user":{"id":"i"}}` keeps just the user with id "i".
  static constexpr Member<IdentitySet> kMembers[] = {
      member<&IdentitySet::user>("user", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("IdentitySet", kMembers);
  return r;
}

const Record<DriveItem>& record_of(const DriveItem*) {
  // No row is required, so `{}` reads as an item of empty texts, size 0 and four empty optionals.
  // Keys match by exact case: `Name` is skipped as unknown and leaves `name` empty. A new field
  // needs a row here, or it is neither read nor written.
  static constexpr Member<DriveItem> kMembers[] = {
      member<&DriveItem::id>("id", P::kDefaulted),
      member<&DriveItem::c_tag>("cTag", P::kDefaulted),
      member<&DriveItem::created_by>("createdBy", P::kDefaulted),
      member<&DriveItem::created_date_time>("createdDateTime", P::kDefaulted),
      member<&DriveItem::e_tag>("eTag", P::kDefaulted),
      member<&DriveItem::file_system_info>("fileSystemInfo", P::kDefaulted),
      member<&DriveItem::folder>("folder", P::kOptional),
      member<&DriveItem::file>("file", P::kOptional),
      member<&DriveItem::last_modified_by>("lastModifiedBy", P::kDefaulted),
      member<&DriveItem::last_modified_date_time>("lastModifiedDateTime", P::kDefaulted),
      member<&DriveItem::name>("name", P::kDefaulted),
      member<&DriveItem::parent_reference>("parentReference", P::kDefaulted),
      member<&DriveItem::shared>("shared", P::kDefaulted),
      member<&DriveItem::size>("size", P::kDefaulted),
      member<&DriveItem::web_url>("webUrl", P::kDefaulted),
      member<&DriveItem::download_url>("@microsoft.graph.downloadUrl", P::kOptional),
      member<&DriveItem::search_result>("searchResult", P::kOptional),
  };
  static constexpr auto r = codec::object_record("DriveItem", kMembers);
  return r;
}

}  // namespace sharepoint
