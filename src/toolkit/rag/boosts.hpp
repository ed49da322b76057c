// Score boosts of the retrieval scoring. Each changes the scores of the caller's hit list in
// place and leaves it sorted by score (sort_by_score), unless it has nothing to do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "toolkit/rag/fusion.hpp"

namespace toolkit::rag {

struct SourceInfo {
  std::string title;
  int64_t time_ms = 0;  // milliseconds since the Unix epoch; 0 or less: unknown
};

// What the caller knows about its sources. Shared between threads; never fails.
class SourceInfoProvider {
 public:
  virtual ~SourceInfoProvider() = default;
  virtual std::optional<SourceInfo> source_info(const base::Uuid& source_id) const = 0;
};

// Adds the greater of `weight` × similarity × rarity of the chunk's caption (similarity at least
// 0.1) and `weight` × the best similarity of a term it defines (at least 0.1). A hit with traits
// in `traits` (lined up with `hits`, or empty) is judged by them instead of its text; the traits
// move with their hits.
void boost_caption_terms(std::string_view question, std::vector<ScoredChunk>& hits, float weight,
                         const CaptionRarity& rarity, HitTraits* traits = nullptr);
// Adds `weight` × the best similarity of the question and a heading of the chunk.
void boost_heading_match(std::string_view question, std::vector<ScoredChunk>& hits, float weight);
// Multiplies by 1 + `weight` × the share of the question's terms found in the lower-cased text.
void boost_term_coverage(std::string_view question, std::vector<ScoredChunk>& hits, float weight);
// Multiplies by 1.15 when a query term (or the whole question) occurs in the source's title, by
// 1.1 when the source is younger than 7 days or 1.05 younger than 30, by 1.25 or 1.2 for both.
// Asks the provider once per hit, in list order.
void boost_title_recency(std::string_view question, std::vector<ScoredChunk>& hits,
                         const SourceInfoProvider& provider, int64_t now_ms, bool title_boost,
                         bool recency_boost);

}  // namespace toolkit::rag
