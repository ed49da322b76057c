/*
 * Checks what ModelManager::create takes from active-model.json and when active_model_path gives a
 * path. Each case writes the file afresh beside a models folder that holds one regular file and
 * one directory, then builds a new manager over them.
 */
#include "server/tavu_server/routes/notebook_models.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace tavu_server::routes::notebook {
namespace {

namespace fs = std::filesystem;

TEST(ModelManager, ActiveModelFromTheFileAndItsPath) {
  // The process id keeps test runs at the same time apart; leftovers under the same name are
  // removed first.
  const fs::path dir =
      fs::temp_directory_path() / ("tavu-model-manager-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // A directory with a model's name, to show that existing is not enough for a path.
  fs::create_directories(dir / "models" / "folder.gguf");
  std::ofstream(dir / "models" / "other.gguf") << "x";
  struct Case {
    const char* text;  // nullptr: no file
    const char* active;
    bool has_path;
  };
  // A readable name becomes active even if its file is missing or is a folder; only the path is
  // then absent. Trailing newlines are accepted, whereas a leading byte order mark or a byte that
  // is not UTF-8 leaves no active model.
  const Case cases[] = {
      {nullptr, nullptr, false},
      {R"({"file": "other.gguf"})", "other.gguf", true},  // outside the catalog, still a path
      {R"({"file": "missing.gguf"})", "missing.gguf", false},
      {R"({"file": "folder.gguf"})", "folder.gguf", false},
      {"{\"file\": \"other.gguf\"}\n\n", "other.gguf", true},
      {"\xef\xbb\xbf{\"file\": \"other.gguf\"}", nullptr, false},
      {"{\"file\": \"oth\xe9r.gguf\"}", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "no file" : c.text);
    fs::remove(dir / "active-model.json");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // create reads it.
    if (c.text != nullptr) std::ofstream(dir / "active-model.json", std::ios::binary) << c.text;
    auto m = ModelManager::create(dir / "models", dir / "active-model.json",
                                  std::string("https://hub.example"), nullptr);
    EXPECT_EQ(m->active_model,
              c.active == nullptr ? std::nullopt : std::optional<std::string>(c.active));
    const auto path = m->active_model_path();
    ASSERT_EQ(path.has_value(), c.has_path);
    if (path) {
      EXPECT_EQ(path->first, c.active);
      EXPECT_EQ(path->second, dir / "models" / c.active);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavu_server::routes::notebook
