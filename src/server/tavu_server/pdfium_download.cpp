/*
 * Makes one blocking download call out of the coroutine fetch of http::Client. The returned
 * function copies the limits, spawns a coroutine on the io_context and waits on a future, which
 * the coroutine fulfils with its result or the completion handler with an exception. Both kinds of
 * failure come back as an error string.
 */
#include "server/tavu_server/pdfium_download.hpp"

#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <future>
#include <memory>

#include "http/client.hpp"

namespace tavu_server {

namespace {

using Fetched = base::expected<http::ClientResponse, http::ClientError>;

// The request is taken by value, so it lives in the coroutine frame even after the waiting caller
// has given up.
boost::asio::awaitable<void> fetch_into(http::Client& client, http::ClientRequest request,
                                        size_t max_body,
                                        std::shared_ptr<std::promise<Fetched>> done) {
  auto fetched = co_await client.fetch(request, max_body);
  done->set_value(std::move(fetched));
}

}  // namespace

toolkit::parser_pdf::FetchFn pdfium_fetch(http::Client& client, boost::asio::io_context& io,
                                          const http::ClientRequest& limits) {
  return [&client, &io, limits](
             const std::string& url,
             size_t max_body) -> base::expected<toolkit::parser_pdf::FetchResponse, std::string> {
    http::ClientRequest request = limits;
    request.method = "GET";
    request.url = url;
    request.transfer = true;  // the library's archive: it may outlast the deadline while it moves
    // Shared by the caller, the coroutine and its completion handler, since the caller may return
    // while the other two still exist.
    auto done = std::make_shared<std::promise<Fetched>>();
    auto answer = done->get_future();
    boost::asio::co_spawn(io, fetch_into(client, std::move(request), max_body, done),
                          [done](std::exception_ptr fault) {
                            if (fault) done->set_exception(fault);
                          });
    // A stopped runtime never finishes the transfer: give up rather than wait for ever.
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      // Looked at after each 100 ms without an answer, so a stop is noticed within about that
      // time.
      if (io.stopped()) return base::unexpected(std::string("the runtime stopped"));
    }
    try {
      auto fetched = answer.get();
      if (!fetched) return base::unexpected(std::move(fetched).error().message);
      // An HTTP error status such as 404 still counts as a fetched response; the caller must look
      // at the status.
      return toolkit::parser_pdf::FetchResponse{fetched->head.status, std::move(fetched->body)};
    } catch (const std::exception& e) {
      return base::unexpected(std::string("the transfer failed: ") + e.what());
    }
  };
}

}  // namespace tavu_server
