/*
 * Answers model file requests from strings held in memory. serve() registers one GET route per
 * file, whose handler passes the request and the stored content to a script, by default
 * range_reply().
 */
#include "apps/model_hub/testing/fake_hub.hpp"

namespace model_hub::testing {

using http::testing::RecordedRequest;
using http::testing::Reply;

std::string file_path(std::string_view repo, std::string_view path) {
  return "/" + std::string(repo) + "/resolve/main/" + std::string(path);
}

Reply range_reply(const RecordedRequest& req, const std::string& content) {
  const auto range = req.header("range");
  if (!range || !range->starts_with("bytes=") || !range->ends_with("-")) {
    return Reply::text(content).with_header("Accept-Ranges", "bytes");
  }
  // Cuts off the six characters of "bytes=" and the final dash: "bytes=5-" has 8 characters, so 8
  // - 7 = 1 is kept, "5".
  const std::string first(range->substr(6, range->size() - 7));
  const uint64_t offset = std::stoull(first);
  if (offset >= content.size()) {
    return Reply::text("", 416).with_header("Content-Range",
                                            "bytes */" + std::to_string(content.size()));
  }
  // The range names the last byte, not the length: offset 4 of 10 bytes gives "bytes 4-9/10".
  Reply r = Reply::text(content.substr(offset), 206);
  return r.with_header("Content-Range", "bytes " + first + "-" +
                                            std::to_string(content.size() - 1) + "/" +
                                            std::to_string(content.size()));
}

void FakeHub::serve(std::string_view repo, std::string_view path, std::string content,
                    Script script) {
  peer_.on("GET", file_path(repo, path),
           [content = std::move(content), script = std::move(script)](const RecordedRequest& req) {
             return script(req, content);
           });
}

}  // namespace model_hub::testing
