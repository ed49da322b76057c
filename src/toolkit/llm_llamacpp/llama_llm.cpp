/*
 * Loads a model file and runs generations on it through one shared session. load fills a State,
 * and the constructor starts a scheduler thread that serves that State's session. generate packs
 * the request, callback and cancel flag into a job, lets a waiter thread block on it and suspends
 * its coroutine until the outcome arrives. The destructor stops the serving first and only then
 * joins the threads, except when it runs on the scheduler itself.
 */
#include "toolkit/llm_llamacpp/llama_llm.hpp"

#include <fmt/format.h>
#include <llama.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "base/blocking.hpp"
#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "platform/file_info.hpp"
#include "platform/platform.hpp"
#include "toolkit/llm_llamacpp/env_values.hpp"
#include "toolkit/llm_llamacpp/session.hpp"
#include "toolkit/llm_llamacpp/snapshot_key.hpp"

namespace toolkit::llm_llamacpp {
namespace {

constexpr std::string_view kTarget = "quorvel_llm_llamacpp::imp";

// llama.cpp's own messages go to the trace level; our events say what matters.
void forward_llama_log(ggml_log_level level, const char* text, void*) {
  // Only errors and warnings get through, without their trailing newlines; other levels are
  // dropped.
  if (level != GGML_LOG_LEVEL_ERROR && level != GGML_LOG_LEVEL_WARN) return;
  std::string_view message(text);
  while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  base::log::trace("llama_cpp", message);
}

// Initialised by the first load, under a once-flag so that concurrent first loads both succeed.
std::shared_ptr<const Backend> backend() {
  static std::once_flag once;
  static std::shared_ptr<const Backend> instance;
  std::call_once(once, [] {
    llama_log_set(forward_llama_log, nullptr);
    llama_backend_init();
    instance = std::make_shared<const Backend>();
  });
  return instance;
}

bool snapshots_switched_off() {
  // Snapshots stay on when the setting is unset or unreadable; only a text that parse_switch reads
  // as true turns them off.
  auto value = overrides().disable_kv_snapshot;
  return value && parse_switch(*value).value_or(false);
}

}  // namespace

void ModelFree::operator()(llama_model* model) const { llama_model_free(model); }

base::expected<std::string, std::string> path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!base::utf::valid(bytes)) {
    return base::unexpected(fmt::format("failed to convert path {} to str",
                                        base::debug_quoted(base::utf::sanitize(bytes))));
  }
  // A NUL is valid UTF-8, so it needs its own check: c_str() readers would stop there and open a
  // shorter path. "a\0b" reports position 1.
  if (size_t nul = bytes.find('\0'); nul != std::string::npos) {
    return base::unexpected(
        fmt::format("null byte in string nul byte found in provided data at position: {}", nul));
  }
  return bytes;
}

base::expected<std::shared_ptr<LlamaLlm>, core::Error> LlamaLlm::load(LlamaConfig config) {
  auto state = std::make_shared<State>();
  state->backend = backend();

  llama_model_params params = llama_model_default_params();
  // A negative count means as many layers as possible: -1 becomes 4294967295 as unsigned and is
  // cut to 2147483647, while 20 stays 20.
  params.n_gpu_layers = static_cast<int32_t>(
      std::min<uint32_t>(static_cast<uint32_t>(config.n_gpu_layers), 2147483647u));
  auto path = path_text(config.model_path);
  if (!path) return base::unexpected(core::Error::llm("load model: " + path.error()));
  llama_model* raw = llama_model_load_from_file(path->c_str(), params);
  if (raw == nullptr) {
    return base::unexpected(core::Error::llm("load model: null result from llama cpp"));
  }
  // Owned from here on, so the model is freed on any exit before the session takes it over.
  Model model(raw, ModelFree{});
  base::log::debug(kTarget, "Loaded model", {{"path", *path}});

  if (snapshots_switched_off()) {
    base::log::info(kTarget, "kv snapshot disabled via QUORVEL_DISABLE_KV_SNAPSHOT");
  } else if (config.kv_snapshot_dir) {
    std::filesystem::path dir(*config.kv_snapshot_dir);
    std::error_code ignored;
    // A directory that can't be created doesn't fail the load; the snapshot path is set all the
    // same.
    std::filesystem::create_directories(dir, ignored);
    const auto stamp = platform::file_stamp(config.model_path);
    state->kv_snapshot =
        dir / snapshot_file_name(config, stamp ? std::optional(*stamp) : std::nullopt);
  }
  std::string snapshot_text = state->kv_snapshot
                                  ? "Some(" + base::debug_quoted(state->kv_snapshot->string()) + ")"
                                  : "None";
  // Logs the layer count as configured, so -1 shows as -1 and not as the clamped value.
  base::log::info(kTarget,
                  fmt::format("llama backend loaded: n_ctx={}, n_batch={}, n_gpu_layers={}, "
                              "kv_snapshot={}",
                              config.n_ctx, config.n_batch, config.n_gpu_layers, snapshot_text));

  state->kv_type = std::move(config.kv_type);
  state->n_threads = config.n_threads;
  state->n_threads_batch = config.n_threads_batch;
  state->session = std::make_shared<Session>(std::move(model));
  state->n_ctx = config.n_ctx;
  state->n_batch = config.n_batch;
  state->family = config.family;
  // The state must be complete by now, because the constructor starts the scheduler on its
  // session.
  return std::make_shared<LlamaLlm>(std::move(state));
}

struct LlamaLlm::Worker {
  // Where each generate waits for its job; the jobs themselves run on `scheduler`.
  boost::asio::thread_pool waiters{kSequences};
  std::thread scheduler;
};

// The body first runs when the awaitable is awaited, and both parameters are references, so the
// caller must keep the two objects alive until then.
boost::asio::awaitable<base::expected<void, core::Error>> LlamaLlm::generate(
    core::GenerateRequest&& request, core::TokenCallback&& on_token) {
  auto callback = std::make_shared<SharedCallback>();
  callback->call = std::move(on_token);
  auto abandoned = base::CancelFlag::make();
  auto job = std::make_shared<GenerationJob>();
  job->request = std::move(request);
  job->settings = state_;
  job->session = state_->session;
  job->on_token = std::move(callback);
  // The job and the blocking task share this one flag: the task's side raises it, the job sees it.
  job->abandoned = abandoned;
  job->span = base::log::current_span();
  auto run = [job = std::move(job)] { return run_generation(job); };
  // A frame destroyed before its job ended (its caller went away) stops the job at its next step.
  auto task = base::run_blocking_on(worker_->waiters.get_executor(), std::move(run),
                                    base::log::current_span(), std::move(abandoned));
  auto outcome = co_await std::move(task);
  // Two layers of failure: the outer one means the job itself broke off, for example by an
  // exception from the callback, and gets the "join: " prefix; the inner one is the generation's
  // own result and passes unchanged.
  if (!outcome) co_return base::unexpected(core::Error::llm("join: " + outcome.error().text));
  co_return std::move(*outcome);
}

size_t LlamaLlm::queued() const {
  Session& session = *state_->session;
  std::lock_guard lock(session.queue_mutex);
  return session.queue.size();
}

LlamaLlm::LlamaLlm(std::shared_ptr<State> state)
    : state_(std::move(state)), worker_(std::make_unique<Worker>()) {
  // The thread holds its own reference to the session and never touches this object, so it can
  // outlive the generator when detached.
  worker_->scheduler = std::thread([session = state_->session] { serve(session); });
}

LlamaLlm::~LlamaLlm() {
  // Let the generations in progress end. Destroyed on the scheduler's thread (from a token
  // callback), the worker cannot join itself: it is left to the process, idle once that
  // generation has ended.
  stop_serving(*state_->session);
  if (std::this_thread::get_id() == worker_->scheduler.get_id()) {
    // Destroying a joinable std::thread would terminate the process. The Worker is deliberately
    // not freed either: the pool's destructor joins its threads, and one of them is still waiting
    // for the generation that runs on this thread.
    worker_->scheduler.detach();
    (void)worker_.release();
    return;
  }
  // The scheduler goes first: waiters return only once their jobs have ended, and those jobs run
  // on it.
  worker_->scheduler.join();
  worker_->waiters.join();
}

}  // namespace toolkit::llm_llamacpp
