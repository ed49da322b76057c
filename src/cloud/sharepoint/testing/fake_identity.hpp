// The identity platform's authorisation and token endpoints for tests, on the fake peer: one
// registered public client, single-use codes bound to their PKCE challenge, redirect address and
// client, refresh tokens that rotate (the used one dies) and can be revoked, and scripted token
// answers. Thread-safe: the peer's thread answers while the test reads.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "http/testing/fake_peer.hpp"

namespace sharepoint::testing {

struct FakeIdentityApp {
  std::string tenant = "organizations";
  std::string client_id = "fake-sharepoint-client";
  std::string scopes = "Sites.ReadWrite.All Files.ReadWrite.All User.Read offline_access";
};

class FakeIdentity {
 public:
  explicit FakeIdentity(FakeIdentityApp app = {});
  void start() { peer_.start(); }

  std::string authority() const;  // "http://127.0.0.1:<port>"
  const FakeIdentityApp& app() const { return app_; }

  // The authorisation page answers error=access_denied instead of a code.
  void deny(bool on);
  // A live refresh token, and one that the next use refuses as revoked.
  std::string issue_refresh_token();
  void revoke(const std::string& refresh_token);
  // The next token request gets `reply` instead of its real answer.
  void script_token_reply(http::testing::Reply reply);
  // Token answers leave out refresh_token / expires_in.
  void omit_refresh_token(bool on);
  void omit_expires_in(bool on);
  // Token answers come after this stall.
  void delay_token_replies(std::chrono::milliseconds delay);

  std::vector<http::testing::RecordedRequest> requests() const { return peer_.requests(); }
  std::vector<http::testing::RecordedRequest> token_requests() const;
  size_t authorize_requests() const;
  // Tokens, codes and refresh tokens handed out so far (for leak checks).
  std::vector<std::string> secrets() const;
  http::testing::FakePeer& peer() { return peer_; }

 private:
  struct Code {
    std::string challenge;
    std::string redirect_uri;
  };
  http::testing::Reply authorize(const http::testing::RecordedRequest& request);
  http::testing::Reply token(const http::testing::RecordedRequest& request);
  http::testing::Reply token_answer(const http::testing::RecordedRequest& request);
  http::testing::Reply tokens_reply(bool with_refresh);
  std::string mint(const char* prefix);

  FakeIdentityApp app_;
  http::testing::FakePeer peer_;
  mutable std::mutex mutex_;
  bool deny_ = false;
  bool omit_refresh_ = false;
  bool omit_expires_ = false;
  std::chrono::milliseconds token_delay_{0};
  std::map<std::string, Code> codes_;
  std::set<std::string> refresh_tokens_;
  std::set<std::string> revoked_;
  std::deque<http::testing::Reply> scripted_;
  std::vector<std::string> secrets_;
  size_t authorize_count_ = 0;
  size_t minted_ = 0;
};

}  // namespace sharepoint::testing
