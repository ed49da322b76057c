// Adding files and folders to a notebook: POST /notebook/notebooks/{id}/sources.
#pragma once

#include <boost/asio/any_io_executor.hpp>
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

// A source the registry lists without an id or chunks: nothing of it is stored, as a damaged store
// set aside leaves its sources. Without a note it waits to be ingested again.
bool not_ingested(const ::notebook::SourceMeta& source);

// A damaged store, found at start-up or by an add: the store goes aside with its cache
// (NotebookEngine::set_aside_damaged_store), every source of the notebook is marked not ingested
// and the registry is saved, the notebook and its source list kept. The note asks answer.
std::string set_aside_damaged_notebook(NotebookState& state, ::notebook::NotebookEngine& engine,
                                       const base::Uuid& id, const std::string& reason);

// Ingests again, from their paths, the notebook's sources marked not ingested, recording each as
// an add does; one that cannot be read or ingested keeps why as its note ("not ingested: …"), and
// after a damaged store or a full disk the rest keep that as theirs, to be tried at the next
// start. Afterwards asks answer again.
boost::asio::awaitable<void> ingest_sources_again(NotebookState& state,
                                                  ::notebook::NotebookEngine& engine,
                                                  const base::Uuid& id);
// The same as a task of its own on `executor`, while the caller goes on.
void spawn_ingest_sources_again(const boost::asio::any_io_executor& executor,
                                std::shared_ptr<NotebookState> state,
                                std::shared_ptr<::notebook::NotebookEngine> engine,
                                const base::Uuid& id);

}  // namespace tavu_server::routes::notebook
