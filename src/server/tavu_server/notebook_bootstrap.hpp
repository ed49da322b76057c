// The background task that builds the notebook engine and installs it into the notebook state:
// the dummy engine without an embedding-model folder, otherwise the static engine, either with
// the optional GGUF model; the static engine is retried every 30 seconds while a cycle fails.
// The state's start-up report follows each step.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/notebook/engine.hpp"
#include "apps/notebook/registry.hpp"
#include "server/tavu_server/routes/notebook_state.hpp"

namespace tavu_server {

namespace settings {
struct Settings;
}

// The blocking-pool step of a cycle: the static engine with its caption-enrichment switch and the
// registry's source lookup; the engine's error text.
base::expected<std::unique_ptr<notebook::NotebookEngine>, std::string> construct_notebook_engine(
    const std::filesystem::path& model_dir, const std::filesystem::path& data_dir, size_t dim,
    bool caption_enrichment, notebook::NotebookEngine::ModelHandle model,
    std::shared_ptr<notebook::RegistrySourceInfo> source_info, notebook::LlmInfo model_info = {});

// The chat family of NOTEBOOK_LLM_GGUF_PATH: Qwen when NOTEBOOK_LLM_FAMILY's `text`, lower-cased
// in ASCII, is exactly "qwen"; Gemma otherwise.
toolkit::llm_llamacpp::ChatFamily notebook_llm_family(const std::optional<std::string>& text);

// Whether NOTEBOOK_DISABLE_CAPTION_ENRICHMENT's `text` switches enrichment off: "1", or "true" in
// any letter case.
bool caption_enrichment_disabled(const std::optional<std::string>& text);

// Run at the head of every cycle (the embedding model's download); may be empty.
using CycleStart = std::function<boost::asio::awaitable<void>()>;

// Spawns the task on `io`; a fault that escapes it is logged.
void spawn_notebook_engine_bootstrap(boost::asio::io_context& io, std::filesystem::path data_dir,
                                     std::shared_ptr<routes::notebook::NotebookState> state,
                                     std::shared_ptr<const settings::Settings> settings,
                                     CycleStart cycle_start = {});

}  // namespace tavu_server
