#include "apps/notebook/engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "apps/notebook/stub.hpp"
#include "base/testing/scratch.hpp"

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
  auto engine = NotebookEngine::new_static_jp(kModels / "flat", data, 16, nullptr);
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
  auto blocked = NotebookEngine::new_static_jp(kModels / "flat", file / "data", 16, nullptr);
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
       {stem + ".sqlite-wal", stem + ".sqlite-shm", stem + "-cache.json",
        stem + ".sqlite.dim768.bak", stem + ".sqlite.dim8.bak", stem + ".sqlite.dimx.bak",
        "notebook-" + kOther.text() + ".sqlite.dim768.bak", std::string("registry.json")}) {
    std::ofstream(data / name) << "x";
  }
  ASSERT_TRUE(engine->delete_notebook_files(kId));
  EXPECT_EQ(
      names_in(data),
      (std::set<std::string>{stem + ".sqlite.dimx.bak",
                             "notebook-" + kOther.text() + ".sqlite.dim768.bak", "registry.json"}));
  // Deleting again, with nothing left, succeeds; a later open starts afresh.
  ASSERT_TRUE(engine->delete_notebook_files(kId));
  auto reopened = engine->sdk_for(kId);
  ASSERT_TRUE(reopened);
  EXPECT_NE(*reopened, *first);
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
