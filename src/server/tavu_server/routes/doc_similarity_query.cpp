/*
 * Answers the search and similar-docs requests by querying the engine and describing where each
 * hit came from. Both handlers parse the body, refuse when there is no engine or the index is
 * unavailable, run the search, look up local paths, and then build the reply on a blocking task
 * that consults the Box catalog. Similar-docs differs in that it splits its text into several
 * queries and merges their hits per source before describing them. Ids, paths, hits and sources
 * travel as parallel vectors matched by index, so no step between them may reorder or drop an
 * element of just one. Engine search errors go through search_fault, which tells index damage from
 * ordinary failure.
 */
#include "server/tavu_server/routes/doc_similarity_query.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <filesystem>
#include <utility>
#include <variant>
#include <vector>

#include "apps/doc_similarity/index_damage.hpp"
#include "apps/doc_similarity/similar_docs.hpp"
#include "base/blocking.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "server/tavu_server/routes/json_body.hpp"
#include "toolkit/core/f32_json.hpp"
#include "toolkit/store_core/store_fault.hpp"

namespace tavu_server::routes::doc_similarity {

namespace ds = ::doc_similarity;
namespace json = base::json;
namespace fs = std::filesystem;
using json::member;
using P = json::Presence;

namespace {

constexpr const char* kDocSimilarityQueryTarget = "tavu_server::routes::doc_similarity";
// Upper bound on the caller's limit in both handlers: a request for 500 is served as 200.
constexpr uint64_t kMaxResults = 200;
constexpr float kSemanticWeight = 0.7f;
// Counted in code points, not bytes; similar_docs converts it to a byte offset before cutting.
constexpr size_t kMaxTextChars = 200'000;
constexpr size_t kQueryChunkChars = 500;
constexpr size_t kMaxQueryChunks = 16;
// Passed to search_each as the hit count for each chunk. With 16 chunks that asks for at most 16 *
// 8 = 128 hits, so similar-docs can name fewer sources than a limit of 200 allows.
constexpr uint64_t kHitsPerQueryChunk = 8;

// A 32-bit score in its shortest round-trip form; one that is not finite is null.
struct F32Kind {
  // A member kind needs both directions, but scores only go out in replies, so reading one fails
  // whatever the input.
  static bool read(json::Source& s, const json::Chain& at, float&) {
    return s.fail(at, json::data_error("scores are not read"));
  }
  static void write(std::string& out, float v) { out += toolkit::core::f32_json(v); }
};

struct DocSimSearchHit {
  float score = 0;
  std::optional<float> semantic_score;
  std::string text;
  std::vector<std::string> heading_path;
  std::optional<uint32_t> page;
  std::string source;
  ResolvedSource resolved;
};

struct DocSimSearchResponse {
  std::string query;
  std::vector<DocSimSearchHit> results;
};

struct SimilarDocResult {
  float score = 0;
  uint64_t matched_chunks = 0;
  std::optional<float> best_semantic;
  std::string best_snippet;
  ResolvedSource resolved;
};

struct SimilarDocsResponse {
  uint64_t total_query_chunks = 0;
  std::vector<SimilarDocResult> results;
};

using OptionalText = json::OptionalKind<json::TextKind>;

// Field is a template argument rather than a parameter, so each instantiation is a plain function
// whose address fits the write pointer of json::Member.
template <class T, std::optional<std::string> ResolvedSource::*Field>
bool write_resolved(std::string& out, const T& in) {
  OptionalText::write(out, in.resolved.*Field);
  return true;
}

template <class T>
bool write_source_type(std::string& out, const T& in) {
  json::TextKind::write(out, in.resolved.source_type);
  return true;
}

// Fills the read slot of reply members that are only written; it reports an error instead of
// leaving the value silently at its default.
template <class T>
bool not_read(json::Source& s, const json::Chain& at, T&) {
  return s.fail(at, json::data_error("replies are not read"));
}

template <class T>
constexpr json::Member<T> resolved_member(std::string_view key,
                                          bool (*write)(std::string&, const T&)) {
  return json::Member<T>{key, P::kRequired, &not_read<T>, write};
}

// The five members a hit or a result takes from its resolved source, after its own.
template <class T>
struct ResolvedMembers {
  // Both record_of functions that use these rows pick them by index, 0 to 4. A row added here
  // reaches neither reply until it is listed there too, and reordering the rows changes what each
  // index means.
  static constexpr json::Member<T> rows[] = {
      resolved_member<T>("sourcePath", &write_resolved<T, &ResolvedSource::source_path>),
      resolved_member<T>("sourceType", &write_source_type<T>),
      resolved_member<T>("boxFileId", &write_resolved<T, &ResolvedSource::box_file_id>),
      resolved_member<T>("boxPath", &write_resolved<T, &ResolvedSource::box_path>),
      resolved_member<T>("boxWebLink", &write_resolved<T, &ResolvedSource::box_web_link>),
  };
};

const json::Record<DocSimSearchHit>& record_of(const DocSimSearchHit*) {
  using H = DocSimSearchHit;
  using R = ResolvedMembers<H>;
  // page is the one kOptional member; the score members are kRequired even where the field itself
  // is an optional.
  static const json::Member<H> members[] = {
      member<&H::score, F32Kind>("score", P::kRequired),
      member<&H::semantic_score, json::OptionalKind<F32Kind>>("semanticScore", P::kRequired),
      member<&H::text>("text", P::kRequired),
      member<&H::heading_path>("headingPath", P::kRequired),
      member<&H::page, json::kind_of<std::optional<uint32_t>>, true>("page", P::kOptional),
      member<&H::source>("source", P::kRequired),
      R::rows[0],
      R::rows[1],
      R::rows[2],
      R::rows[3],
      R::rows[4],
  };
  // The record and its member table are function statics, built on the first call, so the returned
  // reference stays valid afterwards.
  static const json::Record<H> record{"DocSimSearchHit", members};
  return record;
}

const json::Record<DocSimSearchResponse>& record_of(const DocSimSearchResponse*) {
  using T = DocSimSearchResponse;
  static const json::Member<T> members[] = {
      member<&T::query>("query", P::kRequired),
      member<&T::results>("results", P::kRequired),
  };
  static const json::Record<T> record{"DocSimSearchResponse", members};
  return record;
}

const json::Record<SimilarDocResult>& record_of(const SimilarDocResult*) {
  using T = SimilarDocResult;
  using R = ResolvedMembers<T>;
  static const json::Member<T> members[] = {
      member<&T::score, F32Kind>("score", P::kRequired),
      member<&T::matched_chunks>("matchedChunks", P::kRequired),
      member<&T::best_semantic, json::OptionalKind<F32Kind>>("bestSemantic", P::kRequired),
      member<&T::best_snippet>("bestSnippet", P::kRequired),
      R::rows[0],
      R::rows[1],
      R::rows[2],
      R::rows[3],
      R::rows[4],
  };
  static const json::Record<T> record{"SimilarDocResult", members};
  return record;
}

const json::Record<SimilarDocsResponse>& record_of(const SimilarDocsResponse*) {
  using T = SimilarDocsResponse;
  static const json::Member<T> members[] = {
      member<&T::total_query_chunks>("totalQueryChunks", P::kRequired),
      member<&T::results>("results", P::kRequired),
  };
  static const json::Record<T> record{"SimilarDocsResponse", members};
  return record;
}

template <class T>
std::string written(const T& value) {
  std::string out;
  json::write_json(out, value);
  return out;
}

const char* origin_text(toolkit::store_core::Origin origin) {
  // Fused leaves the switch and shares the final return, which also gives a result for a value
  // outside the enumerators.
  switch (origin) {
    case toolkit::store_core::Origin::Vector:
      return "vector";
    case toolkit::store_core::Origin::Keyword:
      return "keyword";
    case toolkit::store_core::Origin::Fused:
      break;
  }
  return "hybrid";
}

// The source a catalog entry names.
ResolvedSource from_entry(const std::string& box_file_id, const std::string& name,
                          const std::string& box_path, std::string_view box_web_base) {
  ResolvedSource out;
  // Overrides the default "local", which otherwise marks both local files and sources nobody could
  // resolve.
  out.source_type = "box";
  out.box_file_id = box_file_id;
  // box_path is the folder, without the file name: "a/b" and "c.pdf" give "a/b/c.pdf", while an
  // empty folder gives just "c.pdf" with no leading slash.
  out.box_path = box_path.empty() ? name : box_path + "/" + name;
  // The link stays empty when the id is not 1 to 20 digits; the id and path are still reported.
  out.box_web_link = box_web_link(box_web_base, box_file_id);
  return out;
}

// The source of a hit whose local path is already looked up.
ResolvedSource resolve_with_path(const std::optional<fs::path>& local,
                                 ds::box_source::BoxCatalog* catalog, const base::Uuid& source_id,
                                 std::string_view box_web_base) {
  // Returned untouched, this is the unresolved answer: type "local" with no path and no Box
  // fields. A null catalog, a failed lookup and an absent row all end that way.
  ResolvedSource out;
  if (local) {
    // File names may hold bytes that are not valid UTF-8, and this string goes into a JSON reply.
    out.source_path = base::utf::sanitize(local->string());
    return out;
  }
  if (catalog == nullptr) return out;
  // Two layers of result: the outer one is a failed read, which is logged, and the inner one is
  // empty when the catalog has no row for the id, which is not.
  auto row = catalog->get_by_source_id(source_id);
  if (!row) {
    base::log::warn(kDocSimilarityQueryTarget, "box catalog resolve failed",
                    {{"error", row.error().message()}});
    return out;
  }
  if (!*row) return out;
  const ds::box_source::BoxCatalogEntry& entry = **row;
  return from_entry(entry.box_file_id, entry.name, entry.box_path, box_web_base);
}

// The sources of many hits: those without a local path are looked up in the catalog together.
// A failed batch is retried one id at a time, so a row that cannot be read spoils only its hit.
std::vector<ResolvedSource> resolve_all(const std::vector<const std::optional<fs::path>*>& locals,
                                        ds::box_source::BoxCatalog* catalog,
                                        const std::vector<base::Uuid>& source_ids,
                                        std::string_view box_web_base) {
  // One slot per source id, in the same order. locals must be at least as long as source_ids, and
  // its pointers must be non-null and outlive the call.
  std::vector<ResolvedSource> out(source_ids.size());
  // unresolved[k] is the position in out of the id in wanted[k]. If only hits 1 and 3 lack a path,
  // unresolved is {1, 3}, and row 0 of the batch belongs to hit 1.
  std::vector<size_t> unresolved;
  std::vector<base::Uuid> wanted;
  for (size_t i = 0; i < source_ids.size(); ++i) {
    if (*locals[i]) {
      out[i].source_path = base::utf::sanitize((*locals[i])->string());
    } else if (catalog != nullptr) {
      unresolved.push_back(i);
      wanted.push_back(source_ids[i]);
    }
  }
  // Also the exit for a null catalog, since nothing is collected then; the dereference below
  // relies on it.
  if (unresolved.empty()) return out;
  auto rows = catalog->names_by_source_ids(wanted);
  for (size_t k = 0; k < unresolved.size(); ++k) {
    const size_t i = unresolved[k];
    if (!rows) {
      // The local path is already known to be missing, so nullopt sends this straight to the
      // single-id catalog lookup, which logs its own failure.
      out[i] = resolve_with_path(std::nullopt, catalog, source_ids[i], box_web_base);
    } else if (const auto& row = (*rows)[k]) {
      out[i] = from_entry(row->box_file_id, row->name, row->box_path, box_web_base);
    }
  }
  return out;
}

using LocalPaths = std::vector<std::optional<fs::path>>;

// The local file of each source id: the resolver's answer (the cache file, read off the
// runtime's threads), else the facade's own record of what it ingested.
boost::asio::awaitable<base::expected<LocalPaths, base::TaskPanic>> local_paths(
    std::shared_ptr<ds::DocSimEngine> engine, std::vector<base::Uuid> ids,
    base::log::SpanRef span) {
  // Starts with every slot empty, so without a resolver all ids fall through to the engine's own
  // record.
  LocalPaths paths(ids.size());
  if (engine->resolver) {
    // The closure holds its own copies of the engine pointer and the ids: it runs on another
    // thread, and ids is needed again below for the fallback.
    auto lookup = [engine, ids] { return engine->resolve_source_paths(ids); };
    auto task = base::run_blocking(std::move(lookup), span);
    auto found = co_await std::move(task);
    // A panic in the lookup task ends the whole call; the fallback covers only ids that the
    // resolver did not know.
    if (!found) co_return base::unexpected(found.error());
    // This replaces the presized vector, so the resolver has to return one entry per id, in order;
    // the loops below index up to ids.size().
    paths = std::move(*found);
  }
  std::vector<base::Uuid> missing;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!paths[i]) missing.push_back(ids[i]);
  }
  if (missing.empty()) co_return paths;
  auto op = engine->indexed_paths(missing);
  // The answer is keyed by id, not by position, so it is merged by lookup. An id that is absent
  // here too keeps an empty path and is left for the catalog.
  const auto indexed = co_await std::move(op);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (paths[i]) continue;
    if (auto it = indexed.find(ids[i]); it != indexed.end()) paths[i] = it->second;
  }
  co_return paths;
}

// event names the failure in the log, while prefix is put before the error text in the body, so
// that the client can tell which route failed.
http::Response search_failed(const char* event, const char* prefix, const std::string& text) {
  base::log::error(kDocSimilarityQueryTarget, event, {{"error", text}});
  return http::Response::text(500, prefix + text);
}

// A search that found the index damaged sets it aside and answers 503 with the note; any other
// failure is search_failed.
boost::asio::awaitable<http::Response> search_fault(const State& state,
                                                    std::shared_ptr<ds::DocSimEngine> engine,
                                                    const char* event, const char* prefix,
                                                    std::string text) {
  // The fault is recognized from the message text alone, so callers pass the store's message
  // unaltered and without their route prefix.
  if (toolkit::store_core::store_fault(text) != toolkit::store_core::StoreFault::Damaged) {
    co_return search_failed(event, prefix, text);
  }
  // Logged before the next statement moves text away.
  base::log::error(kDocSimilarityQueryTarget, event, {{"error", text}});
  auto handling = ds::handle_index_damage(state, std::move(engine), std::move(text));
  auto [note, set_aside] = co_await std::move(handling);
  // A rebuild is scheduled only when this call reports that the index was set aside. It is given
  // the executor of the current coroutine, not of the blocking pool.
  if (set_aside)
    ds::start_rebuild_when_scheduled(*state, co_await boost::asio::this_coro::executor);
  co_return http::Response::text(503, std::move(note));
}

}  // namespace

const api_types::Record<SearchRequest>& record_of(const SearchRequest*) {
  // kDefaulted lets the body omit limit, which then keeps the struct's initial value of 10.
  static const json::Member<SearchRequest> members[] = {
      member<&SearchRequest::query>("query", P::kRequired),
      member<&SearchRequest::limit, json::UsizeKind>("limit", P::kDefaulted),
  };
  static const json::Record<SearchRequest> record{"SearchRequest", members};
  return record;
}

const api_types::Record<SimilarDocsRequest>& record_of(const SimilarDocsRequest*) {
  static const json::Member<SimilarDocsRequest> members[] = {
      member<&SimilarDocsRequest::text>("text", P::kRequired),
      member<&SimilarDocsRequest::limit, json::UsizeKind>("limit", P::kDefaulted),
      member<&SimilarDocsRequest::exclude_path>("excludePath", P::kOptional),
  };
  static const json::Record<SimilarDocsRequest> record{"SimilarDocsRequest", members};
  return record;
}

std::optional<std::string> box_web_link(std::string_view web_base, std::string_view file_id) {
  if (file_id.empty() || file_id.size() > 20) return std::nullopt;
  // An explicit range check rather than isdigit, which depends on the locale and is undefined for
  // negative char values. Digits also need no escaping in the link built below.
  if (!std::all_of(file_id.begin(), file_id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::string link(web_base);
  link += "/file/";
  link += file_id;
  return link;
}

ResolvedSource resolve_hit_source(const ds::DocSimEngine& engine,
                                  ds::box_source::BoxCatalog* catalog, const base::Uuid& source_id,
                                  std::string_view box_web_base) {
  // The path lookup runs on the calling thread, unlike in the handlers, which do it for many hits
  // at once through local_paths.
  return resolve_with_path(engine.resolve_source_path(source_id), catalog, source_id, box_web_base);
}

http::Handler search(State state, std::string box_web_base) {
  // The captures live in the closure object, not in the coroutine frame, so the handler has to
  // outlive the coroutine it returns. The same holds for req, which is taken by reference.
  return [state, box_web_base](http::Request& req) -> boost::asio::awaitable<http::Response> {
    auto payload = read_json_body<SearchRequest>(req);
    if (auto* refused = std::get_if<http::Response>(&payload)) co_return std::move(*refused);
    // Refers into payload, which stays in the coroutine frame, so the query is still valid after
    // each co_await.
    const SearchRequest& request = std::get<SearchRequest>(payload);
    // The payload holds the query: the body's bytes go before the search.
    std::string().swap(req.body);
    // Holding a shared pointer keeps this engine alive through the awaits, even if the state is
    // given another one meanwhile.
    const std::shared_ptr<ds::DocSimEngine> engine = state->engine();
    if (engine == nullptr) co_return engine_not_ready(state);
    if (auto refused = index_unavailable(state)) co_return std::move(*refused);

    // Only the upper end is bounded: a limit of 0 stays 0 here, whereas similar_docs raises it to
    // 1.
    const uint64_t n = std::min(request.limit, kMaxResults);
    auto op = engine->search(request.query, n, kSemanticWeight);
    auto hits = co_await std::move(op);
    if (!hits) {
      auto fault = search_fault(state, engine, "search failed", "search: ", hits.error().message());
      co_return co_await std::move(fault);
    }

    std::vector<base::Uuid> ids;
    ids.reserve(hits->size());
    // Ids are taken in hit order, duplicates included, so that paths[i] later belongs to hits[i].
    for (const auto& hit : *hits) ids.push_back(hit.chunk.source_id);
    auto paths_op = local_paths(engine, std::move(ids), req.span);
    auto paths = co_await std::move(paths_op);
    if (!paths) co_return search_failed("search failed", "search: ", paths.error().text);

    // The catalog is read off the runtime's threads.
    auto describe = [catalog = state->box_catalog_handle(), web = box_web_base,
                     paths = std::move(*paths), hits = std::move(*hits)]() mutable {
      // These pointers refer to the paths vector owned by the closure, so it must not be resized
      // before resolve_all returns.
      std::vector<const std::optional<fs::path>*> locals;
      std::vector<base::Uuid> ids;
      locals.reserve(hits.size());
      ids.reserve(hits.size());
      for (size_t i = 0; i < hits.size(); ++i) {
        locals.push_back(&paths[i]);
        ids.push_back(hits[i].chunk.source_id);
      }
      std::vector<ResolvedSource> sources = resolve_all(locals, catalog.get(), ids, web);
      std::vector<DocSimSearchHit> out;
      out.reserve(hits.size());
      for (size_t i = 0; i < hits.size(); ++i) {
        // A non-const reference: the closure is mutable so that texts and headings can be moved
        // out of the hits rather than copied. The closure can therefore be run only once.
        auto& hit = hits[i];
        DocSimSearchHit h;
        h.score = hit.score;
        h.semantic_score = hit.semantic;
        h.text = std::move(hit.chunk.text);
        h.heading_path = std::move(hit.chunk.heading_path);
        h.page = hit.chunk.page;
        h.source = origin_text(hit.origin);
        h.resolved = std::move(sources[i]);
        out.push_back(std::move(h));
      }
      return out;
    };
    auto task = base::run_blocking(std::move(describe), req.span);
    auto described = co_await std::move(task);
    // Reached when the blocking task itself failed; catalog read errors do not come this way, as
    // they only leave a hit unresolved.
    if (!described) {
      co_return search_failed("search failed", "search: ", described.error().text);
    }
    DocSimSearchResponse response;
    response.query = request.query;
    response.results = std::move(*described);
    co_return json_ok(written(response));
  };
}

http::Handler similar_docs(State state, std::string box_web_base) {
  return [state, box_web_base](http::Request& req) -> boost::asio::awaitable<http::Response> {
    auto payload = read_json_body<SimilarDocsRequest>(req);
    if (auto* refused = std::get_if<http::Response>(&payload)) co_return std::move(*refused);
    const SimilarDocsRequest& request = std::get<SimilarDocsRequest>(payload);
    const std::shared_ptr<ds::DocSimEngine> engine = state->engine();
    if (engine == nullptr) co_return engine_not_ready(state);
    if (auto refused = index_unavailable(state)) co_return std::move(*refused);

    // Bounded on both sides: 0 becomes 1 and 1000 becomes 200.
    const uint64_t limit = std::clamp<uint64_t>(request.limit, 1, kMaxResults);
    // A view of the first kMaxTextChars code points, so the cut does not split a multi-byte
    // character. It points into the request held by payload, which must therefore stay in place.
    const std::string_view text(request.text.data(),
                                base::utf::byte_offset_of_code_point(request.text, kMaxTextChars));
    const std::vector<std::string> chunks =
        ds::similar_docs::split_query(text, kQueryChunkChars, kMaxQueryChunks);
    SimilarDocsResponse response;
    response.total_query_chunks = chunks.size();
    // Text that yields no chunks is answered with success, zero chunks and no results, without
    // calling the engine.
    if (chunks.empty()) co_return json_ok(written(response));

    auto op = engine->search_each(chunks, kHitsPerQueryChunk, kSemanticWeight);
    auto found = co_await std::move(op);
    if (!found) {
      auto fault = search_fault(state, engine, "similar-docs search failed",
                                "similar-docs: ", found.error().message());
      co_return co_await std::move(fault);
    }
    // One inner list per query chunk, kept even when it has no hits, so aggregate can still tell
    // which hits came from the same chunk.
    std::vector<std::vector<ds::similar_docs::QueryHit>> lists;
    lists.reserve(found->size());
    for (auto& hits : *found) {
      std::vector<ds::similar_docs::QueryHit>& list = lists.emplace_back();
      list.reserve(hits.size());
      for (auto& hit : hits) {
        list.push_back({std::move(hit.chunk.text), hit.semantic, hit.chunk.source_id});
      }
    }

    std::vector<ds::similar_docs::SourceAggregate> aggregates = ds::similar_docs::aggregate(lists);
    std::vector<base::Uuid> ids;
    ids.reserve(aggregates.size());
    for (const auto& a : aggregates) ids.push_back(a.source_id);
    auto paths_op = local_paths(engine, std::move(ids), req.span);
    auto paths = co_await std::move(paths_op);
    if (!paths) {
      co_return search_failed("similar-docs search failed", "similar-docs: ", paths.error().text);
    }
    // The aggregates are still in the order in which their ids were collected, so index i matches
    // on both sides. Ranking has to wait until after this loop, as a reordering before it would
    // attach paths to the wrong sources.
    for (size_t i = 0; i < aggregates.size(); ++i) aggregates[i].local_path = (*paths)[i];
    ds::similar_docs::rank(aggregates);

    std::optional<fs::path> excluded;
    if (request.exclude_path) excluded = fs::path(*request.exclude_path);
    auto describe = [catalog = state->box_catalog_handle(), web = box_web_base, limit,
                     excluded = std::move(excluded), aggregates = std::move(aggregates)]() {
      // Points into the aggregates captured by the closure, which are not changed while it runs,
      // so the selection copies no snippets.
      std::vector<const ds::similar_docs::SourceAggregate*> kept;
      for (const auto& a : aggregates) {
        // The aggregates are walked in ranked order. With limit 2 and the first of three excluded,
        // the second and third are returned.
        if (kept.size() == limit) break;
        // Exclusion comes before the limit, so that the limit can still be filled.
        if (ds::similar_docs::same_path(excluded, a.local_path)) continue;
        kept.push_back(&a);
      }
      std::vector<const std::optional<fs::path>*> locals;
      std::vector<base::Uuid> ids;
      for (const auto* a : kept) {
        locals.push_back(&a->local_path);
        ids.push_back(a->source_id);
      }
      std::vector<ResolvedSource> sources = resolve_all(locals, catalog.get(), ids, web);
      std::vector<SimilarDocResult> out;
      out.reserve(kept.size());
      // sources was built from kept, so i counts the kept documents and not the position in
      // aggregates, which differs once one has been skipped.
      for (size_t i = 0; i < kept.size(); ++i) {
        const auto& a = *kept[i];
        SimilarDocResult r;
        r.score = a.score;
        r.matched_chunks = a.matched_chunks;
        r.best_semantic = a.best_semantic;
        r.best_snippet = a.snippet();
        r.resolved = std::move(sources[i]);
        out.push_back(std::move(r));
      }
      return out;
    };
    auto task = base::run_blocking(std::move(describe), req.span);
    auto described = co_await std::move(task);
    if (!described) {
      co_return search_failed("similar-docs search failed",
                              "similar-docs: ", described.error().text);
    }
    response.results = std::move(*described);
    co_return json_ok(written(response));
  };
}

}  // namespace tavu_server::routes::doc_similarity
