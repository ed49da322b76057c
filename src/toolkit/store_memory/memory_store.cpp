/*
 * Keeps chunks, embeddings and notebook ids in parallel vectors, where one index names one stored
 * chunk and a hash map leads from chunk id to index. Upserts append or overwrite at that index;
 * deletions fill the gap with the last entry, so storage order is insertion order only until
 * something is deleted. Reads scan the vectors under a shared lock and copy out what they return,
 * since an index or a reference means nothing once the lock is gone. Ties and unsorted results
 * follow storage order.
 */
#include "toolkit/store_memory/memory_store.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "toolkit/core/caption.hpp"
#include "toolkit/store_core/sampling.hpp"

namespace toolkit::store_memory {
namespace {

using core::Chunk;
using store_core::CaptionItem;
using store_core::OrdText;
using store_core::Origin;
using store_core::ScoredChunk;

// Counted in code points, not bytes: 400 kanji of three UTF-8 bytes each make a preview of 1200
// bytes.
constexpr size_t kDefinedTermChars = 400;

// Cosine over the common prefix, accumulated in f32 in index order; 0 when either side is empty
// or all zero.
float cosine(std::span<const float> a, std::span<const float> b) {
  // The norms below also cover just these m components, so a longer vector is not marked down for
  // its tail.
  const size_t m = std::min(a.size(), b.size());
  float dot = 0;
  float aa = 0;
  float bb = 0;
  for (size_t i = 0; i < m; ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  // A zero norm would otherwise give 0 / 0, a NaN, and the record would sort behind negative
  // scores instead of at 0.
  if (m == 0 || aa == 0 || bb == 0) return 0;
  return dot / (std::sqrt(aa) * std::sqrt(bb));
}

// Highest first; NaN after every number (a strict weak order, unlike "equal to any other").
bool better(float a, float b) {
  if (std::isnan(a)) return false;
  // Here a is a number, so it beats any NaN; two NaNs are equivalent and a stable sort leaves them
  // as they stood.
  return std::isnan(b) || a > b;
}

// The text between a "(" that opens the text (after leading white space) and the next ")".
std::optional<std::string_view> leading_paren_text(std::string_view text) {
  const std::string_view s = base::unicode::trim_start_white_space(text);
  if (s.empty() || s.front() != '(') return std::nullopt;
  // Nesting is not followed: "((a)b)" gives "(a". For "()" the result is an empty text, which is
  // distinct from nullopt. The view points into the argument, so callers copy it before the record
  // can change.
  const size_t close = s.find(')', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return s.substr(1, close - 1);
}

}  // namespace

store_core::StoreResult<void> MemoryStore::upsert_chunks(base::Uuid notebook_id,
                                                         std::span<const Chunk> chunks,
                                                         std::span<const Embedding> embeddings) {
  // Tested before the lock is taken, so a mismatch leaves the store untouched.
  if (chunks.size() != embeddings.size()) {
    co_return base::unexpected(core::Error::store("chunks/embeddings length mismatch"));
  }
  {
    std::unique_lock lock(mutex_);
    for (size_t j = 0; j < chunks.size(); ++j) {
      // The map proposes the index the record would get at the end; a known id keeps its old index
      // instead. An id repeated within one batch therefore takes the second path on its later
      // occurrence, and the last one wins.
      const auto [at, added] = position_.try_emplace(chunks[j].id, records_.size());
      if (added) {
        records_.push_back(chunks[j]);
        vectors_.push_back(embeddings[j]);
        notebook_ids_.push_back(notebook_id);
      } else {
        records_[at->second] = chunks[j];
        vectors_[at->second] = embeddings[j];
        // A replaced chunk also moves to the notebook of this call, whichever one held it before.
        notebook_ids_[at->second] = notebook_id;
      }
    }
  }
  co_return base::expected<void, core::Error>{};
}

// Removes every record whose index `pick` accepts and returns how many. It holds the exclusive
// lock throughout, so `pick` may read the vectors directly but must not lock the mutex itself.
template <class Pick>
uint64_t MemoryStore::remove_where(Pick pick) {
  std::unique_lock lock(mutex_);
  uint64_t removed = 0;
  for (size_t i = 0; i < records_.size();) {
    if (!pick(i)) {
      ++i;
      continue;
    }
    // Must come before the move below, which overwrites the id needed here.
    position_.erase(records_[i].id);
    const size_t last = records_.size() - 1;
    // When the record is itself the last, there is nothing to move, and the assignment to
    // position_ would bring back the id just erased.
    if (i != last) {
      records_[i] = std::move(records_[last]);
      vectors_[i] = std::move(vectors_[last]);
      notebook_ids_[i] = notebook_ids_[last];
      position_[records_[i].id] = i;
    }
    // The index i is not advanced after a removal, because the record moved into it has not been
    // tested yet.
    records_.pop_back();
    vectors_.pop_back();
    notebook_ids_.pop_back();
    ++removed;
  }
  return removed;
}

// Scores every record in scope, sorts (score, index) pairs and copies chunks only for the k best.
// Embeddings of other lengths than the query are accepted and compared over the common prefix.
store_core::StoreResult<std::vector<ScoredChunk>> MemoryStore::search_vector(
    NotebookScope notebook_id, std::span<const float> query, uint64_t k) {
  std::vector<ScoredChunk> hits;
  if (k == 0) co_return hits;
  {
    std::shared_lock lock(mutex_);
    std::vector<std::pair<float, size_t>> scored;
    for (size_t i = 0; i < vectors_.size(); ++i) {
      if (in_scope(i, notebook_id)) scored.emplace_back(cosine(query, vectors_[i]), i);
    }
    // Stability makes equal scores come out in storage order.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return better(a.first, b.first); });
    // The cast cannot lose anything, since k is smaller than a size_t here.
    if (scored.size() > k) scored.resize(static_cast<size_t>(k));
    hits.reserve(scored.size());
    for (const auto& [score, i] : scored) {
      hits.push_back({records_[i], score, score, Origin::Vector});
    }
  }
  co_return hits;
}

store_core::StoreResult<std::vector<ScoredChunk>> MemoryStore::search_keyword(
    NotebookScope notebook_id, std::string_view query, uint64_t k) {
  std::vector<ScoredChunk> hits;
  if (k == 0) co_return hits;
  const std::string key = base::unicode::to_lower(query);
  {
    std::shared_lock lock(mutex_);
    // Hits are not ranked: the scan stops at the first k matches in storage order, and each scores
    // 1.
    for (size_t i = 0; i < records_.size() && hits.size() < k; ++i) {
      if (!in_scope(i, notebook_id)) continue;
      // An empty key is found in every text, so an empty query returns the first k records in
      // scope.
      if (base::unicode::to_lower(records_[i].text).find(key) == std::string::npos) continue;
      hits.push_back({records_[i], std::nullopt, 1.0f, Origin::Keyword});
    }
  }
  co_return hits;
}

store_core::StoreResult<uint64_t> MemoryStore::delete_by_source(base::Uuid source_id) {
  co_return remove_where([&](size_t i) { return records_[i].source_id == source_id; });
}

store_core::StoreResult<uint64_t> MemoryStore::delete_by_notebook(base::Uuid notebook_id) {
  co_return remove_where([&](size_t i) { return notebook_ids_[i] == notebook_id; });
}

store_core::StoreResult<uint64_t> MemoryStore::count_by_source(base::Uuid source_id) {
  std::shared_lock lock(mutex_);
  const auto n = std::count_if(records_.begin(), records_.end(),
                               [&](const Chunk& c) { return c.source_id == source_id; });
  // Only the count is needed from here on, so the lock ends before the result is handed over.
  lock.unlock();
  co_return static_cast<uint64_t>(n);
}

// Pairs of (ord, index) for one source, sorted by ord, with equal ords in storage order. It takes
// no lock: the caller must already hold one, and keep it for as long as it uses the indexes.
std::vector<std::pair<uint32_t, size_t>> MemoryStore::ords_of(const base::Uuid& source_id) const {
  std::vector<std::pair<uint32_t, size_t>> ords;
  for (size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].source_id == source_id) ords.emplace_back(records_[i].ord, i);
  }
  std::stable_sort(ords.begin(), ords.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return ords;
}

store_core::StoreResult<std::vector<std::string>> MemoryStore::source_text(base::Uuid source_id) {
  std::vector<std::string> texts;
  {
    std::shared_lock lock(mutex_);
    for (const auto& [ord, i] : ords_of(source_id)) texts.push_back(records_[i].text);
  }
  co_return texts;
}

store_core::StoreResult<std::vector<OrdText>> MemoryStore::chunk_range(base::Uuid source_id,
                                                                       uint32_t center,
                                                                       uint32_t radius) {
  const uint32_t low = store_core::range_low(center, radius);
  const uint32_t high = store_core::range_high(center, radius);
  std::vector<OrdText> range;
  {
    std::shared_lock lock(mutex_);
    for (const auto& [ord, i] : ords_of(source_id)) {
      // Both ends are included, and ords absent from the store are simply missing from the result.
      if (ord >= low && ord <= high) range.push_back({ord, records_[i].text});
    }
  }
  co_return range;
}

// Groups the chunks in scope by source, sorts each group by ord and joins what `choose` picks from
// each. Sources follow the order in which they first appear in storage. The groups are copies, so
// sorting and choosing run after the lock is released and do not hold up writers.
template <class Choose>
std::vector<Chunk> MemoryStore::sample(const NotebookScope& scope, Choose choose) const {
  std::vector<std::vector<Chunk>> groups;
  {
    std::shared_lock lock(mutex_);
    std::unordered_map<base::Uuid, size_t> group_of;
    for (size_t i = 0; i < records_.size(); ++i) {
      if (!in_scope(i, scope)) continue;
      // The map holds indexes into `groups` because references would dangle when that vector
      // grows.
      const auto [at, added] = group_of.try_emplace(records_[i].source_id, groups.size());
      if (added) groups.emplace_back();
      groups[at->second].push_back(records_[i]);
    }
  }
  std::vector<Chunk> result;
  for (std::vector<Chunk>& group : groups) {
    std::stable_sort(group.begin(), group.end(),
                     [](const Chunk& a, const Chunk& b) { return a.ord < b.ord; });
    for (Chunk& c : choose(std::span<const Chunk>(group))) result.push_back(std::move(c));
  }
  return result;
}

store_core::StoreResult<std::vector<Chunk>> MemoryStore::sample_per_source(
    NotebookScope notebook_id, uint64_t per_source) {
  if (per_source == 0) co_return std::vector<Chunk>{};
  co_return sample(notebook_id, [&](std::span<const Chunk> group) {
    return store_core::sample_by_heading(group, per_source);
  });
}

store_core::StoreResult<std::vector<Chunk>> MemoryStore::sample_per_source_topic(
    NotebookScope notebook_id, uint64_t per_source, std::string_view topic) {
  if (per_source == 0) co_return std::vector<Chunk>{};
  co_return sample(notebook_id, [&](std::span<const Chunk> group) {
    return store_core::sample_by_topic(group, per_source, topic);
  });
}

store_core::StoreResult<std::vector<CaptionItem>> MemoryStore::list_captions(
    NotebookScope notebook_id) {
  std::vector<CaptionItem> items;
  {
    std::shared_lock lock(mutex_);
    for (size_t i = 0; i < records_.size(); ++i) {
      if (!in_scope(i, notebook_id)) continue;
      if (const auto caption = leading_paren_text(records_[i].text)) {
        items.push_back({records_[i].id, std::string(*caption)});
      }
    }
  }
  co_return items;
}

store_core::StoreResult<std::vector<Chunk>> MemoryStore::get_chunks(
    std::span<const base::Uuid> ids) {
  std::vector<Chunk> found;
  if (ids.empty()) co_return found;
  // The set makes a repeated id count once. As the scan runs over the records, the result is in
  // storage order, not in the order of `ids`, and unknown ids leave no trace.
  const std::unordered_set<base::Uuid> wanted(ids.begin(), ids.end());
  {
    std::shared_lock lock(mutex_);
    for (const Chunk& c : records_) {
      if (wanted.contains(c.id)) found.push_back(c);
    }
  }
  co_return found;
}

store_core::StoreResult<std::vector<CaptionItem>> MemoryStore::list_heading_paths(
    NotebookScope notebook_id) {
  std::vector<CaptionItem> items;
  {
    std::shared_lock lock(mutex_);
    for (size_t i = 0; i < records_.size(); ++i) {
      // Chunks without headings give no item, so the list can be shorter than the number of chunks
      // in scope.
      if (in_scope(i, notebook_id) && !records_[i].heading_path.empty()) {
        items.push_back({records_[i].id, store_core::join_heading_path(records_[i].heading_path)});
      }
    }
  }
  co_return items;
}

store_core::StoreResult<std::vector<CaptionItem>> MemoryStore::list_defined_terms(
    NotebookScope notebook_id) {
  std::vector<CaptionItem> items;
  {
    std::shared_lock lock(mutex_);
    for (size_t i = 0; i < records_.size(); ++i) {
      if (!in_scope(i, notebook_id)) continue;
      // A term whose defining phrase runs past the cut is not found. The preview is a view into
      // the record, hence the copy of each term made under the lock.
      const std::string_view preview =
          base::utf::substr_code_points(records_[i].text, 0, kDefinedTermChars);
      for (std::string_view term : core::caption::extract_defined_terms(preview)) {
        items.push_back({records_[i].id, std::string(term)});
      }
    }
  }
  co_return items;
}

store_core::StoreResult<uint64_t> MemoryStore::count_chunks(NotebookScope notebook_id) {
  uint64_t n = 0;
  {
    std::shared_lock lock(mutex_);
    for (size_t i = 0; i < records_.size(); ++i) n += in_scope(i, notebook_id) ? 1 : 0;
  }
  co_return n;
}

store_core::StoreResult<uint64_t> MemoryStore::count_sources(NotebookScope notebook_id) {
  // Holds each source id once, so without a scope a source with chunks in two notebooks counts as
  // one.
  std::unordered_set<base::Uuid> sources;
  {
    std::shared_lock lock(mutex_);
    for (size_t i = 0; i < records_.size(); ++i) {
      if (in_scope(i, notebook_id)) sources.insert(records_[i].source_id);
    }
  }
  co_return static_cast<uint64_t>(sources.size());
}

}  // namespace toolkit::store_memory
