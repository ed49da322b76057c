// What the document-similarity index does when a read or a write finds its database damaged or
// its disk full, wherever that happens: a damaged index goes aside as at its opening and a fresh
// one takes its place, to be rebuilt by the next run; a full disk ends the run.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "apps/doc_similarity/state.hpp"
#include "toolkit/core/error.hpp"

namespace doc_similarity {

// The text that ends a run or a request for this failure of the engine: "disk full: <path>" or
// "index damaged: …"; none for any other failure.
std::optional<std::string> fatal_store_text(const DocSimEngine& engine,
                                            const toolkit::core::Error& error);

// The damage `reason` found in `damaged`: unless another request handled it already, moves its
// files aside (move_index_aside) and installs an engine over fresh files with the damage noted in
// the state; the Box catalog forgets its files, which left with the chunks. The note as the state
// holds it; true beside it when this call set the files aside.
boost::asio::awaitable<std::pair<std::string, bool>> handle_index_damage(
    std::shared_ptr<DocSimState> state, std::shared_ptr<DocSimEngine> damaged, std::string reason);

// After handle_index_damage set the files aside: the run that rebuilds the index, at once when
// the schedule is on.
void start_rebuild_when_scheduled(const DocSimState& state,
                                  const boost::asio::any_io_executor& executor);

}  // namespace doc_similarity
