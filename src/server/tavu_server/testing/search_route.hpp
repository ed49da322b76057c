// POST /doc-similarity/search through its handler with the static Japanese embedder of a model
// folder, over an index of documents made of a few lines each of a corpus, and long queries that
// strain it: the corpus's lines, the same run together into one line, random kanji, one kana
// repeated, and ASCII letters without a space. Shared by the search memory bench and test.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "apps/doc_similarity/engine.hpp"
#include "apps/doc_similarity/state.hpp"
#include "base/expected.hpp"
#include "base/testing/run.hpp"
#include "base/utf.hpp"
#include "server/tavu_server/routes/doc_similarity_query.hpp"
#include "toolkit/sdk/sdk.hpp"

namespace search_route {

struct QueryKind {
  const char* name;
  std::function<std::string(size_t bytes)> make;
};

// The kinds of query, each of about `bytes` bytes. `lines` must outlive them.
inline std::vector<QueryKind> query_kinds(const std::vector<std::string>& lines) {
  const auto from_lines = [&lines](size_t bytes, const char* between) {
    std::string out;
    for (size_t i = 0; out.size() < bytes; ++i) out += lines[i % lines.size()] + between;
    return out;
  };
  const auto repeated = [](size_t bytes, char32_t c) {
    std::string out;
    while (out.size() < bytes) out += base::utf::encode(c);
    return out;
  };
  return {
      {"lines", [=](size_t bytes) { return from_lines(bytes, "\n"); }},
      {"one-line", [=](size_t bytes) { return from_lines(bytes, ""); }},
      {"random-kanji",
       [](size_t bytes) {
         std::mt19937 rng(1);
         std::string out;
         while (out.size() < bytes) out += base::utf::encode(0x4E00 + rng() % 2000);
         return out;
       }},
      {"one-kana", [=](size_t bytes) { return repeated(bytes, U'あ'); }},
      {"ascii-word", [=](size_t bytes) { return repeated(bytes, U'a'); }},
  };
}

// The search handler over the index of `lines`, `per_document` to a document, in `dir`, with the
// static engine of the model folder `model` (its vectors `dim` wide); the error text on failure.
struct SearchRoute {
  std::shared_ptr<doc_similarity::DocSimState> state;
  http::Handler search;
  uint64_t chunks = 0;
};
inline base::expected<SearchRoute, std::string> filled_search(const std::filesystem::path& model,
                                                              uint64_t dim,
                                                              const std::filesystem::path& dir,
                                                              const std::vector<std::string>& lines,
                                                              size_t per_document = 3) {
  namespace ds = ::doc_similarity;
  const std::filesystem::path docs = dir / "docs";
  std::filesystem::create_directories(docs);
  for (size_t i = 0; i < lines.size(); i += per_document) {
    std::ofstream out(docs / ("d" + std::to_string(i) + ".txt"));
    for (size_t j = i; j < std::min(lines.size(), i + per_document); ++j) out << lines[j] << "\n";
  }
  auto engine =
      ds::build_static_jp_engine(model, dir / "index.sqlite", dim, dir / "cache.json",
                                 dir / "model.json", ds::ModelDescriptor::static_jp(model, dim));
  if (!engine) return base::unexpected("engine: " + engine.error().message());
  auto indexed = base::testing::run((*engine)->index_folder(docs, {}));
  if (!indexed || indexed->chunks == 0) return base::unexpected(std::string("index run failed"));
  SearchRoute route;
  route.chunks = indexed->chunks;
  route.state = ds::DocSimState::create(std::make_shared<const std::string>("search-route"),
                                        nullptr, {}, dir / "config.json", dir / "catalog.sqlite");
  route.state->set_engine(*engine);
  route.search = tavu_server::routes::doc_similarity::search(route.state, "https://app.box.com");
  return route;
}

// The handler's answer to the body, which it owns: as the server does, it lets the body go once
// it holds the query.
inline std::string post(const http::Handler& search, std::string body) {
  http::Request req;
  req.method = "POST";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::move(body);
  return base::testing::run(search(req)).body;
}

// The body of a search for `query`.
inline std::string search_body(const std::string& query) {
  return nlohmann::json{{"query", query}}.dump();
}

}  // namespace search_route
