#pragma once

#include "cloud/box_client/client.hpp"

namespace cloud::box_client {

class BoxSearch {
 public:
  explicit BoxSearch(BoxClient client) : client_(std::move(client)) {}

 private:
  BoxClient client_;
};

}  // namespace cloud::box_client
