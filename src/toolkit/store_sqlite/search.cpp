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

Outcome<std::vector<ScoredChunk>> search_vector_blocking(sqlite::Connection& connection,
                                                         std::span<const float> query,
                                                         const SearchPlan& plan) {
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
  return join_hits(connection, *statement, plan, [](core::Chunk chunk, float distance) {
    const float similarity = 1.0f - distance;
    return ScoredChunk{std::move(chunk), similarity, similarity, Origin::Vector};
  });
}

Outcome<std::vector<ScoredChunk>> search_keyword_blocking(sqlite::Connection& connection,
                                                          const std::string& match,
                                                          const SearchPlan& plan) {
  auto statement = sqlite::Statement::prepare(
      connection,
      "SELECT m.chunk_id, bm25(chunks_fts) AS score FROM chunks_fts JOIN chunks_fts_map m ON "
      "m.fts_rowid = chunks_fts.rowid WHERE chunks_fts MATCH ?1 ORDER BY score LIMIT ?2");
  if (!statement) return base::unexpected(Error::store("prep fts: " + statement.error()));
  auto bound = statement->bind(1, std::string_view(match));
  if (bound) bound = statement->bind_count(2, plan.candidates);
  if (!bound) return base::unexpected(Error::store("query fts: " + bound.error()));
  return join_hits(connection, *statement, plan, [](core::Chunk chunk, float bm25) {
    return ScoredChunk{std::move(chunk), std::nullopt, -bm25, Origin::Keyword};
  });
}

}  // namespace toolkit::store_sqlite
