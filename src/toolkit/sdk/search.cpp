#include "toolkit/sdk/sdk_impl.hpp"

namespace toolkit::sdk {

Sdk::Result<std::vector<ScoredChunk>> Sdk::search(const std::string&, const RetrievalOptions&) {
  co_return base::unexpected(core::Error::other("search: not available yet"));
}

}  // namespace toolkit::sdk
