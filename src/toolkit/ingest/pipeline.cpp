#include "toolkit/ingest/pipeline.hpp"

namespace toolkit::ingest {

boost::asio::awaitable<base::expected<IngestReport, core::Error>> IngestPipeline::run(
    const std::filesystem::path&, const base::Uuid&, const base::Uuid&) const {
  co_return base::unexpected(core::Error::other("pipeline: not available yet"));
}

}  // namespace toolkit::ingest
