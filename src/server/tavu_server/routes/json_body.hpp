// Reading a route's JSON payload from the request, or the refusal to send instead.
#pragma once

#include <variant>

#include "http/message.hpp"
#include "server/api_types/reader.hpp"

namespace tavu_server::routes {

inline http::Response to_response(const api_types::Rejection& r) {
  return http::Response::bytes(static_cast<unsigned>(r.status), r.content_type, r.body);
}

template <class T>
std::variant<T, http::Response> read_json_body(const http::Request& req) {
  auto payload = api_types::read_body<T>(req.header("content-type"), req.body);
  if (!payload) return to_response(payload.error());
  return std::move(*payload);
}

inline http::Response json_ok(std::string body) {
  return http::Response::json(200, std::move(body));
}

}  // namespace tavu_server::routes
