/*
 * Raises the scores of retrieved chunks by how well the question fits their captions, defined
 * terms, headings, text and source title, and by the age of the source. The caption and heading
 * boosts add to a score while the coverage and title boosts multiply it, so the order in which a
 * caller applies them changes the result. Each one returns before touching scores or order when it
 * has nothing to do, and otherwise ends with a sort.
 */
#include "toolkit/rag/boosts.hpp"

#include <algorithm>
#include <limits>

#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "toolkit/core/caption.hpp"
#include "toolkit/rag/similarity.hpp"

namespace toolkit::rag {

namespace {

constexpr int64_t kWeekMs = 604'800'000;
constexpr int64_t kMonthMs = 2'592'000'000;

float best_similarity(const Bigrams& q, const auto& texts) {
  float best = 0;
  for (const auto& t : texts) best = std::max(best, bigram_jaccard(q, char_bigrams(t)));
  return best;
}

// now − time for a positive time; a difference below the int64 range reads as its minimum,
// which is just as young.
int64_t age_ms(int64_t now_ms, int64_t time_ms) {
  // Compared this way round because the subtraction itself could overflow; the minimum plus a
  // positive time cannot. With now at the minimum and a time of 5, the test holds and the minimum
  // is returned.
  if (now_ms < std::numeric_limits<int64_t>::min() + time_ms) {
    return std::numeric_limits<int64_t>::min();
  }
  return now_ms - time_ms;
}

}  // namespace

void boost_caption_terms(std::string_view question, std::vector<ScoredChunk>& hits, float weight,
                         const CaptionRarity& rarity, HitTraits* traits) {
  if (hits.empty() || weight <= 0) return;
  const Bigrams q = char_bigrams(question);
  // Traits are paired with hits by index, so a list of another length is ignored as a whole and is
  // not reordered by the sort.
  const bool lined = traits != nullptr && traits->size() == hits.size();
  for (size_t i = 0; i < hits.size(); ++i) {
    ScoredChunk& h = hits[i];
    const store_core::TextTraits* known = lined && (*traits)[i] ? &*(*traits)[i] : nullptr;
    const auto caption = known ? std::optional<std::string_view>(known->caption)
                               : core::caption::extract_caption(h.chunk.text);
    float v = 0;
    float u = 1.0f;
    if (caption) {
      v = bigram_jaccard(q, char_bigrams(*caption));
      const auto r = rarity.find(std::string(*caption));
      if (r != rarity.end()) u = r->second;
    }
    const float t = known ? best_similarity(q, known->defined_terms)
                          : best_similarity(q, core::caption::extract_defined_terms(h.chunk.text));
    // The 0.1 floor applies to the bare similarity, before weight and rarity. With weight 2, a
    // caption at 0.3 and rarity 0.5 gives 0.3 and a term at 0.2 gives 0.4; the score rises by 0.4,
    // not 0.7.
    const float caption_part = v >= 0.1f ? weight * v * u : 0;
    const float term_part = t >= 0.1f ? weight * t : 0;
    h.score += std::max(caption_part, term_part);
  }
  sort_by_score(hits, lined ? traits : nullptr);
}

void boost_heading_match(std::string_view question, std::vector<ScoredChunk>& hits, float weight) {
  if (hits.empty() || weight <= 0) return;
  const Bigrams q = char_bigrams(question);
  for (ScoredChunk& h : hits) h.score += weight * best_similarity(q, h.chunk.heading_path);
  sort_by_score(hits);
}

void boost_term_coverage(std::string_view question, std::vector<ScoredChunk>& hits, float weight) {
  if (hits.empty() || weight <= 0) return;
  const std::vector<std::string> terms = query_terms(question);
  // Without terms the share below would divide by zero.
  if (terms.empty()) return;
  const float n = static_cast<float>(terms.size());
  for (ScoredChunk& h : hits) {
    const std::string text = base::unicode::to_lower(h.chunk.text);
    const auto m = std::count_if(terms.begin(), terms.end(), [&](const std::string& t) {
      return text.find(t) != std::string::npos;
    });
    h.score *= 1.0f + weight * static_cast<float>(m) / n;
  }
  sort_by_score(hits);
}

void boost_title_recency(std::string_view question, std::vector<ScoredChunk>& hits,
                         const SourceInfoProvider& provider, int64_t now_ms, bool title_boost,
                         bool recency_boost) {
  if (hits.empty() || (!title_boost && !recency_boost)) return;
  const std::vector<std::string> terms = query_terms(question);
  const std::string q = base::unicode::to_lower(question);
  const size_t q_chars = base::utf::count_code_points(q);
  for (ScoredChunk& h : hits) {
    const auto info = provider.source_info(h.chunk.source_id);
    if (!info) continue;
    float x = 0;
    if (title_boost) {
      const std::string title = base::unicode::to_lower(info->title);
      const bool term_in_title = std::any_of(terms.begin(), terms.end(), [&](const std::string& t) {
        return !t.empty() && title.find(t) != std::string::npos;
      });
      // Code points are counted because a single kanji already takes three bytes in UTF-8. The
      // question `甲.` has two, so it cannot match as a whole.
      if (term_in_title || (q_chars >= 3 && title.find(q) != std::string::npos)) x = 0.15f;
    }
    if (recency_boost && info->time_ms > 0) {
      // A time in the future gives a negative age and counts as younger than a week.
      const int64_t age = age_ms(now_ms, info->time_ms);
      if (age < kWeekMs) {
        x += 0.1f;
      } else if (age < kMonthMs) {
        x += 0.05f;
      }
    }
    if (x > 0) h.score *= 1.0f + x;
  }
  sort_by_score(hits);
}

}  // namespace toolkit::rag
