#include "toolkit/sdk/sdk_impl.hpp"

namespace toolkit::sdk {

Sdk::Result<std::vector<ScoredChunk>> Sdk::ask(const std::string&, const AskOptions&,
                                               core::TokenCallback&&) {
  co_return base::unexpected(core::Error::other("ask: not available yet"));
}

}  // namespace toolkit::sdk
