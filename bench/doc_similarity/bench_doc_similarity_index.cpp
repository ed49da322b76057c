// The document-similarity index run's folder step, DocSimEngine::index_folder over a SQLite store
// with the dummy embedder at dimension 1024, against the straightforward baseline in the same run:
// read each file whole and embed its text in 350-character slices with the same embedder in
// batches of 16, storing nothing. Over 1,000 generated .txt and .md documents of 5 to 20 KB of
// Japanese and English contract text: a fresh run and an unchanged second run; then, when a
// folder of .docx documents is given, a fresh run over it.
// Then the run's growth with the folder: fresh runs over 1,000 and 20,000 small documents (1 to 3
// KB, one embedding batch each), with the time per file set against its floor measured in the
// same run: the store's commit cost (an upsert of one chunk of a source of its own into the
// same store once the run has filled it) times the commits per file (one per batch of 16 chunks),
// plus the same files' parse, chunk and embed time (the same run into an in-memory store and
// cache), in interleaved rounds whose medians are printed (BENCH_ROUNDS, 3 by default); and a run
// after a tenth of the folder was deleted. Usage: bench_doc_similarity_index
// <work folder> [<docx folder>] [--scale <files>]
// (--scale 0 leaves the growth figures out); run_index_bench.sh makes the .docx folder with
// testdata/doc_similarity/make_folders.py --bench-docx.
// Prints "<figure>: <value> <unit>".
#include <sqlite3.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "apps/doc_similarity/engine.hpp"
#include "base/testing/run.hpp"
#include "base/utf.hpp"
#include "heap_accounting.hpp"
#include "platform/platform.hpp"
#include "toolkit/embed_dummy/dummy_embedder.hpp"
#include "toolkit/sdk/sdk.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr size_t kDim = 1024;
constexpr size_t kDocs = 1000;
constexpr size_t kSlice = 350;  // characters
constexpr size_t kBatch = 16;

using base::testing::run;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

const char* const kJa[] = {
    "甲及び乙は、本契約の履行に関して知り得た相手方の秘密情報を第三者に開示してはならない。",
    "乙は、甲の事前の書面による承諾なく、本契約上の地位を第三者に譲渡してはならない。",
    "本契約の有効期間は、締結日から一年間とし、期間満了の一箇月前までに申出がないときは更新される"
    "。",
    "甲は、乙が本契約に違反したときは、催告の上、本契約を解除することができる。",
    "委託料は、毎月末日締めとし、翌月末日までに乙の指定する銀行口座に振り込む方法により支払う。",
    "乙は、納入物の検収後六箇月以内に発見された瑕疵について、無償で修補する責任を負う。",
};
const char* const kEn[] = {
    "The Receiving Party shall hold the Confidential Information in strict confidence. ",
    "Either party may terminate this Agreement upon thirty days' written notice. ",
    "The Supplier warrants that the Deliverables will conform to the Specifications. ",
    "This Agreement shall be governed by and construed in accordance with the laws of Japan. ",
    "The Customer shall pay each invoice within forty-five days of its receipt. ",
};

// About `size` bytes of numbered clauses; Markdown headings for .md.
std::string document(std::mt19937& random, size_t size, bool markdown) {
  std::string text;
  for (size_t n = 1; text.size() < size; ++n) {
    text += markdown ? "## 第" + std::to_string(n) + "条\n\n" : "第" + std::to_string(n) + "条\n";
    for (int i = 0; i < 3; ++i) {
      text += random() % 5 < 3 ? kJa[random() % 6] : kEn[random() % 5];
    }
    text += "\n\n";
  }
  return text;
}

uint64_t make_corpus(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir / "md");
  std::mt19937 random(48);
  uint64_t bytes = 0;
  for (size_t i = 0; i < kDocs; ++i) {
    const bool md = i % 2 == 1;
    const std::string text = document(random, 5000 + random() % 15001, md);
    const fs::path p = md ? dir / "md" / ("doc-" + std::to_string(i) + ".md")
                          : dir / ("doc-" + std::to_string(i) + ".txt");
    std::ofstream(p, std::ios::binary) << text;
    bytes += text.size();
  }
  return bytes;
}

// `count` documents of 1 to 3 KB in folders of 500.
void make_small_corpus(const fs::path& dir, size_t count) {
  fs::remove_all(dir);
  std::mt19937 random(62);
  for (size_t i = 0; i < count; ++i) {
    const fs::path folder = dir / ("part-" + std::to_string(i / 500));
    if (i % 500 == 0) fs::create_directories(folder);
    std::ofstream(folder / ("doc-" + std::to_string(i) + ".txt"), std::ios::binary)
        << document(random, 1000 + random() % 2001, false);
  }
}

std::vector<fs::path> files_of(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  return out;
}

uint64_t bytes_of(const std::vector<fs::path>& files) {
  uint64_t n = 0;
  for (const fs::path& p : files) n += fs::file_size(p);
  return n;
}

// Cuts the text into slices of kSlice code points.
std::vector<std::string> slices(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == kSlice) {
      out.push_back(text.substr(start, i - start));
      start = i;
      count = 0;
    }
    ++count;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

asio::awaitable<uint64_t> baseline(const toolkit::embed_dummy::DummyEmbedder& embedder,
                                   const std::vector<fs::path>& files) {
  uint64_t vectors = 0;
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::string> parts = slices(text);
    for (size_t i = 0; i < parts.size(); i += kBatch) {
      const std::span<const std::string> batch(parts.data() + i,
                                               std::min(kBatch, parts.size() - i));
      auto v = co_await embedder.embed(batch);
      if (!v) fail(v.error().message());
      vectors += v->size();
    }
  }
  co_return vectors;
}

std::shared_ptr<doc_similarity::DocSimEngine> make_engine(const fs::path& work) {
  for (const char* name : {"index.sqlite", "index.sqlite-wal", "index.sqlite-shm",
                           "index.sqlite-journal", "cache.json", "cache.json.log"}) {
    fs::remove(work / name);
  }
  auto with_store = toolkit::sdk::SdkBuilder().with_dummy_embedder(kDim).with_sqlite_store(
      work / "index.sqlite", kDim);
  if (!with_store) fail(with_store.error().message());
  auto with_cache = std::move(*with_store).with_index_cache(work / "cache.json");
  if (!with_cache) fail(with_cache.error().message());
  auto built = std::move(*with_cache).build();
  if (!built) fail(built.error().message());
  auto engine = std::make_shared<doc_similarity::DocSimEngine>();
  engine->sdk = std::move(*built);
  return engine;
}

struct Figures {
  double seconds = 0;
  size_t peak = 0;  // bytes above what was in use at the start
};

template <class F>
Figures measure(F&& work) {
  const size_t before = bench_heap::in_use();
  bench_heap::reset_peak();
  const auto start = clock_type::now();
  work();
  Figures f;
  f.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  f.peak = bench_heap::peak() - before;
  return f;
}

toolkit::sdk::FolderIndexReport index(const doc_similarity::DocSimEngine& engine,
                                      const fs::path& folder,
                                      const toolkit::sdk::FolderIndexOptions& options) {
  auto report = run(engine.index_folder(folder, options));
  if (!report) fail(report.error().message());
  return *report;
}

// The same facade over an in-memory store and cache: parsing, chunking and embedding.
std::shared_ptr<doc_similarity::DocSimEngine> make_memory_engine() {
  auto built = toolkit::sdk::SdkBuilder().with_dummy_embedder(kDim).with_memory_store().build();
  if (!built) fail(built.error().message());
  auto engine = std::make_shared<doc_similarity::DocSimEngine>();
  engine->sdk = std::move(*built);
  return engine;
}

// Seconds per committed upsert of one chunk into the store, of a source of its own that is
// deleted again afterwards: the disk's commit cost as this store pays it at its present size.
double commit_seconds(toolkit::sdk::Sdk& sdk) {
  const toolkit::embed_dummy::DummyEmbedder embedder(kDim);
  const std::string text = "甲及び乙は、本契約の履行に関して知り得た秘密情報を開示しない。";
  auto vectors = run(embedder.embed(std::span<const std::string>(&text, 1)));
  if (!vectors) fail(vectors.error().message());
  constexpr int kCommits = 100;
  std::vector<base::Uuid> sources;
  const auto start = clock_type::now();
  for (int i = 0; i < kCommits; ++i) {
    toolkit::core::Chunk chunk;
    chunk.id = *platform::random_uuid();
    chunk.source_id = *platform::random_uuid();
    chunk.text = text;
    sources.push_back(chunk.source_id);
    auto stored = run(sdk.store()->upsert_chunks(
        sdk.notebook_id(), std::span<const toolkit::core::Chunk>(&chunk, 1), *vectors));
    if (!stored) fail(stored.error().message());
  }
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  if (!run(sdk.store()->delete_by_sources(sources))) fail("the commit probes stay");
  return seconds / kCommits;
}

// The same into a fresh store in the work folder.
double fresh_commit_seconds(const fs::path& work) {
  const fs::path dir = work / "commit";
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto store = toolkit::sdk::SdkBuilder().with_dummy_embedder(kDim).with_sqlite_store(
      dir / "index.sqlite", kDim);
  if (!store) fail(store.error().message());
  auto sdk = std::move(*store).build();
  if (!sdk) fail(sdk.error().message());
  const double seconds = commit_seconds(**sdk);
  sdk->reset();
  fs::remove_all(dir);
  return seconds;
}

struct ScaleFigures {
  double per_file = 0;     // seconds, fresh run into the SQLite store
  double commit = 0;       // seconds per commit into that store once it is full
  double floor = 0;        // seconds per file: commits × commit cost + parse and embed
  double parse_embed = 0;  // seconds per file into the in-memory store
  double commits = 0;      // per file
  double ratio = 0;        // per file / floor, within each round
  double removal_run = 0;  // seconds of the run after a tenth of the files was deleted
  uint64_t removed = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Rounds of the growth figures (BENCH_ROUNDS overrides); each figure is the median over them.
size_t scale_rounds() {
  const char* n = std::getenv("BENCH_ROUNDS");
  return n ? std::max<size_t>(1, std::strtoull(n, nullptr, 10)) : 3;
}

// Each round, one after the other on the same disk: the in-memory run, the fresh run into a new
// SQLite store and the commit probe into that store once it is full. A round's floor uses its own
// probe, so that a disk slowed for a while by other work weighs on both sides of its ratio.
ScaleFigures scale_run(const fs::path& work, size_t count,
                       const toolkit::sdk::FolderIndexOptions& base_options) {
  const fs::path corpus = work / ("small-" + std::to_string(count));
  make_small_corpus(corpus, count);
  std::vector<double> per_file, commit, floor, parse_embed, commits, ratio;
  const size_t rounds = scale_rounds();
  ScaleFigures out;
  for (size_t round = 0; round < rounds; ++round) {
    double parse = 0;
    {
      auto memory = make_memory_engine();
      const Figures f = measure([&] { index(*memory, corpus, base_options); });
      parse = f.seconds / static_cast<double>(count);
    }
    uint64_t batches = 0;
    toolkit::sdk::FolderIndexOptions options = base_options;
    options.on_progress = std::make_shared<const toolkit::sdk::FolderIndexOptions::ProgressFn>(
        [&batches](const toolkit::sdk::FolderProgressEvent& e) {
          if (e.kind == toolkit::sdk::FolderProgressEvent::Kind::Ingested) {
            batches += (e.chunks + kBatch - 1) / kBatch;
          }
        });
    auto engine = make_engine(work);
    toolkit::sdk::FolderIndexReport report;
    const Figures fresh = measure([&] { report = index(*engine, corpus, options); });
    if (report.ingested != count) fail("the scale run did not take every file");
    const double file_seconds = fresh.seconds / static_cast<double>(count);
    const double file_commits = static_cast<double>(batches) / static_cast<double>(count);
    const double commit_cost = commit_seconds(*engine->sdk);
    const double file_floor = file_commits * commit_cost + parse;
    per_file.push_back(file_seconds);
    commit.push_back(commit_cost);
    floor.push_back(file_floor);
    parse_embed.push_back(parse);
    commits.push_back(file_commits);
    ratio.push_back(file_seconds / file_floor);
    std::fprintf(stderr, "%zu files round %zu: %.2f ms per file, floor %.2f ms\n", count, round + 1,
                 file_seconds * 1e3, file_floor * 1e3);
    if (round + 1 < rounds) continue;
    // A tenth of the folder deleted: the next run removes what it indexed.
    for (size_t part = 0; part * 500 < count; part += 10) {
      fs::remove_all(corpus / ("part-" + std::to_string(part)));
    }
    const Figures removal = measure([&] { report = index(*engine, corpus, base_options); });
    out.removal_run = removal.seconds;
    out.removed = report.removed;
  }
  out.per_file = median(per_file);
  out.commit = median(commit);
  out.floor = median(floor);
  out.parse_embed = median(parse_embed);
  out.commits = median(commits);
  out.ratio = median(ratio);
  fs::remove_all(corpus);
  return out;
}

void print(const char* name, const Figures& f, size_t files, uint64_t bytes) {
  std::printf("%s files/s: %.1f files/s\n", name, static_cast<double>(files) / f.seconds);
  std::printf("%s throughput: %.2f MB/s\n", name, static_cast<double>(bytes) / 1e6 / f.seconds);
  std::printf("%s peak heap: %.1f MiB\n", name, static_cast<double>(f.peak) / (1024.0 * 1024.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fail("usage: bench_doc_similarity_index <work folder> [<docx folder>] [--scale <files>]");
  }
  size_t scale_files = 20000;
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--scale" && i + 1 < argc) {
      scale_files = std::stoul(argv[++i]);
    } else {
      args.emplace_back(argv[i]);
    }
  }
  const fs::path work = fs::absolute(argv[1]);
  fs::create_directories(work);
  const fs::path corpus = work / "corpus";
  make_corpus(corpus);
  const std::vector<fs::path> files = files_of(corpus);
  const uint64_t bytes = bytes_of(files);
  std::printf("documents: %zu files\n", files.size());
  std::printf("corpus: %.2f MB\n", static_cast<double>(bytes) / 1e6);

  toolkit::sdk::FolderIndexOptions options;
  options.extensions = {{"txt", "md", "docx"}};
  options.on_progress = std::make_shared<const toolkit::sdk::FolderIndexOptions::ProgressFn>(
      [](const toolkit::sdk::FolderProgressEvent& e) {
        if (e.kind == toolkit::sdk::FolderProgressEvent::Kind::Failed) {
          std::fprintf(stderr, "failed: %s: %s\n", e.path.c_str(), e.text.c_str());
        }
      });
  const toolkit::embed_dummy::DummyEmbedder embedder(kDim);
  uint64_t vectors = 0;
  const Figures base = measure([&] { vectors = run(baseline(embedder, files)); });
  std::printf("baseline vectors: %llu\n", static_cast<unsigned long long>(vectors));

  auto engine = make_engine(work);
  toolkit::sdk::FolderIndexReport fresh_report;
  sqlite3_memory_highwater(1);
  const sqlite3_int64 sqlite_before = sqlite3_memory_used();
  const Figures fresh = measure([&] { fresh_report = index(*engine, corpus, options); });
  // SQLite allocates through malloc, which the heap counter does not see.
  const double sqlite_peak =
      static_cast<double>(sqlite3_memory_highwater(0) - sqlite_before) / (1024.0 * 1024.0);
  toolkit::sdk::FolderIndexReport again_report;
  const Figures again = measure([&] { again_report = index(*engine, corpus, options); });
  if (fresh_report.ingested != files.size() || again_report.unchanged != files.size()) {
    fail("the index runs did not take every file: " + std::to_string(fresh_report.ingested) +
         " ingested, " + std::to_string(fresh_report.failed) + " failed, then " +
         std::to_string(again_report.unchanged) + " unchanged of " + std::to_string(files.size()));
  }
  // The second run takes milliseconds: the median of nine more gives the steadier figure.
  std::vector<double> repeats;
  for (int i = 0; i < 9; ++i) {
    repeats.push_back(measure([&] { index(*engine, corpus, options); }).seconds);
  }
  std::sort(repeats.begin(), repeats.end());
  const Figures median{repeats[4], again.peak};
  std::printf("index chunks: %llu\n", static_cast<unsigned long long>(fresh_report.chunks));
  print("baseline", base, files.size(), bytes);
  print("fresh index", fresh, files.size(), bytes);
  std::printf("fresh index SQLite peak heap: %.1f MiB\n", sqlite_peak);
  print("unchanged index", again, files.size(), bytes);
  print("unchanged index (median of 9 more)", median, files.size(), bytes);
  std::printf("fresh/baseline throughput: %.3f x\n", base.seconds / fresh.seconds);
  std::printf(
      "fresh-baseline peak heap: %.1f MiB\n",
      (static_cast<double>(fresh.peak) - static_cast<double>(base.peak)) / (1024.0 * 1024.0));
  std::printf("unchanged/baseline throughput: %.1f x\n", base.seconds / again.seconds);
  std::printf("unchanged (median)/baseline throughput: %.1f x\n", base.seconds / median.seconds);

  if (!args.empty()) {
    const fs::path docx = fs::absolute(args[0]);
    const std::vector<fs::path> word = files_of(docx);
    auto docx_engine = make_engine(work);
    toolkit::sdk::FolderIndexReport r;
    const Figures f = measure([&] { r = index(*docx_engine, docx, options); });
    if (r.ingested != word.size()) fail("the .docx run did not take every file");
    std::printf("docx documents: %zu files\n", word.size());
    print("docx fresh index", f, word.size(), bytes_of(word));
  }
  if (scale_files > 0) {
    const double commit = commit_seconds(*engine->sdk);
    std::printf("store commit cost: %.2f ms (into a fresh store: %.2f ms)\n", commit * 1e3,
                fresh_commit_seconds(work) * 1e3);
    // The 5 to 20 KB documents against the same floor: their commits are one per 16 chunks.
    {
      auto memory = make_memory_engine();
      const Figures parse = measure([&] { index(*memory, corpus, options); });
      const double files_n = static_cast<double>(files.size());
      const double commits = std::ceil(static_cast<double>(fresh_report.chunks) / files_n / kBatch);
      const double floor = commits * commit + parse.seconds / files_n;
      std::printf("fresh index commits per file (about): %.1f\n", commits);
      std::printf("fresh index per file/floor: %.2f x\n", fresh.seconds / files_n / floor);
    }
    const ScaleFigures small = scale_run(work, 1000, options);
    const ScaleFigures large = scale_run(work, scale_files, options);
    for (const auto& [n, f] : {std::pair{size_t{1000}, small}, std::pair{scale_files, large}}) {
      std::printf("fresh %zu files: %.2f ms per file (%.1f files/s)\n", n, f.per_file * 1e3,
                  1.0 / f.per_file);
      std::printf("fresh %zu files commits per file: %.2f\n", n, f.commits);
      std::printf("fresh %zu files commit cost in its store: %.2f ms\n", n, f.commit * 1e3);
      std::printf("fresh %zu files parse and embed: %.2f ms per file\n", n, f.parse_embed * 1e3);
      std::printf("fresh %zu files floor (commits x commit cost + parse and embed): %.2f ms\n", n,
                  f.floor * 1e3);
      std::printf("fresh %zu files per file/floor (median of the rounds' ratios): %.2f x\n", n,
                  f.ratio);
      std::printf("after deleting a tenth of %zu files: %llu removed in %.2f s\n", n,
                  static_cast<unsigned long long>(f.removed), f.removal_run);
    }
    std::printf("per file/floor at %zu / at 1000: %.2f x\n", scale_files,
                large.ratio / small.ratio);
    std::printf("per file at %zu / at 1000: %.2f x\n", scale_files,
                large.per_file / small.per_file);
  }
  fs::remove_all(corpus);
  return 0;
}
