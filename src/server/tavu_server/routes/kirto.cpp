/*
 * Turns a request's text and its options into citation links by way of the shared KirtoState. The
 * body is read and measured first, then its strings are moved into a job that parses them, and the
 * job's answer goes out as it is. Refused bodies, oversized texts and parse errors alike come back
 * as HTTP 200 with an error envelope, so a client has to look at the status inside the JSON.
 */
#include "server/tavu_server/routes/kirto.hpp"

#include <string>

#include "base/log.hpp"
#include "server/api_types/citation_results.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/envelopes.hpp"
#include "server/tavu_server/kirto_state.hpp"
#include "server/tavu_server/routes/route.hpp"

namespace tavu_server::routes::kirto {

namespace {

namespace log = base::log;
using api_types::Status;
constexpr auto kTarget = "tavu_server::routes::kirto";

http::Response error_envelope(std::string message) {
  return json_ok(api_types::result_response(Status::kError, std::nullopt, std::move(message)));
}

// The rejection's own status, such as 413, does not become the HTTP status. The span is entered by
// hand because no RouteCall exists yet at this stage.
http::Response invalid_request(const http::Request& req, const api_types::Rejection& why) {
  log::SpanScope scope(req.span);
  log::error(kTarget, "kirto/parse: invalid request", {{"error", why.body}});
  return error_envelope(api_types::invalid_request_message(why));
}

}  // namespace

http::Handler kirto_parse(const AppState& state) {
  // The handler outlives this call, so it keeps its own shared pointer and not the reference to
  // the application state.
  std::shared_ptr<KirtoState> kirto = state.kirto_state;
  using Request = api_types::KirtoParseRequest;
  auto read = [](http::Request& req) -> Read<Request> {
    auto payload = api_types::read_body<Request>(req.header("content-type"), req.body);
    if (!payload) return invalid_request(req, payload.error());
    // The payload holds the text: the body's bytes go before the parse.
    std::string().swap(req.body);
    return std::move(*payload);
  };
  auto check = [](http::Request& req, const Request& request) -> std::optional<http::Response> {
    // The limit itself is allowed: 4194304 bytes pass and 4194305 are refused. The size is that of
    // the decoded text, not of the JSON around it.
    if (request.parse_text.size() <= kMaxParseTextBytes) return std::nullopt;
    return invalid_request(
        req, api_types::Rejection{413, "text/plain; charset=utf-8",
                                  "parseText of " + std::to_string(request.parse_text.size()) +
                                      " bytes is longer than the limit of " +
                                      std::to_string(kMaxParseTextBytes) + " bytes"});
  };
  return frame<Request>(
      read, check,
      [kirto](http::Request& req, Request& request) -> boost::asio::awaitable<http::Response> {
        // Taken now because the text is moved into the job below, and the log of the finished call
        // needs the length again.
        const std::string text_len = std::to_string(request.parse_text.size());
        const RouteCall call(req, kTarget, "kirto/parse");
        call.started({{"text_len", text_len}});
        // The job owns the strings and moves them on into the parse, so it can run only once.
        auto job = [kirto, request = std::move(
                               request)]() mutable -> base::expected<std::string, std::string> {
          auto result = kirto->parse(std::move(request.parse_text), std::move(request.jkg_style),
                                     std::move(request.hou_cd), std::move(request.naiyo_gz_ymd));
          if (!result) return base::unexpected(std::move(result.error()));
          return api_types::kirto_parse_answer(std::move(*result));
        };
        auto on_value = [&](std::string& answer, log::Fields& done) {
          done = {{"text_len", text_len}};
          return json_ok(std::move(answer));
        };
        // A refusal of the driver (no jkgStyle, a date that is not a number) is the request's
        // error.
        auto on_error = [&](std::string& text) {
          return call.fail(error_envelope, std::move(text));
        };
        co_return co_await run_engine(call, job, error_envelope, on_value, on_error);
      });
}

}  // namespace tavu_server::routes::kirto
