// Request and response payloads of the /notebook routes. Requests are read with read_body<T>;
// responses are written with their members in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/notebook/registry.hpp"
#include "server/api_types/reader.hpp"

namespace tavu_server::routes::notebook {

// POST /notebook/notebooks.
struct CreateNotebookRequest {
  std::string name;
};
const api_types::Record<CreateNotebookRequest>& record_of(const CreateNotebookRequest*);

// POST /notebook/notebooks/{id}/sources.
struct AddSourcesRequest {
  std::vector<std::string> paths;  // used as sent
};
const api_types::Record<AddSourcesRequest>& record_of(const AddSourcesRequest*);

// POST /notebook/notebooks/{id}/ask.
struct AskRequest {
  std::string question;
};
const api_types::Record<AskRequest>& record_of(const AskRequest*);

// POST /notebook/models/download, /cancel and /select.
struct ModelFileRequest {
  std::string file;
};
const api_types::Record<ModelFileRequest>& record_of(const ModelFileRequest*);

// GET /notebook/status: what the notebook runs on.
struct NotebookEngineStatus {
  std::string kind;                      // "static-jp" or "dummy"
  std::optional<std::string> model_dir;  // modelDir: the embedding-model folder
  uint64_t dim = 0;                      // of the stored vectors
  bool persistent = false;               // chunks are kept in the data folder across restarts
  std::optional<std::string> note;       // why they are not
};

struct NotebookLlmStatus {
  std::string kind = "none";          // "llama.cpp", "stub" (the development stub) or "none"
  std::optional<std::string> path;    // the GGUF file
  std::optional<std::string> family;  // its chat format: "gemma4" or "qwen"
  std::optional<std::string> note;    // why no configured model answers
};

struct NotebookStartupStatus {
  uint64_t attempts = 0;                       // engine builds begun
  std::optional<std::string> last_error;       // lastError: of the failed build being retried
  std::optional<std::string> next_attempt_at;  // nextAttemptAt: RFC 3339 UTC
};

struct NotebookStatusResponse {
  bool engine_ready = false;                   // engineReady
  bool llm_ready = false;                      // llmReady
  std::optional<NotebookEngineStatus> engine;  // null until the engine is installed
  NotebookLlmStatus llm;
  NotebookStartupStatus startup;
};

struct NotebookSummaryDto {
  std::string id;  // lower-case hyphenated
  std::string name;
  uint64_t source_count = 0;  // sourceCount

  static NotebookSummaryDto of(const ::notebook::NotebookMeta& nb);
};

struct SourceListItemDto {
  std::string path;
  std::string title;
  uint64_t chunks = 0;
  // Left out unless the source is not ingested, or holds nothing a search can find ("no
  // searchable text").
  std::optional<std::string> note;

  static SourceListItemDto of(const ::notebook::SourceMeta& source);
};

std::string to_json(const NotebookStatusResponse& status);
std::string to_json(const NotebookSummaryDto& summary);
std::string to_json(const std::vector<NotebookSummaryDto>& summaries);
std::string to_json(const std::vector<SourceListItemDto>& sources);

}  // namespace tavu_server::routes::notebook
