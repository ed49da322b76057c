#include "toolkit/rag/fusion.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "toolkit/chunker/chunker.hpp"
#include "toolkit/rag/similarity.hpp"

namespace toolkit::rag {

void sort_by_score(std::vector<ScoredChunk>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const ScoredChunk& a, const ScoredChunk& b) {
    return !std::isnan(a.score) && (std::isnan(b.score) || a.score > b.score);
  });
}

std::vector<const ScoredChunk*> drop_low_content(const std::vector<ScoredChunk>& hits) {
  std::vector<const ScoredChunk*> out;
  out.reserve(hits.size());
  for (const ScoredChunk& h : hits) {
    if (!is_low_content_text(h.chunk.text)) out.push_back(&h);
  }
  return out;
}

std::vector<ScoredChunk> fuse_ranked_lists(const std::vector<RankedList>& lists, size_t limit) {
  struct Entry {
    ScoredChunk hit;  // score holds the fused score
    uint32_t count = 0;
  };
  std::vector<Entry> entries;  // in order of first appearance
  std::unordered_map<base::Uuid, size_t> index;
  for (const RankedList& list : lists) {
    if (list.weight <= 0) continue;
    size_t rank = 0;
    for (const ScoredChunk* h : drop_low_content(list.hits)) {
      auto [it, fresh] = index.try_emplace(h->chunk.id, entries.size());
      if (fresh) entries.push_back({{h->chunk, h->semantic, 0, h->origin}, 0});
      Entry& e = entries[it->second];
      e.hit.score += list.weight / (static_cast<float>(rank++) + 60.0f + 1.0f);
      ++e.count;
      if (h->semantic) e.hit.semantic = h->semantic;
    }
  }
  std::vector<ScoredChunk> out;
  out.reserve(entries.size());
  for (Entry& e : entries) {
    if (e.count > 1) e.hit.origin = store_core::Origin::Fused;
    out.push_back(std::move(e.hit));
  }
  sort_by_score(out);
  if (out.size() > limit) out.resize(limit);
  return out;
}

CaptionRarity caption_rarity(const std::vector<CaptionItem>& items) {
  std::unordered_map<std::string, size_t> df;
  for (const CaptionItem& item : items) ++df[item.text];
  const float n1 = static_cast<float>(items.size() + 1);
  const float norm = std::max(std::log(0.5f * n1), 0.000001f);
  CaptionRarity out;
  for (const auto& [text, count] : df) {
    const float r = std::log(n1 / static_cast<float>(count + 1)) / norm;
    out.emplace(text, std::clamp(r, 0.0f, 1.0f));
  }
  return out;
}

std::unordered_map<base::Uuid, float> merge_caption_hits(std::string_view question,
                                                         const std::vector<ScoredChunk>& hits,
                                                         const std::vector<CaptionItem>& items,
                                                         size_t limit, float factor,
                                                         const CaptionRarity& rarity) {
  std::unordered_map<base::Uuid, float> out;
  for (const ScoredChunk& h : hits) out[h.chunk.id] = h.score;
  struct Candidate {
    const CaptionItem* item;
    float s;
  };
  const Bigrams q = char_bigrams(question);
  std::vector<Candidate> candidates;
  for (const CaptionItem& item : items) {
    const auto r = rarity.find(item.text);
    const float s =
        bigram_jaccard(q, char_bigrams(item.text)) * (r == rarity.end() ? 1.0f : r->second);
    if (s >= 0.1f) candidates.push_back({&item, s});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.s > b.s; });
  if (candidates.size() > limit) candidates.resize(limit);
  for (const Candidate& c : candidates) out[c.item->chunk_id] += factor * c.s;
  return out;
}

void cap_per_source(std::vector<ScoredChunk>& hits, size_t max) {
  if (max == 0) return;
  std::unordered_map<base::Uuid, size_t> seen;
  size_t kept = 0;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (seen[hits[i].chunk.source_id]++ >= max) continue;
    // A hit that stays in place is not moved onto itself, which would empty its texts.
    if (kept != i) hits[kept] = std::move(hits[i]);
    ++kept;
  }
  hits.resize(kept);
}

}  // namespace toolkit::rag
