// A model hub on 127.0.0.1 for tests, on http::testing::FakePeer: it serves files at
// "/<repo>/resolve/main/<path>", honours "Range: bytes=<n>-" with 206 and Content-Range (416
// past the end), records every request, and lets a test replace the answer per file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "http/testing/fake_peer.hpp"

namespace model_hub::testing {

// The hub's own answer to `req` for a file of `content`: 200 with all of it, 206 from the
// requested offset, or 416 when the offset is at or past the end.
http::testing::Reply range_reply(const http::testing::RecordedRequest& req,
                                 const std::string& content);

// "/<repo>/resolve/main/<path>".
std::string file_path(std::string_view repo, std::string_view path);

class FakeHub {
 public:
  using Script = std::function<http::testing::Reply(const http::testing::RecordedRequest&,
                                                    const std::string&)>;

  // Serves only after start(), like FakePeer.
  void start() { peer_.start(); }
  // "http://127.0.0.1:<port>", the value for TAVU_MODEL_HUB_URL.
  std::string base() const { return peer_.url(""); }

  // Serves `content` as the hub would (range_reply), or by `script`, which gets the request and
  // the content.
  void serve(std::string_view repo, std::string_view path, std::string content,
             Script script = range_reply);

  http::testing::FakePeer& peer() { return peer_; }
  std::vector<http::testing::RecordedRequest> requests() const { return peer_.requests(); }

 private:
  http::testing::FakePeer peer_;
};

}  // namespace model_hub::testing
