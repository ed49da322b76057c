// Asking a notebook a question: POST /notebook/notebooks/{id}/ask answers at once with a
// server-sent-event stream of token events, then the sources (or an error), then done.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/notebook/registry.hpp"
#include "http/message.hpp"
#include "server/api_types/reader.hpp"
#include "server/tavu_server/routes/notebook_state.hpp"
#include "server/tavu_server/routes/notebook_types.hpp"
#include "toolkit/sdk/sdk.hpp"

namespace tavu_server::routes::notebook {

// One passage the answer drew on.
struct CitationDto {
  uint64_t index = 0;  // from 1, in the order the ask returned the chunks
  std::optional<std::string> title;
  std::optional<std::string> path;
  std::string text;
  std::vector<std::string> heading_path;  // headingPath
  std::optional<uint32_t> page;
  float score = 0;
};

// The citations of the hits; title and path from the notebook's source with the chunk's source
// id, none when the registry lacks it. The caller holds the registry's lock.
std::vector<CitationDto> citations_of(const ::notebook::NotebookRegistry& registry,
                                      const base::Uuid& notebook_id,
                                      const std::vector<toolkit::sdk::ScoredChunk>& hits);

// The events' data, compact JSON with keys in ascending byte order.
std::string token_event(const std::string& fragment);
std::string sources_event(const std::vector<CitationDto>& citations);
std::string error_event(const std::string& message);
std::string done_event();

// The options every notebook question is asked with.
toolkit::sdk::AskOptions notebook_ask_options(bool caption_enrichment);

inline constexpr std::chrono::seconds kAskKeepAlive{15};

http::Handler ask_notebook(std::shared_ptr<NotebookState> state,
                           std::chrono::steady_clock::duration keep_alive = kAskKeepAlive);

}  // namespace tavu_server::routes::notebook
