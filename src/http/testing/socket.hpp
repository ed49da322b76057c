// Blocking socket reads for tests that speak raw HTTP to a server.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace http::testing {

// Reads until `until` appears in what was read, or the peer closes or fails.
std::string read_until(boost::asio::ip::tcp::socket& socket, const std::string& until);

}  // namespace http::testing
