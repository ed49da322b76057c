// Adding files and folders to a notebook: POST /notebook/notebooks/{id}/sources.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/message.hpp"
#include "server/api_types/reader.hpp"
#include "server/tavu_server/routes/notebook_state.hpp"
#include "server/tavu_server/routes/notebook_types.hpp"

namespace tavu_server::routes::notebook {

// One tried file, or a notice about a folder as a whole.
struct SourceDto {
  std::string path;
  std::string title;
  uint64_t chunks = 0;
  bool unchanged = false;
  std::optional<std::string> error;  // written as null when absent
};
std::string to_json(const std::vector<SourceDto>& sources);

inline constexpr size_t kMaxPathsPerRequest = 20;
inline constexpr size_t kMaxFilesPerFolder = 100;

http::Handler add_sources(std::shared_ptr<NotebookState> state);

}  // namespace tavu_server::routes::notebook
