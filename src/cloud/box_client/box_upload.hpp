#pragma once

#include "cloud/box_client/client.hpp"

namespace cloud::box_client {

class BoxUpload {
 public:
  explicit BoxUpload(BoxClient client) : client_(std::move(client)) {}

 private:
  BoxClient client_;
};

}  // namespace cloud::box_client
