#include "toolkit/llm_llamacpp/session.hpp"

#include <fmt/format.h>
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "platform/file_info.hpp"
#include "platform/machine.hpp"
#include "platform/platform.hpp"
#include "toolkit/llm_llamacpp/chat_format.hpp"
#include "toolkit/llm_llamacpp/env_values.hpp"
#include "toolkit/llm_llamacpp/kv_cache_type.hpp"

namespace toolkit::llm_llamacpp {
namespace {

constexpr std::string_view kSessionTarget = "quorvel_llm_llamacpp::imp";
constexpr size_t kSnapshotMinTokens = 200;

using Clock = std::chrono::steady_clock;

core::Error failure(std::string_view step, std::string_view reason) {
  return core::Error::llm(fmt::format("{}{}", step, reason));
}

ggml_type ggml_kv_type(KvCacheType type) {
  switch (type) {
    case KvCacheType::Q4_0:
      return GGML_TYPE_Q4_0;
    case KvCacheType::Q4_1:
      return GGML_TYPE_Q4_1;
    case KvCacheType::Q5_0:
      return GGML_TYPE_Q5_0;
    case KvCacheType::Q5_1:
      return GGML_TYPE_Q5_1;
    case KvCacheType::Q8_0:
      return GGML_TYPE_Q8_0;
    case KvCacheType::F16:
      return GGML_TYPE_F16;
    case KvCacheType::BF16:
      break;
  }
  return GGML_TYPE_BF16;
}

std::string debug_option(const std::optional<std::string>& value) {
  return value ? "Some(" + base::debug_quoted(*value) + ")" : "None";
}

base::expected<void, core::Error> create_context(const LlamaLlm::State& settings,
                                                 Session& session) {
  const Overrides given = overrides();
  const auto& kv_env = given.kv_type;
  bool low = low_spec(given.low_spec, process_hardware_mode() == HardwareMode::Cpu,
                      platform::total_memory_bytes());
  KvChoice choice = choose_kv_type(kv_env, low, settings.kv_type);
  if (choice.unknown_override) {
    base::log::warn("quorvel_llm_llamacpp",
                    fmt::format("unknown QUORVEL_LLAMA_KV_TYPE={}; falling back to default",
                                *choice.unknown_override));
  }
  base::log::info(
      kSessionTarget,
      fmt::format("llama kv cache type: {} (hint={}, env={}, low_spec={})",
                  kv_type_name(choice.type), settings.kv_type, debug_option(kv_env), low));

  llama_context_params params = llama_context_default_params();
  params.n_ctx = settings.n_ctx;
  params.n_batch = std::max<uint32_t>(64, settings.n_batch);
  params.n_ubatch = params.n_batch;
  params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_AUTO;
  params.type_k = ggml_kv_type(choice.type);
  params.type_v = ggml_kv_type(choice.type);
  if (settings.n_threads) {
    params.n_threads = *settings.n_threads;
    base::log::info(kSessionTarget,
                    fmt::format("llama n_threads (decode) set to {}", *settings.n_threads));
  }
  if (settings.n_threads_batch) {
    params.n_threads_batch = *settings.n_threads_batch;
    base::log::info(kSessionTarget,
                    fmt::format("llama n_threads_batch (PP) set to {}", *settings.n_threads_batch));
  }
  llama_context* context = llama_init_from_model(session.model.get(), params);
  if (context == nullptr)
    return base::unexpected(failure("context: ", "null reference from llama.cpp"));
  session.context.reset(context);
  session.tokens.clear();

  if (settings.kv_snapshot) {
    if (platform::file_stamp(*settings.kv_snapshot)) {
      auto start = Clock::now();
      auto restored = restore_snapshot(context, *settings.kv_snapshot, llama_n_ctx(context));
      std::string path = settings.kv_snapshot->string();
      if (restored) {
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        base::log::info(kSessionTarget, fmt::format("kv snapshot loaded: {} tokens in {:.2f}s ({})",
                                                    restored->size(), seconds, path));
        session.tokens = std::move(*restored);
      } else {
        base::log::warn(kSessionTarget,
                        fmt::format("kv snapshot load failed ({}): {}; falling back to fresh "
                                    "context",
                                    path, restored.error()));
        std::error_code ignored;
        std::filesystem::remove(*settings.kv_snapshot, ignored);
        llama_memory_clear(llama_get_memory(context), true);
      }
    }
  }
  return {};
}

base::expected<std::vector<Token>, core::Error> tokenize(const llama_vocab* vocab,
                                                         const ChatPrompt& prompt) {
  std::vector<Token> tokens;
  if (llama_vocab_get_add_bos(vocab)) tokens.push_back(llama_vocab_bos(vocab));
  for (const auto& segment : prompt.segments) {
    if (segment.text.find('\0') != std::string::npos) {
      return base::unexpected(failure("tokenize: ", "the text contains a NUL character"));
    }
    if (segment.text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      return base::unexpected(failure("tokenize: ", "the token count does not fit i32"));
    }
    auto length = static_cast<int32_t>(segment.text.size());
    size_t at = tokens.size();
    tokens.resize(at + segment.text.size() + 8);
    int32_t n = llama_tokenize(vocab, segment.text.data(), length, tokens.data() + at,
                               static_cast<int32_t>(tokens.size() - at), false, segment.markup);
    if (n < 0) {
      if (n == std::numeric_limits<int32_t>::min()) {
        return base::unexpected(failure("tokenize: ", "the token count does not fit i32"));
      }
      tokens.resize(at + static_cast<size_t>(-n));
      n = llama_tokenize(vocab, segment.text.data(), length, tokens.data() + at, -n, false,
                         segment.markup);
    }
    tokens.resize(at + static_cast<size_t>(std::max(n, 0)));
  }
  if (llama_vocab_get_add_eos(vocab)) tokens.push_back(llama_vocab_eos(vocab));
  return tokens;
}

std::string decode_reason(int32_t status) {
  if (status == 1) return "Decode Error 1: NoKvCacheSlot";
  if (status == -1) return "Decode Error -1: n_tokens == 0";
  return fmt::format("Decode Error {}: unknown", status);
}

class Batch {
 public:
  explicit Batch(int32_t capacity)
      : batch_(llama_batch_init(capacity, 0, 1)), capacity_(capacity) {}
  ~Batch() { llama_batch_free(batch_); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void clear() { batch_.n_tokens = 0; }
  base::expected<void, std::string> add(Token token, int32_t pos, bool logits) {
    if (batch_.n_tokens >= capacity_) {
      return base::unexpected(fmt::format("Insufficient Space of {}", capacity_));
    }
    int32_t i = batch_.n_tokens++;
    batch_.token[i] = token;
    batch_.pos[i] = pos;
    batch_.n_seq_id[i] = 1;
    batch_.seq_id[i][0] = 0;
    batch_.logits[i] = logits;
    return {};
  }
  int32_t size() const { return batch_.n_tokens; }
  const llama_batch& get() const { return batch_; }

 private:
  llama_batch batch_;
  int32_t capacity_;
};

base::expected<void, core::Error> decode_one(llama_context* context, Batch& batch, Token token,
                                             int32_t pos, std::string_view add_step,
                                             std::string_view decode_step) {
  batch.clear();
  if (auto added = batch.add(token, pos, true); !added) {
    return base::unexpected(failure(add_step, added.error()));
  }
  if (int32_t status = llama_decode(context, batch.get()); status != 0) {
    return base::unexpected(failure(decode_step, decode_reason(status)));
  }
  return {};
}

std::string token_bytes(const llama_vocab* vocab, Token token) {
  std::string piece(64, '\0');
  int32_t n =
      llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, true);
  if (n < 0) {
    piece.resize(static_cast<size_t>(-n));
    n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0,
                             true);
  }
  piece.resize(static_cast<size_t>(std::max(n, 0)));
  return piece;
}

struct SamplerFree {
  void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};

std::unique_ptr<llama_sampler, SamplerFree> make_sampler(float temperature) {
  llama_sampler_chain_params params = llama_sampler_chain_default_params();
  params.no_perf = false;
  std::unique_ptr<llama_sampler, SamplerFree> chain(llama_sampler_chain_init(params));
  if (temperature > 0.0f) {
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(temperature));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(0.95f, 1));
  }
  llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
  return chain;
}

// Decodes the prompt from `common` on, leaving the logits of its last token in `batch`.
// The caller's token or the abandoned job: either stops the run before its next step.
bool cancelled(const GenerationJob& job) {
  return job.request.cancel.cancelled() || job.abandoned.cancelled();
}

core::Error cancelled_error() { return core::Error::llm("cancelled"); }

base::expected<void, core::Error> decode_prompt(const GenerationJob& job, llama_context* context,
                                                Batch& batch, const std::vector<Token>& prompt,
                                                size_t common, size_t chunk) {
  auto n = static_cast<int32_t>(prompt.size());
  if (common == prompt.size()) {
    llama_memory_seq_rm(llama_get_memory(context), 0, n - 1, -1);
    return decode_one(context, batch, prompt.back(), n - 1,
                      "batch.add (resample): ", "decode (resample): ");
  }
  for (size_t start = common; start < prompt.size(); start += chunk) {
    if (cancelled(job)) return base::unexpected(cancelled_error());
    size_t end = std::min(prompt.size(), start + chunk);
    batch.clear();
    for (size_t i = start; i < end; ++i) {
      if (auto added = batch.add(prompt[i], static_cast<int32_t>(i), i + 1 == prompt.size());
          !added) {
        return base::unexpected(failure("batch.add: ", added.error()));
      }
    }
    if (int32_t status = llama_decode(context, batch.get()); status != 0) {
      return base::unexpected(failure("decode prompt chunk: ", decode_reason(status)));
    }
  }
  return {};
}

// Hands output[released, end) to the caller's callback.
void release(SharedCallback& callback, const std::string& output, size_t& released, size_t end,
             Clock::time_point& last_release) {
  std::string piece = output.substr(released, end - released);
  {
    std::lock_guard lock(callback.mutex);
    callback.call(std::move(piece));
  }
  released = end;
  last_release = Clock::now();
}

}  // namespace

void ContextFree::operator()(llama_context* context) const { llama_free(context); }

base::expected<void, core::Error> run_generation(GenerationJob& job) {
  const LlamaLlm::State& settings = *job.settings;
  const core::GenerateRequest& request = job.request;
  ChatPrompt prompt = format_chat(settings.family, request);

  std::unique_lock lock(job.session->mutex);
  Session& session = *job.session;
  if (!session.context) {
    if (auto created = create_context(settings, session); !created) {
      return base::unexpected(created.error());
    }
  }
  llama_context* context = session.context.get();
  const llama_vocab* vocab = llama_model_get_vocab(session.model.get());
  // The context's own sizes: a configured 0 means the model's default, not an empty context.
  const uint32_t n_ctx = llama_n_ctx(context);
  const uint32_t n_batch = llama_n_batch(context);

  auto tokenized = tokenize(vocab, prompt);
  if (!tokenized) return base::unexpected(tokenized.error());
  std::vector<Token> tokens = std::move(*tokenized);

  Truncation plan = plan_truncation(tokens.size(), n_ctx, request.max_tokens);
  if (plan.middle_drop > 0) {
    base::log::warn(kSessionTarget,
                    fmt::format("prompt {} tokens > budget {} (n_ctx={}, reserve={}); "
                                "truncating middle: head={} tail={} drop={}",
                                tokens.size(), plan.budget, settings.n_ctx, plan.reserve, plan.head,
                                plan.tail, plan.middle_drop));
  }
  if (plan.head_drop > 0) {
    base::log::warn(kSessionTarget,
                    fmt::format("still over budget after middle-drop; dropping {} more "
                                "from head",
                                plan.head_drop));
  }
  apply_truncation(tokens, plan);
  if (tokens.empty()) return base::unexpected(failure("tokenize: ", "the prompt has no tokens"));

  // From here on the memory changes; until the run succeeds no entry counts as cached.
  size_t common = common_prefix(session.tokens, tokens);
  session.tokens.clear();
  llama_memory_t memory = llama_get_memory(context);
  if (common == 0) {
    llama_memory_clear(memory, true);
  } else {
    llama_memory_seq_rm(memory, 0, static_cast<llama_pos>(common), -1);
  }
  base::log::debug(kSessionTarget,
                   fmt::format("prompt cache: total={} common_prefix={} new={} (skipped "
                               "{} tokens of decode)",
                               tokens.size(), common, tokens.size() - common, common));

  size_t chunk = std::max<uint32_t>(64, n_batch);
  Batch batch(static_cast<int32_t>(std::max<size_t>(512, chunk)));
  if (auto decoded = decode_prompt(job, context, batch, tokens, common, chunk); !decoded) {
    return base::unexpected(decoded.error());
  }
  auto n_cur = static_cast<int64_t>(tokens.size());

  auto sampler = make_sampler(request.temperature);
  std::string output;
  Utf8Assembler assembler;
  size_t released = 0;
  uint32_t generated = 0;
  auto last_release = Clock::now();
  bool stopped = false;
  for (;;) {
    if (generated >= request.max_tokens) break;
    if (cancelled(job)) {
      // The whole prompt is in the memory, so it stays reusable; the callback hears no more.
      session.tokens = tokens;
      return base::unexpected(cancelled_error());
    }
    if (n_cur >= static_cast<int64_t>(n_ctx) - 1) {
      base::log::warn(kSessionTarget, fmt::format("n_cur ({}) reached n_ctx limit ({}); stopping "
                                                  "generation early",
                                                  n_cur, settings.n_ctx));
      break;
    }
    Token token = llama_sampler_sample(sampler.get(), context, batch.size() - 1);
    llama_sampler_accept(sampler.get(), token);
    if (llama_vocab_is_eog(vocab, token)) break;
    assembler.push(token_bytes(vocab, token), output);

    StopScan scan = scan_stops(output, prompt.stops);
    if (release_due(released, scan.end, scan.found, Clock::now() - last_release)) {
      release(*job.on_token, output, released, scan.end, last_release);
    }
    if (scan.found) {
      output.resize(scan.end);
      stopped = true;
      break;
    }
    if (auto decoded = decode_one(context, batch, token, static_cast<int32_t>(n_cur),
                                  "batch.add token: ", "decode tok: ");
        !decoded) {
      return base::unexpected(decoded.error());
    }
    ++n_cur;
    ++generated;
  }
  if (!stopped) assembler.finish(output);
  if (released < output.size()) {
    release(*job.on_token, output, released, output.size(), last_release);
  }

  session.tokens = tokens;
  bool save = settings.kv_snapshot && tokens.size() >= kSnapshotMinTokens;
  lock.unlock();
  if (save) start_snapshot_save(job.session, *settings.kv_snapshot);
  return {};
}

}  // namespace toolkit::llm_llamacpp
