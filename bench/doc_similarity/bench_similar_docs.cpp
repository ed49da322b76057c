// POST /doc-similarity/similar-docs through its handler (16 query chunks cut from the text, a
// hybrid search of 8 hits for each, the aggregation and the resolution of every result against the
// index cache and the Box catalog) against a brute-force scan of the same requests: every vector
// held in memory, exact cosine similarity, the top 8 per query chunk and the same aggregation.
// Stores of 10,000 and 100,000 chunks of generated contract text, vectors of dimension 1024 from
// the dummy embedder normalised to length 1, ten chunks per source, every source a Box file of the
// catalog. Also checks that the store's vector search finds the scan's top 8 for every query chunk,
// and times the store's two searches alone to show where the time goes. Then POST
// /doc-similarity/search with queries of 2 and of 20 terms at limit 10 and 200 against its two
// sides done plainly (the FTS5 query of the keyword expression with ORDER BY rank LIMIT k and an
// exact in-memory cosine scan, k being what the facade asks of each side), each round taking both
// limits in turn. Also the check of every page and the source lists that an index run reads first.
// First, right after the store is filled: the first search and the first similar-docs after a
// start, each in a fresh process of this program that opens the index as the server does, timed
// from the opening to the answer with the process's resident memory before, at its peak and once
// settled, against a numpy peer that reads the same vectors from a flat file (numpy.fromfile) and
// makes one exact scan; rounds in turn, medians. Last, a search right after an index run that
// changed three files, against a warm one.
// Index runs as run-now starts them, over a folder of one small file for every 27 chunks of the
// index (the proportion of a real folder of manuals) beside the three files: an unchanged run
// against a walk and stat of the same folders (the first after the opening, then as a schedule
// repeats it), a search right after it and right after a run that changed the three files, each
// against a warm one; and, in rounds, a start, a run that changes the three files, a normal stop,
// then the first search and the first similar-docs of a fresh process against the numpy peer.
// Usage: bench_similar_docs [work folder] [sizes...]. Prints "<figure>: <value> <unit>".
// BENCH_COLD_ROUNDS (default 3; 0 leaves the first requests out), BENCH_PYTHON (default
// /usr/bin/python3, with numpy), BENCH_KEEP (keeps the index; "bench_similar_docs --first <folder>
// search|similar <chunks>" then times one first request on it again, for a profile).
#include <sqlite3.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/doc_similarity/engine.hpp"
#include "apps/doc_similarity/index_run.hpp"
#include "apps/doc_similarity/similar_docs.hpp"
#include "apps/doc_similarity/state.hpp"
#include "base/testing/run.hpp"
#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "platform/platform.hpp"
#include "server/tavu_server/routes/doc_similarity_query.hpp"
#include "toolkit/embed_dummy/dummy_embedder.hpp"
#include "toolkit/sdk/sdk.hpp"
#include "toolkit/store_core/database_files.hpp"
#include "toolkit/store_core/tokenizer.hpp"
#include "toolkit/store_sqlite/sqlite_store.hpp"

namespace {

namespace asio = boost::asio;
namespace ds = ::doc_similarity;
namespace fs = std::filesystem;
using toolkit::core::Chunk;
using clock_type = std::chrono::steady_clock;

constexpr size_t kDim = 1024;
constexpr size_t kPerSource = 10;
size_t kRequests = 50;     // BENCH_REQUESTS overrides
bool kTimeEngine = true;   // BENCH_ENGINE=0: only the scan and the store searches
size_t kProbe = SIZE_MAX;  // BENCH_PROBE: query chunks of the store comparison at most
bool kTimeSimilar = true;  // BENCH_SIMILAR=0: the search requests only
size_t kOnlyLimit = 0;     // BENCH_LIMIT: the search requests of this limit alone, for a profile
bool kTimePeers = true;    // BENCH_PEERS=0: the search requests without their peers, for a profile
size_t kColdRounds = 3;    // BENCH_COLD_ROUNDS: rounds of the first requests after a start
constexpr size_t kTop = 8;
constexpr size_t kQueryChunks = 16;

template <class T, class E>
T ok(base::expected<T, E> r) {
  if (!r) {
    std::fprintf(stderr, "failed: %s\n", r.error().message().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

using base::testing::run;

// The dummy embedder's vectors scaled to length 1, as a model's are: the store's L2 distances
// then rank as cosine similarity does.
class UnitDummy final : public toolkit::core::Embedder {
 public:
  size_t dim() const override { return kDim; }
  toolkit::core::Vector vector_of(std::string_view text) const {
    toolkit::core::Vector v = inner_.vector_of(text);
    double sum = 0;
    for (float x : v) sum += static_cast<double>(x) * x;
    const float scale = sum > 0 ? static_cast<float>(1.0 / std::sqrt(sum)) : 0.0f;
    for (float& x : v) x *= scale;
    return v;
  }
  asio::awaitable<base::expected<std::vector<toolkit::core::Vector>, toolkit::core::Error>> embed(
      std::span<const std::string> texts) const override {
    std::vector<toolkit::core::Vector> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(vector_of(t));
    co_return out;
  }

 private:
  toolkit::embed_dummy::DummyEmbedder inner_{kDim};
};

const char* const kTerms[] = {
    "甲",          "乙",         "委託業務",     "秘密情報",  "損害賠償",      "契約期間",
    "解除",        "通知",       "書面",         "承諾",      "第三者",        "知的財産権",
    "対価",        "支払",       "検収",         "納入",      "再委託",        "善管注意義務",
    "不可抗力",    "管轄裁判所", "反社会的勢力", "個人情報",  "報告",          "監査",
    "返還",        "廃棄",       "保証",         "責任",      "期限の利益",    "相殺",
    "譲渡",        "担保",       "遅延損害金",   "協議",      "変更",          "更新",
    "存続条項",    "準拠法",     "成果物",       "仕様書",    "見積書",        "請求書",
    "消費税",      "振込手数料", "営業日",       "催告",      "履行",          "confidential",
    "termination", "indemnity",  "warranty",     "liability", "governing law", "assignment",
};
constexpr size_t kTermCount = sizeof(kTerms) / sizeof(kTerms[0]);

std::string term(std::mt19937& random) { return kTerms[random() % kTermCount]; }

std::string sentence(std::mt19937& random) {
  switch (random() % 3) {
    case 0:
      return term(random) + "は、" + term(random) + "について" + term(random) + "をもって" +
             term(random) + "しなければならない。";
    case 1:
      return "前項の規定にかかわらず、" + term(random) + "の" + term(random) + "による" +
             term(random) + "を得た場合はこの限りでない。";
    default:
      return term(random) + "は、" + term(random) + "の日から" + std::to_string(random() % 90 + 1) +
             "日以内に行うものとする。";
  }
}

// About `chars` characters of contract text on one line.
std::string paragraph(std::mt19937& random, size_t chars) {
  std::string text;
  while (base::utf::count_code_points(text) < chars) text += sentence(random);
  return std::string(base::utf::substr_code_points(text, 0, chars));
}

struct Corpus {
  std::vector<std::string> texts;
  std::vector<base::Uuid> sources;
  // Row-major, kDim per chunk: the flat file of every vector (the numpy peer's input), mapped.
  std::optional<platform::MappedFile> file;
  const float* vectors = nullptr;
};

fs::path flat_file(const fs::path& dir) { return dir / "vectors.f32"; }

Corpus fill(const fs::path& dir, ds::DocSimEngine& engine, ds::box_source::BoxCatalog& catalog,
            const UnitDummy& embedder, size_t chunks, std::mt19937& random) {
  Corpus c;
  c.texts.reserve(chunks);
  c.sources.reserve(chunks);
  std::FILE* flat = std::fopen(flat_file(dir).c_str(), "wb");
  if (flat == nullptr) std::exit(1);
  constexpr size_t kBatch = 1000;
  std::vector<Chunk> batch;
  std::vector<toolkit::store_core::Embedding> vectors;
  base::Uuid source;
  for (size_t i = 0; i < chunks; ++i) {
    if (i % kPerSource == 0) {
      source = *platform::random_uuid();
      ds::box_source::BoxCatalogEntry row;
      row.box_file_id = std::to_string(100000 + i / kPerSource);
      row.source_id = source;
      row.scope_folder_id = "0";
      row.name = "contract-" + row.box_file_id + ".docx";
      row.box_path = "/Legal/Contracts";
      ok(catalog.upsert_pending(row));
      ok(catalog.mark_committed(row.box_file_id));
    }
    Chunk chunk;
    chunk.id = *platform::random_uuid();
    chunk.source_id = source;
    chunk.ord = static_cast<uint32_t>(i % kPerSource);
    chunk.heading_path = {"第" + std::to_string(chunk.ord + 1) + "条"};
    chunk.text = paragraph(random, 350);
    toolkit::core::Vector v = embedder.vector_of(chunk.text);
    c.texts.push_back(chunk.text);
    c.sources.push_back(source);
    if (std::fwrite(v.data(), sizeof(float), kDim, flat) != kDim) std::exit(1);
    batch.push_back(std::move(chunk));
    vectors.push_back(std::move(v));
    if (batch.size() == kBatch || i + 1 == chunks) {
      ok(run(engine.sdk->store()->upsert_chunks(engine.sdk->notebook_id(), batch, vectors)));
      batch.clear();
      vectors.clear();
    }
  }
  if (std::fclose(flat) != 0) std::exit(1);
  auto mapped = platform::MappedFile::open(flat_file(dir));
  if (!mapped) {
    std::fprintf(stderr, "map: %s\n", mapped.error().c_str());
    std::exit(1);
  }
  c.file = std::move(*mapped);
  c.vectors = reinterpret_cast<const float*>(c.file->bytes().data());
  return c;
}

struct Scored {
  size_t index;
  float cosine;
};

// The exact top k of the corpus for a unit query vector.
std::vector<Scored> scan(const Corpus& c, const toolkit::core::Vector& q, size_t k) {
  const size_t n = c.texts.size();
  std::vector<Scored> all(n);
  for (size_t i = 0; i < n; ++i) {
    const float* v = c.vectors + i * kDim;
    float dot = 0;
    for (size_t j = 0; j < kDim; ++j) dot += v[j] * q[j];
    all[i] = {i, dot};
  }
  k = std::min(k, n);
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end(),
                    [](const Scored& a, const Scored& b) { return a.cosine > b.cosine; });
  all.resize(k);
  return all;
}

// The baseline request: split, scan each chunk, aggregate, keep ten.
size_t scan_request(const Corpus& c, const UnitDummy& embedder, const std::string& text) {
  const auto chunks = ds::similar_docs::split_query(text, 500, kQueryChunks);
  std::vector<std::vector<ds::similar_docs::QueryHit>> lists;
  for (const std::string& chunk : chunks) {
    auto& list = lists.emplace_back();
    for (const Scored& s : scan(c, embedder.vector_of(chunk), kTop)) {
      list.push_back({c.texts[s.index], s.cosine, c.sources[s.index]});
    }
  }
  auto aggregates = ds::similar_docs::aggregate(lists);
  return std::min<size_t>(aggregates.size(), 10);
}

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// Nearest-rank percentile.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::max<size_t>(rank, 1) - 1];
}

http::Response post(const http::Handler& handler, const std::string& body) {
  http::Request req;
  req.method = "POST";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = body;
  return run(handler(req));
}

std::string json_text(const std::string& text) {
  std::string out = "{\"text\":\"";
  for (char ch : text) {
    if (ch == '\n') {
      out += "\\n";
    } else {
      out.push_back(ch);
    }
  }
  return out + "\"}";
}

// A figure of the SQLite store's views; zero for another store.
template <class Figure>
size_t sqlite_figure(toolkit::store_core::ChunkStore& store, Figure figure) {
  auto* sqlite = dynamic_cast<toolkit::store_sqlite::SqliteStore*>(&store);
  return sqlite ? static_cast<size_t>((sqlite->*figure)()) : 0;
}
size_t keyword_view_bytes(toolkit::store_core::ChunkStore& store) {
  return sqlite_figure(store, &toolkit::store_sqlite::SqliteStore::keyword_view_bytes);
}
size_t vector_view_bytes(toolkit::store_core::ChunkStore& store) {
  return sqlite_figure(store, &toolkit::store_sqlite::SqliteStore::vector_view_bytes);
}
size_t row_facts_bytes(toolkit::store_core::ChunkStore& store) {
  return sqlite_figure(store, &toolkit::store_sqlite::SqliteStore::row_facts_bytes);
}
// Whether each view came from its file: the vectors', the keywords', the facts'.
bool views_from_files(toolkit::store_core::ChunkStore& store) {
  using toolkit::store_sqlite::SqliteStore;
  return sqlite_figure(store, &SqliteStore::vector_view_mapped) != 0 &&
         sqlite_figure(store, &SqliteStore::keyword_view_loaded) != 0 &&
         sqlite_figure(store, &SqliteStore::row_facts_loaded) != 0;
}

// The keyword side done plainly: the store's expression for `query`, FTS5's own ranking.
size_t plain_fts(sqlite3* db, const std::string& query, size_t k) {
  static const toolkit::store_core::NfkcTokenizer tokenizer(
      std::make_shared<toolkit::store_core::CjkBigramTokenizer>());
  std::string match;
  for (const std::string& token : tokenizer.tokenize(base::unicode::nfkc(query))) {
    if (!match.empty()) match += " OR ";
    match += '"';
    for (char c : token) {
      if (c != '"') match.push_back(c);
    }
    match += '"';
  }
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(
      db, "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?1 ORDER BY rank LIMIT ?2", -1, &s,
      nullptr);
  sqlite3_bind_text(s, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(k));
  size_t rows = 0;
  while (sqlite3_step(s) == SQLITE_ROW) ++rows;
  sqlite3_finalize(s);
  return rows;
}

void bench_search(const fs::path& dir, const std::shared_ptr<ds::DocSimState>& state,
                  const Corpus& corpus, const UnitDummy& embedder, size_t chunks,
                  std::mt19937& random) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir / "index.sqlite").c_str(), &db) != SQLITE_OK) std::exit(1);
  sqlite3_exec(db, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
  const http::Handler handler =
      tavu_server::routes::doc_similarity::search(state, "https://app.box.com");
  const size_t rounds = kRequests;
  for (size_t terms : {size_t{2}, size_t{20}}) {
    std::vector<std::string> queries;
    for (size_t q = 0; q < rounds; ++q) {
      std::string text;
      for (size_t t = 0; t < terms; ++t) text += (t ? " " : "") + term(random);
      queries.push_back(std::move(text));
    }
    // Both limits in every round, one after the other, so that both see the same machine.
    constexpr size_t kLimits[] = {10, 200};
    struct Times {
      std::vector<double> engine, fts, scan, store, vector, keyword;
    };
    Times times[2];
    auto& store = *state->engine()->sdk->store();
    const base::Uuid scope = state->engine()->sdk->notebook_id();
    for (size_t r = 0; r < rounds; ++r) {
      const std::string& q = queries[r];
      for (size_t l = 0; l < 2; ++l) {
        const size_t limit = kLimits[(l + r) % 2];
        if (kOnlyLimit != 0 && limit != kOnlyLimit) continue;
        const size_t k = 5 * limit;
        Times& t = times[(l + r) % 2];
        auto start = clock_type::now();
        const http::Response res =
            post(handler, "{\"query\":\"" + q + "\",\"limit\":" + std::to_string(limit) + "}");
        t.engine.push_back(ms_since(start));
        if (res.status != 200) {
          std::fprintf(stderr, "search: %u %s\n", res.status, res.body.c_str());
          std::exit(1);
        }
        if (!kTimePeers) {
          for (auto* v : {&t.fts, &t.scan, &t.vector, &t.keyword, &t.store}) v->push_back(NAN);
          continue;
        }
        start = clock_type::now();
        plain_fts(db, q, k);
        t.fts.push_back(ms_since(start));
        start = clock_type::now();
        scan(corpus, embedder.vector_of(q), k);
        t.scan.push_back(ms_since(start));
        start = clock_type::now();
        ok(run(store.search_vector(scope, embedder.vector_of(base::unicode::nfkc(q)), k)));
        const double vector_part = ms_since(start);
        start = clock_type::now();
        ok(run(store.search_keyword(scope, base::unicode::nfkc(q), k)));
        t.keyword.push_back(ms_since(start));
        t.vector.push_back(vector_part);
        t.store.push_back(vector_part + t.keyword.back());
      }
    }
    for (size_t l = 0; l < 2; ++l) {
      const Times& t = times[l];
      if (t.engine.empty()) continue;
      const std::string name = "chunks " + std::to_string(chunks) + ": search " +
                               std::to_string(terms) + " terms limit " + std::to_string(kLimits[l]);
      const double e50 = percentile(t.engine, 0.5), e95 = percentile(t.engine, 0.95);
      const double f95 = percentile(t.fts, 0.95), s95 = percentile(t.scan, 0.95);
      std::printf("%s: p50 %.1f ms, p95 %.1f ms; plain FTS5 p95 %.1f ms, scan p95 %.1f ms\n",
                  name.c_str(), e50, e95, f95, s95);
      std::printf("%s: p95 / (FTS5 + scan): %.2f x (target <= 2)\n", name.c_str(),
                  e95 / (f95 + s95));
      std::printf("%s: the store's two searches p50 %.1f ms (vector %.1f ms, keyword %.1f ms)\n",
                  name.c_str(), percentile(t.store, 0.5), percentile(t.vector, 0.5),
                  percentile(t.keyword, 0.5));
      if (l == 1 && !times[0].engine.empty()) {
        std::printf("%s: p50 / p50 at limit 10: %.2f x (target <= 1.5)\n", name.c_str(),
                    e50 / percentile(times[0].engine, 0.5));
        std::printf("%s: p95 / p95 at limit 10: %.2f x (target <= 1.5)\n", name.c_str(),
                    e95 / percentile(times[0].engine, 0.95));
      }
    }
  }
  sqlite3_close(db);
}

struct Opened {
  std::shared_ptr<UnitDummy> embedder;
  std::shared_ptr<ds::DocSimEngine> engine;
  std::shared_ptr<ds::DocSimState> state;
};

// The engine over the index of `dir` as the server opens it, in the state the routes read.
Opened open_engine(const fs::path& dir) {
  Opened o;
  o.embedder = std::make_shared<UnitDummy>();
  auto built = ok(toolkit::sdk::SdkBuilder()
                      .with_embedder(o.embedder)
                      .with_sqlite_store(dir / "index.sqlite", kDim));
  auto cached = ok(std::move(built).with_index_cache(dir / "cache.json"));
  o.engine = std::make_shared<ds::DocSimEngine>();
  o.engine->sdk = ok(std::move(cached).build());
  o.engine->resolver = std::make_shared<ds::SourceResolver>(dir / "cache.json");
  o.state = ds::DocSimState::create(std::make_shared<const std::string>("bench"), nullptr, {},
                                    dir / "config.json", dir / "catalog.sqlite");
  if (o.state->box_catalog() == nullptr) {
    std::fprintf(stderr, "no catalog\n");
    std::exit(1);
  }
  o.state->set_engine(o.engine);
  return o;
}

// A similar-docs text of 20 lines of 400 characters: 20 query chunks, of which 16 are searched.
std::string request_text(std::mt19937& random) {
  std::string text;
  for (size_t line = 0; line < 20; ++line) text += paragraph(random, 400) + "\n";
  return text;
}

std::string search_body(std::mt19937& random, size_t limit) {
  return "{\"query\":\"" + term(random) + " " + term(random) +
         "\",\"limit\":" + std::to_string(limit) + "}";
}

// ---- The first search after a start, each in a process of its own ----

uint64_t status_bytes(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  uint64_t value = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, std::strlen(key)) == 0) {
      value = std::strtoull(line + std::strlen(key), nullptr, 10) * 1024;
    }
  }
  std::fclose(f);
  return value;
}

// The resident bytes of anonymous memory and of each mapped file above 1 MiB, as
// "resident_anon <bytes>" and "resident_file <name> <bytes>" lines.
void print_resident_mappings() {
  std::FILE* f = std::fopen("/proc/self/smaps", "r");
  if (f == nullptr) return;
  std::map<std::string, uint64_t> files;
  uint64_t anon = 0;
  std::string name;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "Rss: %llu kB", &kib) == 1) {
      (name.empty() || name[0] == '[' ? anon : files[name]) += kib * 1024;
      continue;
    }
    char range[64], perms[8], offset[32], device[32], path[3000] = "";
    unsigned long long inode = 0;
    if (std::sscanf(line, "%63s %7s %31s %31s %llu %2999s", range, perms, offset, device, &inode,
                    path) >= 5 &&
        std::strchr(range, '-') != nullptr) {
      name = fs::path(path).filename().string();
    }
  }
  std::fclose(f);
  std::printf("resident_anon %llu\n", static_cast<unsigned long long>(anon));
  for (const auto& [file, bytes] : files) {
    if (bytes > (1u << 20))
      std::printf("resident_file %s %llu\n", file.c_str(), static_cast<unsigned long long>(bytes));
  }
}

// The child: opens the engine on the index of `dir`, answers one request of `kind` ("search" or
// "similar"), then a second one, and prints its times and memory as "<key> <value>" lines.
int first_after_start(const fs::path& dir, const std::string& kind, size_t chunks) {
  const auto start = clock_type::now();
  Opened o = open_engine(dir);
  const uint64_t before = status_bytes("VmRSS:");
  // The peak from here on.
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  const http::Handler handler =
      kind == "search"
          ? tavu_server::routes::doc_similarity::search(o.state, "https://app.box.com")
          : tavu_server::routes::doc_similarity::similar_docs(o.state, "https://app.box.com");
  std::mt19937 random(static_cast<uint32_t>(chunks) + 7);
  const auto body = [&] {
    return kind == "search" ? search_body(random, 10) : json_text(request_text(random));
  };
  const std::string first = body(), second = body();
  const auto answered = [](const http::Response& r) {
    if (r.status == 200) return;
    std::fprintf(stderr, "first request: %u %s\n", r.status, r.body.c_str());
    std::exit(1);
  };
  answered(post(handler, first));
  const double first_ms = ms_since(start);
  const uint64_t peak = status_bytes("VmHWM:");
  const auto again = clock_type::now();
  answered(post(handler, second));
  const double warm_ms = ms_since(again);
  // Memory freed by the build goes back to the system within about a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  auto& store = *o.engine->sdk->store();
  std::printf("first_ms %.1f\nwarm_ms %.1f\nbefore %llu\npeak %llu\nsettled %llu\n", first_ms,
              warm_ms, static_cast<unsigned long long>(before),
              static_cast<unsigned long long>(peak),
              static_cast<unsigned long long>(status_bytes("VmRSS:")));
  std::printf("keyword %zu\nvector %zu\nfacts %zu\nmapped %d\n", keyword_view_bytes(store),
              vector_view_bytes(store), row_facts_bytes(store), views_from_files(store) ? 1 : 0);
  print_resident_mappings();
  return 0;
}

// The numpy peer: the flat file read with numpy.fromfile and one exact scan for the top 8.
constexpr const char* kNumpyPeer = R"(
import sys, time
import numpy as np
start = time.perf_counter()
a = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, int(sys.argv[2]))
q = a[len(a) // 3] + a[len(a) // 2]
q /= np.linalg.norm(q)
d = ((a @ q) * -2.0) + 2.0
top = np.argpartition(d, 8)[:8]
top = top[np.argsort(d[top])]
print('%.1f' % ((time.perf_counter() - start) * 1000))
)";

std::map<std::string, double> run_child(const std::string& command) {
  std::map<std::string, double> out;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) std::exit(1);
  // Every line read, so that the child never writes into a closed pipe; "<key> <number>" kept.
  char line[4096];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    char key[64];
    double value = 0;
    if (std::sscanf(line, "%63s %lf", key, &value) == 2) out[key] = value;
  }
  if (pclose(p) != 0 || out.empty()) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return out;
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

std::string numpy_command(const fs::path& dir) {
  const char* python = std::getenv("BENCH_PYTHON");
  return std::string(python ? python : "/usr/bin/python3") + " -c \"" + kNumpyPeer + "\" " +
         flat_file(dir).string() + " " + std::to_string(kDim);
}

void bench_first_after_start(const fs::path& dir, size_t chunks) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string peer = numpy_command(dir);
  // Each kind twice a round: without the views' files, built from the tables as a store written
  // before there were any is (and writing them), then with the files that run wrote.
  std::map<std::string, std::vector<double>> search, similar, search_built, similar_built;
  std::vector<double> numpy;
  const auto views = toolkit::store_core::view_files(dir / "index.sqlite");
  for (size_t r = 0; r < kColdRounds; ++r) {
    for (auto* runs : {&search_built, &search, &similar_built, &similar}) {
      const bool built = runs == &search_built || runs == &similar_built;
      const std::string kind = runs == &search || runs == &search_built ? "search" : "similar";
      if (built) {
        for (const fs::path& view : views) fs::remove(view);
      }
      for (const auto& [key, value] : run_child(self + " --first " + dir.string() + " " + kind +
                                                " " + std::to_string(chunks))) {
        (*runs)[key].push_back(value);
      }
      if (!built) numpy.push_back(run_child(peer + " | sed 's/^/ms /'")["ms"]);
    }
  }
  const double peer_ms = median(numpy);
  const std::string name = "chunks " + std::to_string(chunks) + ": after a start";
  std::printf("%s: numpy peer (fromfile + one exact scan) median %.0f ms\n", name.c_str(), peer_ms);
  for (auto* runs : {&search_built, &search, &similar_built, &similar}) {
    auto& m = *runs;
    const char* kind = runs == &search          ? "first search"
                       : runs == &search_built  ? "first search without the views' files"
                       : runs == &similar_built ? "first similar-docs without the views' files"
                                                : "first similar-docs";
    const double first = median(m["first_ms"]);
    std::printf(
        "%s: %s median %.0f ms (the next one %.0f ms); / numpy peer: %.2f x (target <= 2, "
        "<= 3000 ms at 200,000)\n",
        name.c_str(), kind, first, median(m["warm_ms"]), first / peer_ms);
    std::printf("%s: %s: every view from its file in %.0f of %zu runs\n", name.c_str(), kind,
                std::accumulate(m["mapped"].begin(), m["mapped"].end(), 0.0), m["mapped"].size());
    const double before = median(m["before"]), peak = median(m["peak"]),
                 settled = median(m["settled"]);
    std::printf(
        "%s: %s resident: %.0f MiB before, peak %.0f MiB, settled %.0f MiB; peak / "
        "settled %.2f x (target <= 1.1)\n",
        name.c_str(), kind, before / (1 << 20), peak / (1 << 20), settled / (1 << 20),
        peak / settled);
    const auto per_chunk = [&](double bytes) { return bytes / static_cast<double>(chunks) / 1024; };
    const double keyword = median(m["keyword"]), vector = median(m["vector"]),
                 facts = median(m["facts"]);
    std::printf(
        "%s: %s settled growth %.2f KiB per chunk (target <= 4.5): vector view %.2f, "
        "keyword view %.2f, row facts %.2f, the rest %.2f\n",
        name.c_str(), kind, per_chunk(settled - before), per_chunk(vector), per_chunk(keyword),
        per_chunk(facts), per_chunk(settled - before - vector - keyword - facts));
  }
}

// ---- Index runs ----

// The folders every run indexes: a folder of small files (one chunk each) and one of three
// files that the runs below change.
struct RunFolders {
  fs::path folder;
  fs::path changed;
};

RunFolders run_folders(const fs::path& dir) { return {dir / "folder", dir / "changed"}; }

void write_folder(const fs::path& folder, size_t files, std::mt19937& random) {
  for (size_t f = 0; f < files; ++f) {
    const fs::path sub = folder / ("part-" + std::to_string(f / 500));
    fs::create_directories(sub);
    std::FILE* out = std::fopen((sub / ("note-" + std::to_string(f) + ".txt")).c_str(), "w");
    if (out == nullptr) std::exit(1);
    std::fprintf(out, "%s\n", paragraph(random, 200).c_str());
    std::fclose(out);
  }
}

// New modification times and texts: each file's chunks are deleted and written anew.
void write_changed(const fs::path& changed, std::mt19937& random) {
  fs::create_directories(changed);
  for (int f = 0; f < 3; ++f) {
    std::FILE* out = std::fopen((changed / ("file" + std::to_string(f) + ".txt")).c_str(), "w");
    if (out == nullptr) std::exit(1);
    for (int p = 0; p < 10; ++p) std::fprintf(out, "%s\n\n", paragraph(random, 340).c_str());
    std::fclose(out);
  }
}

// One index run of both folders as run-now starts it, in milliseconds; the files it ingested.
std::pair<double, uint64_t> timed_run(const std::shared_ptr<ds::DocSimState>& state,
                                      const RunFolders& folders) {
  ds::IndexRunInput in;
  in.local_folders = {folders.folder.string(), folders.changed.string()};
  in.extensions = {"txt"};
  const auto job = state->jobs().try_start(ds::IndexJobKind::Index, 2);
  if (!job) std::exit(1);
  in.job_id = *job;
  in.engine = state->engine();
  in.jobs = state->jobs_handle();
  in.state = state;
  const auto start = clock_type::now();
  run(ds::run_index_job(in));
  const double ms = ms_since(start);
  const auto done = state->jobs().get(*job);
  if (!done || done->state != ds::IndexJobState::Succeeded) {
    std::fprintf(stderr, "index run failed\n");
    std::exit(1);
  }
  return {ms, done->progress.ingested};
}

// What an unchanged run cannot do without: list every file of both folders and read its
// size and modification time.
double walk_and_stat(const RunFolders& folders) {
  const auto start = clock_type::now();
  uintmax_t bytes = 0;
  for (const fs::path& root : {folders.folder, folders.changed}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      bytes += entry.file_size();
      (void)entry.last_write_time();
    }
  }
  if (bytes == 0) std::exit(1);
  return ms_since(start);
}

// Unchanged runs against walk and stat, and a search right after an unchanged run and right after
// a run that changed the three files, each against a warm one, in turns.
void bench_runs(const fs::path& dir, const std::shared_ptr<ds::DocSimState>& state, size_t chunks,
                std::mt19937& random) {
  const RunFolders folders = run_folders(dir);
  const size_t files = std::max<size_t>(100, chunks / 27);
  write_folder(folders.folder, files, random);
  write_changed(folders.changed, random);
  const auto [fill_ms, ingested] = timed_run(state, folders);
  std::printf("chunks %zu: index run over %zu new files: %.0f ms (%llu ingested)\n", chunks,
              files + 3, fill_ms, static_cast<unsigned long long>(ingested));
  const http::Handler handler =
      tavu_server::routes::doc_similarity::search(state, "https://app.box.com");
  const auto timed_search = [&] {
    const auto start = clock_type::now();
    if (post(handler, search_body(random, 10)).status != 200) std::exit(1);
    return ms_since(start);
  };
  timed_search();
  std::vector<double> walks, unchanged, warm, after_unchanged, warm_changed, after_changed;
  for (size_t r = 0; r < std::max<size_t>(5, kRequests / 5); ++r) {
    walks.push_back(walk_and_stat(folders));
    const auto [ms, none] = timed_run(state, folders);
    if (none != 0) std::exit(1);
    unchanged.push_back(ms);
    after_unchanged.push_back(timed_search());
    warm.push_back(timed_search());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_changed(folders.changed, random);
    if (timed_run(state, folders).second != 3) std::exit(1);
    after_changed.push_back(timed_search());
    warm_changed.push_back(timed_search());
  }
  const double w = median(walks), u = median(unchanged);
  std::printf(
      "chunks %zu: unchanged index run of %zu files median %.1f ms, walk and stat %.1f ms: "
      "%.2f x (target <= 1.2)\n",
      chunks, files + 3, u, w, u / w);
  std::printf(
      "chunks %zu: search after an unchanged index run median %.1f ms, warm %.1f ms: %.2f x\n",
      chunks, median(after_unchanged), median(warm), median(after_unchanged) / median(warm));
  std::printf(
      "chunks %zu: search after an index run of 3 changed files median %.1f ms, warm "
      "%.1f ms: %.2f x (target <= 1.5)\n",
      chunks, median(after_changed), median(warm_changed),
      median(after_changed) / median(warm_changed));
}

// Rounds of: a start, an index run that changes the three files, a normal stop; then the first
// search or similar-docs of a fresh process, against the numpy peer.
void bench_first_after_changed_run(const fs::path& dir, size_t chunks, std::mt19937& random) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::map<std::string, std::vector<double>> search, similar;
  std::vector<double> numpy, first_runs;
  for (size_t r = 0; r < std::max<size_t>(kColdRounds, 1); ++r) {
    for (auto* runs : {&search, &similar}) {
      {
        const Opened o = open_engine(dir);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        write_changed(run_folders(dir).changed, random);
        const auto [ms, ingested] = timed_run(o.state, run_folders(dir));
        if (ingested != 3) std::exit(1);
        first_runs.push_back(ms);
      }
      const std::string kind = runs == &search ? "search" : "similar";
      for (const auto& [key, value] : run_child(self + " --first " + dir.string() + " " + kind +
                                                " " + std::to_string(chunks))) {
        (*runs)[key].push_back(value);
      }
    }
    numpy.push_back(run_child(numpy_command(dir) + " | sed 's/^/ms /'")["ms"]);
  }
  const double peer_ms = median(numpy);
  std::printf("chunks %zu: index run of 3 changed files right after a start median %.0f ms\n",
              chunks, median(first_runs));
  for (auto* runs : {&search, &similar}) {
    auto& m = *runs;
    const char* kind = runs == &search ? "first search" : "first similar-docs";
    const double first = median(m["first_ms"]);
    std::printf(
        "chunks %zu: after a run of 3 changed files and a normal stop: %s median %.0f ms, numpy "
        "peer %.0f ms: %.2f x (target <= 2); every view from its file in %.0f of %zu starts\n",
        chunks, kind, first, peer_ms, first / peer_ms,
        std::accumulate(m["mapped"].begin(), m["mapped"].end(), 0.0), m["mapped"].size());
  }
}

void bench_size(const fs::path& work, size_t chunks) {
  const fs::path dir = work / ("chunks-" + std::to_string(chunks));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Opened opened = open_engine(dir);
  auto embedder = opened.embedder;
  auto engine = opened.engine;
  auto state = opened.state;

  std::mt19937 random(static_cast<uint32_t>(chunks));
  const auto fill_start = clock_type::now();
  const Corpus corpus = fill(dir, *engine, *state->box_catalog(), *embedder, chunks, random);
  std::printf("chunks %zu: fill: %.1f s\n", chunks, ms_since(fill_start) / 1000);
  if (kColdRounds > 0) bench_first_after_start(dir, chunks);

  std::vector<std::string> texts;
  for (size_t r = 0; r < kRequests; ++r) texts.push_back(request_text(random));
  const http::Handler handler =
      tavu_server::routes::doc_similarity::similar_docs(state, "https://app.box.com");
  // Warm: the facade's derived lists and the page cache.
  if (!kTimeEngine) {
  } else if (const auto warm = post(handler, json_text(texts[0])); warm.status != 200) {
    std::fprintf(stderr, "similar-docs: %u %s\n", warm.status, warm.body.c_str());
    std::exit(1);
  }
  scan_request(corpus, *embedder, texts[0]);

  std::vector<double> engine_ms, scan_ms;
  for (const std::string& text : texts) {
    if (!kTimeEngine || !kTimeSimilar) break;
    const std::string body = json_text(text);
    const auto start = clock_type::now();
    const http::Response r = post(handler, body);
    engine_ms.push_back(ms_since(start));
    std::fprintf(stderr, "request %zu: %.1f ms\n", engine_ms.size(), engine_ms.back());
    if (r.status != 200) std::exit(1);
  }
  for (const std::string& text : texts) {
    if (!kTimeSimilar) break;
    const auto start = clock_type::now();
    scan_request(corpus, *embedder, text);
    scan_ms.push_back(ms_since(start));
  }

  // The store's vector search against the scan, and the two store searches timed alone (with the
  // 40 candidates the facade asks for 8 hits).
  size_t compared = 0, mismatched = 0;
  double vector_ms = 0, keyword_ms = 0;
  auto& store = *engine->sdk->store();
  const base::Uuid scope = engine->sdk->notebook_id();
  size_t probed = 0;
  for (const std::string& text : texts) {
    for (const std::string& chunk : ds::similar_docs::split_query(text, 500, kQueryChunks)) {
      if (probed == kProbe) break;
      ++probed;
      const toolkit::core::Vector q = embedder->vector_of(chunk);
      const auto expected = scan(corpus, q, kTop);
      auto start = clock_type::now();
      const auto found = ok(run(store.search_vector(scope, q, kTop * 5)));
      vector_ms += ms_since(start);
      start = clock_type::now();
      ok(run(store.search_keyword(scope, base::utf::sanitize(chunk), kTop * 5)));
      keyword_ms += ms_since(start);
      for (size_t i = 0; i < kTop; ++i) {
        ++compared;
        const bool same_id = i < found.size() &&
                             found[i].chunk.text == corpus.texts[expected[i].index] &&
                             found[i].chunk.source_id == corpus.sources[expected[i].index];
        // A tie in the last digits may swap neighbours; that is not a miss.
        const bool same_score =
            i < found.size() && found[i].semantic &&
            std::fabs((1.0f - std::sqrt(std::max(0.0f, 2.0f - 2.0f * expected[i].cosine))) -
                      *found[i].semantic) < 1e-4f;
        if (!same_id && !same_score) ++mismatched;
      }
    }
  }
  if (engine_ms.empty()) engine_ms.push_back(std::nan(""));
  if (scan_ms.empty()) scan_ms.push_back(std::nan(""));
  const double probed_requests = static_cast<double>(probed) / static_cast<double>(kQueryChunks);
  const double e50 = percentile(engine_ms, 0.5), e95 = percentile(engine_ms, 0.95);
  const double s50 = percentile(scan_ms, 0.5), s95 = percentile(scan_ms, 0.95);
  const double per_request = probed_requests;
  std::printf("chunks %zu: similar-docs p50: %.1f ms\n", chunks, e50);
  std::printf("chunks %zu: similar-docs p95: %.1f ms\n", chunks, e95);
  std::printf("chunks %zu: scan p50: %.1f ms\n", chunks, s50);
  std::printf("chunks %zu: scan p95: %.1f ms\n", chunks, s95);
  std::printf("chunks %zu: p50 ratio: %.2f x\n", chunks, e50 / s50);
  std::printf("chunks %zu: p95 ratio: %.2f x (target <= 2.5)\n", chunks, e95 / s95);
  std::printf("chunks %zu: store vector search (k 40) per request: %.1f ms\n", chunks,
              vector_ms / per_request);
  std::printf("chunks %zu: store keyword search (k 40) per request: %.1f ms\n", chunks,
              keyword_ms / per_request);
  std::printf("chunks %zu: vector hits equal to the scan's: %zu of %zu%s\n", chunks,
              compared - mismatched, compared, mismatched == 0 ? "" : "  MISMATCH");
  std::printf("chunks %zu: keyword view memory: %.1f MiB\n", chunks,
              static_cast<double>(keyword_view_bytes(*engine->sdk->store())) / (1 << 20));
  std::printf("chunks %zu: vector view memory: %.1f MiB\n", chunks,
              static_cast<double>(vector_view_bytes(*engine->sdk->store())) / (1 << 20));
  // What an index run may read first: the check of every page, and the lists of sources that its
  // recovery reads.
  std::vector<double> check_ms, list_ms;
  for (int i = 0; i < 5; ++i) {
    auto start = clock_type::now();
    ok(run(store.check_integrity()));
    check_ms.push_back(ms_since(start));
    start = clock_type::now();
    ok(run(store.source_ids()));
    ok(run(store.open_sources()));
    list_ms.push_back(ms_since(start));
  }
  std::printf("chunks %zu: database: %.1f MiB\n", chunks,
              static_cast<double>(fs::file_size(dir / "index.sqlite")) / (1 << 20));
  const double first_check = check_ms.front();
  check_ms.erase(check_ms.begin());
  std::printf("chunks %zu: integrity check: the first %.1f ms, the next ones p50 %.1f ms\n", chunks,
              first_check, percentile(check_ms, 0.5));
  std::printf("chunks %zu: source lists p50: %.2f ms\n", chunks, percentile(list_ms, 0.5));
  if (kTimeEngine) bench_search(dir, state, corpus, *embedder, chunks, random);
  if (kTimeEngine) bench_runs(dir, state, chunks, random);
  std::printf("chunks %zu: row facts memory: %.1f MiB\n", chunks,
              static_cast<double>(row_facts_bytes(*engine->sdk->store())) / (1 << 20));
  state.reset();
  engine.reset();
  if (kTimeEngine) bench_first_after_changed_run(dir, chunks, random);
  if (std::getenv("BENCH_KEEP") == nullptr) fs::remove_all(dir);
  if (mismatched != 0) std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 5 && std::string(argv[1]) == "--first") {
    return first_after_start(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
  }
  if (const char* n = std::getenv("BENCH_COLD_ROUNDS")) kColdRounds = std::strtoull(n, nullptr, 10);
  if (const char* n = std::getenv("BENCH_REQUESTS")) {
    kRequests = std::max<size_t>(1, std::strtoull(n, nullptr, 10));
  }
  if (const char* e = std::getenv("BENCH_ENGINE")) kTimeEngine = std::string(e) != "0";
  if (const char* p = std::getenv("BENCH_PROBE")) kProbe = std::strtoull(p, nullptr, 10);
  if (const char* s = std::getenv("BENCH_SIMILAR")) kTimeSimilar = std::string(s) != "0";
  if (const char* l = std::getenv("BENCH_LIMIT")) kOnlyLimit = std::strtoull(l, nullptr, 10);
  if (const char* p = std::getenv("BENCH_PEERS")) kTimePeers = std::string(p) != "0";
  const fs::path work =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "tavu-bench-similar-docs";
  std::vector<size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10'000, 100'000};
  fs::create_directories(work);
  for (size_t n : sizes) bench_size(work, n);
  return 0;
}
