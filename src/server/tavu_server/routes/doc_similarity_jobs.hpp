// The index jobs of /doc-similarity: run-now starts an index run in the background, the job
// status hands back the Box tokens refreshed during it (once), cancel asks it to stop, and wipe
// rebuilds the engine from empty index files or removes everything that came from Box.
#pragma once

#include "server/tavu_server/routes/doc_similarity.hpp"

namespace tavu_server::routes::doc_similarity {

http::Handler run_now(State state);
http::Handler get_job(State state);
http::Handler cancel_job(State state);
http::Handler wipe_index(State state);

}  // namespace tavu_server::routes::doc_similarity
