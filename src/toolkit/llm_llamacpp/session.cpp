/*
 * Serves generation jobs from a queue, several at a time, each admitted job holding one sequence
 * of a shared llama.cpp context. run_generation queues a job and blocks until complete marks it
 * ended, while the loop in serve admits queued jobs and calls step, which decodes one batch for
 * the current runs and samples a token for those whose logits came out. Each slot lists the prompt
 * tokens its sequence holds, so a later prompt that begins alike skips decoding that part. The
 * queue has its own mutex, held briefly; the session mutex is held through admission and decoding.
 */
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
// Compared with the prompt tokens a finished run leaves in its slot, not with generated ones: a
// prompt of 199 tokens starts no snapshot save, one of 200 does.
constexpr size_t kSnapshotMinTokens = 200;

using Clock = std::chrono::steady_clock;

core::Error failure(std::string_view step, std::string_view reason) {
  return core::Error::llm(fmt::format("{}{}", step, reason));
}

// BF16 leaves the switch for the final return, which also catches a value outside the enumeration.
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

// admit calls this when the session has no context, so the settings of that one job shape the
// context later jobs share. A null context is the only error; session.context then stays empty and
// the next job tries again. A snapshot that can't be restored only costs the cached prefix.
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
  // Each sequence has a cache of its own of the configured length: attention over one cache
  // for all would span every kept prompt on every token.
  const uint32_t per_sequence =
      settings.n_ctx > 0 ? settings.n_ctx
                         : static_cast<uint32_t>(llama_model_n_ctx_train(session.model.get()));
  // n_ctx is the total over all sequences: with 4096 per sequence and, say, 4 sequences it is
  // 16384, and llama_n_ctx_seq gives the 4096 back.
  params.n_ctx = per_sequence * static_cast<uint32_t>(kSequences);
  // A setting of 16 is raised to 64, one of 512 stays. serve sizes its Batch from the context's
  // batch size, so this also bounds the tokens of one step.
  params.n_batch = std::max<uint32_t>(64, settings.n_batch);
  params.n_ubatch = params.n_batch;
  params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_AUTO;
  params.n_seq_max = static_cast<uint32_t>(kSequences);
  params.kv_unified = false;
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
  // The new context holds no entries. A token list left from an earlier one would make admit skip
  // decoding tokens that aren't in memory.
  for (Slot& slot : session.slots) slot = Slot{};

  if (settings.kv_snapshot) {
    if (platform::file_stamp(*settings.kv_snapshot)) {
      auto start = Clock::now();
      auto restored = restore_snapshot(context, *settings.kv_snapshot, llama_n_ctx_seq(context));
      std::string path = settings.kv_snapshot->string();
      if (restored) {
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        base::log::info(kSessionTarget, fmt::format("kv snapshot loaded: {} tokens in {:.2f}s ({})",
                                                    restored->size(), seconds, path));
        // The snapshot is recorded as sequence 0, so slot 0 takes its tokens. Positions start at
        // 0, so the highest one plus 1 is the cell count: 811 gives 812, and the -1 of an empty
        // sequence gives 0.
        Slot& first = session.slots[0];
        first.tokens = std::move(*restored);
        first.cells =
            static_cast<size_t>(llama_memory_seq_pos_max(llama_get_memory(context), 0) + 1);
      } else {
        base::log::warn(kSessionTarget,
                        fmt::format("kv snapshot load failed ({}): {}; falling back to fresh "
                                    "context",
                                    path, restored.error()));
        // Removing the file keeps the next start from failing on it again; an error in removing it
        // doesn't matter here. The clear drops whatever a partial restore left, since the slots
        // say that the sequences are empty.
        std::error_code ignored;
        std::filesystem::remove(*settings.kv_snapshot, ignored);
        llama_memory_clear(llama_get_memory(context), true);
      }
    }
  }
  return {};
}

// Only markup segments have special tokens parsed, so message text that spells out a control token
// stays ordinary text. BOS and EOS are added here, once around the whole prompt, which is why
// llama_tokenize is told not to add them per segment.
base::expected<std::vector<Token>, core::Error> tokenize(const llama_vocab* vocab,
                                                         const ChatPrompt& prompt) {
  std::vector<Token> tokens;
  if (llama_vocab_get_add_bos(vocab)) tokens.push_back(llama_vocab_bos(vocab));
  for (const auto& segment : prompt.segments) {
    if (segment.text.find('\0') != std::string::npos) {
      return base::unexpected(failure("tokenize: ", "the text contains a NUL character"));
    }
    // llama_tokenize takes the length as int32_t, so a longer segment must be refused before the
    // cast.
    if (segment.text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      return base::unexpected(failure("tokenize: ", "the token count does not fit i32"));
    }
    auto length = static_cast<int32_t>(segment.text.size());
    size_t at = tokens.size();
    // One token per byte plus 8 is the first guess. With 1 token present and a segment of 10 bytes
    // the vector grows to 19, leaving room for 18; if 4 come back it is cut to 5.
    tokens.resize(at + segment.text.size() + 8);
    int32_t n = llama_tokenize(vocab, segment.text.data(), length, tokens.data() + at,
                               static_cast<int32_t>(tokens.size() - at), false, segment.markup);
    if (n < 0) {
      // This value marks an overflow and has no positive counterpart, so it must be caught before
      // the negation below. Any other negative result is the number of tokens needed, negated.
      if (n == std::numeric_limits<int32_t>::min()) {
        return base::unexpected(failure("tokenize: ", "the token count does not fit i32"));
      }
      tokens.resize(at + static_cast<size_t>(-n));
      n = llama_tokenize(vocab, segment.text.data(), length, tokens.data() + at, -n, false,
                         segment.markup);
    }
    // Cuts off the unused room. A negative count is taken as 0, since the cast would turn it into
    // a huge size.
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

// One batch of entries of several sequences, filled up to the context's batch size.
class Batch {
 public:
  // The 0 asks for token ids rather than embeddings, and the 1 allows one sequence id per entry,
  // which is all that add writes.
  explicit Batch(int32_t capacity)
      : batch_(llama_batch_init(capacity, 0, 1)), capacity_(capacity) {}
  ~Batch() { llama_batch_free(batch_); }
  // The destructor frees the arrays behind batch_, so a copy would free them twice.
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Only the count is reset; the arrays are reused by the next step.
  void clear() { batch_.n_tokens = 0; }
  int32_t room() const { return capacity_ - batch_.n_tokens; }
  int32_t size() const { return batch_.n_tokens; }
  // The entry's index; the caller keeps within room().
  int32_t add(Token token, int32_t pos, llama_seq_id sequence, bool logits) {
    int32_t i = batch_.n_tokens++;
    batch_.token[i] = token;
    batch_.pos[i] = pos;
    batch_.n_seq_id[i] = 1;
    batch_.seq_id[i][0] = sequence;
    // Asks llama_decode to keep the logits of this entry. The returned index is what the sampler
    // later uses to find them.
    batch_.logits[i] = logits;
    return i;
  }
  const llama_batch& get() const { return batch_; }

 private:
  llama_batch batch_;
  int32_t capacity_;
};

// The bytes may end inside a UTF-8 character, so sample_next passes them through the run's
// assembler. A piece over 64 bytes takes a second call: -80 means that 80 bytes are needed.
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

// The chain applies its samplers in the order they were added. The last must select a token, which
// greedy does by taking the highest logit, so it is added for every temperature; at 0 or below it
// stands alone.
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

// The caller's token or the abandoned job: either stops the run before its next step.
bool cancelled(const GenerationJob& job) {
  return job.request.cancel.cancelled() || job.abandoned.cancelled();
}

core::Error cancelled_error() { return core::Error::llm("cancelled"); }

void complete(GenerationJob& job, base::expected<void, core::Error> outcome,
              std::exception_ptr fault = nullptr) {
  {
    // Outcome and fault are written before ended under the same lock, so the waiting caller sees
    // them complete. The caller may return as soon as it wakes, so a run has to make its last
    // callback before this.
    std::lock_guard lock(job.mutex);
    job.outcome = std::move(outcome);
    job.fault = std::move(fault);
    job.ended = true;
  }
  job.ended_signal.notify_all();
}

// Hands output[released, end) to the caller's callback.
void release(SharedCallback& callback, const std::string& output, size_t& released, size_t end,
             Clock::time_point& last_release) {
  std::string piece = output.substr(released, end - released);
  {
    std::lock_guard lock(callback.mutex);
    callback.call(std::move(piece));
  }
  // Not reached when the callback throws: the exception passes up to step, which fails the run.
  released = end;
  last_release = Clock::now();
}

// One admitted job: its prompt in its sequence, then its tokens one per step.
struct Run {
  std::shared_ptr<GenerationJob> job;
  size_t slot = 0;
  std::vector<Token> tokens;  // the prompt after truncation
  std::vector<std::string> stops;
  size_t fed = 0;     // prompt tokens in the memory
  size_t adding = 0;  // prompt tokens in this step's batch
  // Set when the whole prompt was cached; only the wording of a decode error depends on it.
  bool resample = false;
  // The position at which the next sampled token is decoded; it starts at the prompt's length.
  int64_t n_cur = 0;
  std::optional<Token> pending;  // sampled, decoded in the next step
  int32_t logits = -1;           // this step's batch entry whose logits are the run's
  std::unique_ptr<llama_sampler, SamplerFree> sampler;
  std::string output;
  Utf8Assembler assembler;
  // Bytes of output already handed to the callback; the rest is held back until due or until the
  // run finishes.
  size_t released = 0;
  // Sampled tokens that have been decoded, so a pending one isn't counted yet.
  uint32_t generated = 0;
  Clock::time_point last_release;
  // Output was cut at a stop string, so finish must not append what the assembler still holds.
  bool stopped = false;
  bool succeeded = false;
};

// The two -1 stand for the whole range of positions. The slot is cleared along with the memory,
// since a token list that outlives its entries would count as a cached prefix.
void forget(Session& session, size_t slot) {
  llama_memory_seq_rm(llama_get_memory(session.context.get()), static_cast<llama_seq_id>(slot), -1,
                      -1);
  Slot& s = session.slots[slot];
  s.tokens.clear();
  s.cells = 0;
  s.busy = false;
}

// Admitted fills the run; Ended means the job has already been completed; Later leaves the job
// open and the slots unchanged, so it can be tried again.
enum class Admission { Admitted, Ended, Later };

// Prepares the job's run: context, prompt, sequence, cached prefix. A job that finds every
// sequence busy waits for a later step; one that fails ends here.
Admission admit(Session& session, const std::shared_ptr<GenerationJob>& job,
                std::unique_ptr<Run>& out) {
  base::log::SpanScope scope(job->span);
  const LlamaLlm::State& settings = *job->settings;
  const core::GenerateRequest& request = job->request;
  if (cancelled(*job)) {
    complete(*job, base::unexpected(cancelled_error()));
    return Admission::Ended;
  }
  if (!session.context) {
    if (auto created = create_context(settings, session); !created) {
      complete(*job, base::unexpected(created.error()));
      return Admission::Ended;
    }
  }
  llama_context* context = session.context.get();
  const llama_vocab* vocab = llama_model_get_vocab(session.model.get());
  // The sequence's own size: a configured 0 means the model's default, not an empty context.
  const uint32_t n_ctx = llama_n_ctx_seq(context);

  ChatPrompt prompt = format_chat(settings.family, request);
  auto tokenized = tokenize(vocab, prompt);
  if (!tokenized) {
    complete(*job, base::unexpected(tokenized.error()));
    return Admission::Ended;
  }
  std::vector<Token> tokens = std::move(*tokenized);
  const size_t untruncated = tokens.size();
  // Truncation comes before the choice of a sequence, because the cached prefix has to be compared
  // with the tokens that will really be decoded.
  Truncation plan = plan_truncation(tokens.size(), n_ctx, request.max_tokens);
  apply_truncation(tokens, plan);
  if (tokens.empty()) {
    complete(*job, base::unexpected(failure("tokenize: ", "the prompt has no tokens")));
    return Admission::Ended;
  }

  std::vector<SequenceView> views;
  for (const Slot& s : session.slots) views.push_back({s.tokens, s.last_use, s.busy});
  const std::optional<size_t> chosen = choose_sequence(views, tokens);
  // Leaving before the truncation warnings keeps a waiting job from logging them again at each
  // try.
  if (!chosen) return Admission::Later;
  if (plan.middle_drop > 0) {
    base::log::warn(kSessionTarget,
                    fmt::format("prompt {} tokens > budget {} (n_ctx={}, reserve={}); "
                                "truncating middle: head={} tail={} drop={}",
                                untruncated, plan.budget, settings.n_ctx, plan.reserve, plan.head,
                                plan.tail, plan.middle_drop));
  }
  if (plan.head_drop > 0) {
    base::log::warn(kSessionTarget,
                    fmt::format("still over budget after middle-drop; dropping {} more "
                                "from head",
                                plan.head_drop));
  }

  // From here on the sequence changes; until the run succeeds no entry of it counts as cached.
  Slot& slot = session.slots[*chosen];
  const auto sequence = static_cast<llama_seq_id>(*chosen);
  llama_memory_t memory = llama_get_memory(context);
  // With 1 5 9 7 cached and 1 5 8 wanted, common is 2: positions from 2 on are removed and
  // decoding resumes there. The same removal drops tokens generated by the earlier run, which lie
  // after its prompt.
  const size_t common = common_prefix(slot.tokens, tokens);
  if (common == 0) {
    if (slot.cells > 0) llama_memory_seq_rm(memory, sequence, -1, -1);
  } else {
    llama_memory_seq_rm(memory, sequence, static_cast<llama_pos>(common), -1);
  }
  slot.tokens.clear();
  slot.cells = common;
  slot.busy = true;
  slot.last_use = ++session.uses;
  base::log::debug(kSessionTarget,
                   fmt::format("prompt cache: total={} common_prefix={} new={} (skipped "
                               "{} tokens of decode)",
                               tokens.size(), common, tokens.size() - common, common));

  auto run = std::make_unique<Run>();
  run->job = job;
  run->slot = *chosen;
  run->stops = std::move(prompt.stops);
  run->fed = common;
  if (common == tokens.size()) {
    // The whole prompt is cached: its last token is decoded again for its logits.
    llama_memory_seq_rm(memory, sequence, static_cast<llama_pos>(common - 1), -1);
    // For a prompt of 12 tokens, all cached, position 11 is removed and fed becomes 11, so the
    // next step decodes just that token.
    run->fed = common - 1;
    slot.cells = common - 1;
    run->resample = true;
  }
  run->n_cur = static_cast<int64_t>(tokens.size());
  run->tokens = std::move(tokens);
  run->sampler = make_sampler(request.temperature);
  run->last_release = Clock::now();
  out = std::move(run);
  return Admission::Admitted;
}

// The run's sequence keeps the prompt tokens it holds, for the next prompt that begins alike.
void settle(Session& session, Run& run) {
  // Only the first fed tokens are listed: a run cancelled after 300 of 1000 prompt tokens leaves
  // 300 reusable. Generated tokens may follow them in memory unlisted; admit removes them when the
  // sequence is used again.
  Slot& slot = session.slots[run.slot];
  slot.tokens.assign(run.tokens.begin(), run.tokens.begin() + static_cast<std::ptrdiff_t>(run.fed));
  slot.busy = false;
  slot.last_use = ++session.uses;
}

// The release comes first because the callback may throw: at that point the job isn't completed,
// so step can still fail it. Completing comes last, as it wakes the caller.
void finish(Session& session, Run& run) {
  if (!run.stopped) run.assembler.finish(run.output);
  if (run.released < run.output.size()) {
    release(*run.job->on_token, run.output, run.released, run.output.size(), run.last_release);
  }
  settle(session, run);
  run.succeeded = true;
  complete(*run.job, {});
}

enum class Next { Continue, Finished };

// One turn of the generation loop on the logits the last step left for the run.
Next sample_next(Session& session, Run& run) {
  const core::GenerateRequest& request = run.job->request;
  llama_context* context = session.context.get();
  const llama_vocab* vocab = llama_model_get_vocab(session.model.get());
  // Checked before sampling, so a max_tokens of 0 ends the run after its prompt without any token.
  // With 3, the run ends once the third token has been decoded.
  if (run.generated >= request.max_tokens) {
    finish(session, run);
    return Next::Finished;
  }
  if (cancelled(*run.job)) {
    // The whole prompt is in the memory, so it stays reusable; the callback hears no more.
    settle(session, run);
    complete(*run.job, base::unexpected(cancelled_error()));
    return Next::Finished;
  }
  const auto n_ctx = static_cast<int64_t>(llama_n_ctx_seq(context));
  // With 4096 positions the run stops when n_cur is 4095, so the highest position decoded is 4094.
  if (run.n_cur >= n_ctx - 1) {
    base::log::warn(kSessionTarget, fmt::format("n_cur ({}) reached n_ctx limit ({}); stopping "
                                                "generation early",
                                                run.n_cur, run.job->settings->n_ctx));
    finish(session, run);
    return Next::Finished;
  }
  // run.logits points into the batch just decoded, so sampling must happen before the next
  // llama_decode replaces those logits.
  Token token = llama_sampler_sample(run.sampler.get(), context, run.logits);
  llama_sampler_accept(run.sampler.get(), token);
  // An end-of-generation token ends the run without its text reaching the output.
  if (llama_vocab_is_eog(vocab, token)) {
    finish(session, run);
    return Next::Finished;
  }
  run.assembler.push(token_bytes(vocab, token), run.output);
  StopScan scan = scan_stops(run.output, run.stops);
  // Text past scan.end is held back, as is text not yet due; finish hands over what remains.
  if (release_due(run.released, scan.end, scan.found, Clock::now() - run.last_release)) {
    release(*run.job->on_token, run.output, run.released, scan.end, run.last_release);
  }
  if (scan.found) {
    // Cuts the output at the point the scan gave, so nothing after it reaches the callback when
    // finish releases the rest.
    run.output.resize(scan.end);
    run.stopped = true;
    finish(session, run);
    return Next::Finished;
  }
  run.pending = token;
  return Next::Continue;
}

// A run that failed: its sequence is emptied, since its entries no longer match a prompt.
void fail(Session& session, Run& run, core::Error error, std::exception_ptr fault = nullptr) {
  forget(session, run.slot);
  complete(*run.job, base::unexpected(std::move(error)), std::move(fault));
}

// Collected by step while the session mutex is held; serve starts the saves after letting it go.
struct Save {
  size_t slot;
  std::filesystem::path path;
};

// One decode for all runs: the next token of each generating run, then as much prompt as the
// batch holds; then each run whose logits came out samples its next token.
void step(Session& session, std::vector<std::unique_ptr<Run>>& runs, Batch& batch,
          std::vector<Save>& saves) {
  llama_context* context = session.context.get();
  std::vector<std::unique_ptr<Run>> kept;
  // Cancelled runs leave before the batch is built, so none of their tokens are decoded. settle
  // keeps the part of the prompt already in memory.
  for (auto& run : runs) {
    if (cancelled(*run->job)) {
      base::log::SpanScope scope(run->job->span);
      settle(session, *run);
      complete(*run->job, base::unexpected(cancelled_error()));
    } else {
      kept.push_back(std::move(run));
    }
  }
  runs.swap(kept);
  kept.clear();
  if (runs.empty()) return;

  batch.clear();
  // Generating runs get their one entry first, so a long prompt can't hold them up. This loop
  // doesn't check room(), so the batch must hold at least as many entries as there are runs.
  for (auto& run : runs) {
    run->logits = -1;
    run->adding = 0;
    if (run->pending) {
      run->logits = batch.add(*run->pending, static_cast<int32_t>(run->n_cur),
                              static_cast<llama_seq_id>(run->slot), true);
    }
  }
  for (auto& run : runs) {
    // Prompts take the remaining room in run order. With a batch of 512, two generating runs and
    // prompts of 400 and 300 tokens, the first prompt goes in whole, the second gets 110 entries
    // and its other 190 wait for the next step.
    while (!run->pending && run->fed + run->adding < run->tokens.size() && batch.room() > 0) {
      const size_t i = run->fed + run->adding++;
      const bool last = i + 1 == run->tokens.size();
      const int32_t entry = batch.add(run->tokens[i], static_cast<int32_t>(i),
                                      static_cast<llama_seq_id>(run->slot), last);
      if (last) run->logits = entry;
    }
  }

  const int32_t status = llama_decode(context, batch.get());
  if (status != 0) {
    for (auto& run : runs) {
      base::log::SpanScope scope(run->job->span);
      std::string_view stage = run->pending    ? "decode tok: "
                               : run->resample ? "decode (resample): "
                                               : "decode prompt chunk: ";
      // Only runs with entries in the failed batch are failed. One that found no room has an
      // unchanged sequence and tries again in the next step.
      if (run->pending || run->adding > 0)
        fail(session, *run, failure(stage, decode_reason(status)));
      else
        kept.push_back(std::move(run));
    }
    runs.swap(kept);
    return;
  }

  for (auto& run : runs) {
    base::log::SpanScope scope(run->job->span);
    Slot& slot = session.slots[run->slot];
    // Progress is counted only now that the decode succeeded. A run cancelled or failed earlier
    // therefore never claims tokens that aren't in memory.
    if (run->pending) {
      run->pending.reset();
      ++run->n_cur;
      ++run->generated;
      slot.cells = static_cast<size_t>(run->n_cur);
    } else {
      run->fed += run->adding;
      slot.cells = run->fed;
    }
    // The prompt's last token wasn't in this batch, so there is nothing to sample yet.
    if (run->logits < 0) {
      kept.push_back(std::move(run));
      continue;
    }
    Next next = Next::Finished;
    // An exception from the caller's callback must not end the serving loop or the other runs. It
    // is stored in the job, and run_generation throws it again in the caller's thread.
    try {
      next = sample_next(session, *run);
    } catch (...) {
      fail(session, *run, core::Error::llm("token callback failed"), std::current_exception());
      continue;
    }
    if (next == Next::Continue) {
      kept.push_back(std::move(run));
      continue;
    }
    const LlamaLlm::State& settings = *run->job->settings;
    // settle has refilled slot.tokens with the prompt by now. Cancelled runs also arrive here as
    // Finished, but without succeeded.
    if (run->succeeded && settings.kv_snapshot && slot.tokens.size() >= kSnapshotMinTokens) {
      saves.push_back({run->slot, *settings.kv_snapshot});
    }
  }
  runs.swap(kept);
}

}  // namespace

void ContextFree::operator()(llama_context* context) const { llama_free(context); }

// Blocks until the job ends, so serve must be running on another thread. A token callback runs on
// the serving thread and must not call this for the same session, as it would wait for itself.
base::expected<void, core::Error> run_generation(const std::shared_ptr<GenerationJob>& job) {
  Session& session = *job->session;
  {
    std::lock_guard lock(session.queue_mutex);
    session.queue.push_back(job);
  }
  session.wake.notify_all();
  std::unique_lock lock(job->mutex);
  // Testing ended makes this correct even if the job completed before the wait began.
  job->ended_signal.wait(lock, [&] { return job->ended; });
  if (job->fault) std::rethrow_exception(job->fault);
  return job->outcome;
}

// The flag is set under the queue mutex so that serve can't miss it between its test and its
// sleep. Jobs already queued or running are still carried to their end.
void stop_serving(Session& session) {
  {
    std::lock_guard lock(session.queue_mutex);
    session.stopping = true;
  }
  session.wake.notify_all();
}

void serve(const std::shared_ptr<Session>& session) {
  std::vector<std::unique_ptr<Run>> runs;
  std::unique_ptr<Batch> batch;
  for (;;) {
    std::deque<std::shared_ptr<GenerationJob>> arrived;
    {
      std::unique_lock lock(session->queue_mutex);
      // Sleeps only when there is nothing to do; while runs exist each round goes straight to the
      // next step. The return below is reached only when stopping, with no run and no queued job
      // left.
      session->wake.wait(
          lock, [&] { return session->stopping || !session->queue.empty() || !runs.empty(); });
      if (runs.empty() && session->queue.empty()) return;
      // Taking the whole queue at once lets callers add jobs while this round decodes; those are
      // admitted in the next round.
      arrived.swap(session->queue);
    }
    std::deque<std::shared_ptr<GenerationJob>> later;
    std::vector<Save> saves;
    {
      std::lock_guard lock(session->mutex);
      for (auto& job : arrived) {
        std::unique_ptr<Run> run;
        // Jobs start in the order they came: one that must wait holds back those behind it.
        Admission admission = later.empty() ? admit(*session, job, run) : Admission::Later;
        if (admission == Admission::Admitted) runs.push_back(std::move(run));
        if (admission == Admission::Later) later.push_back(job);
      }
      if (!runs.empty()) {
        // Made once there is a run, because admit has then created the context whose batch size it
        // needs.
        if (!batch) {
          batch =
              std::make_unique<Batch>(static_cast<int32_t>(llama_n_batch(session->context.get())));
        }
        step(*session, runs, *batch, saves);
      }
    }
    if (!later.empty()) {
      std::lock_guard lock(session->queue_mutex);
      // Put back at the front to keep the order of arrival: with B and C waiting and D newly
      // queued, the queue becomes B, C, D.
      session->queue.insert(session->queue.begin(), later.begin(), later.end());
    }
    for (Save& save : saves) start_snapshot_save(session, save.slot, std::move(save.path));
  }
}

}  // namespace toolkit::llm_llamacpp
