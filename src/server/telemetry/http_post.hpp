// One blocking HTTP(S) POST through http's blocking client, for the trace and error-report
// senders. Each sender thread keeps its own HttpPoster; an HttpPoster is used by one thread at a
// time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.hpp"
#include "base/expected.hpp"

namespace http {
class BlockingClient;
}

namespace telemetry {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  long status = 0;
  std::string retry_after;  // the Retry-After header, when the peer sent one
};

class HttpPoster {
 public:
  // A request in flight is abandoned as soon as `cancel` is set.
  explicit HttpPoster(base::CancelFlag cancel);
  ~HttpPoster();
  HttpPoster(const HttpPoster&) = delete;
  HttpPoster& operator=(const HttpPoster&) = delete;

  // Sends `body`; an error for a transport failure, the reply for any HTTP status.
  base::expected<HttpReply, std::string> post(const std::string& url, const Headers& headers,
                                              std::string_view body,
                                              std::chrono::milliseconds timeout);

 private:
  std::unique_ptr<http::BlockingClient> client_;
  base::CancelFlag cancel_;
};

}  // namespace telemetry
