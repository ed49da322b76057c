/*
 * Runs the document-similarity engine end to end on real files in scratch folders: building,
 * locking, indexing, searching, setting damaged files aside, wiping and reconciling the Box
 * catalog. Engine calls return awaitables that do nothing until driven, so the tests spawn them on
 * a local io_context, run it to the end on the test's own thread and then read a future. The usual
 * path is to write documents, build an engine, index them, search, and tie hits back to files by
 * source id. The static-jp tests keep their index files in a scratch folder, while the dummy
 * engine needs only the documents. Scratch folders go in a test's last line, so a failed ASSERT
 * leaves its folder behind.
 */
#include "apps/doc_similarity/engine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <functional>
#include <tuple>

#include "apps/doc_similarity/box_source/catalog.hpp"
#include "apps/doc_similarity/similar_docs.hpp"
#include "base/testing/scratch.hpp"
#include "platform/file_lock.hpp"
#include "platform/platform.hpp"
#include "toolkit/parser_docx/testing/word_contracts.hpp"
#include "toolkit/sdk/sdk.hpp"
#include "toolkit/store_sqlite/sqlite_store.hpp"

namespace doc_similarity {
namespace {

namespace fs = std::filesystem;
// The build supplies this root of the fixture models. The tests rely on "flat" having vectors of 8
// dimensions and "both" of 16; "no_weights" and "no_tokenizer" exist to make loading fail.
const fs::path kModels = STATIC_JP_FIXTURES;

// The process id in the name keeps test processes that run at the same time apart. Within one
// process the name alone tells folders apart, so two tests must not share one.
fs::path fresh_dir(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() / ("tavu-docsim-engine-" + name + "-" + std::to_string(::getpid()));
  // A process id can come round again after a run that stopped early, so leftovers are cleared
  // before the folder is made.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(StaticJpEngine, BuildsFromEitherWeightsPlaceAndRecordsTheModel) {
  const fs::path dir = fresh_dir("build");
  struct Case {
    const char* folder;
    uint64_t dim;
  };
  // The dimension is passed both to the descriptor and to the engine, and it has to match the
  // fixture's vectors or the build fails, as the wrong_dim case further down shows.
  for (const Case& c : {Case{"both", 16}, Case{"flat", 8}}) {
    SCOPED_TRACE(c.folder);
    const auto d = ModelDescriptor::static_jp(kModels / c.folder, c.dim);
    const fs::path meta = dir / c.folder / "model.json";
    fs::create_directories(dir / c.folder);
    auto engine = build_static_jp_engine(kModels / c.folder, dir / c.folder / "index.sqlite", c.dim,
                                         dir / c.folder / "cache.json", meta, d);
    ASSERT_TRUE(engine) << engine.error().message();
    EXPECT_TRUE((*engine)->resolver);
    auto record = load_active_model(meta);
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->model, d);
    // The lower bound shows that the time was really filled in, not left at zero, without tying
    // the test to a clock.
    EXPECT_GT((*record)->recorded_at, 1700000000);
    // The descriptor just recorded must not count as a new model, or each start would look like a
    // model change.
    EXPECT_FALSE(*detect_model_bump(meta, d));
    // Only the last component of the version changes, to the folder's name in capitals: a version
    // ending in "/both" becomes one ending in "/BOTH". It has to count as another model, so the
    // comparison must be sensitive to case.
    auto upper = d;
    upper.version = fs::path(d.version).parent_path().string() + "/" +
                    std::string(c.folder == std::string("both") ? "BOTH" : "FLAT");
    EXPECT_TRUE(*detect_model_bump(meta, upper));
  }
  fs::remove_all(dir);
}

// Drives one awaitable to its end on a context of its own and returns its result; an exception
// thrown inside comes out of get(). Because the call blocks until the work is done, temporaries
// passed by reference to the engine within the same full expression stay alive long enough.
template <class T>
T run_on_io(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  // This must come before get(): nothing else drives the context, so waiting on the future first
  // would block forever.
  io.run();
  return future.get();
}

// The searches of a similar-docs request at once: each query's hits with the same scores as its
// own search, every vector search taking its distances from the one pass.
TEST(StaticJpEngine, SearchEachAnswersAsSearchesOneByOne) {
  const fs::path dir = fresh_dir("prepared");
  const fs::path docs = dir / "docs";
  fs::create_directories(docs);
  std::ofstream(docs / "a.txt") << "甲は乙に対し、本契約に基づく委託料を支払う。\n";
  std::ofstream(docs / "b.txt") << "受領者は、秘密情報を第三者に開示してはならない。\n";
  std::ofstream(docs / "c.txt") << "本契約の有効期間は、締結の日から一年間とする。\n";
  auto engine =
      build_static_jp_engine(kModels / "flat", dir / "index.sqlite", 8, dir / "cache.json",
                             dir / "m.json", ModelDescriptor::static_jp(kModels / "flat", 8));
  ASSERT_TRUE(engine) << engine.error().message();
  ASSERT_TRUE(run_on_io((*engine)->index_folder(docs, {})));
  const std::vector<std::string> queries = {"委託料の支払", "秘密情報の開示", "有効期間"};
  using Answer = std::vector<std::pair<base::Uuid, float>>;
  // Reduces hits to chunk id and score in rank order, so comparing two answers checks membership,
  // order and exact float scores at once.
  const auto answer = [](const std::vector<toolkit::store_core::ScoredChunk>& hits) {
    Answer a;
    for (const auto& h : hits) a.emplace_back(h.chunk.id, h.score);
    return a;
  };
  // The single searches all run before the store's counter is read, so whatever they do cannot
  // enter the difference taken below.
  std::vector<Answer> plain;
  for (const std::string& q : queries) {
    auto hits = run_on_io((*engine)->search(q, 8, 0.5f));
    ASSERT_TRUE(hits) << hits.error().message();
    plain.push_back(answer(*hits));
  }
  // Guards the comparison: two sets of empty answers would also be equal.
  ASSERT_FALSE(plain[0].empty());
  // The counter is read through the concrete SQLite store, so the facade's store handle is cast
  // down to it; another store type would give null and end the test.
  const auto store =
      std::dynamic_pointer_cast<toolkit::store_sqlite::SqliteStore>((*engine)->sdk->store());
  ASSERT_NE(store, nullptr);
  const uint64_t hits_before = store->vector_prepared_hits();
  auto each = run_on_io((*engine)->search_each(queries, 8, 0.5f));
  ASSERT_TRUE(each) << each.error().message();
  std::vector<Answer> together;
  for (const auto& hits : *each) together.push_back(answer(hits));
  EXPECT_EQ(together, plain);
  // Three queries must raise the counter by exactly three, one prepared vector search for each. A
  // lower number would mean that a query fell back to a pass of its own, even though the answers
  // still agreed.
  EXPECT_EQ(store->vector_prepared_hits() - hits_before, queries.size());
  fs::remove_all(dir);
}

// Two indexes of the same folder, its files stored in opposite orders: every search and every
// similar-docs text answers with the same hits, scores and order in both, though identical
// paragraphs in several files (and twice in one) tie on both sides, and the fixture's vectors
// tie throughout.
TEST(StaticJpEngine, IndexesOfOneFolderBuiltInOtherOrdersAnswerAlike) {
  const fs::path dir = fresh_dir("ties");
  const fs::path docs = dir / "docs";
  fs::create_directories(docs);
  const std::string shared = "本契約に定めのない事項は、甲乙誠実に協議の上これを定めるものとする。";
  const std::string own[] = {"甲は乙に対し、本契約に基づく委託料を毎月末日までに支払う。",
                             "受領者は、秘密情報を第三者に開示してはならない。",
                             "本契約の有効期間は、締結の日から一年間とする。",
                             "乙は、納入物の検収後に請求書を発行する。",
                             "甲は、書面による通知により本契約を解除することができる。",
                             "本契約は日本法に準拠し、東京地方裁判所を専属的合意管轄とする。"};
  // Paragraphs of about 300 characters, each a chunk of its own.
  const auto paragraph = [](const std::string& sentence) {
    // Nine copies bring the 34 characters of the shared sentence to 306. The blank line at the end
    // closes the paragraph.
    std::string text;
    for (int i = 0; i < 9; ++i) text += sentence;
    return text + "\n\n";
  };
  std::vector<fs::path> files;
  for (size_t f = 0; f < 6; ++f) {
    files.push_back(docs / ("doc" + std::to_string(f) + ".txt"));
    std::ofstream out(files.back());
    out << paragraph(own[f]);
    // Even files also get the shared paragraph and the next file's own one. So doc0 holds own[0],
    // shared, own[1], and doc1 holds own[1] alone, which makes own[1] tie across two files; own[3]
    // and own[5] repeat in the same way.
    if (f % 2 == 0) out << paragraph(shared) << paragraph(own[(f + 1) % 6]);
    // doc4 gets the shared paragraph a second time, which gives it four places in all: one each in
    // doc0 and doc2, two in doc4.
    if (f == 4) out << paragraph(shared);
  }
  using Hit = std::tuple<std::string, uint32_t, std::string, float, std::optional<float>>;
  using Answers = std::vector<std::vector<Hit>>;
  // Limits 1, 2 and 3 cut through the four tied places of the shared paragraph, so the tie-break
  // decides which hits survive and not only their order. The larger limits leave room for all
  // four, and the last query is a phrase that no document contains.
  const std::vector<std::pair<std::string, uint64_t>> searches = {
      {shared, 1},         {shared, 2},   {shared, 3},    {shared, 10},         {"協議", 2},
      {"委託料の支払", 3}, {"本契約", 4}, {"本契約", 20}, {"存在しない語句", 5}};
  const std::vector<std::string> similar = {shared, own[0] + "\n" + shared, own[2]};
  // Builds a separate index under the given name, stores the files in the order asked for and
  // returns one list of hits for each search, followed by one for each piece of the similar-docs
  // texts. The order of the lists is the same on both calls, so they can be compared by position.
  const auto answers = [&](const std::string& name, bool reversed) {
    const fs::path index = dir / name;
    fs::create_directories(index);
    auto engine =
        build_static_jp_engine(kModels / "flat", index / "index.sqlite", 8, index / "cache.json",
                               index / "m.json", ModelDescriptor::static_jp(kModels / "flat", 8));
    EXPECT_TRUE(engine) << engine.error().message();
    std::vector<fs::path> order = files;
    if (reversed) std::reverse(order.begin(), order.end());
    // Files are ingested one at a time because the test has to set the storing order itself, which
    // a folder run would leave to its walk.
    for (const fs::path& file : order) EXPECT_TRUE(run_on_io((*engine)->sdk->ingest_file(file)));
    // Names a hit by path, position and text and leaves ids out, so the comparison does not depend
    // on what ids the two indexes gave their chunks.
    const auto hit_of = [&](const toolkit::store_core::ScoredChunk& h) {
      const auto path = (*engine)->resolve_source_path(h.chunk.source_id);
      return Hit{path ? path->string() : "?", h.chunk.ord, h.chunk.text, h.score, h.semantic};
    };
    Answers out;
    for (const auto& [query, limit] : searches) {
      auto hits = run_on_io((*engine)->search(query, limit, 0.5f));
      EXPECT_TRUE(hits) << query;
      auto& listed = out.emplace_back();
      for (const auto& h : *hits) listed.push_back(hit_of(h));
    }
    for (const std::string& text : similar) {
      // search_each takes the pieces by reference. The temporary vector from split_query lives
      // until the end of this full expression, by which time run_on_io has finished.
      auto hits = run_on_io(
          (*engine)->search_each(similar_docs::split_query(text, 500, 16), 8, std::nullopt));
      EXPECT_TRUE(hits);
      for (const auto& list : *hits) {
        auto& listed = out.emplace_back();
        for (const auto& h : list) listed.push_back(hit_of(h));
      }
    }
    return out;
  };
  const Answers forward = answers("forward", false);
  const Answers backward = answers("backward", true);
  ASSERT_EQ(forward.size(), backward.size());
  for (size_t q = 0; q < forward.size(); ++q) EXPECT_EQ(forward[q], backward[q]) << "query " << q;
  // The shared paragraph's three files and its second place in doc4 tie on both sides: the
  // first paths come first.
  ASSERT_EQ(forward[1].size(), 2u);
  // forward[1] is the search for the shared paragraph with limit 2. Of its places in doc0, doc2
  // and doc4 the first two paths are kept, whichever file was stored first.
  EXPECT_EQ(std::get<0>(forward[1][0]), files[0].string());
  EXPECT_EQ(std::get<0>(forward[1][1]), files[2].string());
  // Positions count from 0: in doc0 the shared paragraph follows own[0], so it stands at 1.
  EXPECT_EQ(std::get<1>(forward[1][0]), 1u);
  fs::remove_all(dir);
}

// A database or cache file that is damaged goes aside as ".corrupt" and the engine starts on
// empty index files, which the next run fills again from the sources.
TEST(StaticJpEngine, DamagedIndexFilesAreMovedAsideAndRebuilt) {
  const fs::path dir = fresh_dir("damaged");
  const fs::path docs = dir / "docs";
  fs::create_directories(docs);
  std::ofstream(docs / "a.txt") << "甲は乙に対し、本契約に基づく委託料を支払う。\n";
  const auto d = ModelDescriptor::static_jp(kModels / "flat", 8);
  const fs::path db = dir / "index.sqlite";
  const fs::path cache = dir / "cache.json";
  // Reopens the same paths on each call, so the second build in a row meets whatever the damage
  // left on disk.
  auto build = [&] {
    return build_static_jp_engine(kModels / "flat", db, 8, cache, dir / "m.json", d);
  };
  auto index_once = [&](const DocSimEngine& engine) {
    auto report = run_on_io(engine.index_folder(docs, {}));
    EXPECT_TRUE(report) << report.error().message();
    return report ? report->ingested : 0;
  };
  // One byte repeated 4096 times, so the file does not start with the header that SQLite expects.
  const std::string random_bytes(4096, '\x9c');
  struct Row {
    const char* name;
    std::function<void()> damage;
  };
  // The three rows fail in different ways: no valid header at all, a front part whose later pages
  // are missing, and an intact database beside a cache holding the byte ff, which UTF-8 never
  // contains. The checks below are the same for each, so a bad cache alone must also send the
  // database aside.
  const Row rows[] = {
      {"database of random bytes",
       [&] { std::ofstream(db, std::ios::binary | std::ios::trunc) << random_bytes; }},
      {"database cut short", [&] { fs::resize_file(db, fs::file_size(db) / 3); }},
      {"cache not UTF-8",
       [&] { std::ofstream(cache, std::ios::binary | std::ios::trunc) << "{\"a\xff\": 1}"; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears everything but the documents, so a ".corrupt" file from the row before cannot satisfy
    // this row's checks.
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path() != docs) fs::remove_all(e.path());
    }
    {
      // The inner block drops this engine before the damage is done, so its database is closed and
      // its locks are released when the files are overwritten.
      auto engine = build();
      ASSERT_TRUE(engine) << engine.error().message();
      ASSERT_EQ(index_once(**engine), 1u);
    }
    row.damage();
    // Planted by hand so that there is a companion file to move; it must follow the database to
    // its own ".corrupt" name.
    std::ofstream(db.string() + ".views") << "views of the database";
    auto engine = build();
    ASSERT_TRUE(engine) << engine.error().message();
    EXPECT_TRUE(fs::exists(db.string() + ".corrupt"));
    EXPECT_TRUE(fs::exists(db.string() + ".views.corrupt"));
    EXPECT_TRUE((*engine)->set_aside.starts_with("index damaged: ")) << (*engine)->set_aside;
    // The cache's entries name chunks of the old database: they go aside with it.
    EXPECT_TRUE(fs::exists(cache.string() + ".corrupt"));
    // Zero chunks show that the engine opened a new database and did not salvage rows from the old
    // one.
    EXPECT_EQ(*run_on_io((*engine)->sdk->store()->count_chunks(std::nullopt)), 0u);
    // Rebuilt from the sources: the file is ingested again, once.
    EXPECT_EQ(index_once(**engine), 1u);
    // A single source after the rebuild shows that the document was not entered twice.
    EXPECT_EQ(*run_on_io((*engine)->sdk->store()->count_sources(std::nullopt)), 1u);
  }
  fs::remove_all(dir);
}

// Another process holding the index: a clear refusal naming the lock, until it lets go.
TEST(StaticJpEngine, IndexFilesHeldByAnotherProcessAreRefused) {
  const fs::path dir = fresh_dir("locked");
  const fs::path db = dir / "index.sqlite";
  const fs::path cache = dir / "cache.json";
  // Two pipes keep the processes in step: over the first the child tells whether it got the lock,
  // and on the second it waits, still holding the lock, until the parent writes.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Only system calls here: the child of a threaded program.
    const std::string lock_path = cache.string() + ".lock";
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
    // LOCK_NB makes a taken lock fail at once instead of waiting, so the child can report 'n' and
    // the parent stops with a failed check rather than hanging.
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    char c = locked ? 'y' : 'n';
    (void)::write(ready[1], &c, 1);
    (void)::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has reported, so the attempt below cannot run before the lock is held.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // The child holds only the cache's lock while the database's is free. The refusal must therefore
  // name the cache's lock file, which shows that both are tried.
  auto refused = lock_index_files(db, cache);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "index locked: in use by another process: " + cache.string() + ".lock");
  (void)::write(release[1], &c, 1);
  ::waitpid(child, nullptr, 0);
  // The child has been waited for by now, and its exit closed the descriptor that carried the
  // lock, so this attempt cannot race with the release.
  auto taken = lock_index_files(db, cache);
  ASSERT_TRUE(taken) << taken.error();
  // The same process asking again shares the locks it holds.
  auto again = lock_index_files(db, cache);
  ASSERT_TRUE(again);
  // Equal pointers mean one shared lock object, not a second lock on the same file.
  EXPECT_EQ((*again)[0], (*taken)[0]);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  fs::remove_all(dir);
}

// The static-jp engine with its index files in `dir`, once it has indexed the `files` files of
// `dir / "docs"`; none when either fails.
std::shared_ptr<DocSimEngine> indexed_static_jp_engine(const fs::path& dir, size_t files) {
  auto engine =
      build_static_jp_engine(kModels / "both", dir / "index.sqlite", 16, dir / "cache.json",
                             dir / "m.json", ModelDescriptor::static_jp(kModels / "both", 16));
  EXPECT_TRUE(engine) << engine.error().message();
  // ASSERT macros return without a value and cannot be used in a function that returns one. Null
  // is handed back instead, and the callers assert on it.
  if (!engine) return nullptr;
  auto report = run_on_io((*engine)->index_folder(dir / "docs", {}));
  EXPECT_TRUE(report && report->ingested == files) << (report ? "" : report.error().message());
  return report && report->ingested == files ? *engine : nullptr;
}

// Contracts of one-sentence articles, as text and as Word files: searches for the words of a
// short article, or for its number, find that article first, and similar-docs with a sentence of
// the sale names the sale first. The fixture's vectors carry no meaning: the keyword and clause
// roads carry these.
TEST(StaticJpEngine, ShortArticlesAreFoundByTheirWordsAndTheirNumbers) {
  // TAVU_TESTDATA has to be set in the environment: a path cannot be made from a null pointer.
  const fs::path fixtures = fs::path(std::getenv("TAVU_TESTDATA")) / "chunker";
  for (const char* kind : {".txt", ".docx"}) {
    SCOPED_TRACE(kind);
    const fs::path dir = fresh_dir(std::string("short") + kind);
    const fs::path docs = dir / "docs";
    fs::create_directories(docs);
    for (const char* name : {"clauses_law_ja", "clauses_sale_ja"}) {
      fs::copy_file(fixtures / (std::string(name) + kind), docs / (std::string(name) + kind));
    }
    auto engine = indexed_static_jp_engine(dir, 2);
    ASSERT_TRUE(engine);
    struct Case {
      const char* query;
      const char* holds;
    };
    // Article numbers come in two spellings, a kanji numeral in 第五条 and a full-width digit in 第２条.
    // The expected text is a piece of the article's body, so finding only its heading would not
    // pass.
    for (const Case& c : {Case{"準拠法", "本契約は日本法に準拠する。"},
                          Case{"日本法", "本契約は日本法に準拠する。"},
                          Case{"合意管轄", "専属的合意管轄裁判所とする。"},
                          Case{"第五条に定める裁判所", "専属的合意管轄裁判所とする。"},
                          Case{"第２条", "買主は代金を支払う。"}}) {
      auto hits = run_on_io(engine->search(c.query, 8, 0.7f));
      ASSERT_TRUE(hits && !hits->empty()) << c.query;
      EXPECT_NE(hits->front().chunk.text.find(c.holds), std::string::npos)
          << c.query << ": " << hits->front().chunk.text;
    }
    // Similar-docs as the route runs it: each piece of the text searched, the sources aggregated.
    std::vector<std::vector<similar_docs::QueryHit>> lists;
    for (const std::string& piece :
         similar_docs::split_query("売主は商品を引き渡し、買主は代金を支払う。", 500, 16)) {
      auto hits = run_on_io(engine->search(piece, 8, 0.7f));
      ASSERT_TRUE(hits);
      auto& list = lists.emplace_back();
      for (auto& h : *hits) list.push_back({h.chunk.text, h.semantic, h.chunk.source_id});
    }
    const auto sources = similar_docs::aggregate(lists);
    ASSERT_FALSE(sources.empty());
    // The aggregate carries source ids only, so the engine's own record turns the first one into a
    // file name.
    const auto named = run_on_io(engine->indexed_paths({sources.front().source_id}));
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named.begin()->second.filename(), std::string("clauses_sale_ja") + kind);
    fs::remove_all(dir);
  }
}

// Word contracts are indexed as Word shows them (Accept All): each clause once, under its own label
// and in its own chunk, short paragraphs, table rows and text boxes once, hidden text not at all;
// a run over the unchanged files keeps their chunks.
TEST(StaticJpEngine, WordContractsAreIndexedAsWordShowsThem) {
  namespace docx = toolkit::parser_docx::testing;
  const fs::path fixtures = fs::path(std::getenv("TAVU_TESTDATA")) / "chunker";
  const fs::path dir = fresh_dir("redlined");
  const fs::path docs = dir / "docs";
  fs::create_directories(docs);
  const std::vector<docx::WordContract> contracts = docx::word_contracts();
  for (const docx::WordContract& c : contracts) {
    fs::copy_file(fixtures / c.file, docs / c.file);
  }
  auto engine = indexed_static_jp_engine(dir, contracts.size());
  ASSERT_TRUE(engine);
  auto& store = *engine->sdk->store();
  auto ids = run_on_io(store.source_ids());
  // One source for each contract: a file that failed or was stored twice would show here, before
  // clauses are checked.
  ASSERT_TRUE(ids && ids->size() == contracts.size());
  const auto paths = run_on_io(engine->indexed_paths(*ids));
  for (const docx::WordContract& c : contracts) {
    // The record is an unordered map from source id to path, so each contract is looked up by its
    // file name to get the id its chunks are stored under.
    auto it = std::find_if(paths.begin(), paths.end(),
                           [&](const auto& p) { return p.second.filename() == c.file; });
    ASSERT_NE(it, paths.end()) << c.file;
    docx::expect_clauses_stored(store, it->first, c);
  }
  // A second run leaves the unchanged files and their chunks as they were.
  auto listed = run_on_io(store.list_heading_paths(std::nullopt));
  auto again = run_on_io(engine->index_folder(docs, {}));
  ASSERT_TRUE(again && listed);
  // The count shows that the run took the files as unchanged; the heading paths listed before and
  // after then show that the stored chunks were really left alone.
  EXPECT_EQ(again->unchanged, contracts.size());
  EXPECT_EQ(*run_on_io(store.list_heading_paths(std::nullopt)), *listed);
  fs::remove_all(dir);
}

TEST(StaticJpEngine, FailuresNameTheirCauseAndRecordNothing) {
  const fs::path dir = fresh_dir("fail");
  const fs::path meta = dir / "model.json";
  auto build = [&](const char* folder, uint64_t dim) {
    return build_static_jp_engine(kModels / folder, dir / "i.sqlite", dim, dir / "c.json", meta,
                                  ModelDescriptor::static_jp(kModels / folder, dim));
  };
  auto no_weights = build("no_weights", 8);
  ASSERT_FALSE(no_weights);
  EXPECT_EQ(no_weights.error().message(),
            "quorvel: embed: load static-jp: embed: model.safetensors not found");
  auto no_tokenizer = build("no_tokenizer", 8);
  ASSERT_FALSE(no_tokenizer);
  // rfind with position 0 matches only at the start, so this is a prefix test; what follows the
  // prefix is the tokenizer's own error text and is not pinned down.
  EXPECT_EQ(no_tokenizer.error().message().rfind(
                "quorvel: embed: load static-jp: embed: tokenizer.json: ", 0),
            0u);
  auto wrong_dim = build("flat", 1024);
  ASSERT_FALSE(wrong_dim);
  EXPECT_EQ(wrong_dim.error().message(),
            "quorvel: embed: the model's vectors have 8 dimensions but DOC_SIMILARITY_DIM is 1024");
  // None of the three failed builds may leave a model record, or a later start would compare
  // against a model that never ran.
  EXPECT_FALSE(fs::exists(meta));
  fs::remove_all(dir);
}

TEST(WipeIndexArtifacts, DeletesEachFileOnceWithTheDimensionBackups) {
  const fs::path dir = fresh_dir("wipe");
  // Nothing exists under these names, and the wipe still succeeds.
  EXPECT_TRUE(wipe_index_artifacts(dir / "none.sqlite", dir / "none.json"));
  const fs::path db = dir / "i.sqlite";
  // The first four belong to the database and must go. "i.sqlite.dimx.bak" has no number after
  // "dim", "other.sqlite.dim8.bak" belongs to another database, and the model record is no index
  // file, so those three stay.
  for (const char* name : {"i.sqlite", "i.sqlite-wal", "i.sqlite.views", "i.sqlite.dim768.bak",
                           "i.sqlite.dimx.bak", "other.sqlite.dim8.bak", "model.json"}) {
    ASSERT_TRUE(platform::replace_file(dir / name, "x"));
  }
  ASSERT_TRUE(wipe_index_artifacts(db, db));  // the cache path equal to the database path
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left,
            (std::set<std::string>{"i.sqlite.dimx.bak", "other.sqlite.dim8.bak", "model.json"}));

  // a non-empty folder where the database should be cannot be deleted
  fs::create_directories(dir / "i.sqlite" / "inner");
  auto refused = wipe_index_artifacts(db, dir / "c.json");
  ASSERT_FALSE(refused);
  // Only the start of the message is checked, since the reason after the path comes from the
  // operating system.
  EXPECT_EQ(refused.error().message().rfind("quorvel: wipe " + db.string() + ": ", 0), 0u);
  fs::remove_all(dir);
}

TEST(ReconcileCatalog, EmptiesACatalogThatOutlivedTheChunks) {
  const fs::path dir = fresh_dir("drift");
  auto catalog = box_source::BoxCatalog::open(dir / "c.sqlite");
  ASSERT_TRUE(catalog);
  box_source::BoxCatalogEntry e;
  e.box_file_id = "1";
  // A fixed id that no store in this test holds, so the catalog row points at a source without
  // chunks.
  e.source_id = *base::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  e.scope_folder_id = "s";
  e.name = "a";
  e.box_path = "/a";
  ASSERT_TRUE((*catalog)->upsert_pending(e));
  // A new dummy engine has an empty in-memory store, which is exactly the drift to be repaired:
  // rows in the catalog and no chunks behind them.
  auto engine = build_dummy_engine(8);
  ASSERT_TRUE(engine);
  EXPECT_FALSE((*engine)->resolver);
  boost::asio::io_context io;
  auto run = [&] {
    auto f = boost::asio::co_spawn(io, reconcile_catalog(**engine, catalog->get()),
                                   boost::asio::use_future);
    // The context is used several times, and once run() has returned for want of work it stays
    // stopped. Without restart() the next run() would return at once and get() would block.
    io.restart();
    io.run();
    f.get();
  };
  run();
  EXPECT_EQ(*(*catalog)->count(), 0u);
  run();  // nothing to do, no catalog: nothing happens
  auto none =
      boost::asio::co_spawn(io, reconcile_catalog(**engine, nullptr), boost::asio::use_future);
  io.restart();
  io.run();
  none.get();
  fs::remove_all(dir);
}

TEST(IndexFolder, ThePolicyJudgesTheTextAndTheRealPlace) {
  const fs::path dir = fs::temp_directory_path() / ("index-folder-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "docs");
  std::ofstream(dir / "docs" / "a.txt") << "The parties agree to the terms of delivery.\n";
  // The link's text lies under the temporary folder and looks harmless; only resolving it shows
  // that it leads to /etc.
  fs::create_directory_symlink("/etc", dir / "etc-link");
  auto engine = build_dummy_engine(8);
  ASSERT_TRUE(engine);
  const toolkit::sdk::FolderIndexOptions options;
  // Each call has its own context, so one refusal leaves nothing behind for the next. The options
  // are borrowed as well and therefore live outside the lambda.
  auto index = [&](const std::string& text) {
    const fs::path folder(text);  // borrowed by the operation until it completes
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, (*engine)->index_folder(folder, options),
                                   boost::asio::use_future);
    io.run();
    return f.get();
  };
  for (const std::string& refused :
       {(dir / "etc-link").string(), base::testing::through_root(dir, "/etc"), std::string("rel"),
        std::string()}) {
    auto r = index(refused);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error().kind, DocSimError::Kind::PolicyRejected) << refused;
  }
  EXPECT_EQ(index("rel").error().message(),
            "folder rejected by policy: relative paths are not allowed");
  // A folder that does not exist passes the policy and fails later in the facade, so its message
  // starts with "quorvel: " and not with the policy's wording.
  auto missing = index((dir / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "quorvel: not a directory: " + (dir / "nope").string());
  auto done = index((dir / "docs").string());
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->ingested, 1u);
  fs::remove_all(dir);
}

TEST(IndexFolder, ThePolicyHoldsForEveryFolderTheWalkEnters) {
  const fs::path dir = fs::temp_directory_path() / ("index-below-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "docs" / "sub");
  std::ofstream(dir / "docs" / "sub" / "a.txt") << "The parties agree to the terms of delivery.\n";
  fs::create_directory_symlink("/etc", dir / "docs" / "system");
  auto engine = build_dummy_engine(8);
  ASSERT_TRUE(engine);
  toolkit::sdk::FolderIndexOptions options;
  options.follow_links = true;  // the walk would reach /etc through the link
  options.extensions = {{"txt"}};
  std::vector<std::string> passed;  // the folders the policy let through to the caller's test
  // This test accepts every folder it is asked about, so whatever is missing from the list was
  // stopped by the engine's own policy before the caller's test was asked.
  options.may_enter = [&passed](const std::string& d) {
    passed.push_back(d);
    return true;
  };
  const fs::path folder = dir / "docs";
  boost::asio::io_context io;
  auto f =
      boost::asio::co_spawn(io, (*engine)->index_folder(folder, options), boost::asio::use_future);
  io.run();
  auto report = f.get();
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->found, 1u);
  EXPECT_EQ(report->ingested, 1u);
  // Only "sub" was offered to the caller's test: the link to /etc was refused first, and the
  // starting folder is not passed to it.
  EXPECT_EQ(passed, std::vector<std::string>{(dir / "docs" / "sub").string()});
  fs::remove_all(dir);
}

TEST(DummyEngine, NamesTheFileOfEachHitFromItsOwnRecord) {
  const fs::path dir = fs::temp_directory_path() / ("dummy-paths-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "docs");
  std::ofstream(dir / "docs" / "a.txt") << "The parties agree to the terms of delivery.\n";
  auto engine = build_dummy_engine(8);
  ASSERT_TRUE(engine);
  EXPECT_EQ((*engine)->name, "dummy");
  const fs::path folder = dir / "docs";
  const toolkit::sdk::FolderIndexOptions options;
  boost::asio::io_context io;
  // The whole sequence runs as one coroutine on one context. It captures by reference, which holds
  // because the engine, folder and options outlive io.run().
  auto f = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::unordered_map<base::Uuid, fs::path>> {
        auto report = co_await (*engine)->index_folder(folder, options);
        EXPECT_TRUE(report);
        auto hits = co_await (*engine)->search("terms of delivery", 5, 0.7f);
        EXPECT_TRUE(hits && !hits->empty());
        std::vector<base::Uuid> ids;
        for (const auto& h : *hits) ids.push_back(h.chunk.source_id);
        ids.push_back(base::Uuid::nil());  // unknown: left out
        co_return co_await (*engine)->indexed_paths(ids);
      },
      boost::asio::use_future);
  io.run();
  const auto paths = f.get();
  // One entry: all hits come from the single indexed file, and the nil id adds nothing.
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths.begin()->second, folder / "a.txt");
  EXPECT_FALSE((*engine)->resolve_source_path(paths.begin()->first));  // no cache file to read
  fs::remove_all(dir);
}

}  // namespace
}  // namespace doc_similarity
