#include "apps/notebook/engine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "apps/notebook/stub.hpp"
#include "base/testing/run.hpp"
#include "base/testing/scratch.hpp"
#include "gguf_gen.hpp"
#include "toolkit/llm_llamacpp/llama_llm.hpp"
#include "toolkit/parser_docx/testing/word_contracts.hpp"
#include "toolkit/store_sqlite/testing/disk_cap.hpp"
#include "toolkit/store_sqlite/testing/page_cap.hpp"

namespace notebook {
namespace {

namespace fs = std::filesystem;

const fs::path kModels = STATIC_JP_FIXTURES;

fs::path scratch(const std::string& name) {
  return base::testing::scratch_folder("tavu-notebook-engine", name);
}

base::Uuid uuid(const char* text) { return *base::Uuid::parse(text); }

const base::Uuid kId = uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
const base::Uuid kOther = uuid("7c9e6679-7425-40de-944b-e07fc1f90ae7");

std::unique_ptr<NotebookEngine> static_engine(const fs::path& data) {
  auto engine = NotebookEngine::new_static_jp(kModels / "flat", data, 8, nullptr);
  EXPECT_TRUE(engine) << (engine ? "" : engine.error());
  return engine ? std::move(*engine) : nullptr;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(NotebookSources, ExtensionsAreTheTextAfterTheLastDotInLowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d/Report.PDF", "pdf"}, {"/d/x.tar.GZ", "gz"}, {"/d/.env", ""},   {"/d/..", ""},
      {"/d/README", ""},        {"/d/a.", ""},         {"/d/a.\xff", ""}, {"/d.x/name", ""},
      {"/d/..md", "md"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(lower_extension(path), ext) << path;
  EXPECT_EQ(supported_extensions(),
            (std::vector<std::string>{"docx", "xlsx", "pptx", "md", "txt", "pdf"}));
}

TEST(NotebookSources, TheWalkReportsAFolderItCannotRead) {
  std::vector<fs::path> out;
  auto walked = collect_supported_files("/no/such/folder", out);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().message(),
            "quorvel: read dir /no/such/folder: No such file or directory");
}

TEST(NotebookSources, TheWalkLeavesOutHiddenNamesAndLinks) {
  const fs::path root = scratch("walk");
  const fs::path outside = scratch("walk-outside");
  for (const fs::path& dir : {root / "sub", root / ".hidden"}) fs::create_directories(dir);
  for (const fs::path& file : {root / "a.txt", root / "sub" / "b.md", root / ".c.txt",
                               root / ".hidden" / "d.txt", root / "e.bin", outside / "f.txt"}) {
    std::ofstream(file) << "x";
  }
  fs::create_symlink(root / "a.txt", root / "link.txt");
  fs::create_directory_symlink(outside, root / "linked");
  std::vector<fs::path> out;
  ASSERT_TRUE(collect_supported_files(root, out));
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<fs::path>{root / "a.txt", root / "sub" / "b.md"}));
}

TEST(NotebookEngine, ConstructionFailures) {
  const fs::path data = scratch("fail") / "data";
  auto no_weights = NotebookEngine::new_static_jp(kModels / "no_weights", data, 16, nullptr);
  ASSERT_FALSE(no_weights);
  EXPECT_EQ(no_weights.error(), "load static-jp: embed: model.safetensors not found");
  auto no_tokenizer = NotebookEngine::new_static_jp(kModels / "no_tokenizer", data, 16, nullptr);
  ASSERT_FALSE(no_tokenizer);
  EXPECT_TRUE(no_tokenizer.error().starts_with("load static-jp: embed: tokenizer.json: "))
      << no_tokenizer.error();

  const fs::path file = scratch("fail") / "plain";
  std::ofstream(file) << "x";
  // Vectors of 8 floats for a store of 16 would fail every add.
  auto wrong_dim = NotebookEngine::new_static_jp(kModels / "flat", data, 16, nullptr);
  ASSERT_FALSE(wrong_dim);
  EXPECT_EQ(wrong_dim.error(),
            "the model's vectors have 8 dimensions but DOC_SIMILARITY_DIM is 16");
  auto blocked = NotebookEngine::new_static_jp(kModels / "flat", file / "data", 8, nullptr);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("create data dir " + (file / "data").string() + ": "))
      << blocked.error();
}

TEST(NotebookEngine, ConcurrentOpensShareOneFacade) {
  const fs::path data = scratch("concurrent");
  auto engine = static_engine(data);
  ASSERT_TRUE(engine);
  EXPECT_FALSE(engine->llm_ready());
  std::vector<std::shared_ptr<toolkit::sdk::Sdk>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      auto sdk = engine->sdk_for(kId);
      if (sdk) got[i] = *sdk;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& sdk : got) {
    ASSERT_NE(sdk, nullptr);
    EXPECT_EQ(sdk, got[0]);
    EXPECT_EQ(sdk->store(), got[0]->store());
  }
  EXPECT_EQ(got[0]->notebook_id(), kId);
  EXPECT_TRUE(fs::exists(data / ("notebook-" + kId.text() + ".sqlite")));
  auto other = engine->sdk_for(kOther);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, got[0]);

  EXPECT_EQ(engine->llm_info().kind, LlmInfo::Kind::None);
  EXPECT_EQ(engine->model_dir(), kModels / "flat");
  EXPECT_TRUE(
      engine->swap_llm(std::make_shared<StubLlm>(),
                       LlmInfo::llamacpp("/m/a.gguf", toolkit::llm_llamacpp::ChatFamily::Qwen)));
  EXPECT_TRUE(engine->llm_ready());
  const LlmInfo info = engine->llm_info();
  EXPECT_EQ(info.kind, LlmInfo::Kind::LlamaCpp);
  EXPECT_EQ(info.path, "/m/a.gguf");
  EXPECT_EQ(info.family, toolkit::llm_llamacpp::ChatFamily::Qwen);
  EXPECT_TRUE(engine->swap_llm(nullptr, LlmInfo::llamacpp("/m/a.gguf", {})));
  EXPECT_EQ(engine->llm_info().kind, LlmInfo::Kind::None);
  EXPECT_EQ(NotebookEngine::new_dummy(8)->llm_info().kind, LlmInfo::Kind::Stub);
}

TEST(NotebookEngine, DeleteRemovesTheNotebooksFilesOnly) {
  const fs::path data = scratch("delete");
  auto engine = static_engine(data);
  ASSERT_TRUE(engine);
  auto first = engine->sdk_for(kId);
  ASSERT_TRUE(first) << first.error().message();
  const std::string stem = "notebook-" + kId.text();
  EXPECT_EQ(store_path(data, kId), data / (stem + ".sqlite"));
  EXPECT_EQ(cache_path(data, kId), data / (stem + "-cache.json"));
  for (const std::string& name :
       {stem + ".sqlite-wal", stem + ".sqlite-shm", stem + ".sqlite.views", stem + "-cache.json",
        stem + ".sqlite.dim768.bak", stem + ".sqlite.dim8.bak", stem + ".sqlite.dimx.bak",
        "notebook-" + kOther.text() + ".sqlite.dim768.bak", std::string("registry.json")}) {
    std::ofstream(data / name) << "x";
  }
  ASSERT_TRUE(engine->delete_notebook_files(kId));
  EXPECT_EQ(names_in(data),
            (std::set<std::string>{stem + ".sqlite.dimx.bak",
                                   "notebook-" + kOther.text() + ".sqlite.dim768.bak",
                                   "registry.json", "notebooks.lock"}));
  // Deleting again, with nothing left, succeeds; a later open starts afresh.
  ASSERT_TRUE(engine->delete_notebook_files(kId));
  auto reopened = engine->sdk_for(kId);
  ASSERT_TRUE(reopened);
  EXPECT_NE(*reopened, *first);
}

// What a crash during an add leaves, set against the registry's list at the next start.
TEST(NotebookEngine, ReconcileKeepsWhatTheRegistryListsAndRemovesTheRest) {
  const fs::path data = scratch("reconcile");
  const fs::path docs = data / "docs";
  fs::create_directories(docs);
  const fs::path listed = docs / "listed.md";
  const fs::path unlisted = docs / "unlisted.md";
  std::ofstream(listed) << "# 第1条\n\n甲は乙に対し、委託料を支払う。\n";
  std::ofstream(unlisted) << "# 第2条\n\n乙は甲の承諾なく再委託してはならない。\n";
  std::optional<base::Uuid> listed_id;
  {
    auto engine = static_engine(data);
    ASSERT_TRUE(engine);
    auto a = base::testing::run(engine->add_file(listed, kId));
    ASSERT_TRUE(a && a->source_id && a->chunks > 0);
    listed_id = a->source_id;
    // Stored and in the cache, but the crash came before the registry recorded it.
    ASSERT_TRUE(base::testing::run(engine->add_file(unlisted, kId)));
    // A source whose ingestion was cut off: open in the store, owned by no entry.
    auto sdk = *engine->sdk_for(kId);
    toolkit::core::Chunk orphan;
    orphan.id = *base::Uuid::parse("11111111-2222-4333-8444-555555555555");
    orphan.source_id = *base::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    orphan.text = "途中で止まった取込み";
    sdk->store()->mark_open(orphan.source_id);
    const std::vector<float> vector(8, 0.5f);
    ASSERT_TRUE(base::testing::run(
        sdk->store()->upsert_chunks(kId, std::span<const toolkit::core::Chunk>(&orphan, 1),
                                    std::span<const std::vector<float>>(&vector, 1))));
  }
  auto engine = static_engine(data);
  ASSERT_TRUE(engine);
  std::vector<NotebookEngine::ListedSource> sources = {{listed.string(), listed_id, 0}};
  ASSERT_TRUE(base::testing::run(engine->reconcile(kId, sources)));
  auto sdk = *engine->sdk_for(kId);
  const uint64_t kept = *base::testing::run(sdk->store()->count_by_source(*listed_id));
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(sources[0].stored_chunks, kept);
  EXPECT_EQ(*base::testing::run(sdk->store()->count_chunks(std::nullopt)), kept);
  // The unlisted file is ingested again when it is added again; the listed one is unchanged.
  auto again = base::testing::run(engine->add_file(unlisted, kId));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->unchanged);
  EXPECT_GT(again->chunks, 0u);
  EXPECT_TRUE(base::testing::run(engine->add_file(listed, kId))->unchanged);

  // The store lost, the cache kept: the entry no longer counts and the file is ingested anew.
  engine.reset();
  fs::remove(store_path(data, kId));
  engine = static_engine(data);
  ASSERT_TRUE(engine);
  sources = {{listed.string(), listed_id, 0}};
  ASSERT_TRUE(base::testing::run(engine->reconcile(kId, sources)));
  EXPECT_EQ(sources[0].stored_chunks, 0u);
  auto readded = base::testing::run(engine->add_file(listed, kId));
  ASSERT_TRUE(readded);
  EXPECT_FALSE(readded->unchanged);
  EXPECT_EQ(readded->chunks, kept);
}

// A full disk ends a folder add at the file that met it, with the store's path; the store keeps
// what it held, and once space is freed the folder is added whole.
TEST(NotebookEngine, AFullDiskEndsAFolderAddAtOnce) {
  const fs::path data = scratch("full");
  const fs::path docs = data / "docs";
  fs::create_directories(docs);
  for (const char* name : {"a.md", "b.md", "c.md", "d.md"}) {
    std::ofstream out(docs / name);
    for (int i = 1; i <= 80; ++i)
      out << "第" << i << "条 " << name << " 甲は乙に委託料を支払う。\n\n";
  }
  const toolkit::store_sqlite::testing::PageCap cap(store_path(data, kId));
  auto engine = static_engine(data);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(base::testing::run(engine->add_file(docs / "a.md", kId)));
  ASSERT_TRUE(cap.set_full(true));
  auto full = base::testing::run(engine->add_folder(docs, kId, 100));
  ASSERT_TRUE(full);
  ASSERT_EQ(full->files.size(), 2u);  // a.md unchanged, then b.md met the full disk
  EXPECT_TRUE(full->files[0].result && full->files[0].result->unchanged);
  ASSERT_FALSE(full->files[1].result);
  EXPECT_EQ(full->files[1].result.error().message(),
            "disk full: " + store_path(data, kId).string());
  auto sdk = *engine->sdk_for(kId);
  EXPECT_EQ(*base::testing::run(sdk->store()->count_sources(std::nullopt)), 1u);

  ASSERT_TRUE(cap.set_full(false));
  auto freed = base::testing::run(engine->add_folder(docs, kId, 100));
  ASSERT_TRUE(freed);
  ASSERT_EQ(freed->files.size(), 4u);
  for (const auto& file : freed->files) EXPECT_TRUE(file.result) << file.path;
  EXPECT_EQ(*base::testing::run(sdk->store()->count_sources(std::nullopt)), 4u);
}

// A Word contract added to a notebook is stored as Word shows it (Accept All): each clause once,
// under its own label and in its own chunk, short paragraphs, table rows and text boxes once,
// hidden text not at all.
TEST(NotebookEngine, WordContractsAreStoredAsWordShowsThem) {
  namespace docx = toolkit::parser_docx::testing;
  const fs::path data = scratch("redlined");
  const fs::path fixtures = fs::path(std::getenv("TAVU_TESTDATA")) / "chunker";
  auto engine = static_engine(data);
  ASSERT_TRUE(engine);
  for (const docx::WordContract& c : docx::word_contracts()) {
    auto added = base::testing::run(engine->add_file(fixtures / c.file, kId));
    ASSERT_TRUE(added && added->source_id) << c.file;
    docx::expect_clauses_stored(*(*engine->sdk_for(kId))->store(), *added->source_id, c);
  }
}

// A file that meets a full disk part way through its chunks: with a little room left they go
// when its add fails, though the journal of their removal in one step finds none; on a disk too
// full even for that they go with the next add once space is freed, and the file is added whole.
TEST(NotebookEngine, AnAddThatMeetsAFullDiskLeavesNoPartOfItsFile) {
  const fs::path root = scratch("full-part");
  const fs::path docs = root / "docs";
  fs::create_directories(docs);
  const auto write_doc = [&](const char* name, int clauses) {
    std::ofstream out(docs / name);
    for (int i = 1; i <= clauses; ++i)
      out << "第" << i << "条 " << name << " 甲は乙に対し本契約に基づく委託料を支払う。\n\n";
  };
  write_doc("a.md", 20);
  write_doc("b.md", 20);
  write_doc("large.md", 6000);
  struct Case {
    int64_t room;          // bytes the files may still grow by when large.md is added
    bool gone_at_failure;  // its chunks gone when the add fails
  };
  for (const Case c : {Case{200'000, true}, Case{1'000'000, false}}) {
    SCOPED_TRACE(c.room);
    const fs::path data = root / std::to_string(c.room);
    const toolkit::store_sqlite::testing::DiskCap cap(data);
    auto engine = static_engine(data);
    ASSERT_TRUE(engine);
    ASSERT_TRUE(base::testing::run(engine->add_file(docs / "a.md", kId)));
    const auto store = (*engine->sdk_for(kId))->store();
    const auto chunks = [&] { return *base::testing::run(store->count_chunks(std::nullopt)); };
    const auto open = [&] { return base::testing::run(store->open_sources())->size(); };
    const uint64_t kept = chunks();
    cap.set_room(c.room);
    auto full = base::testing::run(engine->add_file(docs / "large.md", kId));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "disk full: " + store_path(data, kId).string());
    if (c.gone_at_failure) {
      EXPECT_EQ(chunks(), kept);
      EXPECT_EQ(open(), 0u);
    } else {
      EXPECT_GT(chunks(), kept);  // no room to remove them either
      EXPECT_EQ(open(), 1u);
    }
    cap.lift();
    auto other = base::testing::run(engine->add_file(docs / "b.md", kId));
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(chunks(), kept + other->chunks);
    EXPECT_EQ(open(), 0u);
    auto freed = base::testing::run(engine->add_file(docs / "large.md", kId));
    ASSERT_TRUE(freed) << freed.error().message();
    EXPECT_EQ(*base::testing::run(store->count_sources(std::nullopt)), 3u);
    EXPECT_EQ(chunks(), kept + other->chunks + freed->chunks);
  }
}

// A question that names a clause gets that clause's chunk first among the hits of each source
// that holds it, on the road an ask takes for a lookup: the chunks the answer is given, and cites,
// as sources. The contract as text, Word file and LibreOffice's PDF, a Japanese contract whose
// 第3条 has a second paragraph, and a Word file whose clause numbers are automatic.
TEST(NotebookEngine, AQuestionNamingAClauseIsGivenThatClauseFirst) {
  const fs::path data = scratch("clauses");
  const fs::path fixtures = fs::path(std::getenv("TAVU_TESTDATA")) / "chunker";
  auto engine = static_engine(data);
  ASSERT_TRUE(engine);
  std::map<base::Uuid, std::string> names;
  for (const char* name : {"clauses_en.txt", "clauses_en.docx", "clauses_en.pdf",
                           "clauses_paragraph_ja.txt", "clauses_auto_numbered.docx"}) {
    auto added = base::testing::run(engine->add_file(fixtures / name, kId));
    ASSERT_TRUE(added && added->source_id) << name;
    EXPECT_GT(added->searchable, 0u) << name;
    names[*added->source_id] = name;
  }
  auto sdk = *engine->sdk_for(kId);
  struct Case {
    const char* question;
    std::string clause;  // the clause's own words
    const char* files;   // the start of the names of the files that hold it
    size_t sources;      // how many they are
    bool only = true;    // no other file has a clause of that number
  };
  const Case cases[] = {
      {"What does clause 3.2 say?", "3.2 Late payments bear interest at five percent a year.",
       "clauses_en", 3},
      {"What does Section 3.2 say?", "3.2 Late payments bear interest at five percent a year.",
       "clauses_en", 3},
      {"What does \u00A77.1 say?", "7.1 This Agreement is governed by the laws of Japan.",
       "clauses_en", 3},
      {"第3条第2項は何を定めていますか", "２ 支払が遅れたときは、甲は年三パーセントの遅延損害金",
       "clauses_paragraph", 1},
      {"What does Section 5 say?", "This Agreement is governed by the laws of Japan.",
       "clauses_auto", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    auto hits =
        base::testing::run(sdk->search(c.question, toolkit::sdk::notebook_retrieval_options()));
    ASSERT_TRUE(hits) << hits.error().message();
    std::set<base::Uuid> seen;
    size_t holding = 0;
    for (const auto& h : *hits) {
      if (!seen.insert(h.chunk.source_id).second) continue;
      // The first hit of a source that holds the clause is the clause's chunk.
      const bool holds = h.chunk.text.find(c.clause) != std::string::npos;
      holding += holds;
      if (names[h.chunk.source_id].starts_with(c.files)) {
        EXPECT_TRUE(holds) << names[h.chunk.source_id] << ": " << h.chunk.text;
      }
    }
    EXPECT_EQ(holding, c.sources);
    if (c.only) {
      EXPECT_NE(hits->front().chunk.text.find(c.clause), std::string::npos)
          << hits->front().chunk.text;
    }
  }
}

// A second process on the same data folder is refused with the lock's name.
TEST(NotebookEngine, ADataFolderHeldByAnotherProcessIsRefused) {
  const fs::path data = scratch("locked");
  fs::create_directories(data);
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const std::string lock_path = (data / "notebooks.lock").string();
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
    char c = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)::write(ready[1], &c, 1);
    (void)::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto refused = NotebookEngine::new_static_jp(kModels / "flat", data, 8, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "lock data dir: in use by another process: " + lock_path);
  (void)::write(release[1], &c, 1);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(static_engine(data));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST(NotebookEngine, DeleteStopsAtTheFirstFileItCannotRemove) {
  const fs::path data = scratch("stuck");
  const std::string stem = "notebook-" + kId.text();
  std::ofstream(data / (stem + ".sqlite")) << "x";
  fs::create_directories(data / (stem + ".sqlite-wal") / "inside");
  std::ofstream(data / (stem + ".sqlite-shm")) << "x";
  std::ofstream(data / (stem + "-cache.json")) << "x";
  auto removed = remove_notebook_files(data, kId);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind(), NotebookError::Kind::Toolkit);
  const std::string prefix = "quorvel: remove " + (data / (stem + ".sqlite-wal")).string() + ": ";
  EXPECT_TRUE(removed.error().message().starts_with(prefix)) << removed.error().message();
  EXPECT_EQ(names_in(data), (std::set<std::string>{stem + ".sqlite-wal", stem + ".sqlite-shm",
                                                   stem + "-cache.json"}));
}

TEST(NotebookEngine, DummyEngineKeepsEverythingInMemory) {
  const fs::path cwd = scratch("dummy");
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  auto engine = NotebookEngine::new_dummy(8);
  EXPECT_TRUE(engine->llm_ready());
  EXPECT_FALSE(engine->data_dir());
  auto a = engine->sdk_for(kId);
  auto b = engine->sdk_for(kOther);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE((*a)->store(), (*b)->store());
  EXPECT_EQ((*a)->embedder()->dim(), 8u);
  EXPECT_EQ(*engine->sdk_for(kId), *a);
  ASSERT_TRUE(engine->delete_notebook_files(kId));
  EXPECT_NE(*engine->sdk_for(kId), *a);
  fs::current_path(before);
  EXPECT_TRUE(names_in(cwd).empty());
}

// A generated llama.cpp model, between the engine and which each intent request is counted.
class CountedModel final : public toolkit::core::Llm {
 public:
  static std::shared_ptr<CountedModel> load(const fs::path& file, uint32_t seed) {
    gguf_gen::TinyModel shape;
    shape.seed = seed;
    shape.context_length = 4096;
    std::string error;
    EXPECT_TRUE(gguf_gen::write_tiny_model(file, shape, error)) << error;
    toolkit::llm_llamacpp::LlamaConfig config;
    config.model_path = file;
    config.n_ctx = shape.context_length;
    config.n_batch = 256;
    config.n_threads = 1;
    config.n_threads_batch = 1;
    config.kv_type = "f16";
    config.family = toolkit::llm_llamacpp::ChatFamily::Qwen;
    auto model = toolkit::llm_llamacpp::LlamaLlm::load(config);
    EXPECT_TRUE(model) << model.error().message();
    return model ? std::make_shared<CountedModel>(std::move(*model)) : nullptr;
  }
  explicit CountedModel(std::shared_ptr<toolkit::core::Llm> model) : model_(std::move(model)) {}
  boost::asio::awaitable<base::expected<void, toolkit::core::Error>> generate(
      toolkit::core::GenerateRequest&& request, toolkit::core::TokenCallback&& on_token) override {
    toolkit::core::GenerateRequest req = std::move(request);
    toolkit::core::TokenCallback callback = std::move(on_token);
    if (req.prompt.starts_with("質問: ") && req.max_tokens == 80) ++intents;
    co_return co_await model_->generate(std::move(req), std::move(callback));
  }
  std::atomic<int> intents = 0;

 private:
  std::shared_ptr<toolkit::core::Llm> model_;
};

// The classification of a question belongs to the model that made it: a model that takes over
// the slot is asked again, while the one that made it is asked once however often it hears it.
TEST(NotebookEngine, AModelThatTakesOverClassifiesTheQuestionAgain) {
  const fs::path dir = scratch("takeover");
  auto first = CountedModel::load(dir / "first.gguf", 1);
  auto second = CountedModel::load(dir / "second.gguf", 2);
  ASSERT_TRUE(first && second);
  auto engine = NotebookEngine::new_dummy(8);
  const auto family = toolkit::llm_llamacpp::ChatFamily::Qwen;
  ASSERT_TRUE(engine->swap_llm(first, LlmInfo::llamacpp(dir / "first.gguf", family)));
  std::ofstream(dir / "contract.txt")
      << "委託料は月末締め翌月末払いとする。\n\n本契約は一年間有効とする。\n";
  ASSERT_TRUE(base::testing::run(engine->add_file(dir / "contract.txt", kId)));
  auto sdk = *engine->sdk_for(kId);
  toolkit::sdk::AskOptions options;
  options.max_tokens = 4;
  options.citation_retry = false;
  const std::string question = "委託料の支払時期はいつですか";
  const auto ask = [&] {
    auto answered = base::testing::run(sdk->ask(question, options, [](std::string) {}));
    ASSERT_TRUE(answered) << answered.error().message();
  };
  ask();
  ask();
  EXPECT_EQ(first->intents, 1);
  ASSERT_TRUE(engine->swap_llm(second, LlmInfo::llamacpp(dir / "second.gguf", family)));
  ask();
  ask();
  EXPECT_EQ(second->intents, 1);
  // Selected again, the first model is asked again too: the slot does not know it is the same.
  ASSERT_TRUE(engine->swap_llm(first, LlmInfo::llamacpp(dir / "first.gguf", family)));
  ask();
  EXPECT_EQ(first->intents, 2);
  EXPECT_EQ(second->intents, 1);
}

TEST(NotebookEngine, ErrorTexts) {
  EXPECT_EQ(NotebookError::from(toolkit::core::Error::store("locked")).message(),
            "quorvel: store: locked");
  EXPECT_EQ(NotebookError::file_rejected("too big").message(), "file rejected: too big");
  EXPECT_EQ(NotebookError::folder_rejected("system").message(), "folder rejected: system");
  EXPECT_EQ(NotebookError::llm_not_configured().message(),
            "ローカル LLM が構成されていません (NOTEBOOK_LLM_GGUF_PATH 未設定 または feature "
            "local-llm 無効)");
  auto missing =
      load_llamacpp(scratch("gguf") / "absent.gguf", toolkit::llm_llamacpp::ChatFamily::Gemma);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("quorvel: load llamacpp: "))
      << missing.error().message();
}

}  // namespace
}  // namespace notebook
