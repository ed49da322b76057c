// The Box half of an index run, for one Box source: walks the folder tree breadth first,
// decides per listed file from the catalog whether it is unchanged, needs new metadata or must
// be indexed again, fetches, parses, chunks, embeds and stores what changed under a fresh
// source id, and removes what left the tree. Every Box request passes the run's throttle.
// A changed file's old chunks are replaced only once its new content is in hand.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/doc_similarity/box_source/catalog.hpp"
#include "apps/doc_similarity/box_source/plan.hpp"
#include "apps/doc_similarity/box_source/token.hpp"
#include "apps/doc_similarity/model_record.hpp"
#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "cloud/box_client/endpoints.hpp"

namespace http {
class Client;
}
namespace cloud::box_client {
class BoxClient;
struct BoxMiniItemEntry;
}  // namespace cloud::box_client

namespace doc_similarity {
class IndexJobTable;
struct DocSimEngine;
}  // namespace doc_similarity

namespace doc_similarity::box_source {

class BoxThrottle;

struct BoxIndexError {
  enum class Kind { Cancelled, Token, Unauthorized, Catalog, Engine, BoxApi };
  Kind kind;
  std::string detail;                  // the carried error's text
  std::optional<BoxTokenError> token;  // Token
  // "box index cancelled", "token: …", "unauthorized even after token refresh", "catalog: …",
  // "engine: …", "box api: …".
  std::string message() const;
};

struct BoxRemoteFile {
  std::string id;
  std::string name;
  std::optional<uint64_t> size;
  std::string path;  // the names of the path collection joined by "/"
  std::optional<std::string> file_version_id;
  std::optional<std::string> sha1;
  std::optional<std::string> modified_at;

  static BoxRemoteFile from_item(const cloud::box_client::BoxMiniItemEntry& item);
};

enum class BoxFileDecisionKind { Unchanged, MetadataOnly, Reindex };
struct BoxFileDecision {
  BoxFileDecisionKind kind;
  std::string version_id;  // MetadataOnly
};

BoxFileDecision decide_box_file(const std::optional<BoxCatalogEntry>& row,
                                const BoxRemoteFile& file);

// The name's extension (after its last ".", none for a leading one only), lower-cased, is one
// of `extensions`.
bool extension_allowed(std::string_view name, const std::vector<std::string>& extensions);

struct BaseOverride {
  std::string api_base;
  std::string upload_base;
};

cloud::box_client::BoxClient make_box_client(http::Client& http,
                                             const cloud::box_client::Endpoints& endpoints,
                                             std::string access_token,
                                             const std::optional<BaseOverride>& override_bases);

// The chunks of `source_id` removed from the engine's store.
boost::asio::awaitable<base::expected<void, DocSimError>> delete_source(
    const DocSimEngine& engine, const base::Uuid& source_id);

// Everything one call borrows; all must outlive the await.
struct BoxSourceInputs {
  std::string job_id;
  IndexJobTable& jobs;
  const DocSimEngine& engine;
  BoxCatalog& catalog;
  BoxTokenProvider& tokens;
  const BoxContentFetcher& fetcher;
  BoxThrottle& throttle;
  std::optional<BaseOverride> override_bases;
  const BoxSourcePlan& plan;
  http::Client& http;                             // the server's outbound client
  const cloud::box_client::Endpoints& endpoints;  // the Box settings in force
};

boost::asio::awaitable<base::expected<void, BoxIndexError>> index_box_source(
    const BoxSourceInputs& in);

}  // namespace doc_similarity::box_source
