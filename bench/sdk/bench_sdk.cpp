// The retrieval facade against the store work it stands on, on a SQLite store of 20,000 chunks of
// generated contract text embedded with the static embedder (the bench model, dimension 1024):
// - Sdk::search with document similarity's options for 500 queries, caches warm, against the two
//   store searches it issues for each query (vector and keyword, 50 candidates each);
// - Sdk::ingest_file over 200 text files against embedding (batches of 16) and upserting the same
//   chunks alone, cut beforehand.
// Usage: bench_sdk <model folder> [work folder]; make the model with
//   /usr/bin/python3 testdata/static_jp/make_fixtures.py <folder> --bench   (it is <folder>/model)
// Prints "<figure>: <value> <unit>".
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/testing/run.hpp"
#include "platform/platform.hpp"
#include "toolkit/chunker/chunker.hpp"
#include "toolkit/embed_static_jp/static_embedder.hpp"
#include "toolkit/ingest/ocr.hpp"
#include "toolkit/parsers/text_parser.hpp"
#include "toolkit/sdk/sdk.hpp"
#include "toolkit/store_sqlite/sqlite_store.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using toolkit::core::Chunk;
using toolkit::sdk::Sdk;
using toolkit::store_core::ChunkStore;
using toolkit::store_core::Embedding;
using clock_type = std::chrono::steady_clock;

// Measures the facade and the bare store calls as pairs, and prints each pair as two rates and
// their ratio. The search pair shares one filled store; the ingestion pair writes the same texts
// into two new databases, once from files and once from chunks cut in advance. Coroutines do the
// timed work and are run to completion one at a time from main, so the references they take stay
// valid. One seeded generator supplies all text in a fixed order, so a change in an earlier part
// alters the later texts too.
constexpr size_t kChunks = 20'000;
// 20,000 chunks at 40 each make 500 sources.
constexpr size_t kPerSource = 40;
constexpr size_t kQueries = 500;
constexpr size_t kFiles = 200;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Unwraps a result or ends the program, so a failed call can never pass as a fast one. The exit
// skips the clean-up at the end of main, which leaves the work folder in place. For a void result
// there is nothing to return.
template <class T>
T ok(base::expected<T, toolkit::core::Error> r) {
  if (!r) {
    std::fprintf(stderr, "failed: %s\n", r.error().message().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

using base::testing::run;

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
// Follows the list, so terms can be added or removed without another edit, though this changes the
// generated text.
constexpr size_t kTermCount = sizeof(kTerms) / sizeof(kTerms[0]);

std::string term(std::mt19937& random) { return kTerms[random() % kTermCount]; }

std::string sentence(std::mt19937& random) {
  switch (random() % 4) {
    case 0:
      return term(random) + "は、" + term(random) + "について" + term(random) + "をもって" +
             term(random) + "しなければならない。";
    case 1:
      return "前項の規定にかかわらず、" + term(random) + "の" + term(random) + "による" +
             term(random) + "を得た場合はこの限りでない。";
    case 2:
      // Gives 1 to 90 days.
      return term(random) + "は、" + term(random) + "の日から" + std::to_string(random() % 90 + 1) +
             "日以内に行うものとする。";
    default:
      return term(random) + "及び" + term(random) + "に関する" + term(random) + "は、" +
             term(random) + "が負担する。";
  }
}

// An article of about 350 characters: a caption in parentheses on every other one, then
// sentences.
std::string article(std::mt19937& random, size_t n) {
  // n counts from zero, so the first article has a caption: n = 0 gives a term in parentheses, a
  // line break and then 第1条.
  std::string text = n % 2 == 0 ? "(" + term(random) + ")\n" : "";
  text += "第" + std::to_string(n + 1) + "条 ";
  while (text.size() < 1000) text += sentence(random);  // about 350 characters of CJK
  return text;
}

std::vector<Chunk> make_chunks(std::mt19937& random) {
  std::vector<Chunk> chunks(kChunks);
  base::Uuid source;
  for (size_t i = 0; i < kChunks; ++i) {
    // A new source starts every 40 chunks and is kept for the chunks between. The ids do not come
    // from the seeded generator, so they differ from run to run while the text does not.
    if (i % kPerSource == 0) source = *platform::random_uuid();
    Chunk& c = chunks[i];
    c.id = *platform::random_uuid();
    c.source_id = source;
    c.ord = static_cast<uint32_t>(i % kPerSource);
    // Eight articles to a chapter, five chapters to a source: chunk 57 has order 17, and 17 / 8 +
    // 1 puts it in 第3章.
    c.heading_path = {"第" + std::to_string(i % kPerSource / 8 + 1) + "章 " + term(random)};
    c.text = article(random, i % kPerSource);
  }
  return chunks;
}

std::shared_ptr<ChunkStore> open_store(const fs::path& path, size_t dim) {
  // A database left by an earlier run would add its rows to the figures; removing a file that is
  // not there is no error.
  fs::remove(path);
  return ok(toolkit::store_sqlite::SqliteStore::open(
      path, dim,
      std::make_shared<toolkit::store_core::NfkcTokenizer>(
          std::make_shared<toolkit::store_core::CjkBigramTokenizer>())));
}

asio::awaitable<size_t> fill(ChunkStore& store, const toolkit::embed_static_jp::StaticEmbedder& e,
                             const std::vector<Chunk>& chunks) {
  constexpr size_t kBatch = 1000;
  for (size_t i = 0; i < chunks.size(); i += kBatch) {
    // The last batch may be shorter; without this the span would run past the end of the chunks.
    const size_t n = std::min(kBatch, chunks.size() - i);
    std::vector<std::string> texts;
    // Vectors are matched to chunks by position, so the texts must keep the order of the chunks.
    for (size_t j = i; j < i + n; ++j) texts.push_back(toolkit::ingest::embedding_text(chunks[j]));
    const std::vector<Embedding> vectors = e.embed_now(texts);
    const std::span<const Chunk> part(chunks.data() + i, n);
    ok(co_await store.upsert_chunks(base::Uuid::nil(), part, vectors));
  }
  co_return chunks.size();
}

// Seconds for the whole set of queries, not for one.
struct SearchTimes {
  double sdk = 0;
  double raw = 0;
};

asio::awaitable<SearchTimes> time_searches(Sdk& sdk, const std::vector<std::string>& queries,
                                           const std::vector<Embedding>& vectors) {
  toolkit::sdk::RetrievalOptions options;  // document similarity's set
  options.limit = 10;
  // Needs at least five queries. They are asked again in the timed loop.
  for (size_t i = 0; i < 5; ++i) ok(co_await sdk.search(queries[i], options));  // warm caches
  SearchTimes t;
  auto start = clock_type::now();
  for (const std::string& q : queries) ok(co_await sdk.search(q, options));
  t.sdk = seconds_since(start);
  start = clock_type::now();
  for (size_t i = 0; i < queries.size(); ++i) {
    // The vector was computed beforehand, so this side pays only for the two store calls, while
    // the facade is given nothing but the query text. The nil id is the one the chunks were stored
    // under.
    ok(co_await sdk.store()->search_vector(base::Uuid::nil(), vectors[i], 50));
    ok(co_await sdk.store()->search_keyword(base::Uuid::nil(), queries[i], 50));
  }
  t.raw = seconds_since(start);
  co_return t;
}

// The clock covers all that the facade does with a path, from opening the file to its return.
asio::awaitable<double> time_ingest(Sdk& sdk, const std::vector<fs::path>& files) {
  const auto start = clock_type::now();
  for (const fs::path& f : files) ok(co_await sdk.ingest_file(f));
  co_return seconds_since(start);
}

asio::awaitable<double> time_embed_upsert(ChunkStore& store, const toolkit::core::Embedder& e,
                                          const std::vector<std::vector<Chunk>>& per_file) {
  const auto start = clock_type::now();
  for (const std::vector<Chunk>& chunks : per_file) {
    // Batches do not cross files: a file of 20 chunks makes one batch of 16 and one of 4, and each
    // is stored before the next is embedded.
    for (size_t i = 0; i < chunks.size(); i += 16) {
      const size_t n = std::min<size_t>(16, chunks.size() - i);
      std::vector<std::string> texts;
      for (size_t j = i; j < i + n; ++j)
        texts.push_back(toolkit::ingest::embedding_text(chunks[j]));
      const std::vector<Embedding> vectors = ok(co_await e.embed(texts));
      const std::span<const Chunk> part(chunks.data() + i, n);
      ok(co_await store.upsert_chunks(base::Uuid::nil(), part, vectors));
    }
  }
  co_return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <model folder> [work folder]\n", argv[0]);
    return 2;
  }
  auto loaded = toolkit::embed_static_jp::StaticEmbedder::load(argv[1]);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
    return 1;
  }
  auto embedder = std::make_shared<toolkit::embed_static_jp::StaticEmbedder>(std::move(*loaded));
  // The folder is removed with all its contents at the end, also when the caller names it, so it
  // must hold nothing worth keeping.
  const fs::path work = argc > 2 ? fs::path(argv[2]) : platform::temp_dir() / "bench_sdk";
  fs::create_directories(work);
  // A fixed seed keeps the texts and queries the same from run to run, so that figures can be
  // compared.
  std::mt19937 random(42);

  // Search.
  const std::vector<Chunk> chunks = make_chunks(random);
  auto store = open_store(work / "search.db", embedder->dim());
  // The store is filled before the facade is built on it, and this is not timed.
  run(fill(*store, *embedder, chunks));
  auto sdk = ok(toolkit::sdk::SdkBuilder().with_embedder(embedder).with_store(store).build());
  std::vector<std::string> queries;
  for (size_t i = 0; i < kQueries; ++i) {
    // Both terms come from the list the chunks are made of, so the keyword search has matches to
    // rank.
    queries.push_back(term(random) + "の" + term(random) + "について");
  }
  const std::vector<Embedding> query_vectors = embedder->embed_now(queries);
  const SearchTimes t = run(time_searches(*sdk, queries, query_vectors));
  const double sdk_rate = static_cast<double>(kQueries) / t.sdk;
  const double raw_rate = static_cast<double>(kQueries) / t.raw;
  std::printf("chunks: %zu\n", kChunks);
  std::printf("sdk_search: %.1f queries/s\n", sdk_rate);
  std::printf("store_searches: %.1f queries/s\n", raw_rate);
  // With equal query counts this is the raw time over the facade's: 4 s against 5 s gives 0.8. The
  // target allows the facade about one and a half times the raw time. It is only printed and does
  // not affect the exit code.
  std::printf("search_rate_ratio: %.3f (target >= 0.67)\n", sdk_rate / raw_rate);

  // Ingestion.
  std::vector<fs::path> files;
  std::vector<std::vector<Chunk>> per_file;
  size_t chunk_total = 0;
  for (size_t i = 0; i < kFiles; ++i) {
    std::string text;
    // Eight articles of at least 1,000 bytes each, so a file holds over 8 KB.
    for (size_t a = 0; a < 8; ++a) text += article(random, a) + "\n\n";
    files.push_back(work / ("doc" + std::to_string(i) + ".txt"));
    // The temporary stream closes at the end of this statement, so the text is on file before
    // ingestion reads it.
    std::ofstream(files.back(), std::ios::binary) << text;
    const toolkit::core::ParsedDocument doc{toolkit::parsers::text_blocks(text),
                                            toolkit::core::DocumentKind::Text};
    // Cut here, before any clock starts, so the bare side is not charged for parsing or chunking.
    per_file.push_back(toolkit::chunker::split_text(doc, *platform::random_uuid(),
                                                    toolkit::chunker::ChunkerConfig{}));
    chunk_total += per_file.back().size();
  }
  auto ingest_sdk = ok(toolkit::sdk::SdkBuilder()
                           .with_embedder(embedder)
                           .with_store(open_store(work / "ingest.db", embedder->dim()))
                           .build());
  const double ingest_s = run(time_ingest(*ingest_sdk, files));
  // A database of its own, so that neither side works on a store the other has already filled.
  auto raw_store = open_store(work / "raw.db", embedder->dim());
  const double raw_s = run(time_embed_upsert(*raw_store, *embedder, per_file));
  // Both rates use the count from the cut made above, so their ratio comes down to the two times:
  // 10 s raw against 12.5 s through the facade gives the target of 0.8.
  const double ingest_rate = static_cast<double>(chunk_total) / ingest_s;
  const double raw_ingest_rate = static_cast<double>(chunk_total) / raw_s;
  std::printf("ingest_files: %zu (%zu chunks)\n", kFiles, chunk_total);
  std::printf("sdk_ingest: %.1f chunks/s\n", ingest_rate);
  std::printf("embed_and_upsert: %.1f chunks/s\n", raw_ingest_rate);
  std::printf("ingest_rate_ratio: %.3f (target >= 0.8)\n", ingest_rate / raw_ingest_rate);
  fs::remove_all(work);
  return 0;
}
