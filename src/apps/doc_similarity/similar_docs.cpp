/*
 * Turns a long text into query chunks and folds the hits of those chunks into one ranked entry per
 * source. split_query cuts each line with cut_line, packs the pieces greedily in text order and
 * thins the result if there are too many. The caller searches with each chunk and passes one hit
 * list per chunk to aggregate, empty lists included, because their number is the divisor of the
 * score. aggregate ends with rank, which callers can also run themselves. No state is kept between
 * calls.
 */
#include "apps/doc_similarity/similar_docs.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/unicode.hpp"
#include "base/utf.hpp"

namespace doc_similarity::similar_docs {

namespace {

// Appends the pieces of at most `longest` characters of one trimmed line, with their lengths.
void cut_line(std::string_view line, size_t longest,
              std::vector<std::pair<std::string_view, size_t>>& pieces) {
  // start and i are byte offsets into the line while count is in characters, so a cut never falls
  // inside a multi-byte character.
  size_t start = 0;
  size_t i = 0;
  size_t count = 0;
  while (i < line.size()) {
    base::utf::next(line, i);
    if (++count == longest) {
      pieces.emplace_back(line.substr(start, i - start), count);
      start = i;
      count = 0;
    }
  }
  // A line whose length is an exact multiple of longest ends with count 0 and adds no empty piece:
  // 1200 characters at 500 give 500, 500 and 200, but 500 give just one.
  if (count > 0) pieces.emplace_back(line.substr(start), count);
}

}  // namespace

std::vector<std::string> split_query(std::string_view text, size_t longest, size_t most) {
  if (longest == 0 || most == 0) return {};
  std::vector<std::pair<std::string_view, size_t>> pieces;
  size_t from = 0;
  // from may equal the size, after a final line feed or for empty text; that pass sees an empty
  // line, and from then moves past the end and stops the loop.
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::unicode::trim_white_space(line);
    if (!line.empty()) cut_line(line, longest, pieces);
    from = end + 1;
  }

  std::vector<std::string> chunks;
  std::string current;
  size_t length = 0;
  for (const auto& [piece, count] : pieces) {
    // The extra 1 is the joining line feed: pieces of 249 and 250 make exactly 500 and fit, two of
    // 250 make 501 and do not.
    if (length > 0 && length + 1 + count <= longest) {
      current.push_back('\n');
      current.append(piece);
      length += 1 + count;
      continue;
    }
    if (length > 0) chunks.push_back(std::move(current));
    current.assign(piece);
    length = count;
  }
  if (length > 0) chunks.push_back(std::move(current));

  const size_t n = chunks.size();
  if (n <= most) return chunks;
  std::vector<std::string> kept;
  kept.reserve(most);
  for (size_t i = 0; i < most; ++i) {
    // With 100 chunks and most 16 this is i * 99 / 15: 0, 6, 13 and so on up to 99. As n exceeds
    // most, the step is above 1 and no index comes twice, so moving the chunks out is sound. A
    // most of 1 would divide by zero and takes the first chunk instead.
    const size_t at = most == 1 ? 0 : i * (n - 1) / (most - 1);
    kept.push_back(std::move(chunks[at]));
  }
  return kept;
}

std::vector<SourceAggregate> aggregate(const std::vector<std::vector<QueryHit>>& lists) {
  std::vector<SourceAggregate> out;
  std::unordered_map<base::Uuid, size_t> index;
  for (const std::vector<QueryHit>& hits : lists) {
    // Per source of this chunk: its best clamped semantic score, if any hit had one.
    std::vector<std::pair<size_t, std::optional<float>>> best;
    for (const QueryHit& hit : hits) {
      std::optional<float> s;
      // A score that is not a number counts as none: it would poison the sum and the sort.
      if (hit.semantic && !std::isnan(*hit.semantic)) s = std::clamp(*hit.semantic, 0.0f, 1.0f);
      // The map holds positions in out, not pointers, because out may reallocate as it grows.
      auto [found, fresh] = index.try_emplace(hit.source_id, out.size());
      if (fresh) {
        out.emplace_back();
        out.back().source_id = hit.source_id;
      }
      const size_t at = found->second;
      auto entry =
          std::find_if(best.begin(), best.end(), [&](const auto& e) { return e.first == at; });
      if (entry == best.end()) {
        best.emplace_back(at, std::nullopt);
        entry = best.end() - 1;
      }
      // Only the best score per source and chunk survives: hits of 0.6 and 0.5 in one chunk add
      // 0.6, not 1.1.
      if (s && (!entry->second || *entry->second < *s)) entry->second = s;

      SourceAggregate& a = out[at];
      if (a.first_snippet.empty()) a.first_snippet = hit.text;
      // The strict comparison keeps the snippet of the earliest among equal scores.
      if (s && (!a.best_semantic || *s > *a.best_semantic)) {
        a.best_semantic = s;
        a.best_snippet = hit.text;
      }
    }
    for (const auto& [at, s] : best) {
      // A source found without a usable semantic score still counts as matched but adds 0 to the
      // sum.
      out[at].matched_chunks += 1;
      out[at].score_sum += s.value_or(0.0f);
    }
  }
  // Chunks that did not find the source lower its score too: 0.8 and 0.6 over four chunks give 1.4
  // / 4 = 0.35.
  const float q = static_cast<float>(lists.size());
  for (SourceAggregate& a : out) a.score = lists.empty() ? 0.0f : a.score_sum / q;
  // No local_path is set yet, so ties fall through to the source id here; a caller that fills the
  // paths in must call rank again for them to count.
  rank(out);
  return out;
}

void rank(std::vector<SourceAggregate>& aggregates) {
  std::stable_sort(aggregates.begin(), aggregates.end(),
                   [](const SourceAggregate& x, const SourceAggregate& y) {
                     // A NaN score would break the strict weak ordering the sort needs; aggregate
                     // keeps NaN out, other callers of rank have to do the same.
                     if (x.score != y.score) return x.score > y.score;
                     if (x.matched_chunks != y.matched_chunks) {
                       return x.matched_chunks > y.matched_chunks;
                     }
                     if (x.local_path.has_value() != y.local_path.has_value()) {
                       return x.local_path.has_value();
                     }
                     if (x.local_path && x.local_path->native() != y.local_path->native()) {
                       return x.local_path->native() < y.local_path->native();
                     }
                     return x.source_id < y.source_id;
                   });
}

bool same_path(const std::optional<std::filesystem::path>& a,
               const std::optional<std::filesystem::path>& b) {
  // Two absent paths do not count as the same, so documents without a known path are never taken
  // for one another.
  if (!a || !b) return false;
  return base::unicode::to_lower(base::utf::sanitize(a->string())) ==
         base::unicode::to_lower(base::utf::sanitize(b->string()));
}

}  // namespace doc_similarity::similar_docs
