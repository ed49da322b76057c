// The document-similarity engine: the retrieval facade over the index, and for the static-jp
// engine the resolver from source ids to files. Immutable once built; shared by handle.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "apps/doc_similarity/model_record.hpp"
#include "apps/doc_similarity/source_resolver.hpp"
#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "toolkit/sdk/folder_index.hpp"
#include "toolkit/store_core/chunk_store.hpp"

namespace toolkit::sdk {
class Sdk;
}
namespace platform {
class FileLock;
}

namespace doc_similarity {

namespace box_source {
class BoxCatalog;
}

struct DocSimEngine {
  std::shared_ptr<toolkit::sdk::Sdk> sdk;
  std::shared_ptr<SourceResolver> resolver;  // absent in the dummy engine
  std::string name;                          // "static-jp" or "dummy"
  std::string detail;  // why this engine runs, when that is worth telling; empty otherwise
  std::filesystem::path db_path;  // the index database (static-jp engine only)
  // When the opening found the index damaged and set it aside: damage_note's text.
  std::string set_aside;
  // The locks on the index files, held while the engine lives (static-jp engine only).
  std::vector<std::shared_ptr<platform::FileLock>> locks;

  // ---- index runs ----
  // The folder policy (on the text and the real location), then the facade's folder
  // ingestion: PolicyRejected with the reason, or Sdk with the facade's error text.
  boost::asio::awaitable<base::expected<toolkit::sdk::FolderIndexReport, DocSimError>> index_folder(
      const std::filesystem::path& folder, const toolkit::sdk::FolderIndexOptions& options) const;

  // Queries. The facade's best `n` chunks for `query` by hybrid search, the vector side weighted
  // `weight` clamped to [0, 1] (0.5 when none) and adapted to the query; no rewriting, no rerank.
  // The engine must outlive the awaitable.
  boost::asio::awaitable<base::expected<std::vector<toolkit::store_core::ScoredChunk>, DocSimError>>
  search(const std::string& query, uint64_t n, std::optional<float> weight) const;
  // search() of each query in turn, with the same answers, the queries embedded once each.
  boost::asio::awaitable<
      base::expected<std::vector<std::vector<toolkit::store_core::ScoredChunk>>, DocSimError>>
  search_each(const std::vector<std::string>& queries, uint64_t n,
              std::optional<float> weight) const;
  // The local file a source id was ingested from; none without a resolver, for a source it does
  // not know, or when the cache cannot be read.
  std::optional<std::filesystem::path> resolve_source_path(const base::Uuid& id) const;
  // The same for each id, in order, with one look at the cache files.
  std::vector<std::optional<std::filesystem::path>> resolve_source_paths(
      std::span<const base::Uuid> ids) const;
  // The files that the facade's own index cache (in memory, authoritative while the process
  // runs) records for these source ids: the dummy engine's only record, and the static-jp
  // engine's while its cache file is missing or behind. Ids it does not know are left out.
  boost::asio::awaitable<std::unordered_map<base::Uuid, std::filesystem::path>> indexed_paths(
      const std::vector<base::Uuid>& ids) const;
  // `detail`, or while the index holds chunks but its cache file is missing, what that means
  // for the hits; none when there is nothing to tell.
  boost::asio::awaitable<std::optional<std::string>> status_detail() const;
};

// The static Japanese embedder from `model_dir`, the SQLite store at `db_path` for vectors of
// `dim`, the index cache of `cache_path`; writes the model record once the facade is built.
base::expected<std::shared_ptr<DocSimEngine>, DocSimError> build_static_jp_engine(
    const std::filesystem::path& model_dir, const std::filesystem::path& db_path, uint64_t dim,
    const std::filesystem::path& cache_path, const std::filesystem::path& meta_path,
    const ModelDescriptor& descriptor);

// The model-free embedder of `dim` over an in-memory store.
base::expected<std::shared_ptr<DocSimEngine>, DocSimError> build_dummy_engine(uint64_t dim);

// Locks "<db>.lock" and "<cache>.lock" for this process: "index locked: in use by another
// process: <lock file>" when another process holds one.
base::expected<std::vector<std::shared_ptr<platform::FileLock>>, std::string> lock_index_files(
    const std::filesystem::path& db_path, const std::filesystem::path& cache_path);

// Moves a damaged file aside to "<file>.corrupt" (replacing an older one), with its SQLite
// companions when `database`; logs at WARN. False when it could not be moved.
bool move_aside_corrupt(const std::filesystem::path& path, bool database, const std::string& why);

// What the status and the searches tell while an index set aside is rebuilt: "index damaged: "
// with the reason, where the database went and when searches answer again.
std::string damage_note(const std::filesystem::path& db_path, const std::string& reason);

// Moves the whole index aside as damaged: the database with its companions, the cache file
// and its journal. False when one of them could not be moved.
bool move_index_aside(const std::filesystem::path& db_path, const std::filesystem::path& cache_path,
                      const std::string& why);

// Deletes the database with its -journal, -wal, -shm, ".views" and "<db>.dim<N>.bak" companions and
// the cache file with its journal, in path order, each once; absent files are skipped; the first
// failed deletion ends it.
base::expected<void, DocSimError> wipe_index_artifacts(const std::filesystem::path& db_path,
                                                       const std::filesystem::path& cache_path);

// A catalog whose rows point at chunks that the engine's store no longer holds is emptied, so
// that the next run indexes those Box files again. Logs what it does.
boost::asio::awaitable<void> reconcile_catalog(const DocSimEngine& engine,
                                               box_source::BoxCatalog* catalog);

}  // namespace doc_similarity
