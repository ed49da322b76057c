// A generator for tests: answers each request with scripted pieces after an optional delay on
// the caller's executor, or fails; stops delivering pieces once the request's cancellation flag
// is set, as a real generator ends early. Records every request. For one thread at a time.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "toolkit/core/llm.hpp"

namespace toolkit::core::testing {

class ScriptedLlm final : public Llm {
 public:
  struct Reply {
    std::vector<std::string> pieces;
    bool fail = false;
    std::chrono::milliseconds delay{0};
  };

  // Taken one per request, oldest first; once empty, every request gets `pieces` or fails with
  // `fail`.
  std::deque<Reply> replies;
  std::vector<std::string> pieces;
  bool fail = false;
  std::vector<GenerateRequest> requests;
  // Whether a request stopped by its flag ends with the error "cancelled", as the engine's does.
  bool cancel_fails = false;
  size_t delivered = 0;  // pieces handed to callbacks, over all requests
  uint64_t epoch = 0;    // what model_epoch gives

  uint64_t model_epoch() const override { return epoch; }

  boost::asio::awaitable<base::expected<void, Error>> generate(GenerateRequest&& request,
                                                               TokenCallback&& on_token) override {
    Reply reply{pieces, fail, {}};
    if (!replies.empty()) {
      reply = std::move(replies.front());
      replies.pop_front();
    }
    const base::CancelFlag cancel = request.cancel;
    requests.push_back(std::move(request));
    if (reply.delay.count() > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, reply.delay);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    if (reply.fail) co_return base::unexpected(Error::llm("no model selected"));
    for (auto& p : reply.pieces) {
      if (cancel.cancelled()) {
        if (cancel_fails) co_return base::unexpected(Error::llm("cancelled"));
        break;
      }
      on_token(std::move(p));
      ++delivered;
    }
    co_return base::expected<void, Error>{};
  }
};

}  // namespace toolkit::core::testing
