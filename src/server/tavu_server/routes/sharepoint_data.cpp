// The /sharepoint data routes: sites, listings and drive search, downloads, folder creation,
// rename and move, deletion, check-out and check-in, and sharing links. Each is a row on the
// frame: request type, own checks (before the token step), Graph operation, reply builder.
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "http/client.hpp"
#include "server/api_types/query.hpp"
#include "server/api_types/reader.hpp"
#include "server/tavu_server/routes/sharepoint_integration.hpp"

namespace tavu_server::routes::sharepoint_integration {

namespace asio = boost::asio;
namespace client = sharepoint::client;
using api_types::member;
using api_types::Member;
using api_types::OptionalKind;
using api_types::Presence;
using api_types::Record;
using api_types::UsizeKind;
using sharepoint::SharePointError;

using base::json::json_text;

namespace {

using P = Presence;
using OptText = std::optional<std::string>;

// The request structs hold body values before any conversion. A required key is a plain string and
// an optional one a std::optional, so a route can tell an absent value from an empty one.
struct ListSitesRequest {
  OptText query;
  std::optional<uint64_t> top;
};
struct GetSiteByPathRequest {
  std::string hostname;
  std::string path;
};
struct GetSiteByIdRequest {
  std::string site_id;
};
// top and skip_token go to the client as received: no default or upper limit is applied to them in
// these routes. The same holds for the other paged requests.
struct ListRootItemsRequest {
  std::string site_id;
  std::optional<uint64_t> top;
  OptText skip_token;
};
struct ListFolderItemsRequest {
  std::string site_id;
  std::string folder_id;
  std::optional<uint64_t> top;
  OptText skip_token;
};
struct ListFileVersionsRequest {
  std::string site_id;
  std::string file_id;
  std::optional<uint64_t> top;
  OptText skip_token;
};
struct SearchItemsRequest {
  std::string site_id;
  std::string query;
  std::optional<uint64_t> top;
  OptText skip_token;
};
struct FileRequest {  // download-file, delete-file, checkout-file
  std::string site_id;
  std::string file_id;
};
struct DownloadFileVersionRequest {
  std::string site_id;
  std::string file_id;
  std::string version_id;
};
struct DeleteFolderRequest {
  std::string site_id;
  std::string folder_id;
  // Left optional so that absence is visible here; the delete-folder route reads an absent value
  // as false.
  std::optional<bool> recursive;
};
// name and parent_id are each optional, but the update-file check rejects a body that has neither,
// so a rename, a move, or both at once reach the client.
struct UpdateFileRequest {
  std::string site_id;
  std::string file_id;
  OptText name;
  OptText parent_id;
};
struct UpdateFolderRequest {
  std::string site_id;
  std::string folder_id;
  OptText name;
  OptText parent_id;
};
struct CreateFolderRequest {
  std::string site_id;
  std::string parent_id;
  std::string name;
  // Kept as free text rather than an enum: the create-folder route maps the words it knows and
  // falls back to Fail, so an unknown word is not an error.
  OptText conflict_behavior;
};
struct CheckinFileRequest {
  std::string site_id;
  std::string file_id;
  OptText comment;
  OptText check_in_as;
};
struct CreateSharingLinkRequest {
  std::string site_id;
  std::string file_id;
  // Plain text at this point. The route's check admits open, company and collaborators and answers
  // 400 for anything else, and the scope mapping in the handler relies on that.
  std::string access;
  std::optional<bool> allow_download;
  OptText password;
  OptText expiration_date_time;
};
struct DeleteSharingLinkRequest {
  std::string site_id;
  std::string file_id;
  std::string permission_id;
};

// The array reference lets N be deduced, so a table's length can't drift from its contents. The
// record keeps a span and not a copy, so the array must outlive it; the callers pass static arrays
// for this reason.
template <class T, size_t N>
constexpr Record<T> record(std::string_view name, const Member<T> (&members)[N]) {
  return Record<T>{name, std::span<const Member<T>>(members, N)};
}

// Defines the record_of overload for one struct; the pointer parameter has no name because its
// type alone picks the overload. The member list is variadic since the preprocessor splits at the
// comma inside member<&X::top, OptUsize>, and __VA_ARGS__ joins the pieces again. Both tables are
// static constexpr, which keeps the span and the returned reference valid after the call.
#define SP_RECORD(Type, Name, ...)                            \
  const Record<Type>& record_of(const Type*) {                \
    static constexpr Member<Type> kMembers[] = {__VA_ARGS__}; \
    static constexpr Record<Type> r = record(Name, kMembers); \
    return r;                                                 \
  }

using OptUsize = OptionalKind<UsizeKind>;

// The tables tie C++ fields to JSON keys, such as site_id to siteId, so renaming a field leaves
// the wire format alone while changing the quoted key breaks callers. A new struct field needs an
// entry here too. The top fields name OptUsize explicitly, while the other fields use the kind
// that member picks for their type.
SP_RECORD(ListSitesRequest, "ListSitesRequest",
          member<&ListSitesRequest::query>("query", P::kOptional),
          member<&ListSitesRequest::top, OptUsize>("top", P::kOptional))
SP_RECORD(GetSiteByPathRequest, "GetSiteByPathRequest",
          member<&GetSiteByPathRequest::hostname>("hostname", P::kRequired),
          member<&GetSiteByPathRequest::path>("path", P::kRequired))
SP_RECORD(GetSiteByIdRequest, "GetSiteByIdRequest",
          member<&GetSiteByIdRequest::site_id>("siteId", P::kRequired))
SP_RECORD(ListRootItemsRequest, "ListRootItemsRequest",
          member<&ListRootItemsRequest::site_id>("siteId", P::kRequired),
          member<&ListRootItemsRequest::top, OptUsize>("top", P::kOptional),
          member<&ListRootItemsRequest::skip_token>("skipToken", P::kOptional))
SP_RECORD(ListFolderItemsRequest, "ListFolderItemsRequest",
          member<&ListFolderItemsRequest::site_id>("siteId", P::kRequired),
          member<&ListFolderItemsRequest::folder_id>("folderId", P::kRequired),
          member<&ListFolderItemsRequest::top, OptUsize>("top", P::kOptional),
          member<&ListFolderItemsRequest::skip_token>("skipToken", P::kOptional))
SP_RECORD(ListFileVersionsRequest, "ListFileVersionsRequest",
          member<&ListFileVersionsRequest::site_id>("siteId", P::kRequired),
          member<&ListFileVersionsRequest::file_id>("fileId", P::kRequired),
          member<&ListFileVersionsRequest::top, OptUsize>("top", P::kOptional),
          member<&ListFileVersionsRequest::skip_token>("skipToken", P::kOptional))
SP_RECORD(SearchItemsRequest, "SearchItemsRequest",
          member<&SearchItemsRequest::site_id>("siteId", P::kRequired),
          member<&SearchItemsRequest::query>("query", P::kRequired),
          member<&SearchItemsRequest::top, OptUsize>("top", P::kOptional),
          member<&SearchItemsRequest::skip_token>("skipToken", P::kOptional))
SP_RECORD(FileRequest, "FileRequest", member<&FileRequest::site_id>("siteId", P::kRequired),
          member<&FileRequest::file_id>("fileId", P::kRequired))
SP_RECORD(DownloadFileVersionRequest, "DownloadFileVersionRequest",
          member<&DownloadFileVersionRequest::site_id>("siteId", P::kRequired),
          member<&DownloadFileVersionRequest::file_id>("fileId", P::kRequired),
          member<&DownloadFileVersionRequest::version_id>("versionId", P::kRequired))
SP_RECORD(DeleteFolderRequest, "DeleteFolderRequest",
          member<&DeleteFolderRequest::site_id>("siteId", P::kRequired),
          member<&DeleteFolderRequest::folder_id>("folderId", P::kRequired),
          member<&DeleteFolderRequest::recursive>("recursive", P::kOptional))
SP_RECORD(UpdateFileRequest, "UpdateFileRequest",
          member<&UpdateFileRequest::site_id>("siteId", P::kRequired),
          member<&UpdateFileRequest::file_id>("fileId", P::kRequired),
          member<&UpdateFileRequest::name>("name", P::kOptional),
          member<&UpdateFileRequest::parent_id>("parentId", P::kOptional))
SP_RECORD(UpdateFolderRequest, "UpdateFolderRequest",
          member<&UpdateFolderRequest::site_id>("siteId", P::kRequired),
          member<&UpdateFolderRequest::folder_id>("folderId", P::kRequired),
          member<&UpdateFolderRequest::name>("name", P::kOptional),
          member<&UpdateFolderRequest::parent_id>("parentId", P::kOptional))
SP_RECORD(CreateFolderRequest, "CreateFolderRequest",
          member<&CreateFolderRequest::site_id>("siteId", P::kRequired),
          member<&CreateFolderRequest::parent_id>("parentId", P::kRequired),
          member<&CreateFolderRequest::name>("name", P::kRequired),
          member<&CreateFolderRequest::conflict_behavior>("conflictBehavior", P::kOptional))
SP_RECORD(CheckinFileRequest, "CheckinFileRequest",
          member<&CheckinFileRequest::site_id>("siteId", P::kRequired),
          member<&CheckinFileRequest::file_id>("fileId", P::kRequired),
          member<&CheckinFileRequest::comment>("comment", P::kOptional),
          member<&CheckinFileRequest::check_in_as>("checkInAs", P::kOptional))
SP_RECORD(CreateSharingLinkRequest, "CreateSharingLinkRequest",
          member<&CreateSharingLinkRequest::site_id>("siteId", P::kRequired),
          member<&CreateSharingLinkRequest::file_id>("fileId", P::kRequired),
          member<&CreateSharingLinkRequest::access>("access", P::kRequired),
          member<&CreateSharingLinkRequest::allow_download>("allowDownload", P::kOptional),
          member<&CreateSharingLinkRequest::password>("password", P::kOptional),
          member<&CreateSharingLinkRequest::expiration_date_time>("expirationDateTime",
                                                                  P::kOptional))
SP_RECORD(DeleteSharingLinkRequest, "DeleteSharingLinkRequest",
          member<&DeleteSharingLinkRequest::site_id>("siteId", P::kRequired),
          member<&DeleteSharingLinkRequest::file_id>("fileId", P::kRequired),
          member<&DeleteSharingLinkRequest::permission_id>("permissionId", P::kRequired))

struct SizeRangeDto {
  // Each bound is optional by itself, so a range may be open at one end. An object with neither
  // bound is still a present range, and query_of passes it on as such.
  std::optional<uint64_t> min;
  std::optional<uint64_t> max;
};
struct DateTimeRangeDto {
  OptText from;
  OptText to;
};
struct SearchSortDto {
  std::string property;
  // A plain bool with a false initializer, not an optional, and marked kDefaulted in its table:
  // sort needs a property, but the direction may be left out.
  bool is_descending = false;
};
// Every member is optional, so a body without any filter passes the checks in this file. Nested
// objects have their own tables, and those apply once the object is present: a sort without
// property lacks a required key.
struct AdvancedSearchRequest {
  OptText keyword;
  std::optional<std::vector<std::string>> file_extensions;
  std::optional<SizeRangeDto> size_range;
  std::optional<DateTimeRangeDto> created_at_range;
  std::optional<DateTimeRangeDto> updated_at_range;
  std::optional<std::vector<std::string>> site_ids;
  std::optional<SearchSortDto> sort;
  std::optional<uint32_t> from;
  std::optional<uint32_t> size;
};

// The nested types get their tables before AdvancedSearchRequest, whose table refers to fields of
// these types.
SP_RECORD(SizeRangeDto, "SizeRangeDto", member<&SizeRangeDto::min>("min", P::kOptional),
          member<&SizeRangeDto::max>("max", P::kOptional))
SP_RECORD(DateTimeRangeDto, "DateTimeRangeDto",
          member<&DateTimeRangeDto::from>("from", P::kOptional),
          member<&DateTimeRangeDto::to>("to", P::kOptional))
SP_RECORD(SearchSortDto, "SearchSortDto",
          member<&SearchSortDto::property>("property", P::kRequired),
          member<&SearchSortDto::is_descending>("isDescending", P::kDefaulted))
SP_RECORD(AdvancedSearchRequest, "AdvancedSearchRequest",
          member<&AdvancedSearchRequest::keyword>("keyword", P::kOptional),
          member<&AdvancedSearchRequest::file_extensions>("fileExtensions", P::kOptional),
          member<&AdvancedSearchRequest::size_range>("sizeRange", P::kOptional),
          member<&AdvancedSearchRequest::created_at_range>("createdAtRange", P::kOptional),
          member<&AdvancedSearchRequest::updated_at_range>("updatedAtRange", P::kOptional),
          member<&AdvancedSearchRequest::site_ids>("siteIds", P::kOptional),
          member<&AdvancedSearchRequest::sort>("sort", P::kOptional),
          member<&AdvancedSearchRequest::from>("from", P::kOptional),
          member<&AdvancedSearchRequest::size>("size", P::kOptional))

std::optional<client::DateTimeRange> range_of(const std::optional<DateTimeRangeDto>& r) {
  // An absent range stays absent, while a present range with no bounds becomes a DateTimeRange
  // with two empty bounds. The initializer is positional and both bounds have the same type, so
  // swapping them would still compile.
  if (!r) return std::nullopt;
  return client::DateTimeRange{r->from, r->to};
}

// Maps the wire request to the client's query type, which keeps the JSON structs out of the
// client's interface. The request is const, so strings and lists are copied. It doesn't check the
// date bounds: date_check has already run on the same payload as the route's check.
client::AdvancedSearchQuery query_of(const AdvancedSearchRequest& q) {
  client::AdvancedSearchQuery out;
  out.keyword = q.keyword;
  out.file_extensions = q.file_extensions;
  // The nested optionals are unpacked by hand because the wire and client structs are different
  // types. Without the test, an absent size range would be dereferenced.
  if (q.size_range) out.size_range = client::SizeRange{q.size_range->min, q.size_range->max};
  out.created_at_range = range_of(q.created_at_range);
  out.updated_at_range = range_of(q.updated_at_range);
  out.site_ids = q.site_ids;
  if (q.sort) out.sort = client::SearchSort{q.sort->property, q.sort->is_descending};
  out.from = q.from;
  out.size = q.size;
  return out;
}

// A date bound that is not an ISO 8601 date or date-time would reach the query text as it is.
std::optional<http::Response> date_check(const AdvancedSearchRequest& q) {
  // Pairs each range with its JSON key so the error can name the field. The table holds pointers
  // into q, which avoids copying the ranges and is valid because q outlives this call.
  const std::pair<const char*, const std::optional<DateTimeRangeDto>*> ranges[] = {
      {"createdAtRange", &q.created_at_range}, {"updatedAtRange", &q.updated_at_range}};
  for (const auto& [name, range] : ranges) {
    // range is a pointer to an optional, so *range is the optional itself. The test has to come
    // before the loop below, which dereferences it to reach the bounds.
    if (!*range) continue;
    for (const auto& [bound, value] :
         {std::pair{"from", &(*range)->from}, std::pair{"to", &(*range)->to}}) {
      // An absent bound is accepted and a present one must pass is_search_date. The first bad
      // bound ends the check, in the order createdAtRange.from, createdAtRange.to,
      // updatedAtRange.from, updatedAtRange.to. A bad upper update bound gives "updatedAtRange.to
      // must be an ISO 8601 date or date-time".
      if (*value && !client::is_search_date(**value)) {
        return error_reply(
            400, "invalidRequest",
            std::string(name) + "." + bound + " must be an ISO 8601 date or date-time");
      }
    }
  }
  return std::nullopt;
}

// Gives the checks one common 400 reply, so callers see the same invalidRequest code whichever
// rule failed.
http::Response invalid(std::string message) {
  return error_reply(400, "invalidRequest", std::move(message));
}

// Looks at whole segments, so dots inside a name are accepted. For "a/../b" the segments are "a"
// and then "..", which is rejected; "a/..b" passes. Empty segments from leading, doubled or
// trailing slashes pass as well.
std::optional<http::Response> path_dot_check(std::string_view path) {
  // The bound is <= so that the empty piece after a trailing slash is visited too. For "a/" start
  // goes 0, 2, 3: at 2 it equals the size, where find and substr are still valid and give an empty
  // segment, and 3 ends the loop.
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    // The last segment has no slash after it. Using the size as its end gives substr the right
    // length, and it makes start = slash + 1 pass the size, which stops the loop.
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(start, slash - start);
    if (segment == "." || segment == "..") {
      return invalid("path must not hold a \".\" or \"..\" segment");
    }
    start = slash + 1;
  }
  return std::nullopt;
}

// The view points into the request's string, so the request must stay alive while the client call
// that takes it is running. An empty string gives a present but empty view, which is different
// from nullopt.
std::optional<std::string_view> opt_view(const OptText& t) {
  if (!t) return std::nullopt;
  return std::string_view(*t);
}

// The list replies: {"odata":{"context","next_link"},"value":[…]} for a page, and the advanced
// search's {"value":[…],"total":…,"nextFrom":…}.
template <class T>
struct PageReply {
  sharepoint::ODataLinks odata;
  std::vector<T> value;
};
struct AdvancedSearchReply {
  std::vector<sharepoint::DriveItem> value;
  uint64_t total = 0;
  // Optional in the table as well, unlike value and total, which belong to every advanced search
  // reply.
  std::optional<uint32_t> next_from;
};

// One template covers pages of any element type, so lists of items and lists of versions share the
// same shape. Each T gets its own static tables, but they all carry the record name "PageReply".
template <class T>
const Record<PageReply<T>>& record_of(const PageReply<T>*) {
  using R = PageReply<T>;
  static constexpr Member<R> kMembers[] = {
      member<&R::odata>("odata", P::kRequired),
      member<&R::value>("value", P::kRequired),
  };
  static constexpr Record<R> r = record("PageReply", kMembers);
  return r;
}

SP_RECORD(AdvancedSearchReply, "AdvancedSearchReply",
          member<&AdvancedSearchReply::value>("value", P::kRequired),
          member<&AdvancedSearchReply::total>("total", P::kRequired),
          member<&AdvancedSearchReply::next_from>("nextFrom", P::kOptional))

#undef SP_RECORD

template <class T>
std::string page_json(client::CollectionPage<T>&& page) {
  // Takes the page by rvalue and moves its parts out, so a long listing isn't copied before it is
  // written. The inner braces fill odata, context first and then the next link. The caller must
  // have checked the result for an error first, because the page is spent afterwards.
  PageReply<T> reply{{std::move(page.context), std::move(page.next_link)}, std::move(page.value)};
  return json_text(reply);
}

// A JSON route: the body read into T, then `check` (before the token step), then the Graph call.
template <class T, class Check, class Call>
http::Handler json_route(std::shared_ptr<const SharePointState> state, Check check, Call call,
                         bool optional_body = false) {
  // Adapts the shorter signatures used in the table to graph_route by dropping the http::Request
  // argument. check and call are copied into the wrappers, so they remain usable after
  // add_data_routes has returned. The second wrapper isn't a coroutine itself: it hands back the
  // awaitable from call, which holds references, so client, payload and refresh must outlive it.
  return graph_route<T>(
      std::move(state), json_input<T>(optional_body),
      [check](http::Request&, const T& payload) { return check(payload); },
      [call](const client::SharePointClient& c, const T& payload, const TokenRefresh& refresh,
             http::Request&) { return call(c, payload, refresh); });
}

// A generic lambda, so it fits any request type. The explicit return type is needed because
// nullopt alone would deduce std::nullopt_t.
auto no_payload_check = [](const auto&) -> std::optional<http::Response> { return std::nullopt; };

// The argument has no effect on the result: Reply<void> is an awaitable of http::Response. The
// route lambdas spell it out because a coroutine's return type can't be deduced. They also capture
// nothing, and should stay that way, since a suspended coroutine reaches captures through its
// closure object, which may be gone by then.
template <class T>
using Reply = asio::awaitable<http::Response>;

// For operations that return no data. refresh goes into the reply on both branches, as in the
// other handlers, so a new branch has to pass it along too.
http::Response void_reply(const client::Result<void>& r, const TokenRefresh& refresh) {
  if (!r) return failure_reply(r.error(), refresh);
  return success_reply(refresh);
}

}  // namespace

// Outside the unnamed namespace, so it has external linkage, unlike the other checks here. The
// pairs are views into the request and are read only during the call. Values are tested in the
// order given and the first match names its key, for example "fileId must not be \".\" or \"..\"".
std::optional<http::Response> dot_check(
    std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  for (const auto& [key, value] : values) {
    // Compares the whole value, so "..." or "a..b" passes, and so does an empty string.
    if (value == "." || value == "..") {
      return invalid(std::string(key) + " must not be \".\" or \"..\"");
    }
  }
  return std::nullopt;
}

// Registers the routes one by one. Each json_route call gets its own copy of the shared state
// pointer; moving state in any row but the last would leave the later rows with null.
void add_data_routes(http::Router& r, std::shared_ptr<const SharePointState> state) {
  using C = client::SharePointClient;
  using R = TokenRefresh;

  // The trailing true marks the body as optional. This is the one route that passes it, and both
  // fields of its request are optional.
  r.route("POST", "/sharepoint/list-sites",
          json_route<ListSitesRequest>(
              state, no_payload_check,
              [](const C& c, const ListSitesRequest& q, const R& refresh) -> Reply<void> {
                // A missing query becomes an empty string. The temporary from value_or lasts until
                // the end of the full expression, so it is still there while the call is awaited;
                // splitting the call and the co_await into two statements would end it early.
                auto sites = co_await c.sites().search_sites(q.query.value_or(""), q.top);
                if (!sites) co_return failure_reply(sites.error(), refresh);
                co_return json_reply(200, json_text(*sites), refresh);
              },
              true));
  r.route("POST", "/sharepoint/get-site-by-path",
          json_route<GetSiteByPathRequest>(
              state,
              [](const GetSiteByPathRequest& q) -> std::optional<http::Response> {
                // hostname is one value and is compared whole, while path may hold several
                // segments and needs the segment check. If both are bad, the reply names hostname.
                if (auto bad = dot_check({{"hostname", q.hostname}})) return bad;
                return path_dot_check(q.path);
              },
              [](const C& c, const GetSiteByPathRequest& q, const R& refresh) -> Reply<void> {
                auto site = co_await c.sites().get_site_by_path(q.hostname, q.path);
                if (!site) co_return failure_reply(site.error(), refresh);
                co_return site_reply(*site, refresh);
              }));
  r.route("POST", "/sharepoint/get-site-by-id",
          json_route<GetSiteByIdRequest>(
              state,
              [](const GetSiteByIdRequest& q) {
                return dot_check({{"siteId", q.site_id}});
              },
              [](const C& c, const GetSiteByIdRequest& q, const R& refresh) -> Reply<void> {
                auto site = co_await c.sites().get_site_by_id(q.site_id);
                if (!site) co_return failure_reply(site.error(), refresh);
                co_return site_reply(*site, refresh);
              }));
  r.route("POST", "/sharepoint/list-root-items",
          json_route<ListRootItemsRequest>(
              state,
              [](const ListRootItemsRequest& q) {
                return dot_check({{"siteId", q.site_id}});
              },
              [](const C& c, const ListRootItemsRequest& q, const R& refresh) -> Reply<void> {
                // drive is a local of the coroutine, so it stays alive across the co_await on its
                // method. The other drive routes follow the same pattern.
                auto drive = c.site_drive(q.site_id);
                auto page = co_await drive.list_root_children(q.top, opt_view(q.skip_token));
                if (!page) co_return failure_reply(page.error(), refresh);
                co_return json_reply(200, page_json(std::move(*page)), refresh);
              }));
  r.route("POST", "/sharepoint/list-folder-items",
          json_route<ListFolderItemsRequest>(
              state,
              [](const ListFolderItemsRequest& q) {
                return dot_check({{"siteId", q.site_id}, {"folderId", q.folder_id}});
              },
              [](const C& c, const ListFolderItemsRequest& q, const R& refresh) -> Reply<void> {
                auto drive = c.site_drive(q.site_id);
                // Both ids have passed dot_check by now, since the check runs ahead of the token
                // step and the client call. The result is tested before page_json, which moves out
                // of *page.
                auto page =
                    co_await drive.list_item_children(q.folder_id, q.top, opt_view(q.skip_token));
                if (!page) co_return failure_reply(page.error(), refresh);
                co_return json_reply(200, page_json(std::move(*page)), refresh);
              }));
  r.route("POST", "/sharepoint/list-file-versions",
          json_route<ListFileVersionsRequest>(
              state,
              [](const ListFileVersionsRequest& q) {
                return dot_check({{"siteId", q.site_id}, {"fileId", q.file_id}});
              },
              [](const C& c, const ListFileVersionsRequest& q, const R& refresh) -> Reply<void> {
                auto drive = c.site_drive(q.site_id);
                // The page here holds file versions rather than drive items; page_json deduces the
                // element type, so the reply keeps its shape.
                auto page =
                    co_await drive.list_item_versions(q.file_id, q.top, opt_view(q.skip_token));
                if (!page) co_return failure_reply(page.error(), refresh);
                co_return json_reply(200, page_json(std::move(*page)), refresh);
              }));
  r.route("POST", "/sharepoint/search-items",
          json_route<SearchItemsRequest>(
              state,
              [](const SearchItemsRequest& q) {
                // The search text isn't tested, so a query of ".." is allowed here while the same
                // value as siteId gives a 400.
                return dot_check({{"siteId", q.site_id}});
              },
              [](const C& c, const SearchItemsRequest& q, const R& refresh) -> Reply<void> {
                auto drive = c.site_drive(q.site_id);
                auto page =
                    co_await drive.search_drive_items(q.query, q.top, opt_view(q.skip_token));
                if (!page) co_return failure_reply(page.error(), refresh);
                co_return json_reply(200, page_json(std::move(*page)), refresh);
              }));
  // Shared by download-file, delete-file and checkout-file, which take the same body. json_route
  // copies it for each of them.
  auto file_check = [](const FileRequest& q) {
    return dot_check({{"siteId", q.site_id}, {"fileId", q.file_id}});
  };
  r.route(
      "POST", "/sharepoint/download-file",
      json_route<FileRequest>(
          state, file_check, [](const C& c, const FileRequest& q, const R& refresh) -> Reply<void> {
            auto drive = c.site_drive(q.site_id);
            // Passed on as it arrives: the file is never held whole.
            auto opened = co_await drive.open_download_file(q.file_id);
            // Failures reported by the open call can still become an ordinary error reply here,
            // because the streamed reply hasn't been built yet.
            if (!opened) co_return failure_reply(opened.error(), refresh);
            co_return stream_reply(http::body_source(std::move(opened->exchange), opened->length),
                                   refresh);
          }));
  r.route("POST", "/sharepoint/download-file-version",
          json_route<DownloadFileVersionRequest>(
              state,
              [](const DownloadFileVersionRequest& q) {
                return dot_check(
                    {{"siteId", q.site_id}, {"fileId", q.file_id}, {"versionId", q.version_id}});
              },
              [](const C& c, const DownloadFileVersionRequest& q, const R& refresh) -> Reply<void> {
                auto drive = c.site_drive(q.site_id);
                auto opened = co_await drive.open_download_file_version(q.file_id, q.version_id);
                if (!opened) co_return failure_reply(opened.error(), refresh);
                // The exchange moves into the body source, which then supplies the reply's body;
                // opened must not be used for reading after that. length is a separate member, so
                // taking it in the same call is fine.
                co_return stream_reply(
                    http::body_source(std::move(opened->exchange), opened->length), refresh);
              }));
  r.route(
      "POST", "/sharepoint/delete-file",
      json_route<FileRequest>(
          state, file_check, [](const C& c, const FileRequest& q, const R& refresh) -> Reply<void> {
            auto drive = c.site_drive(q.site_id);
            // The co_await finishes before void_reply runs, so that function sees a completed
            // result and turns an error into the failure reply.
            co_return void_reply(co_await drive.delete_file(q.file_id), refresh);
          }));
  r.route("POST", "/sharepoint/delete-folder",
          json_route<DeleteFolderRequest>(
              state,
              [](const DeleteFolderRequest& q) {
                return dot_check({{"siteId", q.site_id}, {"folderId", q.folder_id}});
              },
              [](const C& c, const DeleteFolderRequest& q, const R& refresh) -> Reply<void> {
                auto drive = c.site_drive(q.site_id);
                // Leaving recursive out means false, so a caller has to ask for a recursive delete
                // explicitly.
                co_return void_reply(
                    co_await drive.delete_folder(q.folder_id, q.recursive.value_or(false)),
                    refresh);
              }));
  r.route("POST", "/sharepoint/update-file",
          json_route<UpdateFileRequest>(
              state,
              [](const UpdateFileRequest& q) -> std::optional<http::Response> {
                // Runs before the id check, so a body with neither field gets this message even if
                // an id is bad as well. The explicit return type on the lambda is needed because
                // this branch yields a Response and the other an optional.
                if (!q.name && !q.parent_id) return invalid("name or parentId is required");
                return dot_check({{"siteId", q.site_id}, {"fileId", q.file_id}});
              },
              [](const C& c, const UpdateFileRequest& q, const R& refresh) -> Reply<void> {
                auto drive = c.site_drive(q.site_id);
                // Filled by position, name and then parent id. Both are optional strings, so a
                // swap would compile and mix up rename and move. An absent field stays absent in
                // the update.
                client::FileUpdate update{q.name, q.parent_id};
                auto item = co_await drive.rename_or_move_file(q.file_id, update);
                if (!item) co_return failure_reply(item.error(), refresh);
                co_return drive_item_reply(*item, refresh, 200);
              }));
  r.route("POST", "/sharepoint/update-folder",
          json_route<UpdateFolderRequest>(
              state,
              [](const UpdateFolderRequest& q) -> std::optional<http::Response> {
                if (!q.name && !q.parent_id) return invalid("name or parentId is required");
                return dot_check({{"siteId", q.site_id}, {"folderId", q.folder_id}});
              },
              [](const C& c, const UpdateFolderRequest& q, const R& refresh) -> Reply<void> {
                auto drive = c.site_drive(q.site_id);
                // FolderUpdate is a separate type from FileUpdate but is filled in the same order,
                // so the two update routes should be changed together.
                client::FolderUpdate update{q.name, q.parent_id};
                auto item = co_await drive.rename_or_move_folder(q.folder_id, update);
                if (!item) co_return failure_reply(item.error(), refresh);
                co_return drive_item_reply(*item, refresh, 200);
              }));
  r.route(
      "POST", "/sharepoint/create-folder",
      json_route<CreateFolderRequest>(
          state,
          [](const CreateFolderRequest& q) {
            // The new folder's name is tested along with the ids, so a folder called "." or ".."
            // is refused with a 400 before the client is called.
            return dot_check({{"siteId", q.site_id}, {"parentId", q.parent_id}, {"name", q.name}});
          },
          [](const C& c, const CreateFolderRequest& q, const R& refresh) -> Reply<void> {
            auto drive = c.site_drive(q.site_id);
            // Starts from Fail, and the exact lower-case words below override it. Comparing an
            // empty optional with a string gives false, so an absent value keeps Fail, and so does
            // "Replace" with a capital.
            client::ConflictBehavior behavior = client::ConflictBehavior::Fail;
            if (q.conflict_behavior == "replace") behavior = client::ConflictBehavior::Replace;
            if (q.conflict_behavior == "rename") behavior = client::ConflictBehavior::Rename;
            auto item = co_await drive.create_folder(q.parent_id, q.name, behavior);
            if (!item) co_return failure_reply(item.error(), refresh);
            // A created folder answers 201, while the rename and move routes answer 200 through
            // the same builder.
            co_return drive_item_reply(*item, refresh, 201);
          }));
  r.route(
      "POST", "/sharepoint/checkout-file",
      json_route<FileRequest>(
          state, file_check, [](const C& c, const FileRequest& q, const R& refresh) -> Reply<void> {
            auto drive = c.site_drive(q.site_id);
            co_return void_reply(co_await drive.checkout_file(q.file_id), refresh);
          }));
  r.route("POST", "/sharepoint/checkin-file",
          json_route<CheckinFileRequest>(
              state,
              [](const CheckinFileRequest& q) {
                return dot_check({{"siteId", q.site_id}, {"fileId", q.file_id}});
              },
              [](const C& c, const CheckinFileRequest& q, const R& refresh) -> Reply<void> {
                auto drive = c.site_drive(q.site_id);
                // Stays empty unless checkInAs is exactly "published" or "minor". An absent or
                // unknown word therefore reaches checkin_file as nullopt, and the choice is left
                // to the client.
                std::optional<client::CheckInAs> kind;
                if (q.check_in_as == "published") kind = client::CheckInAs::Published;
                if (q.check_in_as == "minor") kind = client::CheckInAs::Minor;
                co_return void_reply(
                    co_await drive.checkin_file(q.file_id, opt_view(q.comment), kind), refresh);
              }));
  r.route("POST", "/sharepoint/create-sharing-link",
          json_route<CreateSharingLinkRequest>(
              state,
              [](const CreateSharingLinkRequest& q) -> std::optional<http::Response> {
                // Rejects unknown words before the scope is chosen below and echoes the value
                // received, so "public" gives "access must be one of open/company/collaborators
                // (got 'public')".
                if (q.access != "open" && q.access != "company" && q.access != "collaborators") {
                  return invalid("access must be one of open/company/collaborators (got '" +
                                 q.access + "')");
                }
                return dot_check({{"siteId", q.site_id}, {"fileId", q.file_id}});
              },
              [](const C& c, const CreateSharingLinkRequest& q, const R& refresh) -> Reply<void> {
                auto drive = c.site_drive(q.site_id);
                client::SharingLinkOptions options;
                options.password = q.password;
                options.expiration_date_time = q.expiration_date_time;
                // The last branch can stand for collaborators because the check has let through
                // just three words. A fourth word added to the check without a branch here would
                // silently get Users.
                options.scope = q.access == "open"      ? client::SharingLinkScope::Anonymous
                                : q.access == "company" ? client::SharingLinkScope::Organization
                                                        : client::SharingLinkScope::Users;
                if (q.allow_download) {
                  options.link_type = *q.allow_download ? client::SharingLinkType::Edit
                                                        : client::SharingLinkType::View;
                }
                auto permission = co_await drive.create_sharing_link(q.file_id, options);
                if (!permission) co_return failure_reply(permission.error(), refresh);
                co_return json_reply(201, json_text(*permission), refresh);
              }));
  r.route("POST", "/sharepoint/search-items-advanced",
          json_route<AdvancedSearchRequest>(
              state, date_check,
              [](const C& c, const AdvancedSearchRequest& q, const R& refresh) -> Reply<void> {
                auto search = c.advanced_search();
                // Built as a named local so that it lives in the coroutine frame while
                // search_advanced is awaited. date_check, passed above as the route's check, has
                // vetted the date bounds by this point.
                const client::AdvancedSearchQuery query = query_of(q);
                auto page = co_await search.search_advanced(query);
                if (!page) co_return failure_reply(page.error(), refresh);
                // Filled by position, so the order must follow the members of AdvancedSearchReply.
                // The items are moved and not copied, which is why the error test comes first and
                // page->items isn't used again.
                AdvancedSearchReply reply{std::move(page->items), page->total, page->next_from};
                co_return json_reply(200, json_text(reply), refresh);
              }));
  r.route(
      "POST", "/sharepoint/delete-sharing-link",
      json_route<DeleteSharingLinkRequest>(
          state,
          [](const DeleteSharingLinkRequest& q) {
            // All three ids are tested, in this order, and the first bad one is named in the
            // reply.
            return dot_check(
                {{"siteId", q.site_id}, {"fileId", q.file_id}, {"permissionId", q.permission_id}});
          },
          [](const C& c, const DeleteSharingLinkRequest& q, const R& refresh) -> Reply<void> {
            auto drive = c.site_drive(q.site_id);
            co_return void_reply(co_await drive.delete_sharing_link(q.file_id, q.permission_id),
                                 refresh);
          }));
}

}  // namespace tavu_server::routes::sharepoint_integration
