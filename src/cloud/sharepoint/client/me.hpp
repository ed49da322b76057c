// The signed-in user behind the access token.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string_view>

#include "cloud/sharepoint/client/connection.hpp"
#include "cloud/sharepoint/model/sites.hpp"

namespace sharepoint::client {

// Keeps its own Connection, but get_me() is a coroutine that works through `this`: the Me must
// stay alive until the returned awaitable has finished.
class Me {
 public:
  explicit Me(Connection connection) : connection_(std::move(connection)) {}

  boost::asio::awaitable<Result<SharePointUser>> get_me() const;

 private:
  Connection connection_;
};

namespace me {
SharePointError parse_error_response(uint16_t status, std::string_view body);
}

}  // namespace sharepoint::client
