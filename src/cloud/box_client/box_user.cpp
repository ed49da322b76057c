/*
 * Fetches the signed-in user's record from the API base, leaving the request method at the default
 * that detail::Call carries.
 */
#include "cloud/box_client/box_user.hpp"

#include "cloud/box_client/request.hpp"

namespace cloud::box_client::box_user {

Task<cloud::box_client::BoxUser> BoxUser::get_me() const {
  base::log::Span span = detail::open_span("box_client::client::box_user", "get_me", {});
  detail::Call call;
  call.url = client_.api_base() + "/users/me";
  co_return co_await detail::fetch<cloud::box_client::BoxUser>(client_, call, span.ref());
}

}  // namespace cloud::box_client::box_user
