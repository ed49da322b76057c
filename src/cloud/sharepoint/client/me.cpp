/*
 * Asks Graph for the user the access token belongs to and returns it parsed. The request goes out
 * with the plain profile, the body is read whatever the status, and the status then decides
 * whether the body is parsed as a user or as a Graph error.
 */
#include "cloud/sharepoint/client/me.hpp"

#include "base/log.hpp"
#include "cloud/sharepoint/client/transport.hpp"

namespace sharepoint::client {

namespace log = base::log;
using detail::in_span;

namespace {

constexpr std::string_view kMeTarget = "sharepoint::client::me";
constexpr detail::Module kMeModule{kMeTarget, "Failed to parse graph error from /me"};

}  // namespace

namespace me {
SharePointError parse_error_response(uint16_t status, std::string_view body) {
  return detail::parse_error_response(kMeModule, status, body);
}
}  // namespace me

boost::asio::awaitable<Result<SharePointUser>> Me::get_me() const {
  const auto span = log::Span::open(log::Level::Info, kMeTarget, "get_me");
  detail::Call call;
  call.url = connection_.graph_base() + "/me";
  in_span(span, [&] { log::debug(kMeTarget, "Fetching /me", {{"url", call.url}}); });
  auto answer = co_await detail::send(connection_, detail::Profile::kPlain, call);
  // Shared by a failed send and a failed body read: the debug form of the error goes to the log,
  // the caller gets an Http error with the bare message.
  auto fail = [&](std::string_view event, const http::ClientError& error) {
    return in_span(span, [&] {
      log::error(kMeTarget, event, {{"error", detail::debug(error)}});
      return SharePointError::http(error.message);
    });
  };
  if (!answer) co_return base::unexpected(fail("get_me request failed", answer.error()));
  auto body = co_await detail::read_body(*answer);
  if (!body) co_return base::unexpected(fail("Failed to read /me response body", body.error()));
  // Checked after the body read because the error parser needs the body as well. A failure status
  // whose body cannot be read therefore ends as the Http error above, without status or
  // Retry-After.
  if (!detail::is_success(answer->status)) {
    co_return base::unexpected(in_span(span, [&] {
      return detail::with_retry_after(
          me::parse_error_response(static_cast<uint16_t>(answer->status), *body), *answer);
    }));
  }
  co_return detail::read_as<SharePointUser>(*body, "Failed to parse /me response: ");
}

}  // namespace sharepoint::client
