// Box's authorisation and token endpoints for tests, on FakeBox's API port: one registered
// application, single-use codes, refresh tokens that rotate and die when used, and scripted token
// answers. Thread-safe: the peer's thread answers while the test reads.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include "cloud/box_client/testing/fake_box.hpp"
#include "http/testing/fake_peer.hpp"

namespace cloud::box_client::testing {

struct FakeBoxApp {
  std::string client_id = "fake-client";
  std::string client_secret = "fake-secret";
  std::string redirect_uri;  // what /api/oauth2/authorize and the code exchange must be given
};

class FakeBoxOAuth {
 public:
  // Serves GET /api/oauth2/authorize and POST /oauth2/token on the API port of `box`.
  FakeBoxOAuth(FakeBox& box, FakeBoxApp app);

  std::string authorize_url() const;  // the peer's /api/oauth2/authorize
  std::string token_url() const;      // the peer's /oauth2/token

  // The authorisation page answers error=access_denied instead of a code.
  void deny(bool on);
  // A code as the authorisation page would issue, and a live refresh token.
  std::string issue_code();
  void accept_code(std::string code);
  std::string issue_refresh_token();
  // The next token request gets `reply` instead of its real answer.
  void script_token_reply(http::testing::Reply reply);
  // Every token answer waits this long first.
  void delay_token_replies(std::chrono::milliseconds delay);
  // Token requests that reached the endpoint, and those that exchanged something.
  size_t token_requests() const;
  size_t exchanges() const;

 private:
  http::testing::Reply authorize(const http::testing::RecordedRequest& request);
  http::testing::Reply token(const http::testing::RecordedRequest& request);
  std::string mint(const char* prefix);

  http::testing::FakePeer& peer_;
  FakeBoxApp app_;
  mutable std::mutex mutex_;
  bool deny_ = false;
  std::set<std::string> codes_;
  std::set<std::string> refresh_tokens_;
  std::deque<http::testing::Reply> scripted_;
  std::chrono::milliseconds delay_{0};
  size_t requests_ = 0;
  size_t exchanges_ = 0;
  size_t minted_ = 0;
};

}  // namespace cloud::box_client::testing
