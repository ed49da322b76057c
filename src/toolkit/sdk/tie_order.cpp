/*
 * Reorders hits only inside groups of equal score and leaves all others where they are. The groups
 * are found first, so a list without ties in range costs no lookup. For the groups alone it then
 * collects missing places from the store and source keys from the index cache, and sorts each
 * group by them. Both lookups come before the first move, so an error returns with the hits and
 * traits untouched.
 */
#include "toolkit/sdk/tie_order.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "toolkit/store_core/uuid_hash.hpp"

namespace toolkit::sdk {

namespace {

using store_core::ScoredChunk;

struct Run {
  size_t begin;
  size_t end;
};

// Runs of two or more equal scores beginning before `limit`; NaN equals nothing.
std::vector<Run> tied_runs(const std::vector<ScoredChunk>& hits, size_t limit) {
  std::vector<Run> runs;
  for (size_t begin = 0; begin < hits.size() && begin < limit;) {
    // Equal scores are found only when adjacent. `limit` bounds where a run begins, not where it
    // ends: with scores 3, 2, 2, 2 and limit 2, the run is 1 to 4, so hits beyond the limit can
    // still move ahead of it.
    size_t end = begin + 1;
    while (end < hits.size() && hits[end].score == hits[begin].score) ++end;
    if (end - begin > 1) runs.push_back({begin, end});
    begin = end;
  }
  return runs;
}

struct Key {
  const std::string* path = nullptr;  // none: a source without a key
  base::Uuid source_id;
  uint32_t ord = 0;
  base::Uuid id;
};

bool key_less(const Key& a, const Key& b) {
  if ((a.path == nullptr) != (b.path == nullptr)) return a.path != nullptr;
  if (a.path != nullptr && *a.path != *b.path) return *a.path < *b.path;
  // Source ids decide only between sources without a path; hits with the same path go on to their
  // place.
  if (a.path == nullptr && a.source_id != b.source_id) return a.source_id < b.source_id;
  if (a.ord != b.ord) return a.ord < b.ord;
  // The id comes last so that different records never compare equal, which makes the result
  // independent of the incoming order even though std::sort is not stable.
  return a.id < b.id;
}

}  // namespace

boost::asio::awaitable<base::expected<void, core::Error>> order_ties(Sdk::Impl& s,
                                                                     std::vector<ScoredChunk>& hits,
                                                                     rag::HitTraits& traits,
                                                                     size_t limit) {
  const std::vector<Run> runs = tied_runs(hits, limit);
  if (runs.empty()) co_return base::expected<void, core::Error>{};
  // False when `traits` is empty, and then each hit's own ord is used.
  const bool lined = traits.size() == hits.size();
  // A hit read in part knows its source but not its place, which only a tie within one source
  // needs.
  store_core::UuidSet sources;
  std::vector<base::Uuid> light;
  for (const Run& run : runs) {
    store_core::UuidMap<uint32_t> in_run;
    for (size_t i = run.begin; i < run.end; ++i) {
      sources.insert(hits[i].chunk.source_id);
      ++in_run[hits[i].chunk.source_id];
    }
    for (size_t i = run.begin; i < run.end; ++i) {
      // With partly read hits of sources A, A and B in one run, only the two of A are fetched,
      // since B has no other hit there to be ordered against.
      if (lined && traits[i] && in_run[hits[i].chunk.source_id] > 1) {
        light.push_back(hits[i].chunk.id);
      }
    }
  }
  store_core::UuidMap<uint32_t> ords;
  if (!light.empty()) {
    auto rows = co_await s.store->chunks_by_id(light);
    if (!rows) co_return base::unexpected(rows.error());
    for (size_t i = 0; i < light.size() && i < rows->size(); ++i) {
      // Rows line up with `light`; an id without a record gets no entry and later counts as place
      // 0.
      if ((*rows)[i]) ords[light[i]] = (*rows)[i]->ord;
    }
  }
  // A source under two keys (one folder named two ways) takes the first.
  store_core::UuidMap<std::string> paths;
  if (s.index_cache) {
    auto keys = co_await s.index_cache->keys_of_sources(sources);
    if (!keys) co_return base::unexpected(keys.error());
    for (auto& [source, key] : *keys) {
      auto [at, fresh] = paths.try_emplace(source, key);
      // Keeping the smallest text makes the choice independent of the order in which the cache
      // lists the keys.
      if (!fresh && key < at->second) at->second = std::move(key);
    }
  }
  const auto key_of = [&](size_t i) {
    const ScoredChunk& h = hits[i];
    Key key{nullptr, h.chunk.source_id, h.chunk.ord, h.chunk.id};
    if (const auto path = paths.find(h.chunk.source_id); path != paths.end()) {
      // Points into `paths`, which must not change from here until the sorting is done.
      key.path = &path->second;
    }
    if (lined && traits[i]) {
      const auto ord = ords.find(h.chunk.id);
      key.ord = ord != ords.end() ? ord->second : 0;
    }
    return key;
  };
  for (const Run& run : runs) {
    std::vector<std::pair<Key, size_t>> keyed;
    keyed.reserve(run.end - run.begin);
    for (size_t i = run.begin; i < run.end; ++i) keyed.emplace_back(key_of(i), i);
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return key_less(a.first, b.first); });
    std::vector<ScoredChunk> moved;
    rag::HitTraits moved_traits;
    moved.reserve(keyed.size());
    for (const auto& [key, i] : keyed) {
      // The run is moved out in sorted order and then back, as writing straight into place would
      // overwrite hits not yet moved.
      moved.push_back(std::move(hits[i]));
      if (lined) moved_traits.push_back(std::move(traits[i]));
    }
    for (size_t i = 0; i < moved.size(); ++i) {
      hits[run.begin + i] = std::move(moved[i]);
      if (lined) traits[run.begin + i] = std::move(moved_traits[i]);
    }
  }
  co_return base::expected<void, core::Error>{};
}

}  // namespace toolkit::sdk
