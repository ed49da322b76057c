/*
 * Finds the stored terms closest to a query by matching deletion texts first and measuring real
 * distances after. Adding a term files its id under the deletions of its prefix, and a lookup
 * makes deletions of the query's prefix the same way and gathers the ids filed under them. A
 * shared deletion only makes a candidate, so edit_distance decides. Both sides must be cut to the
 * same prefix length, or their keys would not meet.
 */
#include "lint/law_name_lint/spelling_index.hpp"

#include <algorithm>

#include "base/utf.hpp"

namespace law_name_lint {
namespace {

// The text itself and every text made from it by deleting up to `depth` characters.
std::vector<std::u32string> deletions(std::u32string text, size_t depth) {
  std::vector<std::u32string> out{std::move(text)};
  // [begin, end) is the level before, the source of the next one: "ab" at depth 2 gives "ab", then
  // "a" and "b", then one empty text. An empty text yields nothing, so a depth beyond the length
  // does no harm.
  for (size_t begin = 0, level = 0; level < depth; ++level) {
    const size_t end = out.size();
    for (size_t k = begin; k < end; ++k) {
      for (size_t i = 0; i < out[k].size(); ++i) {
        // Copied before the push, which may reallocate `out`.
        std::u32string shorter = out[k];
        shorter.erase(i, 1);
        out.push_back(std::move(shorter));
      }
    }
    // Each level holds texts of one length, so repeats can only be within a level.
    std::sort(out.begin() + static_cast<ptrdiff_t>(end), out.end());
    out.erase(std::unique(out.begin() + static_cast<ptrdiff_t>(end), out.end()), out.end());
    begin = end;
  }
  return out;
}

}  // namespace

base::expected<SpellingIndex, std::string> SpellingIndex::create(SpellingIndexParams params) {
  if (params.prefix_length < 1 || params.prefix_length <= params.max_distance) {
    return base::unexpected(std::string("prefix length must be greater than the edit distance"));
  }
  return SpellingIndex(params);
}

void SpellingIndex::add(std::string_view term, uint64_t count) {
  // The id is the position the term will take in terms_, so the push_back below must come once for
  // each new id.
  auto [it, inserted] = term_ids_.emplace(std::string(term), static_cast<uint32_t>(terms_.size()));
  if (!inserted) {
    terms_[it->second].count += count;
    return;
  }
  std::u32string chars = base::utf::to_u32(term);
  for (auto& key : deletions(chars.substr(0, params_.prefix_length), params_.max_distance))
    deletes_[std::move(key)].push_back(it->second);
  terms_.push_back({std::move(chars), std::string(term), count});
}

std::vector<Suggestion> SpellingIndex::closest(std::string_view query, size_t max_distance) const {
  // Deletions deeper than the index's own distance were not stored for terms.
  const size_t limit = std::min(max_distance, params_.max_distance);
  const std::u32string q = base::utf::to_u32(query);
  // Query-side deletions only need to go as deep as the distance asked for.
  const auto keys = deletions(q.substr(0, params_.prefix_length), limit);

  std::vector<uint32_t> ids;
  for (const auto& key : keys) {
    auto hit = deletes_.find(key);
    if (hit != deletes_.end()) ids.insert(ids.end(), hit->second.begin(), hit->second.end());
  }
  // A term that shares several keys with the query is gathered several times but must be measured
  // and returned once.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  std::vector<Suggestion> best;
  size_t best_distance = limit;
  for (uint32_t id : ids) {
    const Term& term = terms_[id];
    // Checked at lookup, not in add, because a later add can still raise the count.
    if (term.count < params_.count_threshold) continue;
    // One edit changes the length by at most one, so the gap is a lower bound of the distance.
    const size_t gap =
        term.chars.size() > q.size() ? term.chars.size() - q.size() : q.size() - term.chars.size();
    if (gap > best_distance) continue;
    const size_t d = edit_distance(q, term.chars, best_distance);
    if (d > best_distance) continue;
    // Distances 3, 1, 1, 2 in turn keep the two terms at 1: the first 1 drops the 3, the second
    // joins it, and the 2 is over the bound.
    if (d < best_distance) {
      best.clear();
      best_distance = d;
    }
    best.push_back({term.text, d, term.count});
  }
  return best;
}

size_t edit_distance(std::u32string_view a, std::u32string_view b, size_t limit) {
  const size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > limit) return limit + 1;
  // Three rows: the one before the previous is needed for transpositions.
  thread_local std::vector<size_t> two_back, prev, cur;
  // The rows outlive the call to save allocations, so they still hold the last call's values.
  two_back.assign(m + 1, 0);
  prev.resize(m + 1);
  cur.assign(m + 1, 0);
  for (size_t j = 0; j <= m; ++j) prev[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    cur[0] = i;
    size_t row_min = cur[0];
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      size_t v = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      // For "ab" and "ba" at i = j = 2 this takes two_back[0] + 1 = 1, where plain edits cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        v = std::min(v, two_back[j - 2] + 1);
      }
      cur[j] = v;
      row_min = std::min(row_min, v);
    }
    // Later rows cannot fall below this minimum, not even by a transposition: a substitution from
    // the same cell already put that cost in this row.
    if (row_min > limit) return limit + 1;
    // After both swaps `prev` is the row just filled and `cur` the oldest, free to be overwritten.
    std::swap(two_back, prev);
    std::swap(prev, cur);
  }
  return std::min(prev[m], limit + 1);
}

}  // namespace law_name_lint
