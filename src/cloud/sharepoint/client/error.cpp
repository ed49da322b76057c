/*
 * Builds the SharePointError values of the library and turns them into display text. Each factory
 * fixes the kind and puts its data in one of two places: plain text in text_, or a structured
 * failure in detail_. message() later picks by kind and reads from the place that factory filled,
 * so a kind and its detail_ alternative must stay paired.
 */
#include "cloud/sharepoint/client/error.hpp"

#include "base/debug_text.hpp"

namespace sharepoint {

SharePointError SharePointError::graph_sdk(GraphSdkFailure failure) {
  // failure.message is copied into text_ before the whole failure moves into detail_; in the other
  // order text_ would be taken from a moved-from string.
  SharePointError e(Kind::GraphSdk, failure.message);
  e.detail_ = std::move(failure);
  return e;
}

SharePointError SharePointError::http(std::string text) { return {Kind::Http, std::move(text)}; }

SharePointError SharePointError::graph_api(GraphApiFailure failure) {
  SharePointError e(Kind::GraphApi, {});
  e.detail_ = std::move(failure);
  return e;
}

SharePointError SharePointError::oauth(std::string text) { return {Kind::OAuth, std::move(text)}; }

SharePointError SharePointError::oauth_invalid_grant(std::string description) {
  return {Kind::OAuthInvalidGrant, std::move(description)};
}

SharePointError SharePointError::upload_too_large(uint64_t size, uint64_t limit) {
  SharePointError e(Kind::UploadTooLarge, {});
  e.detail_ = UploadTooLargeFailure{size, limit};
  return e;
}

SharePointError SharePointError::url_parse(std::string text) {
  return {Kind::UrlParse, std::move(text)};
}

SharePointError SharePointError::io(std::string text) { return {Kind::Io, std::move(text)}; }

SharePointError SharePointError::folder_not_empty(int64_t child_count) {
  SharePointError e(Kind::FolderNotEmpty, {});
  e.detail_ = child_count;
  return e;
}

// The count shares the variant with the structured failures, so get_if gives null for every other
// kind and the result falls back to 0.
int64_t SharePointError::child_count() const {
  const auto* n = std::get_if<int64_t>(&detail_);
  return n ? *n : 0;
}

std::string SharePointError::message() const {
  switch (kind_) {
    case Kind::GraphSdk:
      return "graph sdk error: " + text_;
    case Kind::Http:
      return "http error: " + text_;
    case Kind::GraphApi: {
      // The unchecked dereference holds because graph_api() is what sets this kind, and it fills
      // detail_ too. Status 404 with code "itemNotFound" and an empty message gives "graph api
      // error: status=404, code=itemNotFound".
      const GraphApiFailure& f = *graph_api_failure();
      std::string text = "graph api error: status=" + std::to_string(f.status);
      if (f.code && !f.code->empty()) text += ", code=" + *f.code;
      if (f.message && !f.message->empty()) text += ", message=" + *f.message;
      return text;
    }
    case Kind::OAuth:
      return "oauth error: " + text_;
    case Kind::OAuthInvalidGrant:
      return "oauth invalid_grant: " + text_;
    case Kind::UploadTooLarge: {
      const UploadTooLargeFailure& f = *upload_too_large_failure();
      return "upload too large: " + std::to_string(f.size) +
             " bytes exceeds small-upload limit of " + std::to_string(f.limit) + " bytes";
    }
    case Kind::UrlParse:
      return "url parse error: " + text_;
    case Kind::Io:
      return "io error: " + text_;
    case Kind::FolderNotEmpty:
      return "folder is not empty: " + std::to_string(child_count()) + " items";
  }
  return {};
}

// Keeps an absent text apart from an empty one: nullopt gives None, an empty string goes through
// the quoting into Some(…).
std::string debug_optional(const std::optional<std::string>& text) {
  if (!text) return "None";
  return "Some(" + base::debug_quoted(*text, base::DebugEscapes::kUnprintable) + ")";
}

}  // namespace sharepoint
