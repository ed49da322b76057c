// Inside the drive handle: its target, its copy of the error-body rule and the answer readers
// its operations share. Include only from .cpp files.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "base/log.hpp"
#include "cloud/sharepoint/client/site_drive.hpp"
#include "cloud/sharepoint/client/transport.hpp"

namespace sharepoint::client::site_drive {

inline constexpr std::string_view kTarget = "sharepoint::client::site_drive";
inline constexpr detail::Module kModule{kTarget, "Failed to parse graph api error response"};

// Logs `event` with the error and `fields`, and gives Http with the error's text.
SharePointError request_failed(std::string_view event, const http::ClientError& error,
                               base::log::Fields fields = {});

// The whole answer as a T (a parse failure after `parse_failed`); an error status through
// parse_error_response, and a body that cannot be read as Http with its text.
template <class T>
boost::asio::awaitable<Result<T>> read_record_response(detail::Answer& answer,
                                                       const base::log::Span& span,
                                                       std::string_view parse_failed) {
  auto body = co_await detail::read_body(answer);
  if (!body) co_return base::unexpected(SharePointError::http(body.error().message));
  if (!detail::is_success(answer.status)) {
    co_return base::unexpected(detail::in_span(span, [&] {
      return detail::with_retry_after(
          parse_error_response(static_cast<uint16_t>(answer.status), *body), answer);
    }));
  }
  co_return detail::read_as<T>(*body, parse_failed);
}

// The whole answer as a DriveItem.
boost::asio::awaitable<Result<DriveItem>> read_drive_item_response(detail::Answer& answer,
                                                                   const base::log::Span& span);
// Any 2xx is success, its body unread; otherwise the error of the status and the body (empty
// when it cannot be read).
boost::asio::awaitable<Result<void>> check_empty_response(detail::Answer& answer,
                                                          const base::log::Span& span);

// The shared requests of the operations; their events go into the caller's `span`.
// POSTs to items/{item_id}/{action}, with `body` as JSON when given; the answer unread.
boost::asio::awaitable<Result<detail::Answer>> post_drive_item_action(
    const SiteDrive& drive, std::string_view item_id, std::string_view action,
    const std::optional<std::string>& body, const base::log::Span& span);
// PATCHes items/{item_id} with the JSON `body`; the item Graph answers.
boost::asio::awaitable<Result<DriveItem>> patch_drive_item(const SiteDrive& drive,
                                                           std::string_view item_id,
                                                           const std::string& body,
                                                           const base::log::Span& span);
// DELETEs items/{item_id}, with If-Match when given.
boost::asio::awaitable<Result<void>> delete_drive_item(const SiteDrive& drive,
                                                       std::string_view item_id,
                                                       std::optional<std::string_view> if_match,
                                                       const base::log::Span& span);

// "root" (exactly) or "items/" and the id as one segment, then `tail`.
Result<std::string> item_path(std::string_view parent_id, std::string_view tail, bool root_allowed);

}  // namespace sharepoint::client::site_drive
