// The index run that run-now starts: every configured local folder through the engine's folder
// ingestion, then every Box source through the Box indexer, reporting into the job's progress.
// The job ends failed when a folder was refused or missing, a Box source ended with an error or
// the Box catalog is unavailable; cancelled when the client asked before a folder, a file or a
// Box source; succeeded otherwise. A failed file is listed in the job (up to a cap) and logged;
// it does not fail the job. The files of local folders no longer configured leave the index.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/doc_similarity/box_source/indexer.hpp"
#include "apps/doc_similarity/box_source/plan.hpp"
#include "apps/doc_similarity/state.hpp"

namespace doc_similarity {

// What run-now hands the run; copies, so a configuration saved meanwhile does not affect it.
struct IndexRunInput {
  std::vector<std::string> local_folders;  // in configuration order
  std::vector<std::string> extensions;     // for the local folders
  std::string job_id;
  std::vector<box_source::BoxSourcePlan> box_plans;
  std::optional<std::string> box_api_base;  // TAVU_BOX_API_BASE, for the API and upload bases
  std::shared_ptr<DocSimEngine> engine;
  std::shared_ptr<IndexJobTable> jobs;
  std::shared_ptr<DocSimState> state;
  std::shared_ptr<box_source::BoxTokenProvider> tokens;  // the job's, when Box may be indexed
  bool box_allowed = false;          // Box sources and credentials (a box-index job)
  bool box_sources_present = false;  // Box sources configured at all
};

boost::asio::awaitable<void> run_index_job(IndexRunInput input);

// Starts the run as one task on `executor` and returns at once. A fault that escapes the run is
// logged and fails the job, so that it never stays running.
void spawn_index_run(const boost::asio::any_io_executor& executor, IndexRunInput input);

}  // namespace doc_similarity
