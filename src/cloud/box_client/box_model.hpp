// The Box API's records as the Box client reads them from response bodies and writes them back to
// the /box clients. Model records keep every key they do not name in `extra`; the transfer
// records of a file's representations drop such keys and also take the array form. Each record
// has one member table (box_model.cpp) that its reader and its writer both follow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"

namespace cloud::box_client {

using base::json::Extra;
using base::json::Value;

// Equality is memberwise and takes in `extra`, so two versions with the same id and sha1 still
// compare unequal when one body carried an additional key. A member added here joins the
// comparison by itself, but is read and written only once its table names it.
struct FileVersion {
  std::string id;
  std::string type;
  std::string sha1;
  Extra extra;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// Narrower than BoxMiniItemEntry: a path element's `type` or `etag` has no member here and lands
// in `extra`.
struct BoxPathEntry {
  std::string id;
  std::string name;
  Extra extra;
  friend bool operator==(const BoxPathEntry&, const BoxPathEntry&) = default;
};

// Not interchangeable with PathCollection below: this one belongs to the short item form, and its
// elements hold no path of their own, so the nesting ends here.
struct BoxPathCollection {
  // Held apart from `entries`, and nothing in the struct ties it to entries.size(); code that
  // edits the list must update the count itself.
  uint64_t total_count = 0;
  std::vector<BoxPathEntry> entries;
  Extra extra;
  friend bool operator==(const BoxPathCollection&, const BoxPathCollection&) = default;
};

// The short form of an item: folder and search entries, a parent, a path element, a scope object.
struct BoxMiniItemEntry {
  std::string id;
  std::string type;
  // Empty optional and empty string are different values here, and the two compare unequal.
  std::optional<std::string> etag;
  std::optional<std::string> sequence_id;
  std::string name;
  std::optional<std::string> sha1;
  std::optional<FileVersion> file_version;
  // A zero-byte file is a present 0, so test has_value() and not the number to learn whether a
  // size was given.
  std::optional<uint64_t> size;
  std::optional<std::string> modified_at;
  std::optional<BoxPathCollection> path_collection;
  Extra extra;
  friend bool operator==(const BoxMiniItemEntry&, const BoxMiniItemEntry&) = default;
};

// Paged by marker: there is no total and no offset, so the next page can be reached only through
// `next_marker`. Test that with has_value(), since a test for an empty string would mix up two
// different states.
struct BoxFolderItemsPage {
  std::vector<BoxMiniItemEntry> entries;
  uint32_t limit = 0;
  std::optional<std::string> next_marker;  // an empty marker is a value, not the end
  std::optional<std::string> prev_marker;
  Extra extra;
  friend bool operator==(const BoxFolderItemsPage&, const BoxFolderItemsPage&) = default;
};

// Paged by position, unlike the folder page: with total_count 250 and limit 100, the pages start
// at offsets 0, 100 and 200, and the last holds 50 entries.
struct BoxSearchItemsPage {
  std::vector<BoxMiniItemEntry> entries;
  uint64_t total_count = 0;
  uint32_t limit = 0;
  // `offset` and `limit` are 32 bits wide while `total_count` is 64. Widen one of them before
  // adding, or a sum above 4294967295 wraps round to a small number and a loop over the pages
  // starts again near the front.
  uint32_t offset = 0;
  Extra extra;
  friend bool operator==(const BoxSearchItemsPage&, const BoxSearchItemsPage&) = default;
};

// A failed request's body; `kind` holds the key `type`.
struct BoxApiErrorResponse {
  std::string kind;
  // Holds 0 to 65535, which covers any HTTP status. It is the number given inside the body and may
  // be absent, so the response's own status line stays a separate source.
  std::optional<uint16_t> status;
  std::optional<std::string> code;
  std::optional<std::string> message;
  Extra extra;
  friend bool operator==(const BoxApiErrorResponse&, const BoxApiErrorResponse&) = default;
};

struct ScopeRestriction {
  std::string scope;
  // Held by value as a whole short item, so a restriction stays usable after the body it came from
  // is gone.
  BoxMiniItemEntry object;
  Extra extra;
  friend bool operator==(const ScopeRestriction&, const ScopeRestriction&) = default;
};

// Here `name` and `login` are plain strings, whereas BoxUser has them optional; copying from a
// BoxUser has to decide what an absent name becomes.
struct BoxMiniUserSummary {
  std::string id;
  std::string type;
  std::string name;
  std::string login;
  Extra extra;
  friend bool operator==(const BoxMiniUserSummary&, const BoxMiniUserSummary&) = default;
};

// The path of a full item. Its elements are whole short items, so they can carry a type, etag and
// even a BoxPathCollection, which the elements of BoxPathCollection cannot.
struct PathCollection {
  uint64_t total_count = 0;
  std::vector<BoxMiniItemEntry> entries;
  Extra extra;
  friend bool operator==(const PathCollection&, const PathCollection&) = default;
};

// Three states per flag: true, false and not given. `if (p.can_edit)` tests presence and so passes
// for a present false; use `p.can_edit.value_or(false)` or compare with true to get the answer
// itself.
struct SharedLinkPermissions {
  std::optional<bool> can_download;
  std::optional<bool> can_preview;
  std::optional<bool> can_edit;
  Extra extra;
  friend bool operator==(const SharedLinkPermissions&, const SharedLinkPermissions&) = default;
};

struct SharedLink {
  std::string url;
  std::string effective_access;
  std::string effective_permission;
  bool is_password_enabled = false;
  uint64_t download_count = 0;
  uint64_t preview_count = 0;
  std::optional<std::string> download_url;
  std::optional<std::string> vanity_url;
  std::optional<std::string> vanity_name;
  std::string access;
  std::optional<std::string> unshared_at;
  // Not optional, so a link built in code has a permissions object from the start, with its three
  // flags unset.
  SharedLinkPermissions permissions;
  Extra extra;
  friend bool operator==(const SharedLink&, const SharedLink&) = default;
};

// Plain flags that start out false, so within this record a refusal and a value nobody set look
// alike. BoxItemEntry wraps the whole record in an optional, and that is where "no permissions
// given" can be told apart.
struct BoxPermissions {
  bool can_delete = false;
  bool can_download = false;
  bool can_invite_collaborator = false;
  bool can_rename = false;
  bool can_set_share_access = false;
  bool can_share = false;
  bool can_annotate = false;
  bool can_comment = false;
  bool can_preview = false;
  bool can_upload = false;
  bool can_view_annotations_all = false;
  bool can_view_annotations_self = false;
  Extra extra;
  friend bool operator==(const BoxPermissions&, const BoxPermissions&) = default;
};

struct BoxLock {
  std::string id;
  std::string type;
  // A nested record held by value, so a lock has a creator object even when its strings are empty.
  BoxMiniUserSummary created_by;
  std::string created_at;
  std::string expired_at;
  bool is_download_prevented = false;
  std::string app_type;
  Extra extra;
  friend bool operator==(const BoxLock&, const BoxLock&) = default;
};

struct ExpiringEmbedLink {
  std::string access_token;  // Box's short-lived embed token, kept as sent
  // A length of time, not a point in time. The record does not keep when it was received, so a
  // holder that needs a deadline must note the arrival time itself.
  uint64_t expires_in = 0;
  std::string token_type;
  // An empty list is the default state, and it cannot be told apart from a list that was never
  // filled.
  std::vector<ScopeRestriction> restricted_to;
  std::string url;
  Extra extra;
  friend bool operator==(const ExpiringEmbedLink&, const ExpiringEmbedLink&) = default;
};

struct WatermarkInfo {
  bool is_watermarked = false;
  Extra extra;
  friend bool operator==(const WatermarkInfo&, const WatermarkInfo&) = default;
};

struct Classification {
  std::string name;
  std::string definition;
  std::string color;
  Extra extra;
  friend bool operator==(const Classification&, const Classification&) = default;
};

struct RepresentationContent {
  std::string url_template;
  Extra extra;
  friend bool operator==(const RepresentationContent&, const RepresentationContent&) = default;
};

struct RepresentationInfo {
  std::string url;
  Extra extra;
  friend bool operator==(const RepresentationInfo&, const RepresentationInfo&) = default;
};

struct RepresentationProperties {
  std::string dimensions;
  // Text, not a bool: "false" is a non-empty string, so compare the characters and do not test for
  // emptiness.
  std::string paged;  // as the text Box sends
  std::string thumb;
  Extra extra;
  friend bool operator==(const RepresentationProperties&,
                         const RepresentationProperties&) = default;
};

struct RepresentationStatus {
  std::string state;
  Extra extra;
  friend bool operator==(const RepresentationStatus&, const RepresentationStatus&) = default;
};

// The model form, with its nested records held by value. RepresentationEntryDto describes the same
// thing with optional parts and no `extra`; a member added to one does not appear in the other.
struct RepresentationEntry {
  RepresentationContent content;
  RepresentationInfo info;
  RepresentationProperties properties;
  std::string representation;
  RepresentationStatus status;
  Extra extra;
  friend bool operator==(const RepresentationEntry&, const RepresentationEntry&) = default;
};

struct Representations {
  std::vector<RepresentationEntry> entries;
  Extra extra;
  friend bool operator==(const Representations&, const Representations&) = default;
};

// The full description of one file or folder.
struct BoxItemEntry {
  std::string id;
  std::string type;
  // Here `sequence_id` comes before `etag`, the reverse of BoxMiniItemEntry. Both have the same
  // type, so a positional initializer copied from one record to the other compiles and swaps them;
  // name the members instead.
  std::optional<std::string> sequence_id;
  std::optional<std::string> etag;
  std::string name;
  std::optional<std::string> sha1;
  std::optional<FileVersion> file_version;
  std::optional<std::string> description;
  std::optional<uint64_t> size;
  std::optional<PathCollection> path_collection;
  std::string created_at;
  // Times stay as text. The same instant written with two different UTC offsets compares unequal,
  // and sorting these strings gives time order only when they share one format and offset.
  std::string modified_at;
  std::optional<std::string> trashed_at;
  std::optional<std::string> purged_at;
  std::optional<std::string> content_created_at;
  std::optional<std::string> content_modified_at;
  BoxMiniUserSummary created_by;
  BoxMiniUserSummary modified_by;
  BoxMiniUserSummary owned_by;
  std::optional<SharedLink> shared_link;
  // The short form, so a parent cannot in turn hold its own parent; the way up the tree is in
  // `path_collection`.
  std::optional<BoxMiniItemEntry> parent;
  std::string item_status;
  // Text, so it sorts by character: "10" comes before "9". Convert it before comparing versions by
  // number.
  std::optional<std::string> version_number;
  std::optional<uint64_t> comment_count;
  std::optional<BoxPermissions> permissions;
  // Three states: no list given, an empty list, and a filled one. Check the optional before
  // looping, since dereferencing an empty one is undefined behaviour.
  std::optional<std::vector<std::string>> tags;
  std::optional<BoxLock> lock;
  std::optional<std::string> extension;
  std::optional<bool> is_package;
  std::optional<ExpiringEmbedLink> expiring_embed_link;
  std::optional<WatermarkInfo> watermark_info;
  std::optional<bool> is_accessible_via_shared_link;
  std::optional<std::vector<std::string>> allowed_invitee_roles;
  std::optional<bool> is_externally_owned;
  std::optional<bool> has_collaborations;
  // Free-form keys and values with no record of their own. This is the content of one named
  // member, separate from the item's `extra`, which collects unnamed keys.
  std::optional<Extra> metadata;
  std::optional<std::string> expires_at;
  std::optional<Representations> representations;
  std::optional<Classification> classification;
  std::optional<std::string> uploader_display_name;
  std::optional<std::string> disposition_at;
  std::optional<std::vector<std::string>> shared_link_permission_options;
  std::optional<bool> is_associated_with_app_item;
  Extra extra;
  friend bool operator==(const BoxItemEntry&, const BoxItemEntry&) = default;

  // The item out of a parsed upload answer's first entry, which it takes over; the error has no
  // position ("invalid type: integer `5`, expected struct BoxItemEntry").
  static base::expected<BoxItemEntry, base::json::Error> from_json_value(nlohmann::json value);
};

struct BoxUser {
  std::string id;
  std::string type;
  std::optional<std::string> name;
  std::optional<std::string> login;
  std::optional<std::string> avatar_url;
  Extra extra;
  friend bool operator==(const BoxUser&, const BoxUser&) = default;
};

// Apart from `id` and `type`, the named members are optional, `sha1` included, which FileVersion
// holds as a plain string. Code moving between the two must handle a missing hash.
struct BoxFileVersionFull {
  std::string id;
  std::string type;
  std::optional<std::string> sha1;
  std::optional<std::string> name;
  std::optional<uint64_t> size;
  std::optional<std::string> created_at;
  std::optional<std::string> modified_at;
  std::optional<BoxMiniUserSummary> modified_by;
  std::optional<std::string> trashed_at;
  std::optional<BoxMiniUserSummary> trashed_by;
  std::optional<std::string> restored_at;
  std::optional<BoxMiniUserSummary> restored_by;
  std::optional<std::string> purged_at;
  std::optional<std::string> uploader_display_name;
  std::optional<std::string> version_number;
  Extra extra;
  friend bool operator==(const BoxFileVersionFull&, const BoxFileVersionFull&) = default;
};

struct BoxFileVersionsOrder {
  std::string by;
  std::string direction;
  Extra extra;
  friend bool operator==(const BoxFileVersionsOrder&, const BoxFileVersionsOrder&) = default;
};

// Paged by position like the search page, but with 64-bit limit and offset, so adding the two does
// not wrap at 4294967295.
struct BoxFileVersionsPage {
  std::vector<BoxFileVersionFull> entries;
  uint64_t total_count = 0;
  uint64_t limit = 0;
  uint64_t offset = 0;
  std::optional<BoxFileVersionsOrder> order;
  Extra extra;
  friend bool operator==(const BoxFileVersionsPage&, const BoxFileVersionsPage&) = default;
};

// ---- transfer records of a file's representations ----------------------------------------------

struct RepresentationContentDto {
  std::optional<std::string> url_template;
  friend bool operator==(const RepresentationContentDto&,
                         const RepresentationContentDto&) = default;
};

struct RepresentationInfoDto {
  std::optional<std::string> url;
  friend bool operator==(const RepresentationInfoDto&, const RepresentationInfoDto&) = default;
};

struct RepresentationStatusDto {
  std::optional<std::string> state;
  friend bool operator==(const RepresentationStatusDto&, const RepresentationStatusDto&) = default;
};

// `representation` is the one plain member. Reaching a URL takes two checks, first `content` and
// then `content->url_template`, as either can be empty.
struct RepresentationEntryDto {
  std::string representation;
  std::optional<RepresentationContentDto> content;
  std::optional<RepresentationInfoDto> info;
  std::optional<RepresentationStatusDto> status;
  friend bool operator==(const RepresentationEntryDto&, const RepresentationEntryDto&) = default;
};

struct RepresentationsEnvelope {
  std::vector<RepresentationEntryDto> entries;  // absent or [] reads as none
  friend bool operator==(const RepresentationsEnvelope&, const RepresentationsEnvelope&) = default;
};

// An empty `representations` differs from an envelope with no entries, and the two compare
// unequal. A caller that wants just the list should treat both as nothing to fetch.
struct FileRepresentationsResponse {
  std::optional<RepresentationsEnvelope> representations;
  friend bool operator==(const FileRepresentationsResponse&,
                         const FileRepresentationsResponse&) = default;
};

// ---- member tables -----------------------------------------------------------------------------

const base::json::Record<FileVersion>& record_of(const FileVersion*);
// The pointer's type selects the overload, and since records and functions share this namespace,
// argument-dependent lookup finds them from generic code elsewhere. A new record needs its own
// declaration here and a table behind it.
const base::json::Record<BoxPathEntry>& record_of(const BoxPathEntry*);
const base::json::Record<BoxPathCollection>& record_of(const BoxPathCollection*);
const base::json::Record<BoxMiniItemEntry>& record_of(const BoxMiniItemEntry*);
const base::json::Record<BoxFolderItemsPage>& record_of(const BoxFolderItemsPage*);
const base::json::Record<BoxSearchItemsPage>& record_of(const BoxSearchItemsPage*);
const base::json::Record<BoxApiErrorResponse>& record_of(const BoxApiErrorResponse*);
const base::json::Record<ScopeRestriction>& record_of(const ScopeRestriction*);
const base::json::Record<BoxMiniUserSummary>& record_of(const BoxMiniUserSummary*);
const base::json::Record<PathCollection>& record_of(const PathCollection*);
const base::json::Record<SharedLinkPermissions>& record_of(const SharedLinkPermissions*);
const base::json::Record<SharedLink>& record_of(const SharedLink*);
const base::json::Record<BoxPermissions>& record_of(const BoxPermissions*);
const base::json::Record<BoxLock>& record_of(const BoxLock*);
const base::json::Record<ExpiringEmbedLink>& record_of(const ExpiringEmbedLink*);
const base::json::Record<WatermarkInfo>& record_of(const WatermarkInfo*);
const base::json::Record<Classification>& record_of(const Classification*);
const base::json::Record<RepresentationContent>& record_of(const RepresentationContent*);
const base::json::Record<RepresentationInfo>& record_of(const RepresentationInfo*);
const base::json::Record<RepresentationProperties>& record_of(const RepresentationProperties*);
const base::json::Record<RepresentationStatus>& record_of(const RepresentationStatus*);
const base::json::Record<RepresentationEntry>& record_of(const RepresentationEntry*);
const base::json::Record<Representations>& record_of(const Representations*);
const base::json::Record<BoxItemEntry>& record_of(const BoxItemEntry*);
const base::json::Record<BoxUser>& record_of(const BoxUser*);
const base::json::Record<BoxFileVersionFull>& record_of(const BoxFileVersionFull*);
const base::json::Record<BoxFileVersionsOrder>& record_of(const BoxFileVersionsOrder*);
const base::json::Record<BoxFileVersionsPage>& record_of(const BoxFileVersionsPage*);
// Separate types from the model records, hence separate tables: the same JSON can be read in
// either form, depending on the T the caller names.
const base::json::Record<RepresentationContentDto>& record_of(const RepresentationContentDto*);
const base::json::Record<RepresentationInfoDto>& record_of(const RepresentationInfoDto*);
const base::json::Record<RepresentationStatusDto>& record_of(const RepresentationStatusDto*);
const base::json::Record<RepresentationEntryDto>& record_of(const RepresentationEntryDto*);
const base::json::Record<RepresentationsEnvelope>& record_of(const RepresentationsEnvelope*);
const base::json::Record<FileRepresentationsResponse>& record_of(
    const FileRepresentationsResponse*);

// ---- whole bodies ------------------------------------------------------------------------------

// Reads a record from a whole response body; only whitespace may follow it. The error's text is
// the message and its position ("missing field `id` at line 1 column 2").
template <class T>
base::expected<T, base::json::Error> read_body(std::string_view body) {
  auto r = base::json::read_json<T>(body, base::json::Forms::kDebug);
  // The reader's failure value wraps the error in a larger object. Just the inner error is moved
  // out, so whatever else the wrapper holds ends here.
  if (!r) return base::unexpected(std::move(r.error().error));
  // `r` has a different error type from the return type, so the record is moved out of it and into
  // a new result; without the move, a page with many entries would be copied.
  return std::move(*r);
}

// Appends a model record as compact JSON: its keys in declaration order, each optional one with
// nothing as null (a compact item leaves out `size`, `modified_at` and `path_collection`
// instead), then its `extra` in key order.
template <class T>
void write_record(std::string& out, const T& record) {
  base::json::write_json(out, record);
}

}  // namespace cloud::box_client
