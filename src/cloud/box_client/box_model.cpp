/*
 * Describes to base::json, for each type of the Box model, which keys its JSON has, which C++
 * member a key belongs to and how strictly the key is expected. Each record_of overload returns
 * one constant table of Member rows, and the overload is chosen by the pointer type alone. The
 * larger first group also names an `extra` member for keys without a row, while the transfer
 * records near the end name none and are looser about nulls. BoxItemEntry::from_json_value hands
 * an already parsed tree to take_json. The tables hold no changing state, so the calls need no
 * order.
 */
#include "cloud/box_client/box_model.hpp"

#include <nlohmann/json.hpp>

namespace cloud::box_client {

using base::json::member;
using base::json::Member;
using base::json::Presence;
using base::json::Record;

// The parameter only selects the overload: it has no name and is not read, so a null pointer of
// the right type will do. The other overloads work the same way.
const Record<FileVersion>& record_of(const FileVersion*) {
  // Static, because Record<FileVersion> carries no array size in its type and so has to refer to
  // these rows. A constexpr object may hold only addresses of static storage, and rows on the
  // stack would be gone once the reference is returned.
  static constexpr Member<FileVersion> kMembers[] = {
      member<&FileVersion::id>("id", Presence::kRequired),
      member<&FileVersion::type>("type", Presence::kRequired),
      member<&FileVersion::sha1>("sha1", Presence::kRequired),
  };
  // The text is the record's own name, and the last argument picks the member for keys that have
  // no row. The compiler does not notice a struct member that lacks a row, so a new field needs
  // its line in kMembers as well.
  static constexpr Record<FileVersion> kRecord{"FileVersion", kMembers, &FileVersion::extra};
  return kRecord;
}

const Record<BoxPathEntry>& record_of(const BoxPathEntry*) {
  // Two keys are enough. In {"type":"folder","id":"0","name":"All Files"} the type has no row here
  // and so belongs to extra.
  static constexpr Member<BoxPathEntry> kMembers[] = {
      member<&BoxPathEntry::id>("id", Presence::kRequired),
      member<&BoxPathEntry::name>("name", Presence::kRequired),
  };
  static constexpr Record<BoxPathEntry> kRecord{"BoxPathEntry", kMembers, &BoxPathEntry::extra};
  return kRecord;
}

const Record<BoxPathCollection>& record_of(const BoxPathCollection*) {
  // total_count is a key of its own and is not worked out from entries, so nothing in this table
  // makes the two agree.
  static constexpr Member<BoxPathCollection> kMembers[] = {
      member<&BoxPathCollection::total_count>("total_count", Presence::kRequired),
      member<&BoxPathCollection::entries>("entries", Presence::kRequired),
  };
  static constexpr Record<BoxPathCollection> kRecord{"BoxPathCollection", kMembers,
                                                     &BoxPathCollection::extra};
  return kRecord;
}

// Used for the entries of a folder listing. {"type":"file","id":"a0","name":"a0"} is a complete
// entry; everything else is optional, which a listing of mixed items needs, since a folder has no
// sha1, for instance.
const Record<BoxMiniItemEntry>& record_of(const BoxMiniItemEntry*) {
  // Template arguments go by position, so the rows for size, modified_at and path_collection spell
  // out the kind in order to set the third argument to true. They are the only rows in the file
  // that do; the rows of the same names in BoxItemEntry do not.
  static constexpr Member<BoxMiniItemEntry> kMembers[] = {
      member<&BoxMiniItemEntry::id>("id", Presence::kRequired),
      member<&BoxMiniItemEntry::type>("type", Presence::kRequired),
      member<&BoxMiniItemEntry::etag>("etag", Presence::kOptional),
      member<&BoxMiniItemEntry::sequence_id>("sequence_id", Presence::kOptional),
      member<&BoxMiniItemEntry::name>("name", Presence::kRequired),
      member<&BoxMiniItemEntry::sha1>("sha1", Presence::kOptional),
      member<&BoxMiniItemEntry::file_version>("file_version", Presence::kOptional),
      member<&BoxMiniItemEntry::size, base::json::kind_of<decltype(BoxMiniItemEntry::size)>, true>(
          "size", Presence::kOptional),
      member<&BoxMiniItemEntry::modified_at,
             base::json::kind_of<decltype(BoxMiniItemEntry::modified_at)>, true>(
          "modified_at", Presence::kOptional),
      member<&BoxMiniItemEntry::path_collection,
             base::json::kind_of<decltype(BoxMiniItemEntry::path_collection)>, true>(
          "path_collection", Presence::kOptional),
  };
  static constexpr Record<BoxMiniItemEntry> kRecord{"BoxMiniItemEntry", kMembers,
                                                    &BoxMiniItemEntry::extra};
  return kRecord;
}

const Record<BoxFolderItemsPage>& record_of(const BoxFolderItemsPage*) {
  // entries and limit are required even for an empty folder, as in {"entries":[],"limit":1000}.
  // next_marker is optional because the last page may lack it, so whoever walks the pages has to
  // take an absent marker, a null one and an empty one as the end.
  static constexpr Member<BoxFolderItemsPage> kMembers[] = {
      member<&BoxFolderItemsPage::entries>("entries", Presence::kRequired),
      member<&BoxFolderItemsPage::limit>("limit", Presence::kRequired),
      member<&BoxFolderItemsPage::next_marker>("next_marker", Presence::kOptional),
      member<&BoxFolderItemsPage::prev_marker>("prev_marker", Presence::kOptional),
  };
  static constexpr Record<BoxFolderItemsPage> kRecord{"BoxFolderItemsPage", kMembers,
                                                      &BoxFolderItemsPage::extra};
  return kRecord;
}

const Record<BoxSearchItemsPage>& record_of(const BoxSearchItemsPage*) {
  // Search results are paged by offset, not by marker, so all four keys are required: without
  // offset and total_count a caller could not tell where this page stands in the whole. A folder
  // page, which need not have them, does not fit this record.
  static constexpr Member<BoxSearchItemsPage> kMembers[] = {
      member<&BoxSearchItemsPage::entries>("entries", Presence::kRequired),
      member<&BoxSearchItemsPage::total_count>("total_count", Presence::kRequired),
      member<&BoxSearchItemsPage::limit>("limit", Presence::kRequired),
      member<&BoxSearchItemsPage::offset>("offset", Presence::kRequired),
  };
  static constexpr Record<BoxSearchItemsPage> kRecord{"BoxSearchItemsPage", kMembers,
                                                      &BoxSearchItemsPage::extra};
  return kRecord;
}

const Record<BoxApiErrorResponse>& record_of(const BoxApiErrorResponse*) {
  // The member kind is read from the key "type", the one row in the file where the two names
  // differ. The string is what ties the row to the JSON, so renaming a C++ member leaves the
  // format alone, while changing the string breaks it.
  static constexpr Member<BoxApiErrorResponse> kMembers[] = {
      member<&BoxApiErrorResponse::kind>("type", Presence::kRequired),
      member<&BoxApiErrorResponse::status>("status", Presence::kOptional),
      member<&BoxApiErrorResponse::code>("code", Presence::kOptional),
      member<&BoxApiErrorResponse::message>("message", Presence::kOptional),
  };
  // Only type is required, so a short error body still gives a usable record. Other keys of a Box
  // error, such as request_id, have no row and belong to extra.
  static constexpr Record<BoxApiErrorResponse> kRecord{"BoxApiErrorResponse", kMembers,
                                                       &BoxApiErrorResponse::extra};
  return kRecord;
}

const Record<ScopeRestriction>& record_of(const ScopeRestriction*) {
  // Both halves are required, since a scope without the object it applies to would say too little:
  // {"scope":"item_preview"} alone does not fit.
  static constexpr Member<ScopeRestriction> kMembers[] = {
      member<&ScopeRestriction::scope>("scope", Presence::kRequired),
      member<&ScopeRestriction::object>("object", Presence::kRequired),
  };
  static constexpr Record<ScopeRestriction> kRecord{"ScopeRestriction", kMembers,
                                                    &ScopeRestriction::extra};
  return kRecord;
}

const Record<BoxMiniUserSummary>& record_of(const BoxMiniUserSummary*) {
  // Stricter than BoxUser below, which also describes a user: here name and login must be present
  // too. {"id":"1","type":"user"} fits BoxUser but not this record.
  static constexpr Member<BoxMiniUserSummary> kMembers[] = {
      member<&BoxMiniUserSummary::id>("id", Presence::kRequired),
      member<&BoxMiniUserSummary::type>("type", Presence::kRequired),
      member<&BoxMiniUserSummary::name>("name", Presence::kRequired),
      member<&BoxMiniUserSummary::login>("login", Presence::kRequired),
  };
  static constexpr Record<BoxMiniUserSummary> kRecord{"BoxMiniUserSummary", kMembers,
                                                      &BoxMiniUserSummary::extra};
  return kRecord;
}

const Record<PathCollection>& record_of(const PathCollection*) {
  // The same two keys and presences as BoxPathCollection, but for a separate C++ type with its own
  // overload. A change to one table does not reach the other, so a new key may have to be added in
  // both.
  static constexpr Member<PathCollection> kMembers[] = {
      member<&PathCollection::total_count>("total_count", Presence::kRequired),
      member<&PathCollection::entries>("entries", Presence::kRequired),
  };
  static constexpr Record<PathCollection> kRecord{"PathCollection", kMembers,
                                                  &PathCollection::extra};
  return kRecord;
}

const Record<SharedLinkPermissions>& record_of(const SharedLinkPermissions*) {
  // With all three optional, an empty object fits. Code that reads a permission has to be ready
  // for one that was not given, which is not the same as one given as false.
  static constexpr Member<SharedLinkPermissions> kMembers[] = {
      member<&SharedLinkPermissions::can_download>("can_download", Presence::kOptional),
      member<&SharedLinkPermissions::can_preview>("can_preview", Presence::kOptional),
      member<&SharedLinkPermissions::can_edit>("can_edit", Presence::kOptional),
  };
  static constexpr Record<SharedLinkPermissions> kRecord{"SharedLinkPermissions", kMembers,
                                                         &SharedLinkPermissions::extra};
  return kRecord;
}

const Record<SharedLink>& record_of(const SharedLink*) {
  // Eight keys are required and four are optional: download_url, vanity_url, vanity_name and
  // unshared_at. A link without a custom address or an end date is therefore complete, but one
  // without its counters or its permissions object is not.
  static constexpr Member<SharedLink> kMembers[] = {
      member<&SharedLink::url>("url", Presence::kRequired),
      member<&SharedLink::effective_access>("effective_access", Presence::kRequired),
      member<&SharedLink::effective_permission>("effective_permission", Presence::kRequired),
      member<&SharedLink::is_password_enabled>("is_password_enabled", Presence::kRequired),
      member<&SharedLink::download_count>("download_count", Presence::kRequired),
      member<&SharedLink::preview_count>("preview_count", Presence::kRequired),
      member<&SharedLink::download_url>("download_url", Presence::kOptional),
      member<&SharedLink::vanity_url>("vanity_url", Presence::kOptional),
      member<&SharedLink::vanity_name>("vanity_name", Presence::kOptional),
      member<&SharedLink::access>("access", Presence::kRequired),
      member<&SharedLink::unshared_at>("unshared_at", Presence::kOptional),
      member<&SharedLink::permissions>("permissions", Presence::kRequired),
  };
  static constexpr Record<SharedLink> kRecord{"SharedLink", kMembers, &SharedLink::extra};
  return kRecord;
}

const Record<BoxPermissions>& record_of(const BoxPermissions*) {
  // All twelve flags are required, so an object with eleven of them does not fit. The leniency
  // sits one level up: BoxItemEntry marks the whole permissions key as optional, so an item may
  // come without the object but not with part of it.
  static constexpr Member<BoxPermissions> kMembers[] = {
      member<&BoxPermissions::can_delete>("can_delete", Presence::kRequired),
      member<&BoxPermissions::can_download>("can_download", Presence::kRequired),
      member<&BoxPermissions::can_invite_collaborator>("can_invite_collaborator",
                                                       Presence::kRequired),
      member<&BoxPermissions::can_rename>("can_rename", Presence::kRequired),
      member<&BoxPermissions::can_set_share_access>("can_set_share_access", Presence::kRequired),
      member<&BoxPermissions::can_share>("can_share", Presence::kRequired),
      member<&BoxPermissions::can_annotate>("can_annotate", Presence::kRequired),
      member<&BoxPermissions::can_comment>("can_comment", Presence::kRequired),
      member<&BoxPermissions::can_preview>("can_preview", Presence::kRequired),
      member<&BoxPermissions::can_upload>("can_upload", Presence::kRequired),
      member<&BoxPermissions::can_view_annotations_all>("can_view_annotations_all",
                                                        Presence::kRequired),
      member<&BoxPermissions::can_view_annotations_self>("can_view_annotations_self",
                                                         Presence::kRequired),
  };
  static constexpr Record<BoxPermissions> kRecord{"BoxPermissions", kMembers,
                                                  &BoxPermissions::extra};
  return kRecord;
}

const Record<BoxLock>& record_of(const BoxLock*) {
  // All seven keys are required, expired_at and app_type among them. As with permissions, the lock
  // as a whole is optional in BoxItemEntry, so an item without a lock just lacks the object.
  static constexpr Member<BoxLock> kMembers[] = {
      member<&BoxLock::id>("id", Presence::kRequired),
      member<&BoxLock::type>("type", Presence::kRequired),
      member<&BoxLock::created_by>("created_by", Presence::kRequired),
      member<&BoxLock::created_at>("created_at", Presence::kRequired),
      member<&BoxLock::expired_at>("expired_at", Presence::kRequired),
      member<&BoxLock::is_download_prevented>("is_download_prevented", Presence::kRequired),
      member<&BoxLock::app_type>("app_type", Presence::kRequired),
  };
  static constexpr Record<BoxLock> kRecord{"BoxLock", kMembers, &BoxLock::extra};
  return kRecord;
}

const Record<ExpiringEmbedLink>& record_of(const ExpiringEmbedLink*) {
  // The five keys belong together: a token is of use only with its type, its lifetime and its
  // restrictions. Since access_token is kept in the record, text written from it is as sensitive
  // as the token itself.
  static constexpr Member<ExpiringEmbedLink> kMembers[] = {
      member<&ExpiringEmbedLink::access_token>("access_token", Presence::kRequired),
      member<&ExpiringEmbedLink::expires_in>("expires_in", Presence::kRequired),
      member<&ExpiringEmbedLink::token_type>("token_type", Presence::kRequired),
      member<&ExpiringEmbedLink::restricted_to>("restricted_to", Presence::kRequired),
      member<&ExpiringEmbedLink::url>("url", Presence::kRequired),
  };
  static constexpr Record<ExpiringEmbedLink> kRecord{"ExpiringEmbedLink", kMembers,
                                                     &ExpiringEmbedLink::extra};
  return kRecord;
}

const Record<WatermarkInfo>& record_of(const WatermarkInfo*) {
  // A single row still has to be an array, as that is what Record takes. An empty object does not
  // fit; an item that says nothing about watermarks leaves out the optional watermark_info key
  // instead.
  static constexpr Member<WatermarkInfo> kMembers[] = {
      member<&WatermarkInfo::is_watermarked>("is_watermarked", Presence::kRequired),
  };
  static constexpr Record<WatermarkInfo> kRecord{"WatermarkInfo", kMembers, &WatermarkInfo::extra};
  return kRecord;
}

const Record<Classification>& record_of(const Classification*) {
  // All three are required, so a classification with a name but no color does not fit. Whether an
  // item has one at all is settled by the optional classification key of BoxItemEntry.
  static constexpr Member<Classification> kMembers[] = {
      member<&Classification::name>("name", Presence::kRequired),
      member<&Classification::definition>("definition", Presence::kRequired),
      member<&Classification::color>("color", Presence::kRequired),
  };
  static constexpr Record<Classification> kRecord{"Classification", kMembers,
                                                  &Classification::extra};
  return kRecord;
}

const Record<RepresentationContent>& record_of(const RepresentationContent*) {
  // The strict form: url_template is required here, while RepresentationContentDto further down
  // marks the same key as nullable. Choose between the two types by how complete the answer is
  // sure to be.
  static constexpr Member<RepresentationContent> kMembers[] = {
      member<&RepresentationContent::url_template>("url_template", Presence::kRequired),
  };
  static constexpr Record<RepresentationContent> kRecord{"RepresentationContent", kMembers,
                                                         &RepresentationContent::extra};
  return kRecord;
}

const Record<RepresentationInfo>& record_of(const RepresentationInfo*) {
  // Strict in the same way, with RepresentationInfoDto as its looser counterpart.
  static constexpr Member<RepresentationInfo> kMembers[] = {
      member<&RepresentationInfo::url>("url", Presence::kRequired),
  };
  static constexpr Record<RepresentationInfo> kRecord{"RepresentationInfo", kMembers,
                                                      &RepresentationInfo::extra};
  return kRecord;
}

const Record<RepresentationProperties>& record_of(const RepresentationProperties*) {
  // The one representation part without a transfer counterpart, since RepresentationEntryDto has
  // no properties row. All three keys are required, so a representation that gives dimensions but
  // neither paged nor thumb does not fit.
  static constexpr Member<RepresentationProperties> kMembers[] = {
      member<&RepresentationProperties::dimensions>("dimensions", Presence::kRequired),
      member<&RepresentationProperties::paged>("paged", Presence::kRequired),
      member<&RepresentationProperties::thumb>("thumb", Presence::kRequired),
  };
  static constexpr Record<RepresentationProperties> kRecord{"RepresentationProperties", kMembers,
                                                            &RepresentationProperties::extra};
  return kRecord;
}

const Record<RepresentationStatus>& record_of(const RepresentationStatus*) {
  // The state is required here, so a reader of this type need not handle a status without one.
  // RepresentationStatusDto gives no such promise.
  static constexpr Member<RepresentationStatus> kMembers[] = {
      member<&RepresentationStatus::state>("state", Presence::kRequired),
  };
  static constexpr Record<RepresentationStatus> kRecord{"RepresentationStatus", kMembers,
                                                        &RepresentationStatus::extra};
  return kRecord;
}

const Record<RepresentationEntry>& record_of(const RepresentationEntry*) {
  // All five parts are required, and each of the four nested objects has a record with its own
  // required keys. One missing piece deep inside, such as info without a url, is thus enough for
  // the whole entry not to fit.
  static constexpr Member<RepresentationEntry> kMembers[] = {
      member<&RepresentationEntry::content>("content", Presence::kRequired),
      member<&RepresentationEntry::info>("info", Presence::kRequired),
      member<&RepresentationEntry::properties>("properties", Presence::kRequired),
      member<&RepresentationEntry::representation>("representation", Presence::kRequired),
      member<&RepresentationEntry::status>("status", Presence::kRequired),
  };
  static constexpr Record<RepresentationEntry> kRecord{"RepresentationEntry", kMembers,
                                                       &RepresentationEntry::extra};
  return kRecord;
}

const Record<Representations>& record_of(const Representations*) {
  // entries is required, so an item that has the optional representations key must give the list,
  // even if it is empty. RepresentationsEnvelope is the looser form of this record.
  static constexpr Member<Representations> kMembers[] = {
      member<&Representations::entries>("entries", Presence::kRequired),
  };
  static constexpr Record<Representations> kRecord{"Representations", kMembers,
                                                   &Representations::extra};
  return kRecord;
}

const Record<BoxItemEntry>& record_of(const BoxItemEntry*) {
  // Nine of these keys are required: id, type, name, created_at, modified_at, created_by,
  // modified_by, owned_by and item_status. The entry of a listing need not have the last six, so a
  // BoxMiniItemEntry cannot simply be read again as this type. Turning one of the optional rows
  // into a required one would refuse items that lack it, and get_folder, create_folder and
  // update_folder all return this type.
  static constexpr Member<BoxItemEntry> kMembers[] = {
      member<&BoxItemEntry::id>("id", Presence::kRequired),
      member<&BoxItemEntry::type>("type", Presence::kRequired),
      member<&BoxItemEntry::sequence_id>("sequence_id", Presence::kOptional),
      member<&BoxItemEntry::etag>("etag", Presence::kOptional),
      member<&BoxItemEntry::name>("name", Presence::kRequired),
      member<&BoxItemEntry::sha1>("sha1", Presence::kOptional),
      member<&BoxItemEntry::file_version>("file_version", Presence::kOptional),
      member<&BoxItemEntry::description>("description", Presence::kOptional),
      member<&BoxItemEntry::size>("size", Presence::kOptional),
      member<&BoxItemEntry::path_collection>("path_collection", Presence::kOptional),
      member<&BoxItemEntry::created_at>("created_at", Presence::kRequired),
      member<&BoxItemEntry::modified_at>("modified_at", Presence::kRequired),
      member<&BoxItemEntry::trashed_at>("trashed_at", Presence::kOptional),
      member<&BoxItemEntry::purged_at>("purged_at", Presence::kOptional),
      member<&BoxItemEntry::content_created_at>("content_created_at", Presence::kOptional),
      member<&BoxItemEntry::content_modified_at>("content_modified_at", Presence::kOptional),
      member<&BoxItemEntry::created_by>("created_by", Presence::kRequired),
      member<&BoxItemEntry::modified_by>("modified_by", Presence::kRequired),
      member<&BoxItemEntry::owned_by>("owned_by", Presence::kRequired),
      member<&BoxItemEntry::shared_link>("shared_link", Presence::kOptional),
      member<&BoxItemEntry::parent>("parent", Presence::kOptional),
      member<&BoxItemEntry::item_status>("item_status", Presence::kRequired),
      member<&BoxItemEntry::version_number>("version_number", Presence::kOptional),
      member<&BoxItemEntry::comment_count>("comment_count", Presence::kOptional),
      member<&BoxItemEntry::permissions>("permissions", Presence::kOptional),
      member<&BoxItemEntry::tags>("tags", Presence::kOptional),
      member<&BoxItemEntry::lock>("lock", Presence::kOptional),
      member<&BoxItemEntry::extension>("extension", Presence::kOptional),
      member<&BoxItemEntry::is_package>("is_package", Presence::kOptional),
      member<&BoxItemEntry::expiring_embed_link>("expiring_embed_link", Presence::kOptional),
      member<&BoxItemEntry::watermark_info>("watermark_info", Presence::kOptional),
      member<&BoxItemEntry::is_accessible_via_shared_link>("is_accessible_via_shared_link",
                                                           Presence::kOptional),
      member<&BoxItemEntry::allowed_invitee_roles>("allowed_invitee_roles", Presence::kOptional),
      member<&BoxItemEntry::is_externally_owned>("is_externally_owned", Presence::kOptional),
      member<&BoxItemEntry::has_collaborations>("has_collaborations", Presence::kOptional),
      member<&BoxItemEntry::metadata>("metadata", Presence::kOptional),
      member<&BoxItemEntry::expires_at>("expires_at", Presence::kOptional),
      member<&BoxItemEntry::representations>("representations", Presence::kOptional),
      member<&BoxItemEntry::classification>("classification", Presence::kOptional),
      member<&BoxItemEntry::uploader_display_name>("uploader_display_name", Presence::kOptional),
      member<&BoxItemEntry::disposition_at>("disposition_at", Presence::kOptional),
      member<&BoxItemEntry::shared_link_permission_options>("shared_link_permission_options",
                                                            Presence::kOptional),
      member<&BoxItemEntry::is_associated_with_app_item>("is_associated_with_app_item",
                                                         Presence::kOptional),
  };
  // With so many rows, a key that was forgotten above is easy to miss: it raises no compile error,
  // and its value belongs to extra rather than to the member of that name.
  static constexpr Record<BoxItemEntry> kRecord{"BoxItemEntry", kMembers, &BoxItemEntry::extra};
  return kRecord;
}

const Record<BoxUser>& record_of(const BoxUser*) {
  // Only id and type are required, so code that shows a user has to cope with a missing name or
  // login. Use BoxMiniUserSummary where both must be there.
  static constexpr Member<BoxUser> kMembers[] = {
      member<&BoxUser::id>("id", Presence::kRequired),
      member<&BoxUser::type>("type", Presence::kRequired),
      member<&BoxUser::name>("name", Presence::kOptional),
      member<&BoxUser::login>("login", Presence::kOptional),
      member<&BoxUser::avatar_url>("avatar_url", Presence::kOptional),
  };
  static constexpr Record<BoxUser> kRecord{"BoxUser", kMembers, &BoxUser::extra};
  return kRecord;
}

const Record<BoxFileVersionFull>& record_of(const BoxFileVersionFull*) {
  // Only id and type of the fifteen keys are required. FileVersion above insists on sha1 as well,
  // so {"id":"1","type":"file_version"} fits here but not there. The trashed, restored and purged
  // keys are optional, as a version that was not deleted has nothing to put in them.
  static constexpr Member<BoxFileVersionFull> kMembers[] = {
      member<&BoxFileVersionFull::id>("id", Presence::kRequired),
      member<&BoxFileVersionFull::type>("type", Presence::kRequired),
      member<&BoxFileVersionFull::sha1>("sha1", Presence::kOptional),
      member<&BoxFileVersionFull::name>("name", Presence::kOptional),
      member<&BoxFileVersionFull::size>("size", Presence::kOptional),
      member<&BoxFileVersionFull::created_at>("created_at", Presence::kOptional),
      member<&BoxFileVersionFull::modified_at>("modified_at", Presence::kOptional),
      member<&BoxFileVersionFull::modified_by>("modified_by", Presence::kOptional),
      member<&BoxFileVersionFull::trashed_at>("trashed_at", Presence::kOptional),
      member<&BoxFileVersionFull::trashed_by>("trashed_by", Presence::kOptional),
      member<&BoxFileVersionFull::restored_at>("restored_at", Presence::kOptional),
      member<&BoxFileVersionFull::restored_by>("restored_by", Presence::kOptional),
      member<&BoxFileVersionFull::purged_at>("purged_at", Presence::kOptional),
      member<&BoxFileVersionFull::uploader_display_name>("uploader_display_name",
                                                         Presence::kOptional),
      member<&BoxFileVersionFull::version_number>("version_number", Presence::kOptional),
  };
  static constexpr Record<BoxFileVersionFull> kRecord{"BoxFileVersionFull", kMembers,
                                                      &BoxFileVersionFull::extra};
  return kRecord;
}

const Record<BoxFileVersionsOrder>& record_of(const BoxFileVersionsOrder*) {
  // Both keys are required, so an order is either complete or, since the page below marks it
  // optional, absent as a whole.
  static constexpr Member<BoxFileVersionsOrder> kMembers[] = {
      member<&BoxFileVersionsOrder::by>("by", Presence::kRequired),
      member<&BoxFileVersionsOrder::direction>("direction", Presence::kRequired),
  };
  static constexpr Record<BoxFileVersionsOrder> kRecord{"BoxFileVersionsOrder", kMembers,
                                                        &BoxFileVersionsOrder::extra};
  return kRecord;
}

const Record<BoxFileVersionsPage>& record_of(const BoxFileVersionsPage*) {
  // Paged by offset like BoxSearchItemsPage, with the same four required keys, and an optional
  // order on top. The two tables are separate, so a change in how offset pages are described has
  // to be made in both.
  static constexpr Member<BoxFileVersionsPage> kMembers[] = {
      member<&BoxFileVersionsPage::entries>("entries", Presence::kRequired),
      member<&BoxFileVersionsPage::total_count>("total_count", Presence::kRequired),
      member<&BoxFileVersionsPage::limit>("limit", Presence::kRequired),
      member<&BoxFileVersionsPage::offset>("offset", Presence::kRequired),
      member<&BoxFileVersionsPage::order>("order", Presence::kOptional),
  };
  static constexpr Record<BoxFileVersionsPage> kRecord{"BoxFileVersionsPage", kMembers,
                                                       &BoxFileVersionsPage::extra};
  return kRecord;
}

// Transfer records drop unknown keys, whose nesting is not counted, and take the array form.

const Record<RepresentationContentDto>& record_of(const RepresentationContentDto*) {
  // Nullable where RepresentationContent says required: {"url_template":null} is acceptable here,
  // and the reader of the member has to check for it.
  static constexpr Member<RepresentationContentDto> kMembers[] = {
      member<&RepresentationContentDto::url_template>("url_template", Presence::kNullable),
  };
  // Designated initializers name just what is set, so the record has no member for keys without a
  // row. skip_counts_depth is false in all six transfer records; a new one needs it set too, or it
  // takes whatever default Record has.
  static constexpr Record<RepresentationContentDto> kRecord{
      .name = "RepresentationContentDto", .members = kMembers, .skip_counts_depth = false};
  return kRecord;
}

const Record<RepresentationInfoDto>& record_of(const RepresentationInfoDto*) {
  // A null url is acceptable here, unlike in RepresentationInfo.
  static constexpr Member<RepresentationInfoDto> kMembers[] = {
      member<&RepresentationInfoDto::url>("url", Presence::kNullable),
  };
  static constexpr Record<RepresentationInfoDto> kRecord{
      .name = "RepresentationInfoDto", .members = kMembers, .skip_counts_depth = false};
  return kRecord;
}

const Record<RepresentationStatusDto>& record_of(const RepresentationStatusDto*) {
  // A null state is acceptable here, so code that waits for a certain state has to treat a missing
  // one as a case of its own.
  static constexpr Member<RepresentationStatusDto> kMembers[] = {
      member<&RepresentationStatusDto::state>("state", Presence::kNullable),
  };
  static constexpr Record<RepresentationStatusDto> kRecord{
      .name = "RepresentationStatusDto", .members = kMembers, .skip_counts_depth = false};
  return kRecord;
}

const Record<RepresentationEntryDto>& record_of(const RepresentationEntryDto*) {
  // Only representation is required; the three parts after it may be null, so each has to be
  // checked before its own members are read. The array form has no keys to go by, which makes the
  // order of these rows part of the format: representation, content, info, status. Add a new row
  // at the end rather than between them.
  static constexpr Member<RepresentationEntryDto> kMembers[] = {
      member<&RepresentationEntryDto::representation>("representation", Presence::kRequired),
      member<&RepresentationEntryDto::content>("content", Presence::kNullable),
      member<&RepresentationEntryDto::info>("info", Presence::kNullable),
      member<&RepresentationEntryDto::status>("status", Presence::kNullable),
  };
  static constexpr Record<RepresentationEntryDto> kRecord{
      .name = "RepresentationEntryDto", .members = kMembers, .skip_counts_depth = false};
  return kRecord;
}

const Record<RepresentationsEnvelope>& record_of(const RepresentationsEnvelope*) {
  // The only kDefaulted row in the file. The strict Representations record requires the same key.
  static constexpr Member<RepresentationsEnvelope> kMembers[] = {
      member<&RepresentationsEnvelope::entries>("entries", Presence::kDefaulted),
  };
  static constexpr Record<RepresentationsEnvelope> kRecord{
      .name = "RepresentationsEnvelope", .members = kMembers, .skip_counts_depth = false};
  return kRecord;
}

const Record<FileRepresentationsResponse>& record_of(const FileRepresentationsResponse*) {
  // The outermost transfer record, with a single nullable row: {"representations":null} is
  // acceptable, so a caller checks this member before it goes on to the entries. The other keys of
  // a file answer have no row and are dropped.
  static constexpr Member<FileRepresentationsResponse> kMembers[] = {
      member<&FileRepresentationsResponse::representations>("representations", Presence::kNullable),
  };
  static constexpr Record<FileRepresentationsResponse> kRecord{
      .name = "FileRepresentationsResponse", .members = kMembers, .skip_counts_depth = false};
  return kRecord;
}

// Reads an item from a tree that is already parsed. A tree that does not fit comes back as the
// error side of the result, so callers check it before they use the item.
base::expected<BoxItemEntry, base::json::Error> BoxItemEntry::from_json_value(
    nlohmann::json value) {
  // value is this function's own object, so whatever take_json does to it stays within the call. A
  // caller that no longer needs its tree can move it in and save a deep copy.
  return base::json::take_json<BoxItemEntry>(value);
}

}  // namespace cloud::box_client
