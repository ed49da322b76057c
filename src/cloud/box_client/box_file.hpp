#pragma once

#include "cloud/box_client/client.hpp"

namespace cloud::box_client {

class BoxFile {
 public:
  explicit BoxFile(BoxClient client) : client_(std::move(client)) {}

 private:
  BoxClient client_;
};

}  // namespace cloud::box_client
