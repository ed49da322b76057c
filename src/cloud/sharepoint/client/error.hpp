// The one error of the SharePoint library: every Graph operation, the sign-in and the token code
// end with their result or a SharePointError. `message()` is the display text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cloud/sharepoint/model/errors.hpp"

namespace sharepoint {

// A request of the Graph request profile that got no answer.
struct GraphSdkFailure {
  std::string kind;  // "Connect", "TooManyRedirects", …
  std::string message;
};

struct GraphApiFailure {
  std::string body;  // the answer's body, invalid UTF-8 replaced
  std::optional<std::string> code;
  std::optional<std::string> message;
  GraphApiErrorResponse error_response;
  uint16_t status = 0;
};

struct UploadTooLargeFailure {
  uint64_t size = 0;
  uint64_t limit = 0;
};

class SharePointError {
 public:
  enum class Kind {
    GraphSdk,
    Http,
    GraphApi,
    OAuth,
    OAuthInvalidGrant,
    UploadTooLarge,
    UrlParse,
    Io,
    FolderNotEmpty,
  };

  SharePointError() : SharePointError(Kind::Http, {}) {}
  static SharePointError graph_sdk(GraphSdkFailure failure);
  static SharePointError http(std::string text);
  static SharePointError graph_api(GraphApiFailure failure);
  static SharePointError oauth(std::string text);
  static SharePointError oauth_invalid_grant(std::string description);
  static SharePointError upload_too_large(uint64_t size, uint64_t limit);
  static SharePointError url_parse(std::string text);
  static SharePointError io(std::string text);
  // A folder that still holds items, refused by a delete that is not recursive.
  static SharePointError folder_not_empty(int64_t child_count);

  Kind kind() const { return kind_; }
  // The text of Http, OAuth, OAuthInvalidGrant, UrlParse and Io; the message of GraphSdk.
  const std::string& text() const { return text_; }
  const GraphSdkFailure* graph_sdk_failure() const {
    return std::get_if<GraphSdkFailure>(&detail_);
  }
  const GraphApiFailure* graph_api_failure() const {
    return std::get_if<GraphApiFailure>(&detail_);
  }
  const UploadTooLargeFailure* upload_too_large_failure() const {
    return std::get_if<UploadTooLargeFailure>(&detail_);
  }
  int64_t child_count() const;  // of FolderNotEmpty; 0 otherwise
  // The seconds of the Retry-After header of the answer that failed, when it had one.
  std::optional<uint64_t> retry_after_secs() const { return retry_after_secs_; }
  void set_retry_after_secs(std::optional<uint64_t> secs) { retry_after_secs_ = secs; }

  std::string message() const;

 private:
  SharePointError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::variant<std::monostate, GraphSdkFailure, GraphApiFailure, UploadTooLargeFailure, int64_t>
      detail_;
  std::optional<uint64_t> retry_after_secs_;
};

// None, or Some("…") with the text escaped as debug texts are (unprintable characters as \u{…}).
std::string debug_optional(const std::optional<std::string>& text);

}  // namespace sharepoint
