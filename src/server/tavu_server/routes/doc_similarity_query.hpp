// The query routes of /doc-similarity: ranked chunks for a query and the documents most like a
// given text, each hit described as the local file or the Box file it came from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/api_types/reader.hpp"
#include "server/tavu_server/routes/doc_similarity.hpp"

namespace tavu_server::routes::doc_similarity {

// POST /doc-similarity/search.
struct SearchRequest {
  std::string query;
  uint64_t limit = 10;
};
const api_types::Record<SearchRequest>& record_of(const SearchRequest*);

// POST /doc-similarity/similar-docs.
struct SimilarDocsRequest {
  std::string text;
  uint64_t limit = 10;
  std::optional<std::string> exclude_path;  // excludePath
};
const api_types::Record<SimilarDocsRequest>& record_of(const SimilarDocsRequest*);

// Where a hit's source document lives.
struct ResolvedSource {
  std::optional<std::string> source_path;
  std::optional<std::string> box_file_id;
  std::optional<std::string> box_path;
  std::optional<std::string> box_web_link;
  std::string source_type = "local";  // "local" or "box"
};

// "<web base>/file/<id>" for an id of 1 to 20 ASCII digits; none for any other id.
std::optional<std::string> box_web_link(std::string_view web_base, std::string_view file_id);

// The local file of the source when the engine's resolver knows it, else the Box file of the
// catalog's row, else an unresolved local source. A failed catalog lookup is logged and counts as
// no row. Blocking: it may read the index cache file and the catalog.
ResolvedSource resolve_hit_source(const ::doc_similarity::DocSimEngine& engine,
                                  ::doc_similarity::box_source::BoxCatalog* catalog,
                                  const base::Uuid& source_id, std::string_view box_web_base);

// The two handlers; `box_web_base` is the Box web application's address, without a final "/".
http::Handler search(State state, std::string box_web_base);
http::Handler similar_docs(State state, std::string box_web_base);

}  // namespace tavu_server::routes::doc_similarity
