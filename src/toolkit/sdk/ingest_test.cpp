/*
 * Exercises the ingestion of single files and lists of files, through parsing, OCR, chunking and
 * embedding to the store. The fixture hands the facade a scripted embedder and a counting store
 * and keeps pointers to both, so a test can delay or break a step and see which calls were made.
 * Tests that run an IngestPipeline directly pass their own source id and swap in fake parts. For
 * PDFs two fakes work in a chain: the rasterizer writes page images as plain text files, and the
 * OCR engine reads that text back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fstream>
#include <set>

#include "toolkit/ingest/ocr.hpp"
#include "toolkit/ingest/ocr_cache.hpp"
#include "toolkit/ingest/workers.hpp"
#include "toolkit/sdk/test_support.hpp"
#include "toolkit/store_memory/memory_store.hpp"
#include "toolkit/store_sqlite/sqlite_store.hpp"

namespace toolkit::sdk {
namespace {

using namespace testing;
using ingest::OcrBlock;
using ingest::PageChannel;
using ingest::RenderedPage;

// n paragraphs of about 120 letters each, one chunk apiece.
std::string paragraphs(size_t n, std::string_view word = "clause") {
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += "Paragraph " + std::to_string(i) + " of the agreement sets out the " +
            std::string(word) + " that binds both parties to deliver the goods in time.\n\n";
  }
  return text;
}

// Sets access and modification time to a fixed second, so a test need not wait for the clock to
// move. A failed ASSERT leaves only this function, not the calling test.
void touch(const fs::path& p, int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The TAVU_TESTDATA environment variable has to name the folder that holds the fixtures; getenv
// returns null when it is unset, and a path cannot be built from that.
fs::path testdata(const char* folder, const char* name) {
  return fs::path(std::getenv("TAVU_TESTDATA")) / folder / name;
}

class IngestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_dir("ingest");
    embedder_ = std::make_shared<ScriptedEmbedder>(kDim);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A facade over a counted SQLite store with a cache file, or over memory without one.
  std::shared_ptr<Sdk> make(bool sqlite = true) {
    std::shared_ptr<store_core::ChunkStore> inner;
    if (sqlite) {
      inner =
          *store_sqlite::SqliteStore::open(dir_ / "store.db", kDim,
                                           std::make_shared<store_core::NfkcTokenizer>(
                                               std::make_shared<store_core::CjkBigramTokenizer>()));
    } else {
      inner = std::make_shared<store_memory::MemoryStore>();
    }
    // The facade gets the counting wrapper rather than the inner store, so its calls pass through
    // store_, where they are counted and can be made to fail. Calling make again points store_ at
    // the new store.
    store_ = std::make_shared<CountingStore>(inner);
    auto builder = SdkBuilder().with_embedder(embedder_).with_store(store_);
    if (!sqlite) return *std::move(builder).build();
    return *(*std::move(builder).with_index_cache(dir_ / "cache.json")).build();
  }

  uint64_t total_chunks(Sdk& sdk) { return *run(sdk.store()->count_chunks(std::nullopt)); }

  fs::path dir_;
  std::shared_ptr<ScriptedEmbedder> embedder_;
  std::shared_ptr<CountingStore> store_;
};

// Unwraps a run that must have indexed its file. An error or another outcome such as Unchanged is
// recorded as a failure and gives a default report, so the caller can go on without touching a
// missing value.
IngestReport indexed(const base::expected<IngestOutcome, Error>& outcome) {
  EXPECT_TRUE(outcome) << outcome.error().message();
  if (!outcome) return {};
  EXPECT_TRUE(std::holds_alternative<Indexed>(*outcome));
  return std::holds_alternative<Indexed>(*outcome) ? std::get<Indexed>(*outcome).report
                                                   : IngestReport{};
}

TEST_F(IngestTest, UnchangedThenTouchedFile) {
  auto sdk = make();
  const fs::path file = dir_ / "a.txt";
  write(file, paragraphs(3));
  const IngestReport first = indexed(run(sdk->ingest_file(file)));
  EXPECT_EQ(first.chunks, 3u);
  EXPECT_EQ(first.kind, core::DocumentKind::Text);

  // Taken after the first run, so an equal total later proves that the unchanged file cost no
  // counted store call at all.
  const int calls = store_->total();
  auto again = run(sdk->ingest_file(file));
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<Unchanged>(*again));
  EXPECT_EQ(store_->total(), calls);

  touch(file, 1'000'000);  // same content, new modification time
  const IngestReport second = indexed(run(sdk->ingest_file(file)));
  EXPECT_NE(second.source_id, first.source_id);
  EXPECT_EQ(*run(sdk->store()->count_by_source(first.source_id)), 0u);
  EXPECT_EQ(*run(sdk->store()->count_by_source(second.source_id)), 3u);
  // Loaded afresh from disk, so the check covers what was written to the cache file and not just
  // the entry held in memory.
  auto reloaded = *JsonIndexCache::load(dir_ / "cache.json");
  EXPECT_EQ(*run(reloaded->get(file.string())),
            std::optional<IndexEntry>(IndexEntry{second.source_id, file_fingerprint(file)}));
}

TEST_F(IngestTest, AFailedRunLeavesTheStoreAndTheEntryAsBefore) {
  auto sdk = make();
  const fs::path file = dir_ / "long.txt";
  // Twenty chunks go out as batches of 16 and 4, so a run makes two upsert calls and the second
  // can fail after the first has been stored.
  write(file, paragraphs(20));
  const IngestReport first = indexed(run(sdk->ingest_file(file)));
  ASSERT_EQ(first.chunks, 20u);

  write(file, paragraphs(20, "warranty"));
  store_->fail("upsert_chunks", 2);  // the second batch of the new run
  auto failed = run(sdk->ingest_file(file));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "store: injected upsert_chunks");
  // If the first batch of the failed run stayed behind, the store would hold 20 + 16 = 36 chunks
  // here.
  EXPECT_EQ(total_chunks(*sdk), 20u);
  EXPECT_EQ(*run(sdk->store()->count_by_source(first.source_id)), 20u);
  EXPECT_EQ(run(sdk->index_cache()->get(file.string()))->value().source_id, first.source_id);

  const IngestReport retried = indexed(run(sdk->ingest_file(file)));
  EXPECT_EQ(total_chunks(*sdk), 20u);
  EXPECT_EQ(*run(sdk->store()->count_by_source(retried.source_id)), 20u);
}

TEST_F(IngestTest, WithoutACacheFileARerunStillLeavesOneCopy) {
  auto sdk = make(/*sqlite=*/false);
  const fs::path file = dir_ / "a.md";
  write(file, "# Title\n\n" + paragraphs(2));
  const uint64_t chunks = indexed(run(sdk->ingest_file(file))).chunks;
  ASSERT_GT(chunks, 0u);
  auto again = run(sdk->ingest_file(file));
  EXPECT_TRUE(std::holds_alternative<Unchanged>(*again));
  touch(file, 2'000'000);
  indexed(run(sdk->ingest_file(file)));
  EXPECT_EQ(total_chunks(*sdk), chunks);
}

TEST_F(IngestTest, TwoIngestionsOfOnePathAtOnceLeaveOneCopy) {
  auto sdk = make();
  const fs::path file = dir_ / "a.txt";
  write(file, paragraphs(4));
  // The pause in embedding keeps the first run under way while the second begins; without it the
  // two might not overlap.
  embedder_->delay_ms = [](const std::string&) { return 5; };
  using namespace asio::experimental::awaitable_operators;
  auto both = [&]() -> asio::awaitable<std::tuple<base::expected<IngestOutcome, Error>,
                                                  base::expected<IngestOutcome, Error>>> {
    // Neither coroutine runs yet: an awaitable starts when it is awaited, so both begin at the &&
    // below, which waits for both results.
    auto a = sdk->ingest_file(file);
    auto b = sdk->ingest_file(file);
    co_return co_await (std::move(a) && std::move(b));
  };
  auto [a, b] = run(both());
  ASSERT_TRUE(a && b);
  // The two bools add up to 1 when exactly one of the runs did the work; 4 chunks and not 8
  // confirm that the text is stored once.
  EXPECT_EQ(std::holds_alternative<Indexed>(*a) + std::holds_alternative<Indexed>(*b), 1);
  EXPECT_EQ(total_chunks(*sdk), 4u);
}

// One chunk more than a batch of 16 holds, whatever the document says, so the split into 16 and 1
// can be checked.
class SeventeenChunks : public ingest::Chunker {
 public:
  std::vector<core::Chunk> chunk(const core::ParsedDocument&,
                                 const base::Uuid& source_id) const override {
    std::vector<core::Chunk> out(17);
    for (uint32_t i = 0; i < 17; ++i) {
      out[i].id.bytes[0] = static_cast<uint8_t>(i + 1);
      out[i].source_id = source_id;
      out[i].ord = i;
      out[i].text = "chunk " + std::to_string(i);
    }
    return out;
  }
};

TEST_F(IngestTest, BatchesOfSixteenAndAShortEmbedding) {
  auto sdk = make();
  // The pipeline is a local value whose parts can be replaced. Run directly, it takes the source
  // id from the caller and does not answer Unchanged, so the same file can go through twice.
  IngestPipeline pipeline = sdk->pipeline();
  pipeline.chunker = std::make_shared<SeventeenChunks>();
  const fs::path file = dir_ / "a.txt";
  write(file, "anything");
  const base::Uuid source = *base::Uuid::parse("00000000-0000-4000-8000-0000000000aa");
  auto report = run(pipeline.run(file, sdk->notebook_id(), source));
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->chunks, 17u);
  const auto batches = embedder_->taken();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 16u);
  EXPECT_EQ(batches[1].size(), 1u);
  EXPECT_EQ(store_->calls("upsert_chunks"), 2);

  ASSERT_EQ(*run(sdk->store()->delete_by_source(source)), 17u);
  // The embedder now returns one vector fewer than it got texts. A chunk would be left without a
  // vector, so the batch is refused before the store is called and the upsert count stays at 2.
  embedder_->drop_one = true;
  auto short_batch = run(pipeline.run(file, sdk->notebook_id(), source));
  ASSERT_FALSE(short_batch);
  EXPECT_EQ(short_batch.error().message(), "embed: batch size mismatch");
  EXPECT_EQ(store_->calls("upsert_chunks"), 2);
  EXPECT_EQ(total_chunks(*sdk), 0u);
}

TEST_F(IngestTest, FilesWithoutTextAndRefusedFiles) {
  auto sdk = make();
  // The facade from make has no OCR engine set, so the picture gives no text. That is no error:
  // the file counts as indexed with 0 chunks, unlike the refused kinds below.
  write(dir_ / "scan.png", "not really an image");
  write(dir_ / "blank.txt", "\n\n   \n");
  write(dir_ / "memo.wav", "RIFF");
  write(dir_ / "notes.rtf", "{\\rtf1}");
  EXPECT_EQ(indexed(run(sdk->ingest_file(dir_ / "scan.png"))).chunks, 0u);
  EXPECT_EQ(indexed(run(sdk->ingest_file(dir_ / "blank.txt"))).chunks, 0u);

  struct Case {
    fs::path path;
    std::string error;
  };
  // The last name is refused for its bytes alone, as no such file is written here. Its message
  // shows the bad byte 0xFF as the replacement character U+FFFD, which is EF BF BD in UTF-8.
  const Case cases[] = {
      {dir_ / "memo.wav",
       "parse: audio parsing requires explicit Transcriber setup; use "
       "quorvel_parser_audio::parse_audio() directly for: " +
           (dir_ / "memo.wav").string()},
      {dir_ / "notes.rtf", "parse: unknown file type: " + (dir_ / "notes.rtf").string()},
      {dir_ / "bad\xff.txt", "non-utf8 path: " + (dir_ / "bad\xef\xbf\xbd.txt").string()},
  };
  for (const Case& c : cases) {
    auto outcome = run(sdk->ingest_file(c.path));
    ASSERT_FALSE(outcome) << c.path;
    EXPECT_EQ(outcome.error().message(), c.error);
    // A refused file must not get an entry, or a later run could report it as unchanged.
    EXPECT_FALSE(run(sdk->index_cache()->get(c.path.string()))->has_value());
  }
}

TEST_F(IngestTest, OfficeAndPdfFixtures) {
  auto sdk = make();
  for (const fs::path& file : {testdata("office", "runs.docx"), testdata("office", "deck.pptx"),
                               testdata("office", "book.xlsx"), testdata("pdf", "text.pdf")}) {
    const IngestReport report = indexed(run(sdk->ingest_file(file)));
    EXPECT_GT(report.chunks, 0u) << file;
    EXPECT_EQ(*run(sdk->store()->count_by_source(report.source_id)), report.chunks);
  }
}

// Appends a scenario line, as the thesaurus enricher does.
class SuffixEnricher : public core::CaptionEnricher {
 public:
  bool enrich(core::Chunk& chunk) const override {
    chunk.text += " ｜ シナリオ: 納期遅れ";
    return true;
  }
};

TEST_F(IngestTest, StoredTextsAreFreeOfTheEnrichmentTheirVectorsAreNot) {
  auto sdk = make();
  IngestPipeline pipeline = sdk->pipeline();
  pipeline.caption_enricher = std::make_shared<SuffixEnricher>();
  const fs::path file = dir_ / "a.txt";
  write(file, paragraphs(2));
  const base::Uuid source = *base::Uuid::parse("00000000-0000-4000-8000-0000000000bb");
  Logs::get().take();
  ASSERT_TRUE(run(pipeline.run(file, sdk->notebook_id(), source)));
  EXPECT_EQ(Logs::get().take_matching("DEBUG caption"),
            std::vector<std::string>{"DEBUG caption enrichment: 2 / 2 chunks enriched"});
  const auto texts = *run(sdk->store()->source_text(source));
  ASSERT_EQ(texts.size(), 2u);
  const auto batches = embedder_->taken();
  ASSERT_EQ(batches.size(), 1u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(texts[i].find("シナリオ"), std::string::npos);
    EXPECT_EQ(batches[0][i], texts[i] + " ｜ シナリオ: 納期遅れ");
  }
  // The stored vector is the enriched text's: a search with that text finds it at distance 0.
  embed_dummy::DummyEmbedder dummy(kDim);
  // The search vector is computed from the enriched text, so a semantic score near 1 shows that
  // the stored vector came from that text too, and not from the plain one the store returns.
  auto hits =
      *run(sdk->store()->search_vector(base::Uuid::nil(), dummy.vector_of(batches[0][0]), 1));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(*hits[0].semantic, 1.0f, 1e-5);
}

TEST_F(IngestTest, IngestFilesInCompletionOrderWithItsEvents) {
  auto sdk = make(/*sqlite=*/false);
  std::vector<fs::path> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(dir_ / ("f" + std::to_string(i) + ".txt"));
    write(paths.back(), paragraphs(1, "term" + std::to_string(i)));
  }
  paths.insert(paths.begin() + 1, dir_ / "broken.xyz");
  write(paths[1], "x");
  // The first file is the slowest, so with three at once it finishes last.
  embedder_->delay_ms = [](const std::string& text) {
    return text.find("term0") != std::string::npos ? 60 : 1;
  };
  auto describe = [](const BatchEvent& e) {
    // Indexed by the enum's value, so the names must stay in the order in which BatchEvent numbers
    // its kinds.
    static const char* names[] = {"started", "indexed", "unchanged", "failed"};
    return std::string(names[static_cast<int>(e.kind)]) + " " +
           fs::path(e.path).filename().string();
  };
  // Each round sets new times on all the files; otherwise the second round would find the good
  // ones unchanged and report no "indexed" events.
  int64_t stamp = 3'000'000;
  // A limit of 0 behaves as one file at a time, which gives a fixed order of events; 3 lets three
  // files run side by side.
  for (const std::optional<size_t> limit : {std::optional<size_t>(0), std::optional<size_t>(3)}) {
    for (const fs::path& p : paths) touch(p, ++stamp);
    std::vector<std::string> events;
    const BatchCallback on_event = [&](const BatchEvent& e) { events.push_back(describe(e)); };
    auto outcomes = *run(sdk->ingest_files(paths, limit, on_event));
    ASSERT_EQ(outcomes.size(), 5u);
    std::vector<std::string> order;
    for (const FileOutcome& o : outcomes) order.push_back(fs::path(o.path).filename().string());
    if (*limit == 0) {
      EXPECT_EQ(events,
                (std::vector<std::string>{"started f0.txt", "indexed f0.txt", "started broken.xyz",
                                          "failed broken.xyz", "started f1.txt", "indexed f1.txt",
                                          "started f2.txt", "indexed f2.txt", "started f3.txt",
                                          "indexed f3.txt"}));
      // With one file at a time completion order equals input order, so index 1 is broken.xyz. Its
      // failure is held in its own outcome while the call as a whole succeeds.
      EXPECT_EQ(std::get<Failed>(outcomes[1].result).error,
                "parse: unknown file type: " + paths[1].string());
    } else {
      // Three start at once; the slow first file finishes last, after the ones started later.
      EXPECT_EQ(
          std::vector<std::string>(events.begin(), events.begin() + 3),
          (std::vector<std::string>{"started f0.txt", "started broken.xyz", "started f1.txt"}));
      EXPECT_EQ(events.back(), "indexed f0.txt");
      EXPECT_EQ(order.back(), "f0.txt");
      EXPECT_EQ(std::count_if(events.begin(), events.end(),
                              [](const std::string& e) { return e.starts_with("indexed"); }),
                4);
    }
  }
  EXPECT_TRUE(run(sdk->ingest_files({}, 3, {}))->empty());
}

TEST_F(IngestTest, ManyFilesAndSearchesOnSeveralThreads) {
  auto sdk = make();
  std::vector<fs::path> paths;
  for (int i = 0; i < 8; ++i) {
    paths.push_back(dir_ / ("f" + std::to_string(i) + ".txt"));
    write(paths.back(), paragraphs(3, "term" + std::to_string(i)));
  }
  paths.push_back(paths.front());  // the same path twice in one batch
  auto outcomes = run_threaded(sdk->ingest_files(paths, 4, {}), 3);
  ASSERT_TRUE(outcomes);
  ASSERT_EQ(outcomes->size(), 9u);
  // Nine outcomes but eight indexed: one of the two runs of f0.txt finds the work done. The store
  // agrees with 8 x 3 = 24 chunks rather than 27.
  EXPECT_EQ(
      std::count_if(outcomes->begin(), outcomes->end(),
                    [](const FileOutcome& o) { return std::holds_alternative<Indexed>(o.result); }),
      8);
  EXPECT_EQ(total_chunks(*sdk), 24u);

  // Searches at once on one facade fill its caches once each and agree.
  auto many = [&]() -> asio::awaitable<std::vector<size_t>> {
    // Sized in advance, so a search writes to a slot of its own and the vector needs neither a
    // lock nor growth while several threads work on it.
    std::vector<size_t> sizes(12);
    auto one = [&](size_t i) -> asio::awaitable<void> {
      auto hits = co_await sdk->search("term3 clause", RetrievalOptions{});
      // A failed search is stored as 0. The checks below, that all 12 sizes are equal and that the
      // first is above 0, together rule that out.
      sizes[i] = hits ? hits->size() : 0;
    };
    auto all = ingest::run_workers(sizes.size(), one);
    co_await std::move(all);
    co_return sizes;
  };
  const std::vector<size_t> sizes = run_threaded(many(), 3);
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), sizes.front()), 12);
  EXPECT_GT(sizes.front(), 0u);
}

// Recognises each image file by its content; fails for images named in `failing`.
class FakeOcr : public OcrEngine {
 public:
  // Holds bare file names such as page2.png, not paths. It is read without the lock, so it has to
  // be set before a run begins.
  std::set<std::string> failing;
  std::vector<std::string> seen;
  int delay_ms = 0;
  int most_in_flight = 0;
  asio::awaitable<base::expected<std::vector<OcrBlock>, Error>> recognize(
      const std::string& image) override {
    {
      // The lock is released before the wait below. A coroutine may resume on another thread,
      // while a mutex has to be unlocked by the thread that locked it; holding it would also keep
      // calls from overlapping, which most_in_flight measures.
      std::lock_guard lock(mutex_);
      seen.push_back(fs::path(image).filename().string());
      most_in_flight = std::max(most_in_flight, ++in_flight_);
    }
    if (delay_ms > 0) co_await sleep_ms(delay_ms);
    {
      std::lock_guard lock(mutex_);
      --in_flight_;
    }
    if (failing.contains(fs::path(image).filename().string())) {
      co_return base::unexpected(Error::ocr("unreadable image"));
    }
    std::ifstream in(image);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The whole content of the file becomes one block, so what a test writes into an image is what
    // the pipeline gets as recognised text.
    co_return std::vector<OcrBlock>{OcrBlock{text, {10, 20, 30, 40}, 0, 0.9f}};
  }

 private:
  std::mutex mutex_;
  int in_flight_ = 0;
};

// Writes page images of the form "page N text" into its folder.
class FakeRasterizer : public PdfRasterizer {
 public:
  explicit FakeRasterizer(fs::path dir) : dir_(std::move(dir)) {}
  // An empty value makes page_count fail. The number has to be set to fit the PDF in use, as the
  // file itself is not looked at.
  std::optional<uint32_t> pages = 3;
  bool stray_page = false;  // also delivers a page that was not asked for
  std::vector<uint32_t> rendered;
  asio::awaitable<base::expected<uint32_t, Error>> page_count(const fs::path&) override {
    if (!pages) co_return base::unexpected(Error::ocr("no page tree"));
    co_return *pages;
  }
  asio::awaitable<base::expected<void, Error>> rasterize_pages(const fs::path&,
                                                               const std::vector<uint32_t>& list,
                                                               PageChannel& channel) override {
    std::vector<uint32_t> out = list;
    if (stray_page) out.push_back(99);
    for (uint32_t p : out) {
      rendered.push_back(p);
      const fs::path image = dir_ / ("page" + std::to_string(p) + ".png");
      write(image, "page " + std::to_string(p) + " text of the scanned contract page");
      std::optional<RenderedPage> item = RenderedPage{p, image};
      // The send is awaited, so a full channel holds the rasterizer back until a page has been
      // taken.
      co_await channel.async_send(boost::system::error_code{}, std::move(item),
                                  asio::use_awaitable);
    }
    co_return base::expected<void, Error>{};
  }

 private:
  fs::path dir_;
};

// Blank pages, the smallest PDF the parsers accept: no text layer at all.
std::string blank_pdf(size_t pages = 1) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  std::string kids;
  // Object 1 is the catalog and 2 the page tree, so page p, counted from 0, is object p + 3. Two
  // pages give the kids "3 0 R 4 0 R".
  for (size_t p = 0; p < pages; ++p) kids += std::to_string(p + 3) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>"};
  for (size_t p = 0; p < pages; ++p) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the byte at which "N 0 obj" starts, as the
    // cross-reference table requires.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The table starts with the free entry 0, so it has one entry more than there are objects: one
  // page makes 3 objects and a table of 4, and /Size below is 4 as well.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    // The format requires entries of exactly 20 bytes: 10 digits, a space, 5 digits, a space, "n",
    // a space and a newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST_F(IngestTest, PdfPagesWithoutTextGoThroughOcr) {
  auto sdk = make();
  const fs::path pdf = testdata("pdf", "image_page.pdf");  // page 2 is a picture
  const fs::path blank = dir_ / "blank.pdf";
  write(blank, blank_pdf());
  const base::Uuid source = *base::Uuid::parse("00000000-0000-4000-8000-0000000000cc");
  // Collects the starts of the recognised pages, "page N", and ignores the PDF's own text. It then
  // deletes the source, so the next run under the same id begins with none of its chunks.
  auto page_texts = [&](const base::expected<IngestReport, Error>& report) {
    EXPECT_TRUE(report) << report.error().message();
    std::vector<std::string> out;
    const auto texts = run(sdk->store()->source_text(source));
    for (const std::string& t : *texts) {
      if (t.starts_with("page ")) out.push_back(t.substr(0, 6));
    }
    run(sdk->store()->delete_by_source(source));
    return out;
  };

  IngestPipeline pipeline = sdk->pipeline();
  auto ocr = std::make_shared<FakeOcr>();
  auto raster = std::make_shared<FakeRasterizer>(dir_);
  pipeline.ocr_engine = ocr;
  pipeline.pdf_rasterizer = raster;
  pipeline.ocr_cache_dir = dir_ / "ocr-root";
  Logs::get().take();

  // Rendered and recognised, then stored in the cache.
  EXPECT_EQ(page_texts(run(pipeline.run(pdf, sdk->notebook_id(), source))),
            std::vector<std::string>{"page 2"});
  EXPECT_EQ(raster->rendered, std::vector<uint32_t>{2});
  const auto entry = ingest::ocr_cache::entry_dir(dir_ / "ocr-root", pdf);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(ingest::ocr_cache::load_page(*entry, 2));
  auto lines = Logs::get().take_matching("INFO ocr_pdf");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO ocr_pdf_pages_streaming: cache hit 0 / 1 pages");
  EXPECT_TRUE(lines[1].find("ocr_pages=1 (cache_hits=0)") != std::string::npos) << lines[1];

  // The second run is served from the cache alone.
  raster->rendered.clear();
  ocr->seen.clear();
  EXPECT_EQ(page_texts(run(pipeline.run(pdf, sdk->notebook_id(), source))),
            std::vector<std::string>{"page 2"});
  EXPECT_TRUE(raster->rendered.empty());
  EXPECT_TRUE(ocr->seen.empty());
  // With nothing left to recognise, the summary line with ocr_pages is not logged, so a single
  // line remains.
  EXPECT_EQ(Logs::get().take_matching("INFO ocr_pdf"),
            std::vector<std::string>{"INFO ocr_pdf_pages_streaming: cache hit 1 / 1 pages"});

  // Without a cache a failing page is skipped with its warning.
  pipeline.ocr_cache_dir.reset();
  ocr->failing = {"page2.png"};
  EXPECT_TRUE(page_texts(run(pipeline.run(pdf, sdk->notebook_id(), source))).empty());
  EXPECT_EQ(Logs::get().take_matching("WARN ocr failed"),
            std::vector<std::string>{"WARN ocr failed for pdf page 2 of " + pdf.string() +
                                     ": ocr: unreadable image"});
  ocr->failing.clear();

  // A stream that cannot be trusted: the text stands with a warning; without text it fails.
  raster->stray_page = true;
  // Page 2 itself was delivered as asked, but once a page arrives that was not requested, its text
  // is given up as well.
  EXPECT_TRUE(page_texts(run(pipeline.run(pdf, sdk->notebook_id(), source))).empty());
  auto warned = Logs::get().take_matching("WARN ocr failed for " + pdf.string());
  ASSERT_EQ(warned.size(), 1u);
  // The same stream over a PDF without any text leaves nothing to index, so the run fails in place
  // of reporting 0 chunks.
  auto failed = run(pipeline.run(blank, sdk->notebook_id(), source));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Ocr);
  raster->stray_page = false;

  // A blank PDF's one page is recognised; a failing page count fails it, but not a PDF with text.
  raster->pages = 1;
  EXPECT_EQ(page_texts(run(pipeline.run(blank, sdk->notebook_id(), source))),
            std::vector<std::string>{"page 1"});
  raster->pages.reset();
  auto no_count = run(pipeline.run(blank, sdk->notebook_id(), source));
  ASSERT_FALSE(no_count);
  EXPECT_EQ(no_count.error().message(), "parse: page_count failed: ocr: no page tree");
  EXPECT_TRUE(run(pipeline.run(pdf, sdk->notebook_id(), source)));
  EXPECT_EQ(Logs::get().take_matching("WARN page_count"),
            std::vector<std::string>{"WARN page_count failed for " + pdf.string() +
                                     ": ocr: no page tree"});

  // Without a rasterizer a PDF without text is only reported; an image goes to the engine.
  pipeline.pdf_rasterizer.reset();
  // A missing rasterizer is a matter of setup, not of the file, so the run succeeds with 0 chunks.
  // With a rasterizer whose page count fails, the same PDF was an error above.
  auto skipped = run(pipeline.run(blank, sdk->notebook_id(), source));
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->chunks, 0u);
  EXPECT_EQ(Logs::get().take_matching("WARN pdf has no text"),
            std::vector<std::string>{"WARN pdf has no text layer but no pdf_rasterizer "
                                     "configured; skipping ocr for " +
                                     blank.string()});
  write(dir_ / "scan.png", "page 7 recognised from a photographed contract page here");
  EXPECT_EQ(page_texts(run(pipeline.run(dir_ / "scan.png", sdk->notebook_id(), source))),
            std::vector<std::string>{"page 7"});
}

TEST_F(IngestTest, SlowPagesAreRecognisedAtMostConcurrencyAtOnce) {
  auto sdk = make();
  const fs::path pdf = dir_ / "scan.pdf";
  write(pdf, blank_pdf(6));
  IngestPipeline pipeline = sdk->pipeline();
  auto ocr = std::make_shared<FakeOcr>();
  // Long enough for calls to overlap; without a pause the limit of 2 might not be reached and
  // most_in_flight could stay at 1.
  ocr->delay_ms = 15;
  auto raster = std::make_shared<FakeRasterizer>(dir_);
  raster->pages = 6;
  pipeline.ocr_engine = ocr;
  pipeline.pdf_rasterizer = raster;
  // The setting lives outside the pipeline, so it has to be put back. The reset comes before the
  // ASSERT, which on failure would leave the test early with the limit still in force.
  ingest::set_ocr_page_setting("2");
  const base::Uuid source = *base::Uuid::parse("00000000-0000-4000-8000-0000000000dd");
  auto report = run_threaded(pipeline.run(pdf, sdk->notebook_id(), source), 3);
  ingest::set_ocr_page_setting(std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->chunks, 6u);
  // Equality checks both sides: more than 2 breaks the limit, and less would mean that pages are
  // not recognised side by side.
  EXPECT_EQ(ocr->most_in_flight, 2);
  std::vector<std::string> firsts;
  const auto texts = run(sdk->store()->source_text(source));
  for (const std::string& t : *texts) firsts.push_back(t.substr(0, 6));
  // Pages may finish in a different order than they were sent, yet their texts come back in page
  // order.
  EXPECT_EQ(firsts,
            (std::vector<std::string>{"page 1", "page 2", "page 3", "page 4", "page 5", "page 6"}));
}

}  // namespace
}  // namespace toolkit::sdk
