#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "base/runtime.hpp"
#include "toolkit/store_sqlite/blocking_tasks.hpp"
#include "toolkit/store_sqlite/rows.hpp"

namespace toolkit::store_sqlite {
namespace {

using core::Error;
using store_core::Origin;
using store_core::ScoredChunk;

// Reads candidate rows (chunk id, distance or bm25) and joins each with its chunk row, keeping
// those of the notebook until `limit` hits are gathered.
template <class MakeHit>
Outcome<std::vector<ScoredChunk>> join_hits(const sqlite::Connection& connection,
                                            sqlite::Statement& candidates, const SearchPlan& plan,
                                            MakeHit make_hit) {
  std::vector<ScoredChunk> hits;
  while (hits.size() < plan.limit) {
    auto row = candidates.step();
    if (!row) return base::unexpected(Error::store("row: " + row.error()));
    if (!*row) break;
    const auto id = candidates.text(0);
    const auto value = candidates.real(1);
    if (!id) return base::unexpected(Error::store("row: chunk_id: not a text value"));
    if (!value) return base::unexpected(Error::store("row: score: not a number"));
    auto stored = get_chunk_by_id(connection, std::string(*id));
    if (!stored) return base::unexpected(Error::store(std::move(stored).error()));
    if (!*stored) continue;  // an index entry whose chunk is gone
    if (plan.notebook_id && (*stored)->notebook_id != plan.notebook_id) continue;
    hits.push_back(make_hit(std::move((*stored)->chunk), static_cast<float>(*value)));
  }
  return hits;
}

}  // namespace

namespace {

// One read transaction around a search: its lookups share one lock of the file instead of taking
// and dropping it for each row.
sqlite::Result<std::optional<sqlite::Transaction>> read_snapshot(sqlite::Connection& connection) {
  if (connection.in_transaction()) return std::optional<sqlite::Transaction>();
  auto begun = sqlite::Transaction::begin(connection);
  if (!begun) return base::unexpected(std::move(begun).error());
  return std::optional<sqlite::Transaction>(std::move(*begun));
}

// Rows are read for up to this many candidates at once: one statement whose IN list the engine
// walks in key order, instead of one lookup per candidate.
constexpr size_t kBatch = 64;

// "<head> IN (?1, …, ?64)<tail>".
std::string batch_sql(std::string_view head, std::string_view tail) {
  std::string sql(head);
  sql += " IN (";
  for (size_t i = 1; i <= kBatch; ++i) {
    if (i > 1) sql += ',';
    sql += '?';
    sql += std::to_string(i);
  }
  sql += ')';
  sql += tail;
  return sql;
}

// Binds the keys to ?1 … and NULL, which matches nothing, to the rest; then `take` for each row.
template <class Key, class Take>
Outcome<void> read_batch(const sqlite::Connection& connection, const std::string& sql,
                         std::span<const Key> keys, Take take) {
  auto statement = sqlite::Statement::prepare_cached(connection, sql);
  if (!statement) return base::unexpected(Error::store("prep: " + statement.error()));
  for (size_t i = 0; i < kBatch; ++i) {
    const int index = static_cast<int>(i) + 1;
    auto bound = i < keys.size() ? statement->bind(index, keys[i]) : statement->bind_null(index);
    if (!bound) return base::unexpected(Error::store("query: " + bound.error()));
  }
  for (;;) {
    auto row = statement->step();
    if (!row) return base::unexpected(Error::store("row: " + row.error()));
    if (!*row) return {};
    if (auto taken = take(*statement); !taken) return taken;
  }
}

ScoredChunk vector_hit(core::Chunk chunk, float distance) {
  const float similarity = 1.0f - distance;
  return ScoredChunk{std::move(chunk), similarity, similarity, Origin::Vector};
}

}  // namespace

Outcome<void> prepare_vector_queries_blocking(sqlite::Connection& connection, VectorView& view,
                                              std::span<const std::vector<float>> queries) {
  const auto snapshot = read_snapshot(connection);
  if (!snapshot) return base::unexpected(Error::store("begin: " + snapshot.error()));
  view.prepare(connection, queries);
  return {};
}

Outcome<std::vector<ScoredChunk>> search_vector_blocking(sqlite::Connection& connection,
                                                         VectorView& view,
                                                         std::span<const float> query,
                                                         const SearchPlan& plan) {
  const auto snapshot = read_snapshot(connection);
  if (!snapshot) return base::unexpected(Error::store("begin: " + snapshot.error()));
  if (const auto nearest = view.nearest(connection, query, plan.candidates)) {
    // Candidates in order, each batch no larger than the hits still wanted: the hits of one
    // lookup per candidate until `limit` are gathered.
    static const std::string sql = batch_sql(
        "SELECT id, source_id, ord, text, heading_path, page, bbox, summary, notebook_id FROM "
        "chunks WHERE id",
        "");
    std::vector<ScoredChunk> hits;
    std::vector<std::string> texts;
    std::vector<std::string_view> keys;
    std::unordered_map<std::string_view, size_t> place;
    std::vector<std::optional<StoredChunk>> rows;
    for (size_t next = 0; next < nearest->size() && hits.size() < plan.limit;) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(
          {kBatch, plan.limit - hits.size(), static_cast<uint64_t>(nearest->size() - next)}));
      texts.clear();
      keys.clear();
      place.clear();
      rows.assign(count, std::nullopt);
      for (size_t i = 0; i < count; ++i) texts.push_back((*nearest)[next + i].id_text());
      for (size_t i = 0; i < count; ++i) {
        keys.push_back(texts[i]);
        place.emplace(keys.back(), i);
      }
      auto read = read_batch<std::string_view>(
          connection, sql, keys, [&](const sqlite::Statement& row) -> Outcome<void> {
            const auto id = row.text(0);
            const auto at = id ? place.find(*id) : place.end();
            if (at == place.end()) return {};
            auto stored = stored_chunk_of(row);
            if (!stored) return base::unexpected(Error::store(std::move(stored).error()));
            rows[at->second] = std::move(*stored);
            return {};
          });
      if (!read) return base::unexpected(std::move(read).error());
      for (size_t i = 0; i < count; ++i) {
        auto& stored = rows[i];
        if (!stored) continue;  // a vector whose chunk is gone
        if (plan.notebook_id && stored->notebook_id != plan.notebook_id) continue;
        hits.push_back(vector_hit(std::move(stored->chunk), (*nearest)[next + i].distance));
      }
      next += count;
    }
    return hits;
  }
  // Past the vector table's limit the same distances and order come from a full scan.
  const char* sql =
      plan.candidates > kMaxKnn
          ? "SELECT chunk_id, vec_distance_l2(embedding, ?1) AS distance FROM chunks_vec ORDER BY "
            "distance LIMIT ?2"
          : "SELECT chunk_id, distance FROM chunks_vec WHERE embedding MATCH ?1 AND k = ?2 ORDER "
            "BY distance";
  auto statement = sqlite::Statement::prepare(connection, sql);
  if (!statement) return base::unexpected(Error::store("prep vec: " + statement.error()));
  const std::vector<uint8_t> blob = embedding_to_blob(query);
  auto bound = statement->bind_blob(1, blob);
  if (bound) bound = statement->bind_count(2, plan.candidates);
  if (!bound) return base::unexpected(Error::store("query vec: " + bound.error()));
  return join_hits(connection, *statement, plan, vector_hit);
}

namespace {

ScoredChunk keyword_hit(core::Chunk chunk, float bm25) {
  return ScoredChunk{std::move(chunk), std::nullopt, -bm25, Origin::Keyword};
}

// Each phrase in double quotes, joined with " OR ".
std::string match_expression(const QueryPhrases& phrases) {
  std::string match;
  phrases.each([&](std::string_view phrase) {
    if (!match.empty()) match += " OR ";
    match += '"';
    match += phrase;
    match += '"';
  });
  return match;
}

// FTS5's own ranking of the phrases' OR expression; equal bm25 values by rowid, as the view
// orders them.
Outcome<std::vector<ScoredChunk>> search_fts(const sqlite::Connection& connection,
                                             const QueryPhrases& phrases, const SearchPlan& plan) {
  const std::string match = match_expression(phrases);
  auto statement = sqlite::Statement::prepare(
      connection,
      "SELECT m.chunk_id, bm25(chunks_fts) AS score FROM chunks_fts JOIN chunks_fts_map m ON "
      "m.fts_rowid = chunks_fts.rowid WHERE chunks_fts MATCH ?1 ORDER BY score, m.fts_rowid "
      "LIMIT ?2");
  if (!statement) return base::unexpected(Error::store("prep fts: " + statement.error()));
  auto bound = statement->bind(1, std::string_view(match));
  if (bound) bound = statement->bind_count(2, plan.candidates);
  if (!bound) return base::unexpected(Error::store("query fts: " + bound.error()));
  return join_hits(connection, *statement, plan, keyword_hit);
}

}  // namespace

Outcome<std::vector<ScoredChunk>> search_keyword_blocking(sqlite::Connection& connection,
                                                          KeywordView& view,
                                                          const QueryPhrases& phrases,
                                                          const SearchPlan& plan) {
  // The ranked rows, joined to the map as the FTS5 statement does: rows without a map entry do
  // not count among the candidates. Ranked afresh with a wider cut in the rare case that such
  // rows leave too few.
  const auto snapshot = read_snapshot(connection);
  if (!snapshot) return base::unexpected(Error::store("begin: " + snapshot.error()));
  size_t want = static_cast<size_t>(std::min<uint64_t>(plan.candidates, SIZE_MAX / 4));
  for (;;) {
    const auto ranked = view.rank(connection, phrases, want);
    if (!ranked) return search_fts(connection, phrases, plan);
    std::vector<ScoredChunk> hits;
    uint64_t joined = 0;
    // The map entry and its chunk row in one lookup per batch; no row without a map entry. Each
    // batch no larger than the hits and the joined rows still allowed, so that it ends where one
    // lookup per candidate would.
    static const std::string sql = batch_sql(
        "SELECT c.id, c.source_id, c.ord, c.text, c.heading_path, c.page, c.bbox, c.summary, "
        "c.notebook_id, m.chunk_id, m.fts_rowid FROM chunks_fts_map m LEFT JOIN chunks c ON c.id "
        "= m.chunk_id WHERE m.fts_rowid",
        "");
    std::vector<int64_t> keys;
    std::unordered_map<int64_t, size_t> place;
    struct Joined {
      bool mapped = false;
      std::optional<StoredChunk> stored;
    };
    std::vector<Joined> rows;
    for (size_t next = 0; next < ranked->size();) {
      if (hits.size() >= plan.limit || joined >= plan.candidates) return hits;
      const size_t count = static_cast<size_t>(
          std::min<uint64_t>({kBatch, plan.limit - hits.size(), plan.candidates - joined,
                              static_cast<uint64_t>(ranked->size() - next)}));
      keys.clear();
      place.clear();
      rows.assign(count, Joined{});
      for (size_t i = 0; i < count; ++i) {
        keys.push_back((*ranked)[next + i].rowid);
        place.emplace(keys.back(), i);
      }
      auto read = read_batch<int64_t>(
          connection, sql, keys, [&](const sqlite::Statement& row) -> Outcome<void> {
            const auto rowid = row.integer(10);
            const auto at = rowid ? place.find(*rowid) : place.end();
            if (at == place.end()) return {};
            if (!row.text(9))
              return base::unexpected(Error::store("row: chunk_id: not a text value"));
            auto stored = stored_chunk_of(row);
            if (!stored) return base::unexpected(Error::store(std::move(stored).error()));
            rows[at->second] = Joined{true, std::move(*stored)};
            return {};
          });
      if (!read) return base::unexpected(std::move(read).error());
      for (size_t i = 0; i < count; ++i) {
        Joined& j = rows[i];
        if (!j.mapped) continue;
        ++joined;
        if (!j.stored) continue;  // an index entry whose chunk is gone
        if (plan.notebook_id && j.stored->notebook_id != plan.notebook_id) continue;
        hits.push_back(
            keyword_hit(std::move(j.stored->chunk), static_cast<float>((*ranked)[next + i].bm25)));
      }
      next += count;
    }
    if (ranked->size() < want || hits.size() >= plan.limit || joined >= plan.candidates) {
      return hits;
    }
    want = want * 2;
  }
}

}  // namespace toolkit::store_sqlite

namespace toolkit::store_sqlite {
namespace {

using store_core::LightHits;

// Candidates whose facts are looked up together.
constexpr size_t kLightBatch = 64;

// Starts loading a fact that the hit building reads next; a fact may straddle two cache lines.
void prefetch(const RowFacts::Fact* fact) {
  if (fact == nullptr) return;
  __builtin_prefetch(fact);
  __builtin_prefetch(reinterpret_cast<const char*>(fact + 1) - 1);
}

// The hit of a candidate whose chunk row is there: light from its facts, or read whole when its
// facts say so. Nothing for a chunk of another notebook.
Outcome<void> add_light_hit(const sqlite::Connection& connection, const RowFacts& facts,
                            const base::Uuid& id, const RowFacts::Fact& fact,
                            const SearchPlan& plan, float score, std::optional<float> semantic,
                            Origin origin, LightHits& out) {
  if (fact.whole) {
    auto stored = get_chunk_by_id(connection, id.text());
    if (!stored) return base::unexpected(Error::store(std::move(stored).error()));
    if (!*stored) return {};
    if (plan.notebook_id && (*stored)->notebook_id != plan.notebook_id) return {};
    out.hits.push_back(ScoredChunk{std::move((*stored)->chunk), semantic, score, origin});
    out.traits.emplace_back();
    return {};
  }
  if (!facts.in_notebook(fact, plan.notebook_id)) return {};
  ScoredChunk& hit = out.hits.emplace_back();
  hit.chunk.id = id;
  hit.chunk.source_id = fact.source_id;
  hit.semantic = semantic;
  hit.score = score;
  hit.origin = origin;
  out.traits.emplace_back(facts.traits(id, fact));
  return {};
}

// The stale ones of the views the light searches use, built at once when there are several:
// each but the first reads its rows through a connection of its own. The views record the
// store's own connection's data_version of the moment, so that another connection's commit
// during the build makes them stale again.
void build_stale_views(const sqlite::Connection& connection, Views views, bool even_one = false) {
  const auto version = sqlite::data_version(connection);
  const std::string file = connection.file_name();
  if (!version || file.empty()) return;
  std::vector<std::function<bool(const sqlite::Connection&)>> builds;
  if (views.facts.stale(connection)) {
    builds.emplace_back(
        [&](const sqlite::Connection& c) { return views.facts.build_from(c, *version); });
  }
  if (views.vector.stale(connection)) {
    builds.emplace_back(
        [&](const sqlite::Connection& c) { return views.vector.build_from(c, *version); });
  }
  if (views.keyword.stale(connection) && views.keyword.ready_tokenizer(connection)) {
    builds.emplace_back(
        [&](const sqlite::Connection& c) { return views.keyword.build_from(c, *version); });
  }
  if (builds.empty() || (builds.size() < 2 && !even_one)) return;  // built on use
  std::vector<std::optional<sqlite::Connection>> readers(builds.size());
  for (size_t i = 1; i < builds.size(); ++i) {
    auto reader = sqlite::Connection::open(file);
    // A small page cache: each reader reads its tables once.
    if (!reader || !reader->exec("PRAGMA cache_size = -2048")) return;
    readers[i].emplace(std::move(*reader));
  }
  // A view whose build fails is built again on use, through the store's own connection.
  base::parallel_for(builds.size(),
                     [&](size_t i) { builds[i](i == 0 ? connection : *readers[i]); });
}

}  // namespace

void load_view_files(const sqlite::Connection& connection, Views views) {
  const auto version = sqlite::data_version(connection);
  if (!version || connection.file_name().empty()) return;
  if (views.facts.stale(connection)) views.facts.build_from(connection, *version, true);
  if (views.vector.stale(connection)) views.vector.build_from(connection, *version, true);
  if (views.keyword.stale(connection) && views.keyword.ready_tokenizer(connection)) {
    views.keyword.build_from(connection, *version, true);
  }
}

Outcome<void> save_views_blocking(sqlite::Connection& connection, Views views,
                                  std::optional<int64_t>& saved_generation) {
  const auto state = store_state(connection);
  if (!state || saved_generation == state->generation) return {};
  // A view built now from the tables writes its file as it is built.
  build_stale_views(connection, views, true);
  views.facts.write_file(connection);
  views.vector.write_file(connection);
  views.keyword.write_file(connection);
  saved_generation = state->generation;
  return {};
}

Outcome<std::optional<LightHits>> search_vector_light_blocking(sqlite::Connection& connection,
                                                               Views views,
                                                               std::span<const float> query,
                                                               const SearchPlan& plan) {
  const auto snapshot = read_snapshot(connection);
  if (!snapshot) return base::unexpected(Error::store("begin: " + snapshot.error()));
  build_stale_views(connection, views);
  if (!views.facts.ready(connection)) return std::optional<LightHits>();
  LightHits out;
  out.hits.reserve(static_cast<size_t>(std::min<uint64_t>(plan.limit, 4096)));
  out.traits.reserve(out.hits.capacity());
  std::optional<Error> failed;
  // Candidates are taken a batch at a time: their facts are looked up in one tight pass, whose
  // cache misses overlap, before the hits are built in order.
  struct Pending {
    const base::Uuid* id;
    uint32_t row;
    float similarity;
    const RowFacts::Fact* fact;
  };
  std::vector<Pending> batch;
  batch.reserve(kLightBatch);
  bool full = false;
  const auto settle = [&] {
    for (Pending& p : batch) {
      // An id the chunk rows cannot have, or a vector whose chunk is gone.
      p.fact = p.id != nullptr ? views.facts.chunk_at_vector_row(p.row, *p.id) : nullptr;
      prefetch(p.fact);
    }
    for (const Pending& p : batch) {
      if (out.hits.size() >= plan.limit) {
        full = true;
        break;
      }
      if (p.fact == nullptr) continue;
      auto added = add_light_hit(connection, views.facts, *p.id, *p.fact, plan, p.similarity,
                                 p.similarity, Origin::Vector, out);
      if (!added) {
        failed = std::move(added).error();
        break;
      }
    }
    batch.clear();
    return !full && !failed;
  };
  // Most candidates are hits: a block a little larger than the hits wanted is mostly enough.
  const size_t expected = static_cast<size_t>(std::min<uint64_t>(plan.limit, 1 << 20));
  const bool read = views.vector.each_nearest(
      connection, query, plan.candidates, expected + expected / 4,
      [&](const VectorCandidate& candidate) {
        if (out.hits.size() >= plan.limit) return false;
        batch.push_back({candidate.uuid, candidate.row, 1.0f - candidate.distance, nullptr});
        return batch.size() < kLightBatch || settle();
      });
  if (read && !full && !failed) settle();
  if (failed) return base::unexpected(std::move(*failed));
  if (!read) return std::optional<LightHits>();
  return std::optional<LightHits>(std::move(out));
}

Outcome<std::optional<LightHits>> search_keyword_light_blocking(sqlite::Connection& connection,
                                                                Views views,
                                                                const QueryPhrases& phrases,
                                                                const SearchPlan& plan) {
  const auto snapshot = read_snapshot(connection);
  if (!snapshot) return base::unexpected(Error::store("begin: " + snapshot.error()));
  build_stale_views(connection, views);
  if (!views.facts.ready(connection)) return std::optional<LightHits>();
  // As search_keyword_blocking: rows without a map entry do not count among the candidates. The
  // ranking is a total order, so a shorter cut is a prefix of the longer one: a little more than
  // the hits wanted first, more only when rows of other notebooks or without a chunk leave too few.
  const uint64_t first_cut =
      plan.limit > SIZE_MAX / 4 ? SIZE_MAX / 4 : plan.limit + plan.limit / 8 + 8;
  size_t want = static_cast<size_t>(std::min<uint64_t>(plan.candidates, first_cut));
  for (;;) {
    const auto ranked = views.keyword.rank(connection, phrases, want);
    if (!ranked) return std::optional<LightHits>();
    LightHits out;
    out.hits.reserve(std::min<size_t>(static_cast<size_t>(plan.limit), ranked->size()));
    out.traits.reserve(out.hits.capacity());
    uint64_t joined = 0;
    // As the vector search: the facts of a batch in one pass, then its hits in order.
    std::array<RowFacts::Keyed, kLightBatch> keyed;
    for (size_t next = 0; next < ranked->size(); next += kLightBatch) {
      const size_t count = std::min(kLightBatch, ranked->size() - next);
      for (size_t i = 0; i < count; ++i) {
        const KeywordCandidate& candidate = (*ranked)[next + i];
        keyed[i] = views.facts.keyword_row(candidate.slot, candidate.rowid);
        prefetch(keyed[i].fact);
        if (keyed[i].id != nullptr) __builtin_prefetch(keyed[i].id);
      }
      for (size_t i = 0; i < count; ++i) {
        if (out.hits.size() >= plan.limit || joined >= plan.candidates) {
          return std::optional<LightHits>(std::move(out));
        }
        if (!keyed[i].mapped) continue;
        ++joined;
        if (keyed[i].fact == nullptr) continue;  // an index entry whose chunk is gone
        auto added = add_light_hit(connection, views.facts, *keyed[i].id, *keyed[i].fact, plan,
                                   -static_cast<float>((*ranked)[next + i].bm25), std::nullopt,
                                   Origin::Keyword, out);
        if (!added) return base::unexpected(std::move(added).error());
      }
    }
    if (ranked->size() < want || out.hits.size() >= plan.limit || joined >= plan.candidates) {
      return std::optional<LightHits>(std::move(out));
    }
    want = want * 2;
  }
}

}  // namespace toolkit::store_sqlite

namespace toolkit::store_sqlite {

namespace {

// Whether `text` is the id's own text form, the lowercase hyphenated one.
bool is_text_of(std::string_view text, const base::Uuid& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (text.size() != 36) return false;
  size_t at = 0;
  for (const uint8_t byte : id.bytes) {
    if (at == 8 || at == 13 || at == 18 || at == 23) {
      if (text[at++] != '-') return false;
    }
    if (text[at] != kHex[byte >> 4] || text[at + 1] != kHex[byte & 15]) return false;
    at += 2;
  }
  return true;
}

}  // namespace

Outcome<std::vector<std::optional<core::Chunk>>> chunks_by_id_blocking(
    sqlite::Connection& connection, Views views, std::span<const base::Uuid> ids) {
  // The rows of hits are scattered over the chunk table and rarely read again: each kept in the
  // page cache would fill it up, request by request, to no use.
  const sqlite::ScanCache scan(connection);
  std::vector<std::optional<core::Chunk>> out(ids.size());
  std::vector<bool> read(ids.size(), false);
  // By the rowids the facts keep: one seek each, in table order.
  if (views.facts.ready(connection)) {
    std::vector<std::pair<int64_t, size_t>> keyed;
    for (size_t i = 0; i < ids.size(); ++i) {
      const RowFacts::Fact* fact = views.facts.chunk(ids[i]);
      if (fact != nullptr && fact->rowid != RowFacts::kNoRowid) keyed.emplace_back(fact->rowid, i);
    }
    std::sort(keyed.begin(), keyed.end());
    static const std::string sql = batch_sql(
        "SELECT id, source_id, ord, text, heading_path, page, bbox, summary, rowid FROM chunks "
        "WHERE rowid",
        "");
    std::vector<int64_t> keys;
    for (size_t next = 0; next < keyed.size();) {
      keys.clear();
      const auto first = keyed.begin() + static_cast<std::ptrdiff_t>(next);
      for (; next < keyed.size() && (keys.size() < kBatch || keys.back() == keyed[next].first);
           ++next) {
        if (keys.empty() || keys.back() != keyed[next].first) keys.push_back(keyed[next].first);
      }
      const auto last = keyed.begin() + static_cast<std::ptrdiff_t>(next);
      auto batch = read_batch<int64_t>(
          connection, sql, keys, [&](const sqlite::Statement& row) -> Outcome<void> {
            const auto rowid = row.integer(8);
            if (!rowid) return {};
            const auto [from, to] =
                std::equal_range(first, last, std::pair<int64_t, size_t>(*rowid, 0),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
            const auto id = row.text(0);
            for (auto at = from; at != to; ++at) {
              const size_t i = at->second;
              // A rowid that another row has taken is looked up by id below.
              if (!id || !is_text_of(*id, ids[i])) continue;
              auto chunk = row_to_chunk(row);
              if (!chunk) return base::unexpected(Error::store("row: " + chunk.error()));
              out[i] = std::move(*chunk);
              read[i] = true;
            }
            return {};
          });
      if (!batch) return base::unexpected(std::move(batch).error());
    }
  }
  std::vector<std::string> texts;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!read[i]) texts.push_back(ids[i].text());
  }
  if (texts.empty()) return out;
  auto found = get_chunks_blocking(connection, texts);
  if (!found) return base::unexpected(std::move(found).error());
  std::unordered_map<base::Uuid, core::Chunk*> by_id;
  for (core::Chunk& c : *found) by_id.try_emplace(c.id, &c);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (read[i]) continue;
    if (const auto it = by_id.find(ids[i]); it != by_id.end()) out[i] = *it->second;
  }
  return out;
}

}  // namespace toolkit::store_sqlite
