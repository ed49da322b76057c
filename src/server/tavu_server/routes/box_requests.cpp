/*
 * Describes the Box request bodies and query strings as static tables, so that parsing is driven
 * by data instead of a handwritten reader for each request. Each row ties a struct field to its
 * wire name and a presence rule, and the record functions at the end wrap a table and hand it out
 * by request type. The two upload requests have a second form that notes where the content lies in
 * the body instead of reading it into a string. The records are built on first use and shared from
 * then on.
 */
#include "server/tavu_server/routes/box_requests.hpp"

namespace tavu_server::routes::box_integration {

namespace {

using api_types::member;
using api_types::Member;
using api_types::query_member;
using api_types::QueryMember;
using api_types::QueryRecord;
using api_types::Record;
using P = api_types::Presence;

// A JSON string read as its place in the body; anything else fails as the text reader fails.
struct SpanKind {
  // Yields the raw bytes between the quotes without decoding them, so an escape such as \n counts
  // as two bytes and is left to whoever uses the span.
  static bool read(api_types::Source& s, const api_types::Chain& at, TextSpan& out) {
    if (s.json.peek_ws() != '"') {
      std::string wrong;
      // The text reader is called for its error alone, which keeps the message for a wrong type
      // the same in both forms; the string it fills is dropped.
      return api_types::TextKind::read(s, at, wrong);
    }
    // The offset is taken after peek_ws because the arithmetic below needs start to be on the
    // opening quote, not on whitespace before it.
    const size_t start = s.json.offset();
    if (auto skipped = s.json.skip(); !skipped) return s.fail(at, std::move(skipped.error()));
    const size_t end = s.json.offset();
    // For "abc" with its opening quote at 10, end is 15, so offset is 11 and size is 3. An empty
    // string gives size 0, and the subtraction can't wrap because a skipped string has at least
    // its two quotes.
    out.offset = start + 1;
    out.size = end - start - 2;
    return true;
  }
};

// N is deduced from the array, so a table can grow without a count to update. The span doesn't own
// the rows, so the table must have static storage.
template <class T, size_t N>
Record<T> record(std::string_view name, const Member<T> (&members)[N]) {
  return Record<T>{name, std::span<const Member<T>>(members, N)};
}

// The string is the JSON key clients send; renaming the struct field leaves the wire format alone,
// changing the string doesn't.
const Member<RefreshAccessTokenRequest> kRefresh[] = {
    member<&RefreshAccessTokenRequest::refresh_token>("refresh_token", P::kRequired),
};
const Member<SearchRequest> kSearch[] = {
    member<&SearchRequest::query>("query", P::kRequired),
    member<&SearchRequest::limit>("limit", P::kOptional),
    member<&SearchRequest::offset>("offset", P::kOptional),
};
const Member<CreateFolderRequest> kCreateFolder[] = {
    member<&CreateFolderRequest::name>("name", P::kRequired),
    member<&CreateFolderRequest::parent_id>("parent_id", P::kRequired),
};
const Member<UpdateFolderRequest> kUpdateFolder[] = {
    member<&UpdateFolderRequest::name>("name", P::kNullable),
    member<&UpdateFolderRequest::parent_id>("parent_id", P::kNullable),
};
const Member<UpdateFileRequest> kUpdateFile[] = {
    member<&UpdateFileRequest::name>("name", P::kNullable),
    member<&UpdateFileRequest::parent_id>("parent_id", P::kNullable),
};
const Member<LockFileRequest> kLock[] = {
    member<&LockFileRequest::expires_at>("expires_at", P::kNullable),
    member<&LockFileRequest::is_download_prevented>("is_download_prevented", P::kNullable),
};
const Member<SetSharedLinkRequest> kSharedLink[] = {
    member<&SetSharedLinkRequest::access>("access", P::kNullable),
    member<&SetSharedLinkRequest::unshared_at>("unshared_at", P::kNullable),
    member<&SetSharedLinkRequest::password>("password", P::kNullable),
    member<&SetSharedLinkRequest::can_download>("can_download", P::kNullable),
};
const Member<UploadFileRequest> kUpload[] = {
    member<&UploadFileRequest::folder_id>("folder_id", P::kRequired),
    member<&UploadFileRequest::file_name>("file_name", P::kRequired),
    member<&UploadFileRequest::content>("content", P::kRequired),
};
const Member<UploadFileVersionRequest> kUploadVersion[] = {
    member<&UploadFileVersionRequest::file_name>("file_name", P::kRequired),
    member<&UploadFileVersionRequest::content>("content", P::kRequired),
};
// Has the same keys and presence rules as kUpload, with only content read through SpanKind; change
// both tables together or the two forms will accept different bodies.
const Member<UploadFileSpan> kUploadSpan[] = {
    member<&UploadFileSpan::folder_id>("folder_id", P::kRequired),
    member<&UploadFileSpan::file_name>("file_name", P::kRequired),
    member<&UploadFileSpan::content, SpanKind>("content", P::kRequired),
};
const Member<UploadFileVersionSpan> kUploadVersionSpan[] = {
    member<&UploadFileVersionSpan::file_name>("file_name", P::kRequired),
    member<&UploadFileVersionSpan::content, SpanKind>("content", P::kRequired),
};
const Member<PreflightCheckRequest> kPreflight[] = {
    member<&PreflightCheckRequest::folder_id>("folder_id", P::kRequired),
    member<&PreflightCheckRequest::file_name>("file_name", P::kRequired),
    member<&PreflightCheckRequest::file_size>("file_size", P::kRequired),
};
const Member<PreflightCheckVersionRequest> kPreflightVersion[] = {
    member<&PreflightCheckVersionRequest::file_size>("file_size", P::kRequired),
};
const QueryMember<DeleteFolderQuery> kDeleteFolder[] = {
    query_member<&DeleteFolderQuery::recursive>("recursive", P::kDefaulted),
};
const QueryMember<DownloadFileQuery> kDownload[] = {
    query_member<&DownloadFileQuery::version>("version", P::kOptional),
};

}  // namespace

// The pointer parameter is unnamed and never read: its type alone picks the overload.
#define TAVU_BOX_RECORD(Type, name, table)             \
  const Record<Type>& record_of(const Type*) {         \
    static const Record<Type> r = record(name, table); \
    return r;                                          \
  }
// The two span types carry the names of the plain upload requests, so the record name doesn't
// reveal which form was parsed.
TAVU_BOX_RECORD(RefreshAccessTokenRequest, "RefreshAccessTokenRequest", kRefresh)
TAVU_BOX_RECORD(SearchRequest, "SearchRequest", kSearch)
TAVU_BOX_RECORD(CreateFolderRequest, "CreateFolderRequest", kCreateFolder)
TAVU_BOX_RECORD(UpdateFolderRequest, "UpdateFolderRequest", kUpdateFolder)
TAVU_BOX_RECORD(UpdateFileRequest, "UpdateFileRequest", kUpdateFile)
TAVU_BOX_RECORD(LockFileRequest, "LockFileRequest", kLock)
TAVU_BOX_RECORD(SetSharedLinkRequest, "SetSharedLinkRequest", kSharedLink)
TAVU_BOX_RECORD(UploadFileRequest, "UploadFileRequest", kUpload)
TAVU_BOX_RECORD(UploadFileVersionRequest, "UploadFileVersionRequest", kUploadVersion)
TAVU_BOX_RECORD(UploadFileSpan, "UploadFileRequest", kUploadSpan)
TAVU_BOX_RECORD(UploadFileVersionSpan, "UploadFileVersionRequest", kUploadVersionSpan)
TAVU_BOX_RECORD(PreflightCheckRequest, "PreflightCheckRequest", kPreflight)
TAVU_BOX_RECORD(PreflightCheckVersionRequest, "PreflightCheckVersionRequest", kPreflightVersion)
#undef TAVU_BOX_RECORD

const QueryRecord<DeleteFolderQuery>& query_record_of(const DeleteFolderQuery*) {
  // Query records are built from the table alone, with no record name.
  static const QueryRecord<DeleteFolderQuery> r{kDeleteFolder};
  return r;
}

const QueryRecord<DownloadFileQuery>& query_record_of(const DownloadFileQuery*) {
  static const QueryRecord<DownloadFileQuery> r{kDownload};
  return r;
}

}  // namespace tavu_server::routes::box_integration
