// A fake Microsoft Graph v1.0 on 127.0.0.1 for tests, on the shared fake peer. Three ports: the
// API (base address "/v1.0"), a download host that refuses any request carrying Authorization,
// and an upload host that holds upload sessions. Every request is recorded by its peer. The API
// answers from a script of replies, in order, unless a handler for the method and path was set.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/testing/fake_peer.hpp"

namespace sharepoint::testing {

using http::testing::RecordedRequest;
using http::testing::Reply;

class FakeGraph {
 public:
  FakeGraph();
  ~FakeGraph();

  // "http://127.0.0.1:<api port>/v1.0"
  std::string base_url() const;
  // "/v1.0/sites/<site>/drive/" and `rest`, for handlers and assertions.
  static std::string drive_path(std::string_view site_segment, std::string_view rest);

  // The next API request that no handler takes gets this reply; with the script empty it gets a
  // Graph 404 "itemNotFound".
  void script(Reply reply);
  void on(std::string method, std::string path, http::testing::PeerHandler handler);
  std::vector<RecordedRequest> api_requests() const { return api_.requests(); }
  size_t api_open_connections() const { return api_.open_connections(); }

  // GET `path` redirects `hops` times (on the API port, then to the download host), and the
  // download host answers `body` under its own path.
  void redirect_content(const std::string& path, int hops, std::string body);
  std::vector<RecordedRequest> download_requests() const { return download_.requests(); }

  // A session on the upload host for a file of `total` bytes: each PUT must carry a
  // Content-Range "bytes a-b/total" that continues the bytes received so far and a body of
  // b-a+1 bytes; it is answered 202 with nextExpectedRanges ["b+1-"], or 400 when it does not
  // fit. The last range is answered 201 with `item`. Returns the session's address, which
  // carries its own authorisation in a query parameter.
  std::string open_upload_session(uint64_t total, std::string item);
  std::vector<RecordedRequest> upload_requests() const { return upload_.requests(); }
  // Bytes the session at `url` received, in order (kept only up to 1 MiB; counted beyond).
  uint64_t upload_received(const std::string& url) const;
  std::string upload_bytes(const std::string& url) const;

  // A Graph error body.
  static std::string error_body(std::string_view code, std::string_view message);
  // A drive item with `id` and `name`; a folder with `child_count` when given.
  static std::string item(std::string_view id, std::string_view name,
                          std::optional<int64_t> child_count = std::nullopt,
                          std::string_view e_tag = "\"{E1},1\"");
  // A collection page of `items` (JSON texts).
  static std::string page(const std::vector<std::string>& items,
                          std::optional<std::string> next_link = std::nullopt,
                          std::optional<std::string> context = std::nullopt);

 private:
  struct Session {
    uint64_t total = 0;
    uint64_t received = 0;
    std::string bytes;
    std::string item;
  };
  Reply answer_upload(const RecordedRequest& r);

  http::testing::FakePeer api_;
  http::testing::FakePeer download_;
  http::testing::FakePeer upload_;
  mutable std::mutex mutex_;
  std::deque<Reply> script_;
  std::map<std::string, Session> sessions_;  // by path
  std::map<std::string, std::string> downloads_;
  int next_session_ = 0;
};

}  // namespace sharepoint::testing
