// The similar-documents query: a long text cut into query chunks, the hits of every chunk's search
// folded into one score per source document, and the path comparison of the excluded document.
// Lengths are counted in Unicode scalar values. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"

namespace doc_similarity::similar_docs {

// The lines of `text` (LF or CRLF), trimmed of white space and without the empty ones, cut into
// pieces of at most `longest` characters and packed, joined by line feeds, into chunks of at most
// `longest`; of more than `most` chunks, `most` spread evenly from the first to the last remain.
// Empty when `longest` or `most` is 0.
std::vector<std::string> split_query(std::string_view text, size_t longest, size_t most);

// One hit of one query chunk.
struct QueryHit {
  std::string text;
  std::optional<float> semantic;
  base::Uuid source_id;
};

// One source document over all query chunks.
struct SourceAggregate {
  base::Uuid source_id;
  uint64_t matched_chunks = 0;  // query chunks whose hits hold the document
  float score_sum = 0;          // the best clamped semantic score of each of those chunks
  float score = 0;              // score_sum over the number of query chunks
  std::optional<float> best_semantic;
  std::string best_snippet;   // the text of the hit with the best semantic score
  std::string first_snippet;  // the text of the document's first hit
  std::optional<std::filesystem::path> local_path;  // left for the caller to fill

  // The best snippet, or the first one when no hit had a semantic score.
  const std::string& snippet() const { return best_snippet.empty() ? first_snippet : best_snippet; }
};

// One aggregate per source of the hit lists (one list per query chunk), in the order of rank.
std::vector<SourceAggregate> aggregate(const std::vector<std::vector<QueryHit>>& lists);

// By score descending, then matched chunks descending, then local path (those with one first),
// then source id: documents of equal rank keep one order across index runs, whose source ids are
// new each time.
void rank(std::vector<SourceAggregate>& aggregates);

// Whether both paths are present and equal as text once lower-cased (Unicode case mapping); no
// other normalisation: separators, "." and ".." count as they are.
bool same_path(const std::optional<std::filesystem::path>& a,
               const std::optional<std::filesystem::path>& b);

}  // namespace doc_similarity::similar_docs
