// The PDF parser's download function: one GET through the server's http::Client, on the
// io_context, waited for on the calling thread. The parser calls it from a blocking-pool thread
// while the io_context runs on its own threads; never call it on one of those. Once the
// io_context has stopped, the call fails instead of waiting.
#pragma once

#include "toolkit/parser_pdf/provision.hpp"

namespace boost::asio {
class io_context;
}
namespace http {
class Client;
struct ClientRequest;
}  // namespace http

namespace tavu_server {

// `limits` gives the transfer's redirect limit and time-outs; its method and address are set per
// call. `client` and `io` must outlive the function.
toolkit::parser_pdf::FetchFn pdfium_fetch(http::Client& client, boost::asio::io_context& io,
                                          const http::ClientRequest& limits);

}  // namespace tavu_server
