#include "server/telemetry/http_post.hpp"

#include "http/client.hpp"

namespace telemetry {
namespace {

// A collector's answer body is never read; one this large is no collector's.
constexpr size_t kMaxReplyBody = 1 << 20;

}  // namespace

HttpPoster::HttpPoster(base::CancelFlag cancel)
    : client_(std::make_unique<http::BlockingClient>()), cancel_(std::move(cancel)) {}

HttpPoster::~HttpPoster() = default;

base::expected<HttpReply, std::string> HttpPoster::post(const std::string& url,
                                                        const Headers& headers,
                                                        std::string_view body,
                                                        std::chrono::milliseconds timeout) {
  http::ClientRequest request;
  request.method = "POST";
  request.url = url;
  for (const auto& [name, value] : headers) request.headers.push_back({name, value});
  request.body = body;
  request.max_redirects = 0;  // an endpoint that moved answers with its 3xx
  request.timeout = timeout;
  request.cancel = cancel_;
  auto answer = client_->perform(request, kMaxReplyBody);
  if (!answer) return base::unexpected(std::move(answer.error().message));
  HttpReply reply;
  reply.status = answer->head.status;
  if (auto retry = answer->head.header("retry-after")) reply.retry_after = std::string(*retry);
  return reply;
}

}  // namespace telemetry
