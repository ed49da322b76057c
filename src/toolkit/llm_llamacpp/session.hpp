// The generator's state behind LlamaLlm and the generation job that runs on the blocking pool.
// llama.cpp's types are only declared here; the code that uses them includes llama.h.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.hpp"
#include "base/expected.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/core/llm.hpp"
#include "toolkit/llm_llamacpp/config.hpp"
#include "toolkit/llm_llamacpp/llama_llm.hpp"
#include "toolkit/llm_llamacpp/session_plan.hpp"

struct llama_model;
struct llama_context;

namespace toolkit::llm_llamacpp {

struct ModelFree {
  void operator()(llama_model* model) const;
};
struct ContextFree {
  void operator()(llama_context* context) const;
};
using Model = std::shared_ptr<llama_model>;

// The one context of a generator and the prompt tokens whose entries it holds from position 0.
struct Session {
  explicit Session(Model m) : model(std::move(m)) {}
  std::mutex mutex;
  Model model;  // outlives the context
  std::unique_ptr<llama_context, ContextFree> context;
  std::vector<Token> tokens;
};

// The process-wide llama.cpp backend, initialised once and never torn down.
struct Backend {};

struct LlamaLlm::State {
  std::string kv_type;
  std::optional<std::filesystem::path> kv_snapshot;
  std::optional<int32_t> n_threads;
  std::optional<int32_t> n_threads_batch;
  std::shared_ptr<const Backend> backend;
  std::shared_ptr<Session> session;
  uint32_t n_ctx = 0;
  uint32_t n_batch = 0;
  ChatFamily family = ChatFamily::Gemma;
};

struct SharedCallback {
  std::mutex mutex;
  core::TokenCallback call;
};

struct GenerationJob {
  core::GenerateRequest request;
  std::shared_ptr<const LlamaLlm::State> settings;
  std::shared_ptr<Session> session;
  std::shared_ptr<SharedCallback> on_token;
  // Set when the coroutine awaiting the job is gone before the job ended.
  base::CancelFlag abandoned;
};

// Runs one generation to its end on the calling thread.
base::expected<void, core::Error> run_generation(GenerationJob& job);

// The path as llama.cpp takes it; the error is the reason text.
base::expected<std::string, std::string> path_text(const std::filesystem::path& path);

// Restores the snapshot at `path` into a fresh context; the stored prompt tokens or the reason.
base::expected<std::vector<Token>, std::string> restore_snapshot(llama_context* context,
                                                                 const std::filesystem::path& path,
                                                                 uint32_t n_ctx);
// Saves the session's state in the background on a thread of its own.
void start_snapshot_save(std::shared_ptr<Session> session, std::filesystem::path path);

}  // namespace toolkit::llm_llamacpp
