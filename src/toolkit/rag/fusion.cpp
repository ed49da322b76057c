/*
 * Merges ranked hit lists into one and scores captions against a question. fuse_ranked_lists
 * leaves out low-content chunks, adds up what the lists give each remaining chunk by rank, and
 * moves the best into the result; a LowContentMemo can spare it judging the same text again.
 * sort_by_score and cap_per_source then work on such a result in place and carry the parallel
 * traits along. On the caption side, caption_additions weights similarity by a rarity table such
 * as caption_rarity builds, and merge_caption_hits adds the amounts to the hits' scores. The
 * memo's verdicts are the one state kept between calls, under its mutex.
 */
#include "toolkit/rag/fusion.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/runtime.hpp"
#include "toolkit/chunker/chunker.hpp"
#include "toolkit/rag/similarity.hpp"

namespace toolkit::rag {

// Non-empty `traits` must have an entry for every hit, as they are read through the same indices.
void sort_by_score(std::vector<ScoredChunk>& hits, HitTraits* traits) {
  // The order found on the scores alone; then each hit moves once.
  std::vector<uint32_t> order(hits.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&hits](uint32_t a, uint32_t b) {
    const float x = hits[a].score;
    const float y = hits[b].score;
    // NaN compares false with everything, so x > y alone would make it equal to all numbers and
    // break the strict weak ordering that stable_sort requires. Here NaNs are equal to one another
    // and below every number.
    return !std::isnan(x) && (std::isnan(y) || x > y);
  });
  // A list already in order is left untouched, its traits too.
  bool moved = false;
  for (uint32_t i = 0; i < order.size() && !moved; ++i) moved = order[i] != i;
  if (!moved) return;
  std::vector<ScoredChunk> sorted;
  sorted.reserve(hits.size());
  for (uint32_t i : order) sorted.push_back(std::move(hits[i]));
  hits = std::move(sorted);
  if (traits == nullptr || traits->empty()) return;
  HitTraits lined;
  lined.reserve(traits->size());
  for (uint32_t i : order) lined.push_back(std::move((*traits)[i]));
  *traits = std::move(lined);
}

// The pointers lead into `hits` and hold only while that vector lives and is not reordered or
// resized.
std::vector<const ScoredChunk*> drop_low_content(const std::vector<ScoredChunk>& hits) {
  std::vector<const ScoredChunk*> out;
  out.reserve(hits.size());
  for (const ScoredChunk& h : hits) {
    if (!is_low_content_text(h.chunk.text, h.chunk.heading_path)) out.push_back(&h);
  }
  return out;
}

uint64_t LowContentMemo::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

// The text is judged outside the lock, so other threads need not wait for it. A clear may come in
// that gap, which is why the generation is compared again before the verdict is stored. With an
// outdated generation the text is still judged, but the memo is neither read nor written.
bool LowContentMemo::is_low_content(const base::Uuid& id, std::string_view text,
                                    uint64_t generation,
                                    std::span<const std::string> heading_path) {
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return is_low_content_text(text, heading_path);
    if (auto found = verdicts_.find(id); found != verdicts_.end()) return found->second;
  }
  const bool low = is_low_content_text(text, heading_path);
  std::lock_guard lock(mutex_);
  if (generation != generation_ || capacity_ == 0) return low;
  if (verdicts_.size() >= capacity_) verdicts_.clear();
  // If another thread stored a verdict for this id in the meantime, emplace leaves that one in
  // place.
  verdicts_.emplace(id, low);
  return low;
}

void LowContentMemo::clear() {
  std::lock_guard lock(mutex_);
  verdicts_.clear();
  // The new number shuts out callers that took theirs before the clear and may still hold the old
  // texts.
  ++generation_;
}

// `lists` is taken by value because its chunks are moved into the result. `traits` is a view:
// entries handed over to `fused_traits` are moved out of the caller's own lists.
std::vector<ScoredChunk> fuse_ranked_lists(std::vector<RankedList> lists, size_t limit,
                                           LowContentMemo* memo, uint64_t generation,
                                           std::span<HitTraits> traits, HitTraits* fused_traits) {
  using Traits = std::optional<store_core::TextTraits>;
  // Known traits come first, since a hit read in part may carry no text to judge; then the memo,
  // then the text itself.
  auto low = [memo, generation](const ScoredChunk& h, const Traits* t) {
    if (t != nullptr && *t) return (*t)->low_content;
    return memo ? memo->is_low_content(h.chunk.id, h.chunk.text, generation, h.chunk.heading_path)
                : is_low_content_text(h.chunk.text, h.chunk.heading_path);
  };
  size_t total = 0;
  for (const RankedList& list : lists) total += list.hits.size();
  // In order of first appearance: the hit's first place in the lists and its fused score; the
  // chunks move once, into the result.
  struct Fused {
    // Points into `lists`, whose vectors must not be resized before the chunks are moved out
    // below.
    ScoredChunk* first;
    Traits* traits;  // of the first place
    std::optional<float> semantic;
    float score;
    uint32_t count;
  };
  std::vector<Fused> fused;
  fused.reserve(total);
  // Chunk id → its place in `fused`, or kLow for a low-content chunk: each text is judged once.
  // Open addressing over a table at least twice the hits: no node per hit.
  constexpr size_t kFree = SIZE_MAX;
  // The two highest values serve as marks, as no index into `fused` gets that far.
  constexpr size_t kLow = SIZE_MAX - 1;
  struct Slot {
    base::Uuid id;
    size_t at = kFree;
  };
  // A power of two lets `hash & mask` stand in for a modulo, and a table at most half full has a
  // free slot to end each probe. 20 hits need 40 slots and get 64.
  size_t capacity = 16;
  while (capacity < 2 * total) capacity *= 2;
  std::vector<Slot> table(capacity);
  const size_t mask = capacity - 1;
  const auto slot_of = [&table, mask](const base::Uuid& id) -> Slot& {
    const size_t hash = store_core::UuidHash{}(id);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = table[i];
      if (slot.at == kFree || store_core::UuidEq{}(slot.id, id)) return slot;
    }
  };
  for (size_t l = 0; l < lists.size(); ++l) {
    RankedList& list = lists[l];
    if (list.weight <= 0) continue;
    // Traits whose count differs from that of the list's hits are ignored, and its hits are judged
    // by memo or text.
    HitTraits* lined =
        l < traits.size() && traits[l].size() == list.hits.size() ? &traits[l] : nullptr;
    size_t rank = 0;
    for (size_t i = 0; i < list.hits.size(); ++i) {
      ScoredChunk& h = list.hits[i];
      Traits* t = lined ? &(*lined)[i] : nullptr;
      Slot& slot = slot_of(h.chunk.id);
      if (slot.at == kFree) {
        slot.id = h.chunk.id;
        // The verdict at the first appearance holds for the whole call: a later hit of the same
        // chunk is skipped or counted without being judged.
        if (low(h, t)) {
          slot.at = kLow;
          continue;
        }
        slot.at = fused.size();
        fused.push_back({&h, t, h.semantic, 0, 0});
      } else if (slot.at == kLow) {
        continue;
      }
      Fused& e = fused[slot.at];
      // The rank grows only here, so low-content hits take up no place. In a list of weight 1 that
      // opens with one, the next two content hits still add 1/61 and 1/62.
      e.score += list.weight / (static_cast<float>(rank++) + 60.0f + 1.0f);
      ++e.count;
      // The last list with a semantic score wins; a hit without one leaves the earlier value
      // standing.
      if (h.semantic) e.semantic = h.semantic;
    }
  }
  // The order of sort_by_score, found on the scores alone before the hits move once.
  std::vector<uint32_t> order(fused.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&fused](uint32_t a, uint32_t b) {
    const float x = fused[a].score;
    const float y = fused[b].score;
    return !std::isnan(x) && (std::isnan(y) || x > y);
  });
  if (order.size() > limit) order.resize(limit);
  std::vector<ScoredChunk> out;
  out.reserve(order.size());
  for (uint32_t i : order) {
    const Fused& e = fused[i];
    const store_core::Origin origin = e.count > 1 ? store_core::Origin::Fused : e.first->origin;
    out.push_back({std::move(e.first->chunk), e.semantic, e.score, origin});
  }
  if (fused_traits != nullptr) {
    fused_traits->clear();
    // When no hit of the result has traits, `fused_traits` stays empty, the form that stands for
    // hits all read whole.
    const bool any = std::any_of(order.begin(), order.end(), [&fused](uint32_t i) {
      return fused[i].traits != nullptr && fused[i].traits->has_value();
    });
    if (any) {
      fused_traits->reserve(order.size());
      for (uint32_t i : order) {
        Traits* t = fused[i].traits;
        fused_traits->push_back(t != nullptr ? std::move(*t) : Traits());
      }
    }
  }
  return out;
}

// For the texts a, a, b the count plus one is 4 and the norm ln 2: a gets ln(4/3) / ln 2, about
// 0.415, and b gets ln(4/2) / ln 2 = 1.
CaptionRarity caption_rarity(const std::vector<CaptionItem>& items) {
  std::unordered_map<std::string, size_t> df;
  for (const CaptionItem& item : items) ++df[item.text];
  const float n1 = static_cast<float>(items.size() + 1);
  // With a single item the logarithm is ln 1 = 0; the lower bound keeps the division below
  // defined, and that item's rarity comes out as 0.
  const float norm = std::max(std::log(0.5f * n1), 0.000001f);
  CaptionRarity out;
  for (const auto& [text, count] : df) {
    const float r = std::log(n1 / static_cast<float>(count + 1)) / norm;
    out.emplace(text, std::clamp(r, 0.0f, 1.0f));
  }
  return out;
}

std::vector<std::pair<base::Uuid, float>> caption_additions(std::string_view question,
                                                            const std::vector<CaptionItem>& items,
                                                            size_t limit, float factor,
                                                            const CaptionRarity& rarity,
                                                            const BigramSets* item_bigrams) {
  struct Candidate {
    const CaptionItem* item;
    float s;
  };
  const Bigrams q = char_bigrams(question);
  // Bigram sets of another length cannot be matched to the items by index, so they are passed over
  // and the pairs computed from the texts.
  const bool known = item_bigrams != nullptr && item_bigrams->size() == items.size();
  // Every item's similarity on its own, over a few threads for a long list (one of every chunk).
  constexpr size_t kItemsPerPart = 8192;
  std::vector<float> similarities(items.size());
  // The number of parts is rounded up: 20000 items make two parts of 8192 and one of 3616. Each
  // part writes its own range of `similarities`, so no lock is needed.
  base::parallel_for((items.size() + kItemsPerPart - 1) / kItemsPerPart, [&](size_t part) {
    const size_t end = std::min(items.size(), (part + 1) * kItemsPerPart);
    for (size_t i = part * kItemsPerPart; i < end; ++i) {
      similarities[i] = known ? bigram_jaccard(q, (*item_bigrams)[i])
                              : bigram_jaccard(q, char_bigrams(items[i].text));
    }
  });
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < items.size(); ++i) {
    const CaptionItem& item = items[i];
    const float similarity = similarities[i];
    // The rarity only matters for an item that can reach 0.1.
    if (similarity < 0.1f) continue;
    const auto r = rarity.find(item.text);
    const float s = similarity * (r == rarity.end() ? 1.0f : r->second);
    if (s >= 0.1f) candidates.push_back({&item, s});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.s > b.s; });
  if (candidates.size() > limit) candidates.resize(limit);
  std::vector<std::pair<base::Uuid, float>> out;
  out.reserve(candidates.size());
  // `factor` comes in after the 0.1 threshold and the cut to `limit`, so it scales the amounts
  // without changing which items are chosen.
  for (const Candidate& c : candidates) out.emplace_back(c.item->chunk_id, factor * c.s);
  return out;
}

std::unordered_map<base::Uuid, float> merge_caption_hits(std::string_view question,
                                                         const std::vector<ScoredChunk>& hits,
                                                         const std::vector<CaptionItem>& items,
                                                         size_t limit, float factor,
                                                         const CaptionRarity& rarity,
                                                         const BigramSets* item_bigrams) {
  std::unordered_map<base::Uuid, float> out;
  // A chunk that is hit twice keeps the score of its later hit.
  for (const ScoredChunk& h : hits) out[h.chunk.id] = h.score;
  for (const auto& [id, add] :
       caption_additions(question, items, limit, factor, rarity, item_bigrams)) {
    // A chunk without a hit starts from 0 here, so captions can bring in new chunks; one with
    // several chosen captions collects them all.
    out[id] += add;
  }
  return out;
}

// Compacts the list in place: `kept` is the next place to fill and never runs ahead of `i`. With
// `max` 1 and sources 10, 10, 11, 10, the first and third hits remain. Traits of a different
// length are left alone.
void cap_per_source(std::vector<ScoredChunk>& hits, size_t max, HitTraits* traits) {
  if (max == 0) return;
  const bool lined = traits != nullptr && traits->size() == hits.size();
  store_core::UuidMap<size_t> seen;
  size_t kept = 0;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (seen[hits[i].chunk.source_id]++ >= max) continue;
    // A hit that stays in place is not moved onto itself, which would empty its texts.
    if (kept != i) {
      hits[kept] = std::move(hits[i]);
      if (lined) (*traits)[kept] = std::move((*traits)[i]);
    }
    ++kept;
  }
  hits.resize(kept);
  if (lined) traits->resize(kept);
}

}  // namespace toolkit::rag
