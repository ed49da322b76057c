// The generator's state behind LlamaLlm and the generation job that runs on the blocking pool.
// llama.cpp's types are only declared here; the code that uses them includes llama.h.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.hpp"
#include "base/expected.hpp"
#include "base/log.hpp"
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

// One sequence of the context and the prompt tokens whose entries it holds from position 0.
struct Slot {
  std::vector<Token> tokens;
  size_t cells = 0;  // positions the sequence holds: its prompt and what was generated after it
  uint64_t last_use = 0;
  bool busy = false;
};

struct GenerationJob;

// The one context of a generator with its sequences, and the queue of runs its scheduler thread
// takes them from.
struct Session {
  explicit Session(Model m) : model(std::move(m)), slots(kSequences) {}
  std::mutex mutex;  // the context and the slots
  Model model;       // outlives the context
  std::unique_ptr<llama_context, ContextFree> context;
  std::vector<Slot> slots;
  uint64_t uses = 0;

  std::mutex queue_mutex;  // never taken while `mutex` is waited for
  std::condition_variable wake;
  std::deque<std::shared_ptr<GenerationJob>> queue;
  bool stopping = false;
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
  base::log::SpanRef span;

  std::mutex mutex;
  std::condition_variable ended_signal;
  bool ended = false;
  base::expected<void, core::Error> outcome;
  std::exception_ptr fault;  // thrown by the callback
};

// Queues the job for the session's scheduler and waits for its end; a fault of its callback is
// thrown again here.
base::expected<void, core::Error> run_generation(const std::shared_ptr<GenerationJob>& job);
// The scheduler: admits queued jobs into free sequences and decodes all running ones together,
// one batch per step, until the session stops and no job is left.
void serve(const std::shared_ptr<Session>& session);
// Lets serve return once the jobs queued so far have ended.
void stop_serving(Session& session);

// The path as llama.cpp takes it; the error is the reason text.
base::expected<std::string, std::string> path_text(const std::filesystem::path& path);

// Restores the snapshot at `path` into sequence 0 of a fresh context; the stored prompt tokens or
// the reason.
base::expected<std::vector<Token>, std::string> restore_snapshot(llama_context* context,
                                                                 const std::filesystem::path& path,
                                                                 uint32_t n_ctx);
// Saves the slot's sequence in the background on a thread of its own.
void start_snapshot_save(std::shared_ptr<Session> session, size_t slot, std::filesystem::path path);

}  // namespace toolkit::llm_llamacpp
