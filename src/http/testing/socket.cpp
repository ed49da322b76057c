/*
 * Collects whatever a blocking socket delivers until a marker shows up, and hands back everything
 * read, marker or not.
 */
#include "http/testing/socket.hpp"

namespace http::testing {

std::string read_until(boost::asio::ip::tcp::socket& socket, const std::string& until) {
  std::string out;
  char buf[4096];
  boost::system::error_code ec;
  // The whole of out is searched each time, so a marker split across two reads is still found;
  // bytes after it stay in the result.
  while (out.find(until) == std::string::npos) {
    const size_t n = socket.read_some(boost::asio::buffer(buf), ec);
    if (ec) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace http::testing
