#include "toolkit/sdk/sdk_impl.hpp"

namespace toolkit::sdk {

Sdk::Result<IngestOutcome> Sdk::ingest_file(const std::filesystem::path&) {
  co_return base::unexpected(core::Error::other("ingest_file: not available yet"));
}

Sdk::Result<std::vector<FileOutcome>> Sdk::ingest_files(const std::vector<std::filesystem::path>&,
                                                        std::optional<size_t>,
                                                        const BatchCallback&) {
  co_return base::unexpected(core::Error::other("ingest_files: not available yet"));
}

}  // namespace toolkit::sdk
