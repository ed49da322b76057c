// FakeBox: Box's API on 127.0.0.1 for tests, over an in-memory account (one user, a folder tree,
// files with their content and representations), recording every request. It listens on two
// ports: the API port (the API and upload bases, info addresses, content templates) and a
// content port, which refuses any request that carries Authorization, as Box's content hosts
// do for redirected downloads. Scripts matched by method and path answer before the account,
// faults included (the content port takes scripts through content_peer().on()). Binds when made,
// serves after start(), as FakePeer does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/box_client/endpoints.hpp"
#include "http/testing/fake_peer.hpp"

namespace cloud::box_client::testing {

using http::testing::PeerHandler;
using http::testing::RecordedRequest;
using http::testing::Reply;

struct FakeRepresentation {
  std::string name;               // "extracted_text"
  std::string state = "success";  // status.state; empty: the entry has no status
  std::string content;            // what the content template serves
};

// One part of a multipart upload as FakeBox read it back.
struct FormPart {
  std::string disposition;              // the Content-Disposition value
  std::string name;                     // its name parameter
  std::optional<std::string> filename;  // its filename parameter, as written
  bool has_content_type = false;
  std::vector<std::string> header_lines;
  std::string body;
};

struct FakeUpload {
  std::string target;
  std::string content_type;
  bool well_formed = false;  // the body was a multipart form of the request's boundary
  std::vector<FormPart> parts;
};

class FakeBox {
 public:
  FakeBox();
  ~FakeBox();
  FakeBox(const FakeBox&) = delete;
  FakeBox& operator=(const FakeBox&) = delete;

  void start();

  std::string api_base() const;     // http://127.0.0.1:<api port>/2.0
  std::string upload_base() const;  // http://127.0.0.1:<api port>/api/2.0
  std::string api_url(std::string_view target) const;
  std::string content_url(std::string_view target) const;
  // The bases above with the given limits and the OAuth endpoints of this port; the allow-list
  // settings stay Box's own.
  Endpoints endpoints() const;
  http::testing::FakePeer& api_peer();
  http::testing::FakePeer& content_peer();

  // ---- the account (the root folder "0" exists) ----
  void add_folder(std::string id, std::string name, std::string parent_id = "0");
  void add_file(std::string id, std::string name, std::string parent_id, std::string content);
  void add_representation(std::string_view file_id, FakeRepresentation rep);
  // A file's content as the account holds it now; nullopt for no such file.
  std::optional<std::string> file_content(std::string_view file_id) const;
  bool has_item(std::string_view id) const;
  std::optional<std::string> item_name(std::string_view id) const;
  std::optional<std::string> item_parent(std::string_view id) const;
  // `count` earlier versions of a file ("<file>-v<n>", content "version <n>"), newest first.
  void add_versions(std::string_view file_id, size_t count);
  // How file content is sent: in pieces of `piece` bytes (0: at once), and through a 302 to the
  // content port when `redirect`.
  void set_content_delivery(uint64_t piece, bool redirect);
  // The lock and shared_link members of a file as its last PUT left them ("" when absent).
  std::string file_member(std::string_view file_id, std::string_view key) const;
  // Every multipart upload received, parsed back.
  std::vector<FakeUpload> uploads() const;

  // Requests with this bearer token are answered 401 (Box's expired-token answer).
  void reject_token(std::string token);
  // Answers `method` on `path` (raw, query aside; a trailing "/*" covers every path below) before
  // the account does; a later script for the same pair replaces the earlier one.
  void script(std::string method, std::string path, PeerHandler handler);

  // Requests to the API port and to the content port, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> content_requests() const;

  // ---- answers for scripts ----
  // Box's error object with the given status, code and message.
  static Reply error_reply(unsigned status, std::string code, std::string message);
  // A 429 with this Retry-After value.
  static Reply rate_limited(std::string retry_after);

  // The full JSON item of an account item, as GET answers it.
  std::string item_json(std::string_view id) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Form-decodes a query (the part after "?" of a target) into its pairs, in order.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view target);
// The value of the first pair named `name`.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

}  // namespace cloud::box_client::testing
