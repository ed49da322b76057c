// The user handle: the signed-in user. Not to be confused with the user record BoxUser.
#pragma once

#include "cloud/box_client/box_model.hpp"
#include "cloud/box_client/client.hpp"

namespace cloud::box_client::box_user {

class BoxUser {
 public:
  explicit BoxUser(BoxClient client) : client_(std::move(client)) {}

  // GET /users/me.
  Task<cloud::box_client::BoxUser> get_me() const;

 private:
  BoxClient client_;
};

}  // namespace cloud::box_client::box_user
