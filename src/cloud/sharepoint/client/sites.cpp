/*
 * Looks up SharePoint sites through Graph and turns each answer into a model or a SharePointError.
 * Both single-site lookups encode their input, build a URL and meet in one shared request helper,
 * while the search goes through the same steps on its own with a query string. Input that cannot
 * form a path segment is refused before a request is made. Transport and body-read failures are
 * logged and become Http errors; non-success statuses go through the Graph error parser. The
 * string arguments are views, so they must outlive the awaited operation.
 */
#include "cloud/sharepoint/client/sites.hpp"

#include "base/log.hpp"
#include "cloud/sharepoint/client/transport.hpp"
#include "http/url.hpp"

namespace sharepoint::client {

namespace log = base::log;
using detail::in_span;

namespace {

constexpr std::string_view kSitesTarget = "sharepoint::client::sites";
// Pairs the log target with the message that is logged when an error body is not a readable Graph
// error.
constexpr detail::Module kSitesModule{kSitesTarget, "Failed to parse graph error"};

// The log gets the detailed debug form, the caller only the message. Callers wrap this in in_span
// so that the record lands inside the operation's span.
SharePointError failed(std::string_view event, const http::ClientError& error) {
  log::error(kSitesTarget, event, {{"error", detail::debug(error)}});
  return SharePointError::http(error.message);
}

// Each "/"-separated part of `path` as its own segment.
Result<std::string> encoded_path(std::string_view path) {
  // Encoding part by part keeps "/" as a separator, where encoding the whole would turn it into
  // %2F: "teams/a b" becomes "teams/a%20b". Empty parts are kept, so doubled and trailing slashes
  // survive. One refused part, such as "..", refuses the whole path.
  std::string out;
  while (true) {
    const size_t slash = path.find('/');
    // Without a further slash, find yields npos and substr takes all that remains, so the last
    // part is encoded before the loop returns.
    auto part = detail::segment(path.substr(0, slash));
    if (!part) return base::unexpected(std::move(part).error());
    out += *part;
    if (slash == std::string_view::npos) return out;
    out += '/';
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

namespace sites {
SharePointError parse_error_response(uint16_t status, std::string_view body) {
  return detail::parse_error_response(kSitesModule, status, body);
}
}  // namespace sites

Sites::Op<SitesCollectionResponse> Sites::search_sites(std::string_view query,
                                                       std::optional<uint64_t> top) const {
  const auto span =
      log::Span::open(log::Level::Info, kSitesTarget, "search_sites",
                      {{"query", std::string(query)}, {"top", detail::debug_number(top)}});
  http::QueryPairs pairs{{"search", std::string(query)}};
  // Tests whether a value is present, not whether it is nonzero: a top of 0 is sent as "$top=0",
  // and only an absent one leaves the parameter out.
  if (top) pairs.emplace_back("$top", std::to_string(*top));
  detail::Call call;
  call.url = http::with_query(connection_.graph_base() + "/sites", pairs);
  auto answer = co_await detail::send(connection_, detail::Profile::kPlain, call);
  if (!answer) {
    co_return base::unexpected(
        in_span(span, [&] { return failed("search_sites request failed", answer.error()); }));
  }
  auto body = co_await detail::read_body(*answer);
  if (!body) {
    co_return base::unexpected(
        in_span(span, [&] { return failed("Failed to read search_sites body", body.error()); }));
  }
  // Both awaits are done by now, so status check, parsing and logging can run as one plain
  // callable inside the span.
  co_return in_span(span, [&]() -> Result<SitesCollectionResponse> {
    if (!detail::is_success(answer->status)) {
      return base::unexpected(detail::with_retry_after(
          sites::parse_error_response(static_cast<uint16_t>(answer->status), *body), *answer));
    }
    auto found =
        detail::read_as<SitesCollectionResponse>(*body, "Failed to parse sites collection: ");
    if (found) {
      log::debug(kSitesTarget, "search_sites returned",
                 {{"found", std::to_string(found->value.size())}});
    }
    return found;
  });
}

Sites::Op<Site> Sites::get_site_by_id(std::string_view site_id) const {
  const auto span = log::Span::open(log::Level::Info, kSitesTarget, "get_site_by_id",
                                    {{"site_id", std::string(site_id)}});
  // The id is a single segment: its commas stay as they are, while a slash inside it becomes %2F
  // and cannot reach another resource.
  auto id = detail::segment(site_id);
  if (!id) co_return base::unexpected(std::move(id).error());
  const std::string url = connection_.graph_base() + "/sites/" + *id;
  co_return co_await send_graph_get_json(url, span);
}

Sites::Op<Site> Sites::get_site_by_path(std::string_view hostname,
                                        std::string_view server_relative_path) const {
  const auto span = log::Span::open(log::Level::Info, kSitesTarget, "get_site_by_path",
                                    {{"hostname", std::string(hostname)},
                                     {"server_relative_path", std::string(server_relative_path)}});
  auto host = detail::segment(hostname);
  if (!host) co_return base::unexpected(std::move(host).error());
  std::string_view path = server_relative_path;
  if (path.starts_with('/')) path.remove_prefix(1);
  // For "" and "/" nothing is left to encode, and the URL ends right after the colon and slash, as
  // in "/sites/h:/".
  auto encoded = path.empty() ? Result<std::string>("") : encoded_path(path);
  if (!encoded) co_return base::unexpected(std::move(encoded).error());
  const std::string url = connection_.graph_base() + "/sites/" + *host + ":/" + *encoded;
  co_return co_await send_graph_get_json(url, span);
}

// Takes the URL and the parent span by reference, so a caller must await it directly while both
// are still alive in its own frame, as the two lookups do.
Sites::Op<Site> Sites::send_graph_get_json(const std::string& url, const log::Span& parent) const {
  // Opening the span while the parent is entered is what nests it there.
  const auto span = in_span(parent, [&] {
    return log::Span::open(log::Level::Info, kSitesTarget, "send_graph_get_json", {{"url", url}});
  });
  detail::Call call;
  call.url = url;
  auto answer = co_await detail::send(connection_, detail::Profile::kPlain, call);
  if (!answer) {
    co_return base::unexpected(
        in_span(span, [&] { return failed("request failed", answer.error()); }));
  }
  auto body = co_await detail::read_body(*answer);
  if (!body) {
    co_return base::unexpected(
        in_span(span, [&] { return failed("Failed to read response body", body.error()); }));
  }
  // The status decides first: a body that would parse as a site is still an error when the status
  // is not a success.
  if (!detail::is_success(answer->status)) {
    co_return base::unexpected(in_span(span, [&] {
      return detail::with_retry_after(
          sites::parse_error_response(static_cast<uint16_t>(answer->status), *body), *answer);
    }));
  }
  co_return detail::read_as<Site>(*body, "Failed to parse response: ");
}

}  // namespace sharepoint::client
