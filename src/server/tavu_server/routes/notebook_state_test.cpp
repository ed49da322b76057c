/*
 * Checks how the notebook state treats its registry file, and how two start-up settings are read
 * from text. Each state test takes a path in a named scratch folder, loads a state from it, acts
 * on that state, then looks at the replies and at the file on disk. The settings test runs tables
 * of values with their expected results, and tries the unset case apart from them.
 */
#include "server/tavu_server/routes/notebook_state.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/testing/scratch.hpp"
#include "server/tavu_server/auth.hpp"
#include "server/tavu_server/notebook_bootstrap.hpp"

namespace tavu_server::routes::notebook {
namespace {

namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
  return base::testing::scratch_folder("tavu-notebook-state", name);
}

// The tests here do not look at this value; a fixed one keeps each run the same.
auth::ServerNonce nonce() { return std::make_shared<const std::string>(64, 'a'); }

// The name is 250 letters plus ".json", 255 bytes, the usual limit for one file name, so the eight
// more of ".corrupt" do not fit.
TEST(NotebookState, DamagedRegistryThatCannotBeKeptAsideIsNeverReplaced) {
  // No room in the name for the ".corrupt" suffix: the copy cannot be made.
  const fs::path path = scratch("unkept") / (std::string(250, 'r') + ".json");
  std::ofstream(path) << "damaged";
  auto state = NotebookState::load_registry(nonce(), path);
  {
    std::lock_guard lock(state->registry()->mutex);
    EXPECT_TRUE(state->registry()->registry.notebooks.empty());
    // Gives the state a change to save: a save that went through would put this notebook over the
    // damaged text.
    ASSERT_TRUE(state->registry()->registry.create_notebook("n"));
  }
  auto saved = state->save_registry();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().status, 500u);
  EXPECT_TRUE(saved.error().body.starts_with("registry save: io: ")) << saved.error().body;
  EXPECT_NE(saved.error().body.find("could not be kept aside"), std::string::npos);
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "damaged");
}

TEST(NotebookState, EngineSlotAndSaves) {
  const fs::path path = scratch("slot") / "registry.json";
  auto state = NotebookState::load_registry(nonce(), path);
  EXPECT_EQ(state->engine(), nullptr);
  EXPECT_EQ(state->data_dir(), path.parent_path());
  std::shared_ptr<::notebook::NotebookEngine> engine = ::notebook::NotebookEngine::new_dummy(8);
  state->set_engine(engine);
  EXPECT_EQ(state->engine(), engine);
  ASSERT_TRUE(state->save_registry());
  // No notebook was added, so 21 bytes is the whole saved form of an empty registry.
  EXPECT_EQ(fs::file_size(path), 21u);
  EXPECT_EQ(engine_initializing_response().status, 503u);
  EXPECT_EQ(engine_initializing_response().body,
            "notebook engine を初期化中です。準備完了までお待ちください。");
}

TEST(NotebookBootstrapSettings, FamilyAndCaptionSwitch) {
  using toolkit::llm_llamacpp::ChatFamily;
  struct FamilyCase {
    const char* value;
    ChatFamily family;
  };
  // Letter case is ignored but the whole value must match, so "qwen2" and " qwen" fall back to
  // Gemma.
  for (const FamilyCase& c : {FamilyCase{"qwen", ChatFamily::Qwen},
                              {"QWEN", ChatFamily::Qwen},
                              {"Qwen", ChatFamily::Qwen},
                              {"qwen2", ChatFamily::Gemma},
                              {" qwen", ChatFamily::Gemma},
                              {"gemma", ChatFamily::Gemma}}) {
    EXPECT_EQ(notebook_llm_family(c.value), c.family) << c.value;
  }
  EXPECT_EQ(notebook_llm_family(std::nullopt), ChatFamily::Gemma);

  struct SwitchCase {
    const char* value;
    bool disabled;
  };
  // Only "1" and "true" in any letter case count, and spaces are not trimmed: "true " leaves
  // captions on.
  for (const SwitchCase& c : {SwitchCase{"1", true},
                              {"true", true},
                              {"TRUE", true},
                              {"tRuE", true},
                              {"yes", false},
                              {"0", false},
                              {"", false},
                              {" true", false},
                              {"true ", false}}) {
    EXPECT_EQ(caption_enrichment_disabled(c.value), c.disabled) << '"' << c.value << '"';
  }
  EXPECT_FALSE(caption_enrichment_disabled(std::nullopt));
}

}  // namespace
}  // namespace tavu_server::routes::notebook
