/*
 * Lists, searches and downloads the items of a site's drive, and holds the response helpers of the
 * site_drive namespace. A listing builds its URL, then fetch_page() sends it, reads the body and
 * parses one page with its continuation link. A download goes through open_content(), which hands
 * back an unread body; read_content() collects that body for the variants that return a string.
 * Each operation opens a log span and passes it down by reference, so it must await its helpers
 * rather than return their awaitables.
 */
#include "cloud/sharepoint/client/site_drive.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <limits>

#include "base/utf.hpp"
#include "cloud/sharepoint/client/site_drive_internal.hpp"
#include "http/url.hpp"

namespace sharepoint::client {

namespace asio = boost::asio;
namespace log = base::log;
using detail::Answer;
using detail::in_span;
using site_drive::kModule;
using site_drive::kTarget;

// The enumerator's value is the index, so the texts must stand in the order ConflictBehavior
// declares them, and a new enumerator needs an entry at its own position.
std::string_view wire_text(ConflictBehavior behavior) {
  static constexpr std::string_view kTexts[] = {"fail", "replace", "rename"};
  return kTexts[static_cast<int>(behavior)];
}

// Indexed as in wire_text(), so both tables have to change together with the enum.
std::string_view log_name(ConflictBehavior behavior) {
  static constexpr std::string_view kNames[] = {"Fail", "Replace", "Rename"};
  return kNames[static_cast<int>(behavior)];
}

// The span reads the member site_id_ because the parameter has been moved from by then. The id is
// not checked here: one that cannot be a path segment shows up as an error of drive_url() in each
// operation.
SiteDrive::SiteDrive(Connection connection, std::string site_id)
    : connection_(std::move(connection)), site_id_(std::move(site_id)) {
  const auto span = log::Span::open(log::Level::Info, kTarget, "new", {{"site_id", site_id_}});
  log::SpanScope scope(span.ref());
  log::debug(kTarget, "Initializing SiteDrive");
}

Result<std::string> SiteDrive::drive_url(std::string_view relative) const {
  auto site = detail::segment(site_id_);
  if (!site) return base::unexpected(std::move(site).error());
  return connection_.graph_base() + "/sites/" + *site + "/drive/" + std::string(relative);
}

namespace site_drive {

// The error is put in front of the operation's own fields in the log line, while the caller gets
// only its message, as an Http error.
SharePointError request_failed(std::string_view event, const http::ClientError& error,
                               log::Fields fields) {
  fields.insert(fields.begin(), {"error", detail::debug(error)});
  log::error(kTarget, event, std::move(fields));
  return SharePointError::http(error.message);
}

// The answer and the span are held by reference across the suspension, so the caller must keep
// both until the await ends.
asio::awaitable<Result<DriveItem>> read_drive_item_response(Answer& answer, const log::Span& span) {
  co_return co_await read_record_response<DriveItem>(answer, span, "Failed to parse DriveItem: ");
}

// For operations whose success carries nothing to parse: a success status returns at once and
// leaves the body unread.
asio::awaitable<Result<void>> check_empty_response(Answer& answer, const log::Span& span) {
  if (detail::is_success(answer.status)) co_return Result<void>();
  auto body = co_await detail::read_body(answer);
  // A body that cannot be read counts as empty here, so the caller still gets an error built from
  // the status, with Retry-After, instead of the read failure.
  const std::string_view text = body ? std::string_view(*body) : std::string_view();
  co_return base::unexpected(in_span(span, [&] {
    return detail::with_retry_after(parse_error_response(answer.status, text), answer);
  }));
}

// `tail` is appended unchanged and brings its own slash: "A1" with "/versions" gives
// "items/A1/versions". With root_allowed, "root" and "/children" give "root/children"; without it
// "root" is treated like any other id and lands under "items/".
Result<std::string> item_path(std::string_view parent_id, std::string_view tail,
                              bool root_allowed) {
  if (root_allowed && parent_id == "root") return "root" + std::string(tail);
  auto id = detail::segment(parent_id);
  if (!id) return base::unexpected(std::move(id).error());
  return "items/" + *id + std::string(tail);
}

// nullopt means the link could not be parsed. A link that parses but has neither parameter gives a
// NextLink with both members empty, which is a different result.
std::optional<NextLink> parse_next_link(std::string_view link) {
  const auto span =
      log::Span::open(log::Level::Info, kTarget, "parse_next_link", {{"link", std::string(link)}});
  log::SpanScope scope(span.ref());
  // Demands a scheme and allows no fragment, so a relative link such as "/me?$top=5" yields
  // nullopt.
  auto parsed = boost::urls::parse_absolute_uri(link);
  if (!parsed) return std::nullopt;
  boost::urls::encoding_opts form;
  // A "+" in the query is read as a space, as in form encoding; a real plus has to arrive as %2B.
  form.space_as_plus = true;
  NextLink next;
  for (const auto& param : parsed->params(form)) {
    // Keys and values are compared and stored decoded, so "%24top=5" matches as well and gives
    // "5". The token is accepted in two spellings, and when a key is repeated the last value wins.
    if (param.key == "$top") {
      // Percent-decoding can produce bytes that are not valid UTF-8, hence the sanitize step
      // before the text is kept and logged.
      next.top = base::utf::sanitize(param.value);
    } else if (param.key == "$skiptoken" || param.key == "$skipToken") {
      next.skip_token = base::utf::sanitize(param.value);
    }
  }
  log::debug(kTarget, "Parsed nextLink",
             {{"top", debug_optional(next.top)},
              {"skip_token", debug_optional(next.skip_token)},
              {"has_next", next.skip_token ? "true" : "false"}});
  return next;
}

namespace {

template <class T>
Result<CollectionResponse<T>> parse_collection(uint16_t status, std::string_view body) {
  const auto span = log::Span::open(log::Level::Info, kTarget, "parse_collection_bytes");
  log::SpanScope scope(span.ref());
  // The status decides first, because a failure body has the error shape and not that of a
  // collection. The inner span is opened for successes only.
  if (!detail::is_success(status)) return base::unexpected(parse_error_response(status, body));
  const auto inner = log::Span::open(log::Level::Info, kTarget, "parse_success_response");
  log::SpanScope in_inner(inner.ref());
  return detail::read_as<CollectionResponse<T>>(body, "");
}

}  // namespace

// The unnamed pointer is a tag that selects the overload by item type. It is not read, so callers
// pass a typed null.
Result<CollectionResponse<DriveItem>> parse_collection_bytes(uint16_t status, std::string_view body,
                                                             const DriveItem*) {
  return parse_collection<DriveItem>(status, body);
}

Result<CollectionResponse<DriveItemVersion>> parse_collection_bytes(uint16_t status,
                                                                    std::string_view body,
                                                                    const DriveItemVersion*) {
  return parse_collection<DriveItemVersion>(status, body);
}

SharePointError parse_error_response(uint16_t status, std::string_view body) {
  return detail::parse_error_response(kModule, status, body);
}

}  // namespace site_drive

namespace {

// One page of a listing through the Graph request profile. `fields` name the operation's input
// for its body-read event.
template <class T>
asio::awaitable<Result<CollectionPage<T>>> fetch_page(
    const Connection& conn, const Result<std::string>& url, std::optional<uint64_t> top,
    std::optional<std::string_view> skip_token, const log::Span& span, const log::Fields& fields) {
  // Callers hand over the URL as a Result, so an unusable id ends here, before anything is sent.
  if (!url) co_return base::unexpected(url.error());
  http::QueryPairs query;
  // An absent value adds no parameter, whereas a present 0 is sent as 0: the test is on the
  // optional, not on the number.
  if (top) query.emplace_back("$top", std::to_string(*top));
  if (skip_token) query.emplace_back("$skipToken", std::string(*skip_token));
  detail::Call call;
  call.url = http::with_query(*url, query);
  auto answer = co_await detail::send(conn, detail::Profile::kGraphLibrary, call);
  if (!answer) {
    // A failed send is converted by from_graph_failure(); a failed body read below is instead
    // logged with the operation's fields and becomes an Http error.
    co_return base::unexpected(
        in_span(span, [&] { return detail::from_graph_failure(answer.error()); }));
  }
  auto body = co_await detail::read_body(*answer);
  if (!body) {
    co_return base::unexpected(in_span(span, [&] {
      return site_drive::request_failed("Failed to read response body", body.error(), fields);
    }));
  }
  co_return in_span(span, [&]() -> Result<CollectionPage<T>> {
    // The cast gives the null pointer the type const T*, which picks the parser for this page's
    // items.
    auto collection = site_drive::parse_collection_bytes(static_cast<uint16_t>(answer->status),
                                                         *body, static_cast<const T*>(nullptr));
    if (!collection) {
      // With a success status the failure lies in parsing the body, so it is returned as it is;
      // Retry-After is attached only to answers with a failure status.
      if (detail::is_success(answer->status))
        return base::unexpected(std::move(collection).error());
      return base::unexpected(detail::with_retry_after(std::move(collection).error(), *answer));
    }
    CollectionPage<T> page;
    page.value = std::move(collection->value);
    page.context = std::move(collection->context);
    // parse_next_link() may return nullopt; the page then still succeeds with its items and an
    // empty next_link.
    if (collection->next_link) page.next_link = site_drive::parse_next_link(*collection->next_link);
    return page;
  });
}

// Takes the fields by value and extends the copy, so the caller's id or query field can be passed
// on afterwards without the paging entries.
log::Fields paging_fields(log::Fields fields, std::optional<uint64_t> top,
                          std::optional<std::string_view> skip_token) {
  fields.push_back({"top", detail::debug_number(top)});
  fields.push_back(
      {"skip_token",
       debug_optional(skip_token ? std::optional<std::string>(*skip_token) : std::nullopt)});
  return fields;
}

}  // namespace

// `url`, `none` and `span` are locals that fetch_page() holds by reference; awaiting it here keeps
// this frame, and so all three, alive until the page is done.
SiteDrive::Op<CollectionPage<DriveItem>> SiteDrive::list_root_children(
    std::optional<uint64_t> top, std::optional<std::string_view> skip_token) const {
  const auto span = log::Span::open(log::Level::Info, kTarget, "list_root_children");
  in_span(span, [&] {
    log::debug(kTarget, "Fetching DriveItems under the root", paging_fields({}, top, skip_token));
  });
  const auto url = drive_url("root/children");
  const log::Fields none;
  co_return co_await fetch_page<DriveItem>(connection_, url, top, skip_token, span, none);
}

// item_id and skip_token are views kept across suspensions, so the text behind them must outlive
// the operation. The same goes for the other operations that take views.
SiteDrive::Op<CollectionPage<DriveItem>> SiteDrive::list_item_children(
    std::string_view item_id, std::optional<uint64_t> top,
    std::optional<std::string_view> skip_token) const {
  const log::Fields id_field{{"item_id", std::string(item_id)}};
  const auto span = log::Span::open(log::Level::Info, kTarget, "list_item_children", id_field);
  in_span(span, [&] {
    log::debug(kTarget, "Fetching DriveItems under the item",
               paging_fields(id_field, top, skip_token));
  });
  auto path = site_drive::item_path(item_id, "/children", false);
  // A failed path is carried over into the URL's Result instead of returning here, which leaves
  // fetch_page() as the single place where it ends the call.
  auto url = path ? drive_url(*path) : Result<std::string>(base::unexpected(path.error()));
  co_return co_await fetch_page<DriveItem>(connection_, url, top, skip_token, span, id_field);
}

// Runs like list_item_children(); the template argument makes the body parse as versions instead
// of items.
SiteDrive::Op<CollectionPage<DriveItemVersion>> SiteDrive::list_item_versions(
    std::string_view item_id, std::optional<uint64_t> top,
    std::optional<std::string_view> skip_token) const {
  const log::Fields id_field{{"item_id", std::string(item_id)}};
  const auto span = log::Span::open(log::Level::Info, kTarget, "list_item_versions", id_field);
  in_span(span, [&] {
    log::debug(kTarget, "Fetching versions of DriveItem", paging_fields(id_field, top, skip_token));
  });
  auto path = site_drive::item_path(item_id, "/versions", false);
  auto url = path ? drive_url(*path) : Result<std::string>(base::unexpected(path.error()));
  co_return co_await fetch_page<DriveItemVersion>(connection_, url, top, skip_token, span,
                                                  id_field);
}

SiteDrive::Op<CollectionPage<DriveItem>> SiteDrive::search_drive_items(
    std::string_view query, std::optional<uint64_t> top,
    std::optional<std::string_view> skip_token) const {
  const log::Fields query_field{{"query", std::string(query)}};
  const auto span = log::Span::open(log::Level::Info, kTarget, "search_drive_items", query_field);
  in_span(span, [&] {
    log::debug(kTarget, "Searching DriveItems", paging_fields(query_field, top, skip_token));
  });
  // An OData string literal: quotes doubled; the quoted text is one segment, which the quotes
  // keep from ever being "." or "..".
  std::string literal = "'";
  // The query O'Neil becomes 'O''Neil', and an empty query becomes the two quotes alone.
  for (char c : query) literal += c == '\'' ? std::string("''") : std::string(1, c);
  literal += "'";
  // The unchecked dereference relies on the surrounding quotes described above. Only the literal
  // is encoded; "search(q=" and the closing parenthesis are added afterwards so that they keep
  // their meaning in the path.
  const auto url = drive_url("search(q=" + *http::strict_path_segment(literal) + ")");
  co_return co_await fetch_page<DriveItem>(connection_, url, top, skip_token, span, query_field);
}

namespace {

// How a download reports its failures: the profile it goes with, the event of a failed send
// (none: Graph's own failure line) and that of a body that cannot be read (none: not logged).
struct DownloadRoad {
  detail::Profile profile;
  std::string_view send_failed;
  std::string_view read_failed;
};
constexpr DownloadRoad kFileRoad{detail::Profile::kGraphLibrary, "",
                                 "Failed to read response body"};
// A version goes with the plain profile: a failed send is logged under its own event and becomes
// an Http error, and a failed read returns the same kind of error without a log line.
constexpr DownloadRoad kVersionRoad{detail::Profile::kPlain, "download_file_version request failed",
                                    ""};

// Both branches return an Http error with the same message; the road only decides whether the
// failure is also logged.
SharePointError read_failure(const DownloadRoad& road, const http::ClientError& error,
                             const log::Fields& fields, const log::Span& span) {
  if (road.read_failed.empty()) return SharePointError::http(error.message);
  return in_span(span, [&] { return site_drive::request_failed(road.read_failed, error, fields); });
}

// The answer with its body left to be read; a failure status is read and returned as its error.
asio::awaitable<Result<ContentDownload>> open_content(const Connection& connection,
                                                      Result<std::string> url,
                                                      const DownloadRoad& road,
                                                      const log::Fields& fields,
                                                      const log::Span& span) {
  if (!url) co_return base::unexpected(std::move(url).error());
  detail::Call call;
  call.url = std::move(*url);
  call.transfer = true;
  auto answer = co_await detail::send(connection, road.profile, call);
  if (!answer) {
    co_return base::unexpected(in_span(span, [&] {
      // The empty event name is the switch: kFileRoad goes to from_graph_failure(), kVersionRoad
      // to request_failed() with its fields.
      return road.send_failed.empty()
                 ? detail::from_graph_failure(answer.error())
                 : site_drive::request_failed(road.send_failed, answer.error(), fields);
    }));
  }
  // Handled before the body is handed out, so a ContentDownload exists only for a success status
  // and its reader never has to tell file bytes from an error text.
  if (!detail::is_success(answer->status)) {
    auto body = co_await detail::read_body(*answer);
    if (!body) co_return base::unexpected(read_failure(road, body.error(), fields, span));
    co_return base::unexpected(in_span(span, [&] {
      return detail::with_retry_after(
          site_drive::parse_error_response(static_cast<uint16_t>(answer->status), *body), *answer);
    }));
  }
  // The exchange moves into the result, so the receiver owns the open transfer and reads the body
  // from it; the answer is finished with after this.
  co_return ContentDownload{std::move(answer->exchange), answer->length};
}

// Takes the opened download by value, so this coroutine owns the exchange for as long as it reads.
// A failure to open passes through unchanged and is not logged again.
asio::awaitable<Result<std::string>> read_content(Result<ContentDownload> opened,
                                                  const DownloadRoad& road,
                                                  const log::Fields& fields,
                                                  const log::Span& span) {
  if (!opened) co_return base::unexpected(std::move(opened).error());
  // The limit is the largest size_t, so the whole content is gathered in one string whatever its
  // length; the open_ variants leave the reading to their caller.
  auto body = co_await opened->exchange.read_body(std::numeric_limits<size_t>::max());
  if (!body) co_return base::unexpected(read_failure(road, body.error(), fields, span));
  // The explicit move is needed because *body is not the name of a local, so the content would
  // otherwise be copied.
  co_return std::move(*body);
}

log::Fields item_fields(std::string_view item_id) { return {{"item_id", std::string(item_id)}}; }

log::Fields version_fields(std::string_view item_id, std::string_view version_id) {
  return {{"item_id", std::string(item_id)}, {"version_id", std::string(version_id)}};
}

}  // namespace

// The span comes from the caller, which lets the reading and the opening variant share this code.
// `fields` is held by reference in open_content(), so the await must finish before this frame
// goes.
SiteDrive::Op<ContentDownload> SiteDrive::open_file_content(std::string_view item_id,
                                                            const log::Span& span) const {
  const log::Fields fields = item_fields(item_id);
  in_span(span, [&] { log::debug(kTarget, "Downloading DriveItem content", fields); });
  auto path = site_drive::item_path(item_id, "/content", false);
  if (!path) co_return base::unexpected(std::move(path).error());
  co_return co_await open_content(connection_, drive_url(*path), kFileRoad, fields, span);
}

// The item is checked before the version, so when neither can be a path segment the item's error
// is returned. Both checks come before any request.
SiteDrive::Op<ContentDownload> SiteDrive::open_version_content(std::string_view item_id,
                                                               std::string_view version_id,
                                                               const log::Span& span) const {
  auto item = detail::segment(item_id);
  if (!item) co_return base::unexpected(std::move(item).error());
  auto version = detail::segment(version_id);
  if (!version) co_return base::unexpected(std::move(version).error());
  // The field list is a temporary bound to a reference parameter; it lives until the end of this
  // full expression, which includes the await.
  co_return co_await open_content(
      connection_, drive_url("items/" + *item + "/versions/" + *version + "/content"), kVersionRoad,
      version_fields(item_id, version_id), span);
}

// Opening is awaited first and its result, good or bad, goes straight into read_content(). Both
// steps must name the same road, or a read failure would be reported in the other download's way.
SiteDrive::Op<std::string> SiteDrive::download_file(std::string_view item_id) const {
  const auto span =
      log::Span::open(log::Level::Info, kTarget, "download_file", item_fields(item_id));
  co_return co_await read_content(co_await open_file_content(item_id, span), kFileRoad,
                                  item_fields(item_id), span);
}

SiteDrive::Op<std::string> SiteDrive::download_file_version(std::string_view item_id,
                                                            std::string_view version_id) const {
  const auto span = log::Span::open(log::Level::Info, kTarget, "download_file_version",
                                    version_fields(item_id, version_id));
  co_return co_await read_content(co_await open_version_content(item_id, version_id, span),
                                  kVersionRoad, version_fields(item_id, version_id), span);
}

// Logs under the same span name as download_file(), but the span is a local of this coroutine: it
// ends once the answer is open, before the caller reads the body.
SiteDrive::Op<ContentDownload> SiteDrive::open_download_file(std::string_view item_id) const {
  const auto span =
      log::Span::open(log::Level::Info, kTarget, "download_file", item_fields(item_id));
  co_return co_await open_file_content(item_id, span);
}

// Returns once the status is known to be a success; errors while reading the body are then the
// caller's to handle, as read_content() is not involved.
SiteDrive::Op<ContentDownload> SiteDrive::open_download_file_version(
    std::string_view item_id, std::string_view version_id) const {
  const auto span = log::Span::open(log::Level::Info, kTarget, "download_file_version",
                                    version_fields(item_id, version_id));
  co_return co_await open_version_content(item_id, version_id, span);
}

}  // namespace sharepoint::client
