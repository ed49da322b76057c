/*
 * Builds the search engine over an index on disk, sets damaged index files aside, wipes them on
 * request, and runs indexing and searches through the toolkit's Sdk. Opening is tried once; if
 * damage is found and the files could be renamed, it is tried once more and the engine carries a
 * note about it. The database and the cache describe the same sources, so damage to one also puts
 * the other's content out of use. Sdk errors leave as DocSimError, while path lookups answer with
 * nothing when they fail.
 */
#include "apps/doc_similarity/engine.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "apps/doc_similarity/box_source/catalog.hpp"
#include "apps/doc_similarity/folder_policy.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "platform/file_lock.hpp"
#include "toolkit/embed_static_jp/static_embedder.hpp"
#include "toolkit/sdk/index_cache.hpp"
#include "toolkit/sdk/sdk.hpp"
#include "toolkit/store_core/database_files.hpp"
#include "toolkit/store_core/store_fault.hpp"

namespace doc_similarity {

namespace fs = std::filesystem;
namespace core = toolkit::core;

namespace {
constexpr const char* kTarget = "doc_similarity";

DocSimError from(const core::Error& e) { return DocSimError::sdk(e.message()); }

// "<db name>.dim<digits>.bak" beside the database: the store's copies from a dimension change.
std::vector<fs::path> dimension_backups(const fs::path& db_path) {
  std::vector<fs::path> out;
  const std::string prefix = db_path.filename().string() + ".dim";
  // A bare file name has no parent, so the current folder is searched; the results then carry no
  // "./" either and keep the same form as db_path.
  const fs::path folder = db_path.has_parent_path() ? db_path.parent_path() : fs::path(".");
  std::error_code ec;
  // An error on opening or advancing ends the loop, and the backups found so far are still
  // returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For "index.db" the prefix is "index.db.dim", 12 characters. "index.db.dim.bak" has 16,
    // exactly prefix plus ".bak", and is passed over because no digit is left between them.
    if (name.size() <= prefix.size() + 4 || name.rfind(prefix, 0) != 0 || !name.ends_with(".bak")) {
      continue;
    }
    // From "index.db.dim256.bak" this takes the 3 characters after the prefix, "256".
    const std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size() - 4);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      out.push_back(db_path.has_parent_path() ? db_path.parent_path() / name : fs::path(name));
    }
  }
  return out;
}

// The damage flag belongs to JsonIndexCache, so a cache of another type, or none, counts as
// undamaged.
bool cache_was_damaged(const toolkit::sdk::Sdk& sdk) {
  const auto* cache = dynamic_cast<const toolkit::sdk::JsonIndexCache*>(sdk.index_cache().get());
  return cache != nullptr && cache->damaged();
}

}  // namespace

// Takes the database lock, then the cache lock, in that fixed order for every caller. If the
// second fails, the vector goes out of scope and takes the first with it, so the caller gets both
// or neither. The locks last only as long as the returned pointers are held.
base::expected<std::vector<std::shared_ptr<platform::FileLock>>, std::string> lock_index_files(
    const fs::path& db_path, const fs::path& cache_path) {
  std::vector<std::shared_ptr<platform::FileLock>> locks;
  for (const fs::path& file : {db_path, cache_path}) {
    fs::path lock_path = file;
    // The lock is a file of its own, so the data file can be renamed or deleted while the lock is
    // held.
    lock_path += ".lock";
    auto lock = platform::FileLock::acquire(lock_path);
    if (!lock) return base::unexpected("index locked: " + lock.error());
    locks.push_back(std::move(*lock));
  }
  return locks;
}

// With `database` set, every file the store lists for the path is moved, not just the path itself.
// A failed rename is logged and turns the result false, but the remaining files are still tried;
// an absent file is no failure.
bool move_aside_corrupt(const fs::path& path, bool database, const std::string& why) {
  const std::vector<fs::path> files =
      database ? toolkit::store_core::database_files(path) : std::vector<fs::path>{path};
  bool moved = true;
  for (const fs::path& file : files) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) continue;
    fs::path aside = file;
    aside += ".corrupt";
    // rename replaces an existing target, so only the latest ".corrupt" copy is kept, unlike the
    // numbered copies of keep_aside.
    fs::rename(file, aside, ec);
    if (ec) {
      base::log::error(kTarget, "doc-similarity: damaged file could not be moved aside",
                       {{"path", base::utf::sanitize(file.string())}, {"error", ec.message()}});
      moved = false;
      continue;
    }
    base::log::warn(kTarget, "doc-similarity: damaged file moved aside; rebuilt by the next run",
                    {{"path", base::utf::sanitize(file.string())},
                     {"aside", base::utf::sanitize(aside.string())},
                     {"reason", why}});
  }
  return moved;
}

std::string damage_note(const fs::path& db_path, const std::string& reason) {
  return "index damaged: " + reason + "; moved aside as " + base::utf::sanitize(db_path.string()) +
         ".corrupt; searches answer again once the next index run has rebuilt it";
}

bool move_index_aside(const fs::path& db_path, const fs::path& cache_path, const std::string& why) {
  bool moved = move_aside_corrupt(db_path, true, why);
  // The cache names sources the database held: without it they would pass for unchanged.
  for (const fs::path& file : {cache_path, toolkit::sdk::index_log_path(cache_path)}) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) {
      // The call stands to the left of && so that it runs even after an earlier failure; swapped,
      // short-circuiting would leave the cache in place.
      moved = move_aside_corrupt(file, false, "its database was damaged") && moved;
    }
  }
  return moved;
}

base::expected<std::shared_ptr<DocSimEngine>, DocSimError> build_static_jp_engine(
    const fs::path& model_dir, const fs::path& db_path, uint64_t dim, const fs::path& cache_path,
    const fs::path& meta_path, const ModelDescriptor& descriptor) {
  auto embedder = toolkit::embed_static_jp::StaticEmbedder::load(model_dir);
  if (!embedder) {
    return base::unexpected(
        from(core::Error::embed("load static-jp: " + embedder.error().message())));
  }
  // A store of another width would refuse every write and every search.
  if (embedder->dim() != dim) {
    return base::unexpected(
        DocSimError::sdk("embed: the model's vectors have " + std::to_string(embedder->dim()) +
                         " dimensions but DOC_SIMILARITY_DIM is " + std::to_string(dim)));
  }
  // Shared because the opening below may run twice, and the model should not be loaded again for
  // the second attempt.
  const auto shared_embedder =
      std::make_shared<toolkit::embed_static_jp::StaticEmbedder>(std::move(*embedder));
  // Each step hands its builder on to the next and returns at the first error. Everything is
  // captured by reference, so the lambda must not outlive this call.
  const auto open_facade =
      [&]() -> base::expected<std::shared_ptr<toolkit::sdk::Sdk>, core::Error> {
    auto with_store =
        toolkit::sdk::SdkBuilder().with_embedder(shared_embedder).with_sqlite_store(db_path, dim);
    if (!with_store) return base::unexpected(with_store.error());
    auto with_cache = std::move(*with_store).with_index_cache(cache_path);
    if (!with_cache) return base::unexpected(with_cache.error());
    return std::move(*with_cache).build();
  };
  auto built = open_facade();
  // A damaged database, or a cache whose entries are lost so that no chunk has an owner: both go
  // aside and the index is rebuilt from the sources by the next run.
  bool rebuild = false;
  std::string reason;
  // The fault is classified from the message text. Any other kind of failure leaves the files
  // where they are and is returned further down.
  if (!built && toolkit::store_core::store_fault(built.error().message()) ==
                    toolkit::store_core::StoreFault::Damaged) {
    reason = built.error().message();
    // Only a complete move allows a second attempt. If a file stayed behind, `built` still holds
    // the first error, and that is what the caller gets.
    rebuild = move_index_aside(db_path, cache_path, reason);
  } else if (built && cache_was_damaged(**built)) {
    // The facade lets go of its database before the files are renamed.
    built->reset();
    reason = "its index cache was damaged";
    rebuild = move_aside_corrupt(db_path, true, reason);
  }
  // There is no third attempt: an error from this one is final.
  if (rebuild) built = open_facade();
  if (!built) return base::unexpected(from(built.error()));
  // Recorded only after the store has opened, so a failed opening does not change which model the
  // file names.
  if (auto saved = save_active_model(meta_path, descriptor); !saved) {
    return base::unexpected(DocSimError::sdk("save active model: " + saved.error().message()));
  }
  auto engine = std::make_shared<DocSimEngine>();
  engine->sdk = std::move(*built);
  engine->resolver = std::make_shared<SourceResolver>(cache_path);
  engine->name = "static-jp";
  engine->db_path = db_path;
  if (rebuild) engine->set_aside = damage_note(db_path, reason);
  return engine;
}

// Keeps everything in memory. With no resolver set, path lookups on this engine find nothing, and
// status_detail has no cache file to check.
base::expected<std::shared_ptr<DocSimEngine>, DocSimError> build_dummy_engine(uint64_t dim) {
  auto built = toolkit::sdk::SdkBuilder().with_dummy_embedder(dim).with_memory_store().build();
  if (!built) return base::unexpected(from(built.error()));
  auto engine = std::make_shared<DocSimEngine>();
  engine->sdk = std::move(*built);
  engine->name = "dummy";
  return engine;
}

base::expected<void, DocSimError> wipe_index_artifacts(const fs::path& db_path,
                                                       const fs::path& cache_path) {
  // Gathers the database files, the cache with its journal, and the dimension backups before
  // anything is deleted.
  std::vector<fs::path> files = toolkit::store_core::database_files(db_path);
  files.insert(files.end(), {cache_path, toolkit::sdk::index_log_path(cache_path)});
  for (auto& backup : dimension_backups(db_path)) files.push_back(std::move(backup));
  // std::unique drops only neighbouring duplicates, so the list must be sorted first.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  for (const fs::path& file : files) {
    std::error_code ec;
    const auto status = fs::symlink_status(file, ec);
    if (ec || !fs::exists(status)) continue;
    fs::remove(file, ec);
    if (ec) {
      // Stops at the first file that cannot be removed; those before it in sorted order are
      // already gone. A repeated call passes over them and carries on.
      return base::unexpected(
          DocSimError::sdk("wipe " + base::utf::sanitize(file.string()) + ": " + ec.message()));
    }
  }
  return {};
}

// Empties the catalog only when it has rows and the store is known to hold no chunks; a failed
// count on either side leaves it alone. The engine and the catalog must outlive the coroutine, as
// both are used after it may have been suspended.
boost::asio::awaitable<void> reconcile_catalog(const DocSimEngine& engine,
                                               box_source::BoxCatalog* catalog) {
  if (catalog == nullptr) co_return;
  auto rows = catalog->count();
  if (!rows || *rows == 0) co_return;
  auto chunks = co_await engine.sdk->store()->count_chunks(std::nullopt);
  if (!chunks || *chunks != 0) co_return;
  if (auto emptied = catalog->delete_all(); !emptied) {
    base::log::error(kTarget, "box catalog could not be emptied",
                     {{"error", emptied.error().message()}});
    co_return;
  }
  base::log::warn(kTarget, "box catalog emptied: the index holds no chunks",
                  {{"rows", std::to_string(*rows)}});
}

// A refused top folder is an error before any walking starts, while a refused folder further down
// is logged and skipped and the run goes on.
boost::asio::awaitable<base::expected<toolkit::sdk::FolderIndexReport, DocSimError>>
DocSimEngine::index_folder(const fs::path& folder,
                           const toolkit::sdk::FolderIndexOptions& options) const {
  const FolderPolicyVerdict verdict = check_folder_policy(folder);
  if (verdict.kind == FolderPolicyVerdict::Kind::Reject) {
    co_return base::unexpected(DocSimError::policy(std::string(verdict.text)));
  }
  // The policy holds for every folder the walk enters, not only for the one configured.
  toolkit::sdk::FolderIndexOptions walked = options;
  // The caller's own filter is copied into the lambda and asked only about folders the policy
  // allows, so it can narrow the walk but not widen it. Without one, the policy alone decides.
  walked.may_enter = [outer = options.may_enter](const std::string& directory) {
    const FolderPolicyVerdict below = check_folder_policy(directory);
    if (below.kind == FolderPolicyVerdict::Kind::Reject) {
      base::log::info(
          kTarget, "folder left out by policy",
          {{"path", base::utf::sanitize(directory)}, {"reason", std::string(below.text)}});
      return false;
    }
    return !outer || outer(directory);
  };
  auto report = co_await sdk->ingest_dir(folder, walked);
  if (!report) co_return base::unexpected(from(report.error()));
  co_return *report;
}

namespace {

toolkit::sdk::RetrievalOptions search_options(uint64_t n, std::optional<float> weight) {
  toolkit::sdk::RetrievalOptions options;  // its defaults are this engine's fixed values
  options.limit = n;
  // Out-of-range weights are pulled to the nearer end: 1.7 becomes 1 and -0.2 becomes 0. No weight
  // at all means 0.5, which differs from an explicit 0.
  options.vector_weight = weight ? std::clamp(*weight, 0.0f, 1.0f) : 0.5f;
  return options;
}

}  // namespace

// The query is taken by reference, so the caller's string must live until the coroutine has
// finished.
boost::asio::awaitable<base::expected<std::vector<toolkit::store_core::ScoredChunk>, DocSimError>>
DocSimEngine::search(const std::string& query, uint64_t n, std::optional<float> weight) const {
  // Named: the awaitable holds a reference to it until it has run.
  const toolkit::sdk::RetrievalOptions options = search_options(n, weight);
  auto op = sdk->search(query, options);
  auto hits = co_await std::move(op);
  if (!hits) co_return base::unexpected(from(hits.error()));
  co_return std::move(*hits);
}

// One set of options serves all the queries, and an error gives up the whole batch instead of
// returning part of it. The queries must stay alive until the result is there.
boost::asio::awaitable<
    base::expected<std::vector<std::vector<toolkit::store_core::ScoredChunk>>, DocSimError>>
DocSimEngine::search_each(const std::vector<std::string>& queries, uint64_t n,
                          std::optional<float> weight) const {
  const toolkit::sdk::RetrievalOptions options = search_options(n, weight);
  auto op = sdk->search_each(queries, options);
  auto lists = co_await std::move(op);
  if (!lists) co_return base::unexpected(from(lists.error()));
  co_return std::move(*lists);
}

// Ids the cache does not know are simply absent from the map. A failed lookup also gives an empty
// map, so the caller cannot tell the two apart.
boost::asio::awaitable<std::unordered_map<base::Uuid, fs::path>> DocSimEngine::indexed_paths(
    const std::vector<base::Uuid>& ids) const {
  std::unordered_map<base::Uuid, fs::path> out;
  if (ids.empty()) co_return out;
  const toolkit::store_core::UuidSet wanted(ids.begin(), ids.end());
  auto keys = co_await sdk->index_cache()->keys_of_sources(wanted);
  if (!keys) co_return out;
  for (auto& [source, key] : *keys) out.insert_or_assign(source, fs::path(std::move(key)));
  co_return out;
}

// Reports a lost cache file, but only when the store still holds chunks whose files can no longer
// be named. The file checks come first, so the store is queried only when they leave the question
// open. A preset detail takes precedence.
boost::asio::awaitable<std::optional<std::string>> DocSimEngine::status_detail() const {
  if (!detail.empty()) co_return detail;
  if (!resolver) co_return std::nullopt;
  // The journal alone still names the files it recorded.
  std::error_code ec;
  // When the check itself fails, the state is unknown and nothing is reported.
  if (fs::exists(resolver->cache_path(), ec) || ec) co_return std::nullopt;
  // An empty journal, as a crash can leave it, names nothing.
  const uintmax_t journal = fs::file_size(toolkit::sdk::index_log_path(resolver->cache_path()), ec);
  // ec is tested before the size, because file_size returns the largest uintmax_t on failure,
  // which would pass for a filled journal.
  if (!ec && journal > 0) co_return std::nullopt;
  auto chunks = co_await sdk->store()->count_chunks(std::nullopt);
  // An index without chunks needs no cache, so a fresh one gives no message.
  if (!chunks || *chunks == 0) co_return std::nullopt;
  co_return "index cache file missing: " + base::utf::sanitize(resolver->cache_path().string()) +
      "; files indexed before are named in hits again once a run has indexed them";
}

// Without a resolver, or when the lookup fails, the answer still has one empty slot per id: three
// ids give three empty entries, so callers may match by position.
std::vector<std::optional<fs::path>> DocSimEngine::resolve_source_paths(
    std::span<const base::Uuid> ids) const {
  if (!resolver) return std::vector<std::optional<fs::path>>(ids.size());
  auto found = resolver->resolve_all(ids);
  if (!found) return std::vector<std::optional<fs::path>>(ids.size());
  return std::move(*found);
}

// No resolver, a failed lookup and an unknown id all look the same to the caller: no path.
std::optional<fs::path> DocSimEngine::resolve_source_path(const base::Uuid& id) const {
  if (!resolver) return std::nullopt;
  auto found = resolver->resolve(id);
  if (!found) return std::nullopt;
  return std::move(*found);
}

}  // namespace doc_similarity
