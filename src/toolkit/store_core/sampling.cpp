/*
 * Picks up to n of one source's records, by heading or by topic. The topic path lower-cases the
 * topic, tries headings, then texts, and hands over to the heading path when neither matches, so a
 * non-empty input with n above zero yields at least one record.
 */
#include "toolkit/store_core/sampling.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "base/unicode.hpp"

namespace toolkit::store_core {
namespace {

// The first n records that satisfy `match`, sorted by ord (stable).
template <class Match>
std::vector<core::Chunk> first_matches(std::span<const core::Chunk> chunks, uint64_t n,
                                       Match match) {
  std::vector<core::Chunk> found;
  for (const core::Chunk& c : chunks) {
    if (found.size() >= n) break;
    if (match(c)) found.push_back(c);
  }
  // The cut to n comes before the sort: matches with ords 3, 1, 1 and n = 2 give 1, 3.
  std::stable_sort(found.begin(), found.end(),
                   [](const core::Chunk& a, const core::Chunk& b) { return a.ord < b.ord; });
  return found;
}

bool contains(std::string_view text, std::string_view key) {
  // Only text is lowered here, so key must arrive lower-cased.
  return base::unicode::to_lower(text).find(key) != std::string::npos;
}

}  // namespace

std::vector<core::Chunk> sample_by_heading(std::span<const core::Chunk> chunks, uint64_t n) {
  std::vector<core::Chunk> chosen;
  if (n == 0 || chunks.empty()) return chosen;
  std::set<std::string_view> taken;
  for (const core::Chunk& c : chunks) {
    if (chosen.size() >= n) break;
    // The set holds views into chunks, which outlives it, and insert reports false for a heading
    // already taken.
    if (c.heading_path.empty() || !taken.insert(c.heading_path.front()).second) continue;
    chosen.push_back(c);
  }
  if (chosen.empty()) {
    // Taking the minimum first keeps a large n from reaching past the end.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(n, chunks.size()));
    chosen.assign(chunks.begin(), chunks.begin() + static_cast<std::ptrdiff_t>(count));
  }
  return chosen;
}

std::vector<core::Chunk> sample_by_topic(std::span<const core::Chunk> chunks, uint64_t n,
                                         std::string_view topic) {
  if (n == 0 || chunks.empty()) return {};
  const std::string_view trimmed = base::unicode::trim_white_space(topic);
  if (trimmed.empty()) return sample_by_heading(chunks, n);
  const std::string key = base::unicode::to_lower(trimmed);
  auto found = first_matches(chunks, n, [&](const core::Chunk& c) {
    return std::any_of(c.heading_path.begin(), c.heading_path.end(),
                       [&](const std::string& h) { return contains(h, key); });
  });
  // A single heading match hides all text matches, even when fewer than n were found.
  if (found.empty()) {
    found = first_matches(chunks, n, [&](const core::Chunk& c) { return contains(c.text, key); });
  }
  if (found.empty()) return sample_by_heading(chunks, n);
  return found;
}

}  // namespace toolkit::store_core
