// The index jobs of /doc-similarity: run-now starts an index run in the background, the job
// status hands back the Box tokens refreshed during it (once), cancel asks it to stop, and wipe
// rebuilds the engine from empty index files or removes everything that came from Box.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "server/tavu_server/routes/doc_similarity.hpp"

namespace tavu_server::routes::doc_similarity {

http::Handler run_now(State state);
// Starts a run of the local folders as run-now without Box credentials does; false when another
// job runs or no engine is installed.
bool start_local_run(const State& state, const boost::asio::any_io_executor& executor);
http::Handler get_job(State state);
http::Handler cancel_job(State state);
http::Handler wipe_index(State state);

}  // namespace tavu_server::routes::doc_similarity
