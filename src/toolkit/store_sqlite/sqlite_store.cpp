/*
 * Offers the chunk store as coroutines over one SQLite connection. A method checks its arguments,
 * answers trivial cases at once, copies what it needs into a job and gives that to hand_off, which
 * runs it on the blocking pool under the mutex of Shared; the *_blocking functions do the database
 * work. Shared holds the connection, the in-memory views and the open marks, and lives until the
 * store and the last running job have let go of it. The marks have a mutex of their own, so
 * marking a source does not wait for a running job.
 */
#include "toolkit/store_sqlite/sqlite_store.hpp"

#include <mutex>
#include <type_traits>

#include "base/blocking.hpp"
#include "toolkit/store_sqlite/blocking_tasks.hpp"
#include "toolkit/store_sqlite/vec_extension.hpp"

namespace toolkit::store_sqlite {

using core::Chunk;
using core::Error;
using store_core::CaptionItem;
using store_core::OrdText;
using store_core::ScoredChunk;

// Owned jointly by the store and the jobs in flight. All but the marks is touched under `mutex`,
// except while it is built and torn down, when no one else holds a share.
struct Shared {
  Shared(sqlite::Connection c, size_t dim) : connection(std::move(c)), vector(dim) {}
  Shared(const Shared&) = delete;
  // The views are closed here, in the body, because the connection is still open at this point;
  // the members are destroyed only afterwards. No lock is needed, since the last share is going.
  ~Shared() {
    keyword.close(connection);
    vector.close(connection);
    facts.close(connection);
  }
  std::mutex mutex;
  sqlite::Connection connection;
  KeywordView keyword;  // its tokenizer lives on the connection: destroyed first
  VectorView vector;
  RowFacts facts;
  OpenMarks marks;  // behind its own lock, taken without waiting for the connection's
  std::optional<int64_t> saved_generation;  // of the chunks the views' files last described
};

namespace {

NotebookText text_of(const store_core::NotebookScope& scope) {
  return scope ? NotebookText(scope->text()) : std::nullopt;
}

// With a scope the index is asked for max(8k, 32) candidates, since the filter comes after it.
uint64_t candidate_count(const store_core::NotebookScope& scope, uint64_t k) {
  if (!scope) return k;
  // Tested by division because 8 * k could wrap around to a small number. With a scope, k = 3
  // gives 24 and is raised to 32, k = 10 gives 80, and a huge k saturates at UINT64_MAX.
  const uint64_t wide = k > UINT64_MAX / 8 ? UINT64_MAX : 8 * k;
  return std::max<uint64_t>(wide, 32);
}

}  // namespace

// The extension is registered before the connection opens, and the schema is in place before
// anything is shared. On a failure the local connection closes itself and only the error is
// returned.
base::expected<std::shared_ptr<SqliteStore>, Error> SqliteStore::open(
    const std::filesystem::path& path, size_t dim,
    std::shared_ptr<const store_core::TextTokenizer> tokenizer) {
  register_vec_extension();
  auto connection = sqlite::Connection::open(path);
  if (!connection) return base::unexpected(Error::store("open: " + connection.error()));
  if (auto schema = init_schema(*connection, dim); !schema) {
    return base::unexpected(std::move(schema).error());
  }
  // The connection moves for the last time here. From now on its address is fixed, which cached
  // statements rely on, as they keep a pointer to it.
  auto shared = std::make_shared<Shared>(std::move(*connection), dim);
  // An unreadable state does not fail the open: saved_generation just stays empty.
  if (const auto state = store_state(shared->connection)) {
    shared->saved_generation = state->generation;
  }
  return std::shared_ptr<SqliteStore>(
      new SqliteStore(std::move(shared), std::move(tokenizer), dim));
}

SqliteStore::SqliteStore(std::shared_ptr<Shared> shared,
                         std::shared_ptr<const store_core::TextTokenizer> tokenizer, size_t dim)
    : shared_(std::move(shared)), tokenizer_(std::move(tokenizer)), dim_(dim) {}

SqliteStore::~SqliteStore() = default;

// Runs job(connection) on the blocking pool under the connection's mutex, as store activity. The
// task holds its own share of the connection, so it finishes even when the caller stops waiting. It
// lets go of that share before the caller resumes: a caller that then drops the store closes it at
// once, its views' files written, before it removes or moves the database's files.
template <class T, class Job>
store_core::StoreResult<T> SqliteStore::hand_off(Job job) {
  // The lambda is mutable so that the captured share can really be moved out of it; from a const
  // capture std::move would only copy, and the share would live on with the task.
  auto work = [shared = shared_, job = std::move(job)]() mutable -> Outcome<T> {
    // Declared first and so destroyed last: the mutex lies inside Shared and has to be unlocked
    // before the share that may be the final one goes.
    const std::shared_ptr<Shared> held = std::move(shared);
    // The views' file writers wait while the stores work.
    StoreActivity::begin();
    // A guard, so the activity also ends when the job throws. Activity begins before the wait for
    // the mutex, so queued jobs count as work too, and it ends after the mutex is released.
    struct Ended {
      ~Ended() { StoreActivity::end(); }
    } ended;
    std::lock_guard lock(held->mutex);
    // The job's parameter list picks the branch at compile time. A lambda taking (Connection&,
    // VectorView&) gets the vector view, one taking Views gets all three, and one taking the
    // connection alone falls through to the last branch. A new kind of job needs a branch here.
    if constexpr (std::is_invocable_v<Job&, sqlite::Connection&, KeywordView&>) {
      return job(held->connection, held->keyword);
    } else if constexpr (std::is_invocable_v<Job&, sqlite::Connection&, VectorView&>) {
      return job(held->connection, held->vector);
    } else if constexpr (std::is_invocable_v<Job&, sqlite::Connection&, Views>) {
      return job(held->connection, Views{held->keyword, held->vector, held->facts});
    } else if constexpr (std::is_invocable_v<Job&, sqlite::Connection&, Views,
                                             std::optional<int64_t>&>) {
      // saved_generation goes by reference, so the job can update it while the mutex is held.
      return job(held->connection, Views{held->keyword, held->vector, held->facts},
                 held->saved_generation);
    } else {
      return job(held->connection);
    }
  };
  // current_span() is evaluated here, before the work moves to the pool, so the job is tied to the
  // caller's span.
  auto task = base::run_blocking(std::move(work), base::log::current_span());
  auto outcome = co_await std::move(task);
  // Two results are nested: the outer one tells whether the task itself came back, the inner one
  // is the job's own. Only an outer failure gets the "join: " prefix; the job's errors pass
  // through unchanged.
  if (!outcome) co_return base::unexpected(Error::store("join: " + outcome.error().text));
  co_return std::move(*outcome);
}

// Chunks, embeddings and keyword texts are parallel lists: entry i of each describes the same
// chunk. Tokenizing happens here, before the job is handed off, so it does not lengthen the time
// the connection's mutex is held.
store_core::StoreResult<void> SqliteStore::upsert_chunks(base::Uuid notebook_id,
                                                         std::span<const Chunk> chunks,
                                                         std::span<const Embedding> embeddings) {
  if (chunks.size() != embeddings.size()) {
    co_return base::unexpected(Error::store("chunks/embeddings length mismatch"));
  }
  std::vector<std::string> keyword_texts;
  keyword_texts.reserve(chunks.size());
  for (const Chunk& c : chunks) {
    if (c.heading_path.empty()) {
      keyword_texts.push_back(tokenizer_->tokenize_joined(c.text));
    } else {
      // Headings are indexed with the text, so a search can match a chunk by its heading. The path
      // {"Setup", "Linux"} with the text "Install" is tokenized as "Setup Linux", a newline, then
      // "Install".
      std::string headed;
      for (const std::string& h : c.heading_path) {
        if (!headed.empty()) headed.push_back(' ');
        headed += h;
      }
      keyword_texts.push_back(tokenizer_->tokenize_joined(headed + "\n" + c.text));
    }
  }
  // The spans are copied because the job may still run after the caller has stopped waiting and
  // freed its data. `marks` may be a bare pointer: it points into Shared, which hand_off keeps
  // alive while the job runs.
  auto job = [notebook = notebook_id.text(),
              chunks = std::vector<Chunk>(chunks.begin(), chunks.end()),
              vectors = std::vector<Embedding>(embeddings.begin(), embeddings.end()),
              keyword_texts = std::move(keyword_texts), dim = dim_,
              marks = &shared_->marks](sqlite::Connection& c, Views views) {
    return upsert_chunks_blocking(c, views, notebook, chunks, vectors, keyword_texts, dim, *marks);
  };
  auto op = hand_off<void>(std::move(job));
  co_return co_await std::move(op);
}

// The dimension is tested before k, so a query of the wrong length is an error even when k is 0.
store_core::StoreResult<std::vector<ScoredChunk>> SqliteStore::search_vector(
    NotebookScope notebook_id, std::span<const float> query, uint64_t k) {
  if (query.size() != dim_) co_return base::unexpected(Error::store("query dim mismatch"));
  if (k == 0) co_return std::vector<ScoredChunk>{};
  // The plan carries both numbers: with a scope and k = 5 the index is asked for 40 candidates,
  // and 5 remains the number wanted.
  auto job = [query = std::vector<float>(query.begin(), query.end()),
              plan = SearchPlan{text_of(notebook_id), candidate_count(notebook_id, k), k}](
                 sqlite::Connection& c, VectorView& view) {
    return search_vector_blocking(c, view, query, plan);
  };
  auto op = hand_off<std::vector<ScoredChunk>>(std::move(job));
  co_return co_await std::move(op);
}

// Queries of the wrong length are passed over instead of reported, and do not count towards
// kMostPrepared. The first ones that fit are kept, in the order given; later ones are dropped
// without an error.
store_core::StoreResult<void> SqliteStore::prepare_vector_queries(
    std::span<const Embedding> queries) {
  std::vector<Embedding> kept;
  for (const Embedding& query : queries) {
    if (kept.size() == VectorView::kMostPrepared) break;
    if (query.size() == dim_) kept.push_back(query);
  }
  if (kept.empty()) co_return base::expected<void, Error>{};
  auto job = [queries = std::move(kept)](sqlite::Connection& c, VectorView& view) {
    return prepare_vector_queries_blocking(c, view, queries);
  };
  auto op = hand_off<void>(std::move(job));
  co_return co_await std::move(op);
}

// The phrases are made from a copy of the query and share the tokenizer, so the job depends on
// nothing of the caller's. A query that yields no phrases gives an empty result, not an error, and
// never reaches the database.
store_core::StoreResult<std::vector<ScoredChunk>> SqliteStore::search_keyword(
    NotebookScope notebook_id, std::string_view query, uint64_t k) {
  QueryPhrases phrases(tokenizer_, std::string(query));
  if (k == 0 || phrases.empty()) co_return std::vector<ScoredChunk>{};
  auto job = [phrases = std::move(phrases),
              plan = SearchPlan{text_of(notebook_id), candidate_count(notebook_id, k), k}](
                 sqlite::Connection& c, KeywordView& view) {
    return search_keyword_blocking(c, view, phrases, plan);
  };
  auto op = hand_off<std::vector<ScoredChunk>>(std::move(job));
  co_return co_await std::move(op);
}

// The checks are those of search_vector, but the job gets all the views. For k = 0 the answer is
// an engaged optional with no hits, which a caller can tell from nullopt.
store_core::StoreResult<std::optional<store_core::LightHits>> SqliteStore::search_vector_light(
    NotebookScope notebook_id, std::span<const float> query, uint64_t k) {
  if (query.size() != dim_) co_return base::unexpected(Error::store("query dim mismatch"));
  if (k == 0) co_return store_core::LightHits{};
  auto job = [query = std::vector<float>(query.begin(), query.end()),
              plan = SearchPlan{text_of(notebook_id), candidate_count(notebook_id, k), k}](
                 sqlite::Connection& c, Views views) {
    return search_vector_light_blocking(c, views, query, plan);
  };
  auto op = hand_off<std::optional<store_core::LightHits>>(std::move(job));
  co_return co_await std::move(op);
}

// As with search_keyword, a query without phrases ends here; the answer is then an engaged, empty
// LightHits and not nullopt.
store_core::StoreResult<std::optional<store_core::LightHits>> SqliteStore::search_keyword_light(
    NotebookScope notebook_id, std::string_view query, uint64_t k) {
  QueryPhrases phrases(tokenizer_, std::string(query));
  if (k == 0 || phrases.empty()) co_return store_core::LightHits{};
  auto job = [phrases = std::move(phrases),
              plan = SearchPlan{text_of(notebook_id), candidate_count(notebook_id, k), k}](
                 sqlite::Connection& c, Views views) {
    return search_keyword_light_blocking(c, views, phrases, plan);
  };
  auto op = hand_off<std::optional<store_core::LightHits>>(std::move(job));
  co_return co_await std::move(op);
}

store_core::StoreResult<uint64_t> SqliteStore::delete_by_source(base::Uuid source_id) {
  auto job = [id = source_id.text(), marks = &shared_->marks](sqlite::Connection& c, Views views) {
    return delete_by_source_blocking(c, views, id, *marks);
  };
  auto op = hand_off<uint64_t>(std::move(job));
  co_return co_await std::move(op);
}

store_core::StoreResult<uint64_t> SqliteStore::delete_by_notebook(base::Uuid notebook_id) {
  auto job = [id = notebook_id.text()](sqlite::Connection& c, Views views) {
    return delete_by_notebook_blocking(c, views, id);
  };
  auto op = hand_off<uint64_t>(std::move(job));
  co_return co_await std::move(op);
}

store_core::StoreResult<uint64_t> SqliteStore::count_by_source(base::Uuid source_id) {
  auto job = [id = source_id.text()](sqlite::Connection& c) {
    return count_by_source_blocking(c, id);
  };
  auto op = hand_off<uint64_t>(std::move(job));
  co_return co_await std::move(op);
}

store_core::StoreResult<std::vector<std::string>> SqliteStore::source_text(base::Uuid source_id) {
  auto job = [id = source_id.text()](sqlite::Connection& c) { return source_text_blocking(c, id); };
  auto op = hand_off<std::vector<std::string>>(std::move(job));
  co_return co_await std::move(op);
}

store_core::StoreResult<std::vector<OrdText>> SqliteStore::chunk_range(base::Uuid source_id,
                                                                       uint32_t center,
                                                                       uint32_t radius) {
  auto job = [id = source_id.text(), low = store_core::range_low(center, radius),
              high = store_core::range_high(center, radius)](sqlite::Connection& c) {
    return chunk_range_blocking(c, id, low, high);
  };
  auto op = hand_off<std::vector<OrdText>>(std::move(job));
  co_return co_await std::move(op);
}

// The topic is a string literal, so the view handed to the other coroutine stays valid however
// long that one runs.
store_core::StoreResult<std::vector<Chunk>> SqliteStore::sample_per_source(
    NotebookScope notebook_id, uint64_t per_source) {
  auto op = sample_per_source_topic(notebook_id, per_source, "");
  co_return co_await std::move(op);
}

store_core::StoreResult<std::vector<Chunk>> SqliteStore::sample_per_source_topic(
    NotebookScope notebook_id, uint64_t per_source, std::string_view topic) {
  // Answered without a job, so it neither waits for the mutex nor notices a fault in the database.
  if (per_source == 0) co_return std::vector<Chunk>{};
  auto job = [notebook = text_of(notebook_id), per_source,
              topic = std::string(topic)](sqlite::Connection& c) {
    return sample_per_source_topic_blocking(c, notebook, per_source, topic);
  };
  auto op = hand_off<std::vector<Chunk>>(std::move(job));
  co_return co_await std::move(op);
}

store_core::StoreResult<std::vector<CaptionItem>> SqliteStore::list_captions(
    NotebookScope notebook_id) {
  auto job = [notebook_id](sqlite::Connection& c) {
    return list_captions_blocking(c, text_of(notebook_id));
  };
  auto op = hand_off<std::vector<CaptionItem>>(std::move(job));
  co_return co_await std::move(op);
}

store_core::StoreResult<std::vector<Chunk>> SqliteStore::get_chunks(
    std::span<const base::Uuid> ids) {
  if (ids.empty()) co_return std::vector<Chunk>{};
  std::vector<std::string> texts;
  texts.reserve(ids.size());
  for (const base::Uuid& id : ids) texts.push_back(id.text());
  auto job = [texts = std::move(texts)](sqlite::Connection& c) {
    return get_chunks_blocking(c, texts);
  };
  auto op = hand_off<std::vector<Chunk>>(std::move(job));
  co_return co_await std::move(op);
}

// Unlike get_chunks, the ids stay Uuids and the job also gets the views. The element type is
// optional, so a place in the result can be empty.
store_core::StoreResult<std::vector<std::optional<Chunk>>> SqliteStore::chunks_by_id(
    std::span<const base::Uuid> ids) {
  if (ids.empty()) co_return std::vector<std::optional<Chunk>>{};
  auto job = [ids = std::vector<base::Uuid>(ids.begin(), ids.end())](sqlite::Connection& c,
                                                                     Views views) {
    return chunks_by_id_blocking(c, views, ids);
  };
  auto op = hand_off<std::vector<std::optional<Chunk>>>(std::move(job));
  co_return co_await std::move(op);
}

store_core::StoreResult<std::vector<CaptionItem>> SqliteStore::list_heading_paths(
    NotebookScope notebook_id) {
  auto job = [notebook_id](sqlite::Connection& c) {
    return list_heading_paths_blocking(c, text_of(notebook_id));
  };
  auto op = hand_off<std::vector<CaptionItem>>(std::move(job));
  co_return co_await std::move(op);
}

store_core::StoreResult<std::vector<CaptionItem>> SqliteStore::list_defined_terms(
    NotebookScope notebook_id) {
  auto job = [notebook_id](sqlite::Connection& c) {
    return list_defined_terms_blocking(c, text_of(notebook_id));
  };
  auto op = hand_off<std::vector<CaptionItem>>(std::move(job));
  co_return co_await std::move(op);
}

// Places are rowids: a table without AUTOINCREMENT gives a new row one above the largest.
store_core::StoreResult<std::optional<store_core::PlacedItems>> SqliteStore::list_placed_items(
    NotebookScope notebook_id, std::optional<std::vector<base::Uuid>> sources) {
  // No list and an empty list stay distinct: nullopt is passed on as nullopt, while an empty
  // vector arrives as an engaged optional holding nothing.
  std::optional<std::vector<std::string>> texts;
  if (sources) {
    texts.emplace();
    texts->reserve(sources->size());
    for (const base::Uuid& id : *sources) texts->push_back(id.text());
  }
  // The return type is spelled out because the inner call yields plain PlacedItems, while hand_off
  // expects an Outcome of an optional. On success the optional is therefore always engaged.
  auto job = [notebook = text_of(notebook_id), texts = std::move(texts)](
                 sqlite::Connection& c) -> Outcome<std::optional<store_core::PlacedItems>> {
    auto listed = list_placed_items_blocking(c, notebook, texts);
    if (!listed) return base::unexpected(std::move(listed).error());
    return std::optional<store_core::PlacedItems>(std::move(*listed));
  };
  auto op = hand_off<std::optional<store_core::PlacedItems>>(std::move(job));
  co_return co_await std::move(op);
}

store_core::StoreResult<uint64_t> SqliteStore::count_chunks(NotebookScope notebook_id) {
  auto job = [notebook_id](sqlite::Connection& c) {
    return count_chunks_blocking(c, text_of(notebook_id));
  };
  auto op = hand_off<uint64_t>(std::move(job));
  co_return co_await std::move(op);
}

store_core::StoreResult<uint64_t> SqliteStore::count_sources(NotebookScope notebook_id) {
  auto job = [notebook_id](sqlite::Connection& c) {
    return count_sources_blocking(c, text_of(notebook_id));
  };
  auto op = hand_off<uint64_t>(std::move(job));
  co_return co_await std::move(op);
}

// This and the other view getters are plain calls that lock on the caller's thread, so they block
// it until the job in progress has finished. Do not call them from inside a job: the mutex is not
// recursive.
size_t SqliteStore::keyword_view_bytes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->keyword.memory_bytes();
}

size_t SqliteStore::vector_view_bytes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->vector.memory_bytes();
}

bool SqliteStore::vector_view_mapped() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->vector.mapped();
}

uint64_t SqliteStore::vector_prepared_hits() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->vector.prepared_hits();
}

bool SqliteStore::keyword_view_loaded() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->keyword.loaded();
}

bool SqliteStore::row_facts_loaded() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->facts.loaded();
}

size_t SqliteStore::row_facts_bytes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->facts.memory_bytes();
}

}  // namespace toolkit::store_sqlite

namespace toolkit::store_sqlite {

// All the ids go into one job, so no other job can come in between the single deletions.
store_core::StoreResult<uint64_t> SqliteStore::delete_by_sources(
    std::span<const base::Uuid> source_ids) {
  std::vector<std::string> ids;
  ids.reserve(source_ids.size());
  for (const base::Uuid& id : source_ids) ids.push_back(id.text());
  auto job = [ids = std::move(ids), marks = &shared_->marks](sqlite::Connection& c, Views views) {
    return delete_by_sources_blocking(c, views, ids, *marks);
  };
  auto op = hand_off<uint64_t>(std::move(job));
  co_return co_await std::move(op);
}

// Takes only the marks' lock and changes memory alone; nothing is written to the database here.
void SqliteStore::mark_open(base::Uuid source_id) {
  std::lock_guard lock(shared_->marks.mutex);
  shared_->marks.opening.insert(source_id.text());
}

// Both changes happen under one lock, so no one can see the source missing from both lists. The id
// is erased before it is moved from, as the move leaves the string unspecified. It is queued even
// if it was never marked open.
void SqliteStore::settle(base::Uuid source_id) {
  std::string id = source_id.text();
  std::lock_guard lock(shared_->marks.mutex);
  shared_->marks.opening.erase(id);
  shared_->marks.settling.push_back(std::move(id));
}

store_core::StoreResult<void> SqliteStore::write_settled() {
  {
    // The block ends the lock before the co_await. Held longer, it would stay locked while the
    // coroutine is suspended, keep out the jobs that use the marks, and perhaps be unlocked on
    // another thread, which std::mutex forbids.
    std::lock_guard lock(shared_->marks.mutex);
    if (shared_->marks.settling.empty()) co_return base::expected<void, Error>{};
  }
  auto job = [marks = &shared_->marks](sqlite::Connection& c) {
    return write_settled_blocking(c, *marks);
  };
  auto op = hand_off<void>(std::move(job));
  co_return co_await std::move(op);
}

// Reads the table only and is not given the marks, so a source marked in memory but not yet
// written does not show up.
store_core::StoreResult<std::vector<base::Uuid>> SqliteStore::open_sources() {
  auto job = [](sqlite::Connection& c) {
    return source_list_blocking(c, "SELECT source_id FROM open_sources");
  };
  auto op = hand_off<std::vector<base::Uuid>>(std::move(job));
  co_return co_await std::move(op);
}

// The job receives the generation that open() read or an earlier save left behind, and may replace
// it. Because this happens under the mutex, two saves cannot run at the same time.
store_core::StoreResult<void> SqliteStore::save_views() {
  auto job = [](sqlite::Connection& c, Views views, std::optional<int64_t>& saved) {
    return save_views_blocking(c, views, saved);
  };
  auto op = hand_off<void>(std::move(job));
  co_return co_await std::move(op);
}

// Runs as a single job, so the other jobs and the view getters wait until the whole check is over.
store_core::StoreResult<void> SqliteStore::check_integrity() {
  auto job = [](sqlite::Connection& c) { return check_integrity_blocking(c); };
  auto op = hand_off<void>(std::move(job));
  co_return co_await std::move(op);
}

// The list is drawn from the chunks, each source once; a source that has no chunks is not in it,
// even if it is marked open.
store_core::StoreResult<std::vector<base::Uuid>> SqliteStore::source_ids() {
  auto job = [](sqlite::Connection& c) {
    return source_list_blocking(c, "SELECT DISTINCT source_id FROM chunks");
  };
  auto op = hand_off<std::vector<base::Uuid>>(std::move(job));
  co_return co_await std::move(op);
}

}  // namespace toolkit::store_sqlite
