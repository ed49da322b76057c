// Request and response payloads of the /notebook routes. Requests are read with read_body<T>;
// responses are written with their members in declaration order.
#pragma once

#include <cstdint>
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

// GET /notebook/status.
struct NotebookStatusResponse {
  bool engine_ready = false;  // engineReady
  bool llm_ready = false;     // llmReady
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

  static SourceListItemDto of(const ::notebook::SourceMeta& source);
};

std::string to_json(const NotebookStatusResponse& status);
std::string to_json(const NotebookSummaryDto& summary);
std::string to_json(const std::vector<NotebookSummaryDto>& summaries);
std::string to_json(const std::vector<SourceListItemDto>& sources);

}  // namespace tavu_server::routes::notebook
