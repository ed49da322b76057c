/*
 * Holds the one Connection that the handles work with and passes it to each handle it makes. The
 * with_ methods and watched_by change a client that is being given up and return it by move.
 * Settings belong before the handles in such a chain, since AdvancedSearch, for one, holds its own
 * Connection and does not see later changes. No request is sent from here.
 */
#include "cloud/sharepoint/client/client.hpp"

#include "base/log.hpp"
#include "http/url.hpp"

namespace sharepoint::client {

namespace log = base::log;

namespace {

constexpr std::string_view kClientTarget = "sharepoint::client";

}  // namespace

SharePointClient::SharePointClient(std::shared_ptr<http::Client> http, std::string access_token) {
  const auto span = log::Span::open(log::Level::Info, kClientTarget, "new");
  connection_.http = std::move(http);
  connection_.access_token = std::move(access_token);
  connection_.base_url = std::string(kGraphBaseUrl);
  connection_.https_only = true;
}

SharePointClient SharePointClient::with_base_url(std::string_view base_url) && {
  auto parsed = http::parse_url(base_url);
  if (parsed) {
    // Clears the error of an earlier bad address, so that the last call decides.
    connection_.base_error.reset();
    // A plain http address lifts the https rule that the constructor sets.
    connection_.https_only = parsed->scheme == "https";
  } else {
    log::warn(kClientTarget, "failed to parse base_url; keeping default GraphClient endpoint",
              {{"error", parsed.error()}, {"base_url", std::string(base_url)}});
    connection_.base_error = parsed.error();
  }
  // Set on both paths, so base_url() gives back even a text that did not parse.
  connection_.base_url = std::string(base_url);
  return std::move(*this);
}

SharePointClient SharePointClient::with_limits(TransferLimits limits) && {
  connection_.limits = limits;
  return std::move(*this);
}

SharePointClient SharePointClient::watched_by(std::shared_ptr<const http::ClientWatch> client) && {
  connection_.client = std::move(client);
  return std::move(*this);
}

SiteDrive SharePointClient::site_drive(std::string site_id) const {
  const auto span =
      log::Span::open(log::Level::Info, kClientTarget, "site_drive", {{"site_id", site_id}});
  // Makes the span current, so the record below falls inside it.
  log::SpanScope scope(span.ref());
  log::debug(kClientTarget, "Initializing SiteDrive handle", {{"site_id", site_id}});
  // Moved last, since the span and the record still read site_id.
  return SiteDrive(connection_, std::move(site_id));
}

Sites SharePointClient::sites() const {
  const auto span = log::Span::open(log::Level::Info, kClientTarget, "sites");
  log::SpanScope scope(span.ref());
  log::debug(kClientTarget, "Initializing Sites handle");
  return Sites(connection_);
}

Me SharePointClient::me() const {
  const auto span = log::Span::open(log::Level::Info, kClientTarget, "me");
  log::SpanScope scope(span.ref());
  log::debug(kClientTarget, "Initializing Me handle");
  return Me(connection_);
}

AdvancedSearch SharePointClient::advanced_search() const {
  const auto span = log::Span::open(log::Level::Info, kClientTarget, "advanced_search");
  log::SpanScope scope(span.ref());
  log::debug(kClientTarget, "Initializing AdvancedSearch handle");
  return AdvancedSearch(connection_);
}

}  // namespace sharepoint::client
