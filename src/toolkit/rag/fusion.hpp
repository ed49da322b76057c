// Hit-list operations of the retrieval scoring: the score order, the noise filter, weighted
// reciprocal-rank fusion, caption rarity and caption candidates, and the per-source cap. Pure
// functions over their arguments; list arguments are changed in place where the name says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/uuid.hpp"
#include "toolkit/store_core/chunk_store.hpp"

namespace toolkit::rag {

using store_core::CaptionItem;
using store_core::ScoredChunk;

class BigramSets;  // similarity.hpp

// The text traits of hits read in part, lined up with a hit list: none for a hit read whole. An
// empty list stands for hits all read whole.
using HitTraits = std::vector<std::optional<store_core::TextTraits>>;

// Stable sort by score, highest first. A score that is not a number sorts after every number.
// Non-empty `traits` move with their hits.
void sort_by_score(std::vector<ScoredChunk>& hits, HitTraits* traits = nullptr);

// The hits whose chunk text is not low-content, in order.
std::vector<const ScoredChunk*> drop_low_content(const std::vector<ScoredChunk>& hits);

// One input of the fusion: hits best first, as a search returned them.
struct RankedList {
  std::vector<ScoredChunk> hits;
  float weight = 0;
};

// Low-content verdicts of chunk texts by chunk id, at most `capacity` (emptied when full).
// Thread-safe. Its owner clears it whenever a chunk's text may have changed.
class LowContentMemo {
 public:
  explicit LowContentMemo(size_t capacity) : capacity_(capacity) {}
  // Taken before the texts are read: a verdict is remembered or reused only while no clear has
  // come between.
  uint64_t generation() const;
  bool is_low_content(const base::Uuid& id, std::string_view text, uint64_t generation,
                      std::span<const std::string> heading_path = {});
  void clear();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<base::Uuid, bool> verdicts_;
  uint64_t generation_ = 0;
  size_t capacity_;
};

// Every list of positive weight adds weight / (rank + 61) to each of its content hits, ranked
// after the noise filter; a chunk hit more than once gets origin Fused. The `limit` best, with
// equal scores in order of first appearance. With a memo, verdicts of `generation` are reused.
// `traits`, when given, holds the HitTraits of each list (an empty span: all read whole); a hit
// with traits is judged by them, and `fused_traits` gets those of the result, lined up with it.
std::vector<ScoredChunk> fuse_ranked_lists(std::vector<RankedList> lists, size_t limit,
                                           LowContentMemo* memo = nullptr, uint64_t generation = 0,
                                           std::span<HitTraits> traits = {},
                                           HitTraits* fused_traits = nullptr);

// Caption text → rarity in [0, 1]; a text without an entry counts as 1.
using CaptionRarity = std::unordered_map<std::string, float>;
// ln((N + 1) / (df + 1)) / ln((N + 1) / 2), clamped to [0, 1], per distinct text.
CaptionRarity caption_rarity(const std::vector<CaptionItem>& items);

// `factor` × similarity × rarity for each of the `limit` best items whose similarity to the
// question, times rarity, is at least 0.1, best first: (the item's chunk id, that amount).
// `item_bigrams`, when given, holds char_bigrams of each item's text, index-aligned with `items`.
std::vector<std::pair<base::Uuid, float>> caption_additions(
    std::string_view question, const std::vector<CaptionItem>& items, size_t limit, float factor,
    const CaptionRarity& rarity, const BigramSets* item_bigrams = nullptr);

// Chunk id → score: the hits' own scores, plus the caption_additions in their order.
std::unordered_map<base::Uuid, float> merge_caption_hits(std::string_view question,
                                                         const std::vector<ScoredChunk>& hits,
                                                         const std::vector<CaptionItem>& items,
                                                         size_t limit, float factor,
                                                         const CaptionRarity& rarity,
                                                         const BigramSets* item_bigrams = nullptr);

// Removes every hit whose source already has `max` hits before it (nothing when `max` is 0).
// Non-empty `traits` keep in step with the hits.
void cap_per_source(std::vector<ScoredChunk>& hits, size_t max, HitTraits* traits = nullptr);

}  // namespace toolkit::rag
