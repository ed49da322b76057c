// The SQLite chunk store against its peers, on 10k and 100k chunks of generated Japanese contract
// text (pieces of about 350 characters, as the chunker's target size) with seeded random vectors
// of dimension 384:
// - upsert_chunks in batches of 16 and of 1,000 against a plain bulk INSERT of the same rows into
//   `chunks` alone in one transaction;
// - vector search p50/p95 for k = 10 and 50, without scope and with the nil scope, against the
//   exact SQL distance scan and MemoryStore::search_vector;
// - keyword search p50 for two- and three-term queries against a LIKE scan of chunks.text and
//   MemoryStore::search_keyword;
// - peak RSS.
// Usage: bench_store_sqlite [chunk count ...]; prints "<figure>: <value> <unit>".
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/utf.hpp"
#include "platform/platform.hpp"
#include "toolkit/store_memory/memory_store.hpp"
#include "toolkit/store_sqlite/rows.hpp"
#include "toolkit/store_sqlite/sqlite_store.hpp"

namespace {

namespace fs = std::filesystem;
using toolkit::core::Chunk;
using toolkit::store_core::Embedding;
using clock_type = std::chrono::steady_clock;

constexpr size_t kDim = 384;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

template <class T>
T run(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
  });
  io.run();
  return std::move(*out);
}

template <class T>
T ok(base::expected<T, toolkit::core::Error> r) {
  if (!r) {
    std::fprintf(stderr, "store failed: %s\n", r.error().message().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

const char* const kTerms[] = {
    "甲",       "乙",         "委託業務",     "秘密情報", "損害賠償",   "契約期間",
    "解除",     "通知",       "書面",         "承諾",     "第三者",     "知的財産権",
    "対価",     "支払",       "検収",         "納入",     "再委託",     "善管注意義務",
    "不可抗力", "管轄裁判所", "反社会的勢力", "個人情報", "報告",       "監査",
    "返還",     "廃棄",       "保証",         "責任",     "期限の利益", "相殺",
    "譲渡",     "担保",       "遅延損害金",   "協議",     "変更",       "更新",
    "存続条項", "準拠法",     "成果物",       "仕様書",   "見積書",     "請求書",
    "消費税",   "振込手数料", "営業日",       "催告",     "履行",
};
constexpr size_t kTermCount = sizeof(kTerms) / sizeof(kTerms[0]);

// One article-like sentence with terms and numbers drawn from `random`.
std::string sentence(std::mt19937& random) {
  const auto term = [&] { return std::string(kTerms[random() % kTermCount]); };
  switch (random() % 5) {
    case 0:
      return term() + "は、" + term() + "について" + term() + "をもって" + term() +
             "しなければならない。";
    case 1:
      return "前項の規定にかかわらず、" + term() + "の" + term() + "による" + term() +
             "を得た場合はこの限りでない。";
    case 2:
      return "第" + std::to_string(random() % 40 + 1) + "条に定める" + term() + "は、" + term() +
             "の日から" + std::to_string(random() % 90 + 1) + "日以内に行うものとする。";
    case 3:
      return term() + "及び" + term() + "に関する" + term() + "は、" + term() + "が負担する。";
    default:
      return "（" + term() + "）" + term() + "は、" + term() + "に対し、" + term() +
             "を速やかに通知する。";
  }
}

struct Corpus {
  std::vector<Chunk> chunks;
  std::vector<Embedding> vectors;
};

Corpus make_corpus(size_t n) {
  std::mt19937 random(42);
  std::normal_distribution<float> normal(0, 1);
  Corpus corpus;
  corpus.chunks.reserve(n);
  corpus.vectors.reserve(n);
  constexpr size_t kPerSource = 40;
  base::Uuid source;
  for (size_t i = 0; i < n; ++i) {
    if (i % kPerSource == 0) source = *platform::random_uuid();
    Chunk c;
    c.id = *platform::random_uuid();
    c.source_id = source;
    c.ord = static_cast<uint32_t>(i % kPerSource);
    c.heading_path = {"第" + std::to_string(i % kPerSource / 8 + 1) + "章"};
    while (base::utf::count_code_points(c.text) < 350) c.text += sentence(random);
    corpus.chunks.push_back(std::move(c));
    Embedding v(kDim);
    float norm = 0;
    for (float& x : v) {
      x = normal(random);
      norm += x * x;
    }
    for (float& x : v) x /= std::sqrt(norm);
    corpus.vectors.push_back(std::move(v));
  }
  return corpus;
}

std::shared_ptr<toolkit::store_sqlite::SqliteStore> open_store(const fs::path& file) {
  auto tokenizer = std::make_shared<toolkit::store_core::NfkcTokenizer>(
      std::make_shared<toolkit::store_core::CjkBigramTokenizer>());
  return ok(toolkit::store_sqlite::SqliteStore::open(file, kDim, tokenizer));
}

double upsert_ms(const fs::path& file, const Corpus& corpus, size_t batch) {
  fs::remove(file);
  auto store = open_store(file);
  const auto start = clock_type::now();
  for (size_t at = 0; at < corpus.chunks.size(); at += batch) {
    const size_t n = std::min(batch, corpus.chunks.size() - at);
    ok(run(store->upsert_chunks(base::Uuid::nil(),
                                std::span<const Chunk>(corpus.chunks).subspan(at, n),
                                std::span<const Embedding>(corpus.vectors).subspan(at, n))));
  }
  return ms_since(start);
}

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, error);
    std::exit(1);
  }
}

// The same rows into `chunks` alone, in one transaction with one prepared statement.
double bulk_insert_ms(const fs::path& file, const Corpus& corpus) {
  fs::remove(file);
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  exec(db,
       "CREATE TABLE chunks (id TEXT PRIMARY KEY, notebook_id TEXT NOT NULL DEFAULT '', "
       "source_id TEXT NOT NULL, ord INTEGER NOT NULL, text TEXT NOT NULL, heading_path TEXT NOT "
       "NULL, page INTEGER, bbox TEXT, summary TEXT)");
  const auto start = clock_type::now();
  exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO chunks (id, notebook_id, source_id, ord, text, heading_path) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     -1, &insert, nullptr);
  const std::string notebook = base::Uuid::nil().text();
  for (const Chunk& c : corpus.chunks) {
    const std::string id = c.id.text(), source = c.source_id.text();
    const std::string path = toolkit::store_sqlite::heading_path_json(c.heading_path);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, notebook.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, source.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, c.ord);
    sqlite3_bind_text(insert, 5, c.text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 6, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
  const double ms = ms_since(start);
  sqlite3_close(db);
  return ms;
}

struct Percentiles {
  double p50, p95;
};

Percentiles time_each(size_t runs, const std::function<void(size_t)>& once) {
  std::vector<double> ms;
  for (size_t i = 0; i < runs; ++i) {
    const auto start = clock_type::now();
    once(i);
    ms.push_back(ms_since(start));
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

// Rows of `sql` with ?1 bound to the blob and ?2 to `k`, read to the end.
void scan(sqlite3* db, const char* sql, const std::vector<uint8_t>& blob, int k) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  sqlite3_bind_blob(s, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(s, 2, k);
  while (sqlite3_step(s) == SQLITE_ROW) {
  }
  sqlite3_finalize(s);
}

void print(const std::string& figure, double value, const char* unit) {
  std::printf("%s: %.3f %s\n", figure.c_str(), value, unit);
}

void bench(size_t n, const fs::path& dir) {
  const std::string at = " @" + std::to_string(n / 1000) + "k";
  const Corpus corpus = make_corpus(n);
  const fs::path file = dir / "store.db";

  const double bulk = bulk_insert_ms(dir / "bulk.db", corpus);
  print("bulk insert chunks only" + at, n / bulk * 1000, "chunks/s");
  for (size_t batch : {size_t{16}, size_t{1000}}) {
    const double ms = upsert_ms(file, corpus, batch);
    const std::string name = "upsert batch " + std::to_string(batch) + at;
    print(name, n / ms * 1000, "chunks/s");
    print(name + " / bulk insert time", ms / bulk, "x");
  }

  auto store = open_store(file);
  toolkit::store_memory::MemoryStore memory;
  ok(run(memory.upsert_chunks(base::Uuid::nil(), corpus.chunks, corpus.vectors)));
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);  // the store registered vec0 for every new connection
  std::mt19937 random(7);
  std::vector<Embedding> queries;
  for (size_t i = 0; i < 50; ++i) queries.push_back(corpus.vectors[random() % n]);

  const size_t scan_runs = n > 20000 ? 5 : 20;
  for (int k : {10, 50}) {
    const Percentiles exact = time_each(scan_runs, [&](size_t i) {
      scan(db,
           "SELECT chunk_id, vec_distance_l2(embedding, ?1) AS distance FROM chunks_vec ORDER "
           "BY distance LIMIT ?2",
           toolkit::store_sqlite::embedding_to_blob(queries[i]), k);
    });
    const Percentiles in_memory = time_each(queries.size(), [&](size_t i) {
      ok(run(memory.search_vector(std::nullopt, queries[i], static_cast<uint64_t>(k))));
    });
    for (bool scoped : {false, true}) {
      const toolkit::store_core::NotebookScope scope =
          scoped ? toolkit::store_core::NotebookScope(base::Uuid::nil()) : std::nullopt;
      const Percentiles knn = time_each(queries.size(), [&](size_t i) {
        ok(run(store->search_vector(scope, queries[i], static_cast<uint64_t>(k))));
      });
      const std::string name =
          "vector k=" + std::to_string(k) + (scoped ? " nil scope" : " no scope") + at;
      print(name + " p50", knn.p50, "ms");
      print(name + " p95", knn.p95, "ms");
      print(name + " SQL scan p50 / store p50", exact.p50 / knn.p50, "x");
      print(name + " memory scan p50 / store p50", in_memory.p50 / knn.p50, "x");
    }
  }

  for (size_t terms : {size_t{2}, size_t{3}}) {
    std::vector<std::vector<std::string>> picked;
    for (size_t i = 0; i < 30; ++i) {
      std::vector<std::string> words;
      for (size_t t = 0; t < terms; ++t) words.emplace_back(kTerms[random() % kTermCount]);
      picked.push_back(words);
    }
    const auto joined = [&](size_t i) {
      std::string q;
      for (const std::string& w : picked[i]) q += (q.empty() ? "" : " ") + w;
      return q;
    };
    const Percentiles fts = time_each(picked.size(), [&](size_t i) {
      ok(run(store->search_keyword(base::Uuid::nil(), joined(i), 10)));
    });
    const Percentiles like = time_each(picked.size(), [&](size_t i) {
      std::string sql = "SELECT id FROM chunks WHERE ";
      for (size_t t = 0; t < picked[i].size(); ++t) {
        sql += (t ? " OR " : "") + std::string("text LIKE '%") + picked[i][t] + "%'";
      }
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
      while (sqlite3_step(s) == SQLITE_ROW) {
      }
      sqlite3_finalize(s);
    });
    const Percentiles in_memory = time_each(picked.size(), [&](size_t i) {
      ok(run(memory.search_keyword(base::Uuid::nil(), joined(i), 10)));
    });
    const std::string name = "keyword " + std::to_string(terms) + " terms" + at;
    print(name + " p50", fts.p50, "ms");
    print(name + " LIKE scan p50 / store p50", like.p50 / fts.p50, "x");
    print(name + " memory scan p50 / store p50", in_memory.p50 / fts.p50, "x");
  }
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};
  const fs::path dir =
      fs::temp_directory_path() / ("bench-store-sqlite-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (size_t n : sizes) bench(n, dir);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  print("peak RSS", usage.ru_maxrss / 1024.0, "MiB");
  fs::remove_all(dir);
}
