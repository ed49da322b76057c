#include <algorithm>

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

ScoredChunk vector_hit(core::Chunk chunk, float distance) {
  const float similarity = 1.0f - distance;
  return ScoredChunk{std::move(chunk), similarity, similarity, Origin::Vector};
}

}  // namespace

Outcome<std::vector<ScoredChunk>> search_vector_blocking(sqlite::Connection& connection,
                                                         VectorView& view,
                                                         std::span<const float> query,
                                                         const SearchPlan& plan) {
  const auto snapshot = read_snapshot(connection);
  if (!snapshot) return base::unexpected(Error::store("begin: " + snapshot.error()));
  if (const auto nearest = view.nearest(connection, query, plan.candidates)) {
    std::vector<ScoredChunk> hits;
    for (const VectorCandidate& n : *nearest) {
      if (hits.size() >= plan.limit) break;
      auto stored = get_chunk_by_id(connection, *n.chunk_id);
      if (!stored) return base::unexpected(Error::store(std::move(stored).error()));
      if (!*stored) continue;  // a vector whose chunk is gone
      if (plan.notebook_id && (*stored)->notebook_id != plan.notebook_id) continue;
      hits.push_back(vector_hit(std::move((*stored)->chunk), n.distance));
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

// FTS5's own ranking of the match expression; equal bm25 values by rowid, as the view orders them.
Outcome<std::vector<ScoredChunk>> search_fts(const sqlite::Connection& connection,
                                             const std::string& match, const SearchPlan& plan) {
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
                                                          const std::vector<std::string>& phrases,
                                                          const std::string& match,
                                                          const SearchPlan& plan) {
  // The ranked rows, joined to the map as the FTS5 statement does: rows without a map entry do
  // not count among the candidates. Ranked afresh with a wider cut in the rare case that such
  // rows leave too few.
  const auto snapshot = read_snapshot(connection);
  if (!snapshot) return base::unexpected(Error::store("begin: " + snapshot.error()));
  size_t want = static_cast<size_t>(std::min<uint64_t>(plan.candidates, SIZE_MAX / 4));
  for (;;) {
    const auto ranked = view.rank(connection, phrases, want);
    if (!ranked) return search_fts(connection, match, plan);
    std::vector<ScoredChunk> hits;
    uint64_t joined = 0;
    for (const KeywordCandidate& candidate : *ranked) {
      if (hits.size() >= plan.limit || joined >= plan.candidates) return hits;
      // The map entry and its chunk row in one lookup; no row without a map entry.
      auto row = sqlite::Statement::prepare_cached(
          connection,
          "SELECT c.id, c.source_id, c.ord, c.text, c.heading_path, c.page, c.bbox, c.summary, "
          "c.notebook_id, m.chunk_id FROM chunks_fts_map m LEFT JOIN chunks c ON c.id = "
          "m.chunk_id WHERE m.fts_rowid = ?1");
      if (!row) return base::unexpected(Error::store("prep fts: " + row.error()));
      if (auto bound = row->bind(1, candidate.rowid); !bound) {
        return base::unexpected(Error::store("query fts: " + bound.error()));
      }
      auto stepped = row->step();
      if (!stepped) return base::unexpected(Error::store("row: " + stepped.error()));
      if (!*stepped) continue;
      if (!row->text(9)) return base::unexpected(Error::store("row: chunk_id: not a text value"));
      ++joined;
      auto stored = stored_chunk_of(*row);
      if (!stored) return base::unexpected(Error::store(std::move(stored).error()));
      if (!*stored) continue;  // an index entry whose chunk is gone
      if (plan.notebook_id && (*stored)->notebook_id != plan.notebook_id) continue;
      hits.push_back(keyword_hit(std::move((*stored)->chunk), static_cast<float>(candidate.bm25)));
    }
    if (ranked->size() < want || hits.size() >= plan.limit || joined >= plan.candidates) {
      return hits;
    }
    want = want * 2;
  }
}

}  // namespace toolkit::store_sqlite
