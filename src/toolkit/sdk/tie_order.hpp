// Hits of equal score put in an order that does not depend on the order their records were
// stored in, so that two indexes of the same files answer alike: by their source's key in the
// index cache (the file's path text), then their place in the source, then their id. Sources
// without a key come after those with one, by source id. Private to the sdk component.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <vector>

#include "base/expected.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/rag/fusion.hpp"
#include "toolkit/sdk/sdk_impl.hpp"

namespace toolkit::sdk {

// Each run of equal scores in `hits` that begins before `limit` sorted by the key; `traits`,
// lined up with the hits or empty, moves with them. The places of hits read in part are read
// from the store for the runs alone.
boost::asio::awaitable<base::expected<void, core::Error>> order_ties(
    Sdk::Impl& s, std::vector<store_core::ScoredChunk>& hits, rag::HitTraits& traits, size_t limit);

}  // namespace toolkit::sdk
