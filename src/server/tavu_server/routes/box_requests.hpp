// The payloads of the /box routes: JSON bodies read with api_types::read_body and the two query
// strings read with api_types::read_query. Members keep the payload's declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/api_types/query.hpp"
#include "server/api_types/reader.hpp"

namespace tavu_server::routes::box_integration {

struct RefreshAccessTokenRequest {
  std::string refresh_token;
};

struct SearchRequest {
  std::string query;
  std::optional<uint32_t> limit;
  std::optional<uint32_t> offset;
};

struct CreateFolderRequest {
  std::string name;
  std::string parent_id;
};

struct UpdateFolderRequest {
  std::optional<std::string> name;
  std::optional<std::string> parent_id;
};

struct UpdateFileRequest {
  std::optional<std::string> name;
  std::optional<std::string> parent_id;
};

struct LockFileRequest {
  std::optional<std::string> expires_at;
  std::optional<bool> is_download_prevented;
};

struct SetSharedLinkRequest {
  std::optional<std::string> access;
  std::optional<std::string> unshared_at;
  std::optional<std::string> password;
  std::optional<bool> can_download;
};

struct UploadFileRequest {
  std::string folder_id;
  std::string file_name;
  std::string content;  // base64
};

struct UploadFileVersionRequest {
  std::string file_name;
  std::string content;  // base64
};

// Where a JSON string lies in the body, its quotes excluded (escapes and UTF-8 not yet looked at).
struct TextSpan {
  size_t offset = 0;
  size_t size = 0;
};

// The upload payloads with `content` left in the body: the same members, presences and faults.
struct UploadFileSpan {
  std::string folder_id;
  std::string file_name;
  TextSpan content;
};

struct UploadFileVersionSpan {
  std::string file_name;
  TextSpan content;
};

struct PreflightCheckRequest {
  std::string folder_id;
  std::string file_name;
  uint64_t file_size = 0;
};

struct PreflightCheckVersionRequest {
  uint64_t file_size = 0;
};

struct DeleteFolderQuery {
  bool recursive = false;
};

struct DownloadFileQuery {
  std::optional<std::string> version;  // "version=" is the empty text, not none
};

const api_types::Record<RefreshAccessTokenRequest>& record_of(const RefreshAccessTokenRequest*);
const api_types::Record<SearchRequest>& record_of(const SearchRequest*);
const api_types::Record<CreateFolderRequest>& record_of(const CreateFolderRequest*);
const api_types::Record<UpdateFolderRequest>& record_of(const UpdateFolderRequest*);
const api_types::Record<UpdateFileRequest>& record_of(const UpdateFileRequest*);
const api_types::Record<LockFileRequest>& record_of(const LockFileRequest*);
const api_types::Record<SetSharedLinkRequest>& record_of(const SetSharedLinkRequest*);
const api_types::Record<UploadFileRequest>& record_of(const UploadFileRequest*);
const api_types::Record<UploadFileVersionRequest>& record_of(const UploadFileVersionRequest*);
const api_types::Record<UploadFileSpan>& record_of(const UploadFileSpan*);
const api_types::Record<UploadFileVersionSpan>& record_of(const UploadFileVersionSpan*);
const api_types::Record<PreflightCheckRequest>& record_of(const PreflightCheckRequest*);
const api_types::Record<PreflightCheckVersionRequest>& record_of(
    const PreflightCheckVersionRequest*);
const api_types::QueryRecord<DeleteFolderQuery>& query_record_of(const DeleteFolderQuery*);
const api_types::QueryRecord<DownloadFileQuery>& query_record_of(const DownloadFileQuery*);

}  // namespace tavu_server::routes::box_integration
