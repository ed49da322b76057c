// The SQLite chunk store against its peers, on 10k and 100k chunks of generated Japanese contracts
// (articles of clauses over the thesaurus's terms, cut by the chunker) with seeded random vectors
// of dimension 384:
// - upsert_chunks in batches of 16 and of 1,000 against a plain bulk INSERT of the same rows into
//   `chunks` alone in one transaction, and against the same plain INSERT committed every 16 rows
//   (what the file's synchronisation alone costs at that batch);
// - vector search p50/p95 for k = 10 and 50, without scope and with the nil scope, against the
//   exact SQL distance scan and MemoryStore::search_vector;
// - keyword search p50 for two- and three-term queries against a LIKE scan of chunks.text and
//   MemoryStore::search_keyword; the first search's time and the keyword view's memory;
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
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/testing/run.hpp"
#include "base/utf.hpp"
#include "platform/platform.hpp"
#include "toolkit/chunker/chunker.hpp"
#include "toolkit/store_memory/memory_store.hpp"
#include "toolkit/store_sqlite/rows.hpp"
#include "toolkit/store_sqlite/sqlite_store.hpp"

namespace {

namespace fs = std::filesystem;
using toolkit::core::Chunk;
using toolkit::store_core::Embedding;
using clock_type = std::chrono::steady_clock;

// Length of each generated vector and the dimension open_store gives the store; the two share this
// constant so that they agree.
constexpr size_t kDim = 384;
constexpr const char* kThesaurusTsv = TAVU_THESAURUS_TSV;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

using base::testing::run;

// Unwraps a store result or ends the process with status 1, so a failed call cannot slip into the
// timings as a fast one.
template <class T>
T ok(base::expected<T, toolkit::core::Error> r) {
  if (!r) {
    std::fprintf(stderr, "store failed: %s\n", r.error().message().c_str());
    std::exit(1);
  }
  // With T = void there is no value to move, so the branch is discarded and the function simply
  // returns.
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The vocabulary of the contracts: the thesaurus's terms and synonyms, drawn with Zipf
// weights (rank r about 1/r) over a shuffled order, so that a few terms are everywhere and most
// are rare, as in a real collection.
struct Vocabulary {
  // The position in `words` is the rank: words[0] is the likeliest draw, and `pick` yields indices
  // into this vector. The two must keep the same length.
  std::vector<std::string> words;
  std::discrete_distribution<size_t> pick;

  static Vocabulary load(const fs::path& tsv) {
    std::ifstream in(tsv);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", tsv.c_str());
      std::exit(1);
    }
    // The set drops duplicates and sorts, so the seeded shuffle below starts from an order that
    // does not depend on the order of lines in the file.
    std::set<std::string> seen;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      // term TAB synonyms (" | " between, "@given" marks some) TAB scenarios
      std::vector<std::string> fields;
      // Splits on tabs and keeps empty fields. A line without a tab still gives one field, so
      // fields[0] exists below.
      for (size_t at = 0;;) {
        const size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
      }
      // The term is joined to its synonyms with their own separator, so one loop splits both. The
      // scenarios field is not used.
      std::string names = fields[0] + (fields.size() > 1 ? " | " + fields[1] : "");
      // The last name has no bar after it, so `bar` becomes the length and the step past it ends
      // the loop. For "ab | cd" (length 7) the first word ends at 2, the second starts at 5, and
      // `at` then becomes 10.
      for (size_t at = 0; at <= names.size();) {
        size_t bar = names.find(" | ", at);
        if (bar == std::string::npos) bar = names.size();
        std::string word = names.substr(at, bar - at);
        // Cuts the word at its marker: "x@given" becomes "x", and a bare "@given" becomes empty
        // and is dropped by the next line.
        if (const size_t mark = word.find('@'); mark != std::string::npos) word.resize(mark);
        if (!word.empty()) seen.insert(word);
        at = bar + 3;
      }
    }
    Vocabulary v;
    v.words.assign(seen.begin(), seen.end());
    std::mt19937 shuffle(11);
    std::shuffle(v.words.begin(), v.words.end(), shuffle);
    std::vector<double> weights;
    // Rank 1 weighs 1, rank 2 weighs 0.5 and rank 10 weighs 0.1. The distribution normalises the
    // weights, so only their ratios matter. Counting from 1 avoids a division by zero.
    for (size_t r = 1; r <= v.words.size(); ++r) weights.push_back(1.0 / static_cast<double>(r));
    v.pick = std::discrete_distribution<size_t>(weights.begin(), weights.end());
    return v;
  }
  // Advances `random`, so an added or removed draw changes the text generated after it. The
  // reference points into `words` and is good only while that vector is unchanged.
  const std::string& draw(std::mt19937& random) { return words[pick(random)]; }
};

// One clause of an article, its terms drawn from the vocabulary.
std::string clause(Vocabulary& vocabulary, std::mt19937& random) {
  // Each call is a new draw, so one clause can name the same term twice.
  const auto term = [&] { return vocabulary.draw(random); };
  // Gives 1 to `top`: with top = 40, a draw of 83 leaves 3 and yields 4.
  const auto number = [&](unsigned top) { return std::to_string(random() % top + 1); };
  // Ten sentence patterns, about equally likely; the remainder 9 has no case of its own and takes
  // the default.
  switch (random() % 10) {
    case 0:
      return "甲は、" + term() + "について、乙に対し、" + term() + "を書面により通知する。";
    case 1:
      return "乙は、" + term() + "に関する" + term() +
             "を、甲の事前の書面による承諾なく第三者に開示"
             "してはならない。";
    case 2:
      return "前項の規定にかかわらず、" + term() + "又は" + term() +
             "に該当する場合は、この限りで"
             "ない。";
    case 3:
      return "第" + number(40) + "条に定める" + term() + "は、" + term() + "の日から" + number(90) +
             "日以内に行うものとする。";
    case 4:
      return term() + "及び" + term() + "に要する費用は、" + term() +
             "の定めに従い、乙の負担と"
             "する。";
    case 5:
      return "甲又は乙は、相手方が" + term() +
             "に違反したときは、催告の上、本契約の全部又は一部を"
             "解除することができる。";
    case 6:
      return "本条の定めは、" + term() + "の終了後も" + number(5) + "年間なお効力を有する。";
    case 7:
      return "乙は、" + term() + "の遂行に当たり、" + term() + "その他の関係法令を遵守する。";
    case 8:
      return "甲は、" + term() + "により生じた損害について、" + term() +
             "の範囲内で賠償する責任を"
             "負う。";
    default:
      return "当事者は、" + term() + "に関して疑義が生じたときは、" + term() +
             "に基づき誠実に協議"
             "する。";
  }
}

// One contract of 30 to 90 articles in chapters of eight, as a plain-text document.
toolkit::core::ParsedDocument contract(Vocabulary& vocabulary, std::mt19937& random) {
  toolkit::core::ParsedDocument doc;
  doc.kind = toolkit::core::DocumentKind::Text;
  doc.blocks.push_back(
      {vocabulary.draw(random) + "に関する契約書", {}, std::nullopt, std::nullopt});
  doc.blocks.push_back({"株式会社甲（以下「甲」という。）と株式会社乙（以下「乙」という。）は、" +
                            vocabulary.draw(random) + "に関し、次のとおり契約を締結する。",
                        {},
                        std::nullopt,
                        std::nullopt});
  const unsigned articles = 30 + random() % 61;
  for (unsigned a = 1; a <= articles; ++a) {
    // True for articles 1, 9, 17 and so on, where a / 8 + 1 gives chapters 1, 2, 3. The heading is
    // a block of its own, ahead of the article.
    if (a % 8 == 1) {
      doc.blocks.push_back({"第" + std::to_string(a / 8 + 1) + "章 " + vocabulary.draw(random),
                            {},
                            std::nullopt,
                            std::nullopt});
    }
    std::string text = "（" + vocabulary.draw(random) + "）\n第" + std::to_string(a) + "条 ";
    const unsigned paragraphs = 1 + random() % 4;
    for (unsigned p = 1; p <= paragraphs; ++p) {
      // The first paragraph follows the article number directly and carries no number; later ones
      // start on a new line with theirs, from 2 up.
      if (p > 1) text += "\n" + std::to_string(p) + " ";
      const unsigned clauses = 1 + random() % 3;
      for (unsigned c = 0; c < clauses; ++c) text += clause(vocabulary, random);
    }
    doc.blocks.push_back({std::move(text), {}, std::nullopt, std::nullopt});
  }
  return doc;
}

// chunks[i] and vectors[i] belong together, so both vectors have the same length and order. The
// vocabulary stays with them so that keyword queries draw from the words the texts were built
// from.
struct Corpus {
  std::vector<Chunk> chunks;
  std::vector<Embedding> vectors;
  Vocabulary vocabulary;
};

// Contracts cut by the chunker until `n` chunks are there, each with a seeded random unit vector.
Corpus make_corpus(size_t n) {
  // One seeded generator drives the texts and then the vectors, so runs of the same build with the
  // same `n` get the same ones. The uuid handed to the chunker does not come from it.
  std::mt19937 random(42);
  std::normal_distribution<float> normal(0, 1);
  Corpus corpus{{}, {}, Vocabulary::load(kThesaurusTsv)};
  corpus.chunks.reserve(n);
  corpus.vectors.reserve(n);
  const toolkit::chunker::RecursiveChunker chunker{toolkit::chunker::ChunkerConfig{}};
  while (corpus.chunks.size() < n) {
    const auto doc = contract(corpus.vocabulary, random);
    for (Chunk& c : chunker.chunk(doc, *platform::random_uuid())) {
      // Drops the rest of the last contract, so the corpus has exactly `n` chunks, the number by
      // which the rates and averages in bench are computed.
      if (corpus.chunks.size() == n) break;
      corpus.chunks.push_back(std::move(c));
    }
  }
  // Vectors are drawn after the texts from the same generator, so a different `n` gives different
  // vectors, not a longer or shorter run of the same ones.
  for (size_t i = 0; i < n; ++i) {
    Embedding v(kDim);
    float norm = 0;
    for (float& x : v) {
      x = normal(random);
      norm += x * x;
    }
    // Normal components scaled to length 1 give directions spread evenly over the sphere. For unit
    // vectors the squared L2 distance is 2 - 2cos, so ranking by L2 is also ranking by cosine: a
    // cosine of 0.5 is a distance of 1.
    for (float& x : v) x /= std::sqrt(norm);
    corpus.vectors.push_back(std::move(v));
  }
  return corpus;
}

// Builds the same tokenizer chain as bench does for its keyword text figures, so those figures
// describe the text processing this store is given.
std::shared_ptr<toolkit::store_sqlite::SqliteStore> open_store(const fs::path& file) {
  auto tokenizer = std::make_shared<toolkit::store_core::NfkcTokenizer>(
      std::make_shared<toolkit::store_core::CjkBigramTokenizer>());
  return ok(toolkit::store_sqlite::SqliteStore::open(file, kDim, tokenizer));
}

// Times upserts into a new file; removing the old one and opening the store stay outside the
// clock. The filled file is left in place, and bench later searches the one from its last batch
// size.
double upsert_ms(const fs::path& file, const Corpus& corpus, size_t batch) {
  fs::remove(file);
  auto store = open_store(file);
  const auto start = clock_type::now();
  for (size_t at = 0; at < corpus.chunks.size(); at += batch) {
    // The last batch may be short: with 100 chunks in batches of 16, the one starting at 96 holds
    // 4.
    const size_t n = std::min(batch, corpus.chunks.size() - at);
    ok(run(store->upsert_chunks(base::Uuid::nil(),
                                std::span<const Chunk>(corpus.chunks).subspan(at, n),
                                std::span<const Embedding>(corpus.vectors).subspan(at, n))));
  }
  return ms_since(start);
}

// Runs SQL whose rows are not needed and ends the process on an error, so a baseline cannot go on
// without its table or transaction.
void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, error);
    std::exit(1);
  }
}

// The same rows into `chunks` alone with one prepared statement, committed every `batch` rows.
double bulk_insert_ms(const fs::path& file, const Corpus& corpus, size_t batch) {
  fs::remove(file);
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  // A negative cache_size counts KiB, so this is 64 MiB.
  exec(db, "PRAGMA cache_size = -65536");  // the store's own page cache
  // The primary key's index is the only one, and there are no vector or keyword tables, so this
  // baseline pays for the bare rows alone. The columns missing from the INSERT below stay NULL.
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
  size_t in_batch = 0;
  for (const Chunk& c : corpus.chunks) {
    // Checked before the insert, so a full last batch does not open an empty transaction; the
    // COMMIT after the loop closes it. With 32 rows and a batch of 16 there are two commits, one
    // before row 17 and one at the end. With batch equal to the row count there is one.
    if (in_batch == batch) {
      exec(db, "COMMIT");
      exec(db, "BEGIN");
      in_batch = 0;
    }
    ++in_batch;
    const std::string id = c.id.text(), source = c.source_id.text();
    const std::string path = toolkit::store_sqlite::heading_path_json(c.heading_path);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, as `id`, `source` and `path` are gone by the
    // next iteration.
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, notebook.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, source.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, c.ord);
    sqlite3_bind_text(insert, 5, c.text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 6, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    // A stepped statement must be reset before it can be bound again. Old bindings survive the
    // reset, but the next row overwrites all six.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // Must come before the clock is read: the wait for the disk falls in the commit, and that is a
  // large part of what the small batches measure.
  exec(db, "COMMIT");
  const double ms = ms_since(start);
  sqlite3_close(db);
  return ms;
}

struct Percentiles {
  double p50, p95;
};

// Calls `once` with 0 to runs - 1, so each run can take its own query, and times each call
// separately. `runs` must be at least 1, as the percentiles index the sorted times.
Percentiles time_each(size_t runs, const std::function<void(size_t)>& once) {
  std::vector<double> ms;
  for (size_t i = 0; i < runs; ++i) {
    const auto start = clock_type::now();
    once(i);
    ms.push_back(ms_since(start));
  }
  std::sort(ms.begin(), ms.end());
  // With 50 runs these are the sorted times at 25 and 47. With 20 or 5 runs the p95 index is 19 or
  // 4, which is the slowest run.
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

// Rows of `sql` with ?1 bound to the blob and ?2 to `k`, read to the end.
void scan(sqlite3* db, const char* sql, const std::vector<uint8_t>& blob, int k) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  sqlite3_bind_blob(s, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(s, 2, k);
  // SQLite computes rows as it is stepped, so the query has to be read to the end for its whole
  // cost to be timed, even though no column is fetched.
  while (sqlite3_step(s) == SQLITE_ROW) {
  }
  sqlite3_finalize(s);
}

void print(const std::string& figure, double value, const char* unit) {
  std::printf("%s: %.3f %s\n", figure.c_str(), value, unit);
}

// The order of steps matters. The upserts fill store.db, which the store and the raw connection
// then read, and the first vector and first keyword search must come before the other searches of
// their kind, because they build the views.
void bench(size_t n, const fs::path& dir) {
  const std::string at = " @" + std::to_string(n / 1000) + "k";
  Corpus corpus = make_corpus(n);
  Vocabulary& vocabulary = corpus.vocabulary;
  // Counts code points, since a Japanese character usually takes three bytes in UTF-8 and a byte
  // count would overstate the length.
  size_t chars = 0;
  for (const Chunk& c : corpus.chunks) chars += base::utf::count_code_points(c.text);
  print("chunk length" + at, static_cast<double>(chars) / static_cast<double>(n), "chars");
  print("vocabulary" + at, static_cast<double>(vocabulary.words.size()), "terms");
  const fs::path file = dir / "store.db";

  const auto tokenizer = std::make_shared<toolkit::store_core::NfkcTokenizer>(
      std::make_shared<toolkit::store_core::CjkBigramTokenizer>());
  const auto tokenize_start = clock_type::now();
  size_t keyword_bytes = 0;
  for (const Chunk& c : corpus.chunks) keyword_bytes += tokenizer->tokenize_joined(c.text).size();
  // Milliseconds times 1000 over `n` is microseconds per chunk: 500 ms for 10,000 chunks is 50 us.
  print("keyword text per chunk" + at, ms_since(tokenize_start) * 1000 / static_cast<double>(n),
        "us");
  print("keyword text size" + at, static_cast<double>(keyword_bytes) / static_cast<double>(n),
        "bytes");

  // A batch of `n` puts the whole corpus in one transaction.
  const double bulk = bulk_insert_ms(dir / "bulk.db", corpus, n);
  // Chunks per millisecond times 1000: 10,000 chunks in 50 ms is 200,000 chunks/s.
  print("bulk insert chunks only" + at, n / bulk * 1000, "chunks/s");
  const double bulk16 = bulk_insert_ms(dir / "bulk16.db", corpus, 16);
  print("plain insert committed per 16" + at, n / bulk16 * 1000, "chunks/s");
  for (size_t batch : {size_t{16}, size_t{1000}}) {
    const double ms = upsert_ms(file, corpus, batch);
    const std::string name = "upsert batch " + std::to_string(batch) + at;
    print(name, n / ms * 1000, "chunks/s");
    // Store time over baseline time, so above 1 the store is slower. The search ratios further
    // down are the other way round.
    print(name + " / bulk insert time", ms / bulk, "x");
    if (batch == 16) print(name + " / plain insert per 16 time", ms / bulk16, "x");
  }

  // A newly opened store has answered no search yet, so the first searches below include the
  // building of their views.
  auto store = open_store(file);
  toolkit::store_memory::MemoryStore memory;
  ok(run(memory.upsert_chunks(base::Uuid::nil(), corpus.chunks, corpus.vectors)));
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);  // the store registered vec0 for every new connection
  exec(db, "PRAGMA cache_size = -65536");
  std::mt19937 random(7);
  std::vector<Embedding> queries;
  // Queries are copies of stored vectors, so each has an exact match at distance 0. The same
  // vector can be picked twice.
  for (size_t i = 0; i < 50; ++i) queries.push_back(corpus.vectors[random() % n]);

  // The first vector search reads the vectors into memory.
  const auto first_vector = clock_type::now();
  ok(run(store->search_vector(std::nullopt, queries[0], 10)));
  print("vector first search (builds the view)" + at, ms_since(first_vector), "ms");
  print("vector view memory" + at,
        static_cast<double>(store->vector_view_bytes()) / (1024.0 * 1024.0), "MiB");
  // The exact scan computes a distance for every row, so the large corpus gets fewer runs: 5 at
  // 100,000 chunks, 20 at 10,000. The count must not exceed the 50 queries, which the runs index.
  const size_t scan_runs = n > 20000 ? 5 : 20;
  for (int k : {10, 50}) {
    // The two peers run without a scope, so they are timed once per `k` and their medians serve
    // both scope variants.
    const Percentiles exact = time_each(scan_runs, [&](size_t i) {
      scan(db,
           "SELECT chunk_id, vec_distance_l2(embedding, ?1) AS distance FROM chunks_vec ORDER "
           "BY distance LIMIT ?2",
           toolkit::store_sqlite::embedding_to_blob(queries[i]), k);
    });
    const Percentiles in_memory = time_each(queries.size(), [&](size_t i) {
      ok(run(memory.search_vector(std::nullopt, queries[i], static_cast<uint64_t>(k))));
    });
    // The whole corpus was stored under the nil id, so both variants search the same rows, and the
    // gap between them is the cost of the scope itself.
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
      // Peer over store, so above 1 the store is faster: 20 ms against 2 ms prints 10.
      print(name + " SQL scan p50 / store p50", exact.p50 / knn.p50, "x");
      print(name + " memory scan p50 / store p50", in_memory.p50 / knn.p50, "x");
    }
  }

  // The first keyword search builds the in-memory view of the keyword index.
  const auto first = clock_type::now();
  ok(run(store->search_keyword(base::Uuid::nil(), vocabulary.draw(random), 10)));
  print("keyword first search (builds the view)" + at, ms_since(first), "ms");
  print("keyword view memory" + at,
        static_cast<double>(store->keyword_view_bytes()) / (1024.0 * 1024.0), "MiB");
  for (size_t terms : {size_t{2}, size_t{3}}) {
    // The words are drawn before any timing, so the three searches get the same queries and the
    // draws are not timed.
    std::vector<std::vector<std::string>> picked;
    for (size_t i = 0; i < 30; ++i) {
      std::vector<std::string> words;
      for (size_t t = 0; t < terms; ++t) words.push_back(vocabulary.draw(random));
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
    // The leading % rules out an index, so the text of each row is scanned until a pattern
    // matches. Matches come back unranked and without a limit, while the other two searches ask
    // for 10.
    const Percentiles like = time_each(picked.size(), [&](size_t i) {
      std::string sql = "SELECT id FROM chunks WHERE ";
      for (size_t t = 0; t < picked[i].size(); ++t) {
        sql += (t ? " OR " : "") + std::string("text LIKE '%") + picked[i][t] + "%'";
      }
      sqlite3_stmt* s = nullptr;
      // The SQL text differs from query to query, so building and preparing it is part of the
      // timed run.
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
  // The process id keeps runs going on at the same time out of each other's files.
  const fs::path dir =
      fs::temp_directory_path() / ("bench-store-sqlite-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Later sizes reuse the same file names; the insert and upsert timings remove the old file
  // before writing.
  for (size_t n : sizes) bench(n, dir);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is in KiB on Linux and is the peak of the whole process over all sizes, so it
  // includes the corpus and the MemoryStore, not just the SQLite store.
  print("peak RSS", usage.ru_maxrss / 1024.0, "MiB");
  fs::remove_all(dir);
}
