/*
 * Answers a question from stored chunks, streaming the text to the caller's callback and returning
 * the chunks that were offered to the model. ask() normalises the question, gets the chunks from
 * offered_hits(), builds the prompt and runs either one generation or answer_with_citations(),
 * which may run a second. offered_hits() lets the classified intent choose between sampling the
 * sources and the hybrid search. Errors travel as values, and cancellation is tested again after
 * the longer steps, so a stopped request does not go on to the next one.
 */
#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <mutex>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "toolkit/rag/citation.hpp"
#include "toolkit/sdk/ask_prompts.hpp"
#include "toolkit/sdk/sdk_impl.hpp"

namespace toolkit::sdk {

namespace asio = boost::asio;
using core::Error;

namespace {

constexpr std::string_view kAskTarget = "quorvel_sdk";

template <class T>
using Outcome = base::expected<T, Error>;
using Hits = std::vector<ScoredChunk>;

// Cancellation has no error kind of its own here: callers get an LLM error with this message.
Error cancelled() { return Error::llm("cancelled"); }

// Sampled chunks were not ranked against the question, so each gets the same score of 1.0 and no
// semantic score; the order given by the store is kept.
Hits as_hits(std::vector<core::Chunk> chunks) {
  Hits hits;
  hits.reserve(chunks.size());
  for (core::Chunk& c : chunks) {
    hits.push_back(ScoredChunk{std::move(c), std::nullopt, 1.0f, store_core::Origin::Vector});
  }
  return hits;
}

// One generation; a fault that escapes the callback ends it with that fault as its error.
asio::awaitable<Outcome<void>> generate(core::Llm& llm, const core::GenerateRequest& request,
                                        core::TokenCallback callback) {
  // The model takes its request by rvalue; the copy leaves the caller's intact for a second
  // generation.
  core::GenerateRequest copy = request;
  std::string fault;
  try {
    auto op = llm.generate(std::move(copy), std::move(callback));
    co_return co_await std::move(op);
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown fault";
  }
  co_return base::unexpected(Error::llm("token callback failed: " + fault));
}

// The first answer and the separator and second answer that follow it, as streamed.
struct Capture {
  // Guards the text only. It is separate from callback_mutex so that a slow on_token does not hold
  // up append() or copy().
  std::mutex buffer_mutex;
  std::string buffer;
  std::mutex callback_mutex;
  core::TokenCallback on_token;

  // The lock is held while on_token runs, so pieces reach it one at a time; on_token must not lead
  // back into forward(), because the mutex is not recursive.
  void forward(const std::string& piece) {
    std::lock_guard lock(callback_mutex);
    on_token(piece);
  }
  void append(const std::string& piece) {
    std::lock_guard lock(buffer_mutex);
    buffer += piece;
  }
  std::string copy() {
    std::lock_guard lock(buffer_mutex);
    return buffer;
  }
};

// The lambda shares ownership, so the Capture lives as long as the model holds the callback. The
// piece is stored before it is forwarded, and is therefore in the buffer even when on_token
// throws.
core::TokenCallback capture_callback(const std::shared_ptr<Capture>& capture) {
  return [capture](std::string piece) {
    capture->append(piece);
    capture->forward(piece);
  };
}

// Expects an intent for which takes_sampling_road() holds: whatever is not a Summary is sampled as
// a comparison.
asio::awaitable<Outcome<Hits>> sample(Sdk::Impl& s, const core::QueryIntent& intent,
                                      uint64_t limit) {
  if (const auto* summary = std::get_if<core::intent::Summary>(&intent)) {
    // An empty topic is treated like a missing one, and the sources are sampled without a filter.
    if (!summary->topic || summary->topic->empty()) {
      auto chunks = co_await s.store->sample_per_source(s.notebook_id, limit);
      if (!chunks) co_return base::unexpected(chunks.error());
      co_return as_hits(std::move(*chunks));
    }
    auto chunks = co_await s.store->sample_per_source_topic(s.notebook_id, limit, *summary->topic);
    if (!chunks) co_return base::unexpected(chunks.error());
    co_return as_hits(std::move(*chunks));
  }
  auto chunks = co_await s.store->sample_per_source(s.notebook_id, compare_per_source(limit));
  if (!chunks) co_return base::unexpected(chunks.error());
  co_return as_hits(std::move(*chunks));
}

// Step 10: the first answer captured and checked; one regeneration under the strict rule when
// it cites nothing.
asio::awaitable<Outcome<void>> answer_with_citations(core::Llm& llm, core::GenerateRequest request,
                                                     core::TokenCallback on_token,
                                                     const Hits& hits) {
  auto capture = std::make_shared<Capture>();
  // Both generations and the separator go through this one callback, so the caller sees a single
  // stream.
  capture->on_token = std::move(on_token);
  auto first = generate(llm, request, capture_callback(capture));
  if (auto done = co_await std::move(first); !done) co_return done;
  // A generation may end without an error after a cancel; without this test a stopped request
  // could go on to regenerate.
  if (request.cancel.cancelled()) co_return base::unexpected(cancelled());
  const std::string answer = capture->copy();
  // A single marker is enough to accept the first answer; whether the markers are supported is
  // weighed only after a regeneration.
  if (rag::check_citations(answer, hits).markers > 0) co_return Outcome<void>{};

  base::log::info(kAskTarget, fmt::format("no_citation_retry: 初回応答に [N] marker 無し (hits={}, "
                                          "len={}); 厳格 prompt で再生成",
                                          hits.size(), base::utf::count_code_points(answer)));
  const std::string separator(kRegenerationSeparator);
  // The separator is sent outside generate(), so its handling of a throwing callback has to be
  // repeated here.
  try {
    capture->forward(separator);
  } catch (const std::exception& e) {
    co_return base::unexpected(Error::llm(std::string("token callback failed: ") + e.what()));
  }
  // Stored as well, so the buffer stays equal to what was streamed.
  capture->append(separator);

  // Added at the end, so both requests begin with the same system text and differ only after it.
  request.system += kStrictCitationRule;
  auto second = generate(llm, request, capture_callback(capture));
  if (auto done = co_await std::move(second); !done) co_return done;
  if (request.cancel.cancelled()) co_return base::unexpected(cancelled());
  // The buffer now holds both answers, but the first had no markers and adds nothing to the
  // counts.
  const rag::CitationCheck check = rag::check_citations(capture->copy(), hits);
  // Also keeps the division below from a zero divisor.
  if (check.markers > 0) {
    const float ratio = static_cast<float>(check.unsupported) / static_cast<float>(check.markers);
    // Two unsupported markers out of four give 0.5 and warn; one out of three does not. The text
    // has already been streamed, so the result is still a success.
    if (ratio >= 0.5f) {
      base::log::warn(kAskTarget,
                      fmt::format("citation faithfulness gate: unsupported_ratio={:.2f} "
                                  "(total={}, unsupported={}); answer may contain "
                                  "hallucinated citations",
                                  ratio, check.markers, check.unsupported));
    }
  }
  co_return Outcome<void>{};
}

// Decides both whether the early rewrite is stopped and whether sample() is called, so the two
// cannot disagree. A new intent added here also needs its own case in sample().
bool takes_sampling_road(const core::QueryIntent& intent) {
  return std::holds_alternative<core::intent::Summary>(intent) ||
         std::holds_alternative<core::intent::Compare>(intent);
}

// The intent, beside a rewrite made ahead for the hybrid road: a sampling road stops it.
asio::awaitable<Outcome<core::QueryIntent>> classify_beside_rewrite(
    core::IntentClassifier& classifier, const std::string& q, const base::CancelFlag& cancel,
    const base::CancelFlag& rewrite_cancel) {
  auto op = classifier.classify(q, cancel);
  auto classified = co_await std::move(op);
  // Not done when classification fails: that falls back to the hybrid road, which uses the
  // rewrite.
  if (classified && takes_sampling_road(*classified)) rewrite_cancel.cancel();
  co_return classified;
}

}  // namespace

// Steps 3 and 4: the intent and the chunks it calls for. The hybrid road's rewrite needs only the
// question, so it is generated beside the intent (the model decodes both in one batch) and used
// when the intent leads there.
Sdk::Result<std::vector<ScoredChunk>> Sdk::offered_hits(const std::string& q, const AskOptions& o) {
  Impl& s = *impl_;
  // Stays empty both when classification is off and when it fails; either way the hybrid search
  // runs.
  std::optional<core::QueryIntent> intent;
  std::optional<Outcome<core::RewrittenQuery>> rewritten;
  if (o.classify_intent && s.intent_classifier) {
    Outcome<core::QueryIntent> classified;
    // With no rewriter, or no rewrites wanted for this question, the count is 0 and the intent is
    // classified alone.
    const uint64_t n = s.rewriter ? rewrite_count(q, o.retrieval) : 0;
    if (n > 0) {
      using namespace asio::experimental::awaitable_operators;
      // A flag of its own lets the classifier stop the rewrite without cancelling the whole
      // request.
      const base::CancelFlag rewrite_cancel = base::CancelFlag::child_of(o.cancel);
      auto classify_op = classify_beside_rewrite(*s.intent_classifier, q, o.cancel, rewrite_cancel);
      auto rewrite_op = s.rewriter->rewrite(q, static_cast<size_t>(n), rewrite_cancel);
      // Waits for both. Each reports failure as a value rather than an exception, so a failed or
      // stopped rewrite does not cut the classification short.
      auto both = co_await (std::move(classify_op) && std::move(rewrite_op));
      classified = std::move(std::get<0>(both));
      rewritten = std::move(std::get<1>(both));
    } else {
      auto op = s.intent_classifier->classify(q, o.cancel);
      classified = co_await std::move(op);
    }
    if (classified) {
      intent = std::move(*classified);
    } else {
      base::log::warn(kAskTarget, fmt::format("intent classify failed: {}; falling back to hybrid",
                                              classified.error().message()));
    }
  }
  // A cancelled classification also arrives as an error and would otherwise pass for a reason to
  // fall back to the search.
  if (o.cancel.cancelled()) co_return base::unexpected(cancelled());

  Outcome<Hits> hits;
  if (intent && takes_sampling_road(*intent)) {
    auto op = sample(s, *intent, o.retrieval.limit);
    hits = co_await std::move(op);
  } else {
    RetrievalOptions retrieval = o.retrieval;
    // The request's own flag replaces whatever flag the retrieval options carried.
    retrieval.cancel = o.cancel;
    // Hands over the rewrite made ahead, if there is one; on the sampling road it is dropped.
    auto op = search_with(q, retrieval, std::move(rewritten));
    hits = co_await std::move(op);
  }
  if (hits && intent) {
    base::log::debug(kAskTarget, fmt::format("ask: intent={}, hits={}", core::debug_form(*intent),
                                             hits->size()));
  }
  co_return hits;
}

Sdk::Result<std::vector<ScoredChunk>> Sdk::ask(const std::string& question,
                                               const AskOptions& options,
                                               core::TokenCallback&& on_token) {
  // Keeps the object alive while the coroutine is suspended, even if the caller lets go of it.
  const std::shared_ptr<Sdk> self = shared_from_this();
  Impl& s = *impl_;
  // The options, callback and question are taken over before the first suspension, so the caller's
  // own objects need to live only until the coroutine first runs.
  const AskOptions o = options;
  core::TokenCallback callback = std::move(on_token);
  const std::string q = base::unicode::nfkc(question);
  // Tested before any retrieval, so a missing model costs no search.
  if (!s.llm) co_return base::unexpected(Error::llm("no LLM configured (call with_llm_*)"));
  if (o.cancel.cancelled()) co_return base::unexpected(cancelled());

  auto offered = offered_hits(q, o);
  auto hits = co_await std::move(offered);
  if (!hits) co_return hits;

  core::GenerateRequest request;
  // A prompt given by the caller replaces the default entirely.
  request.system = o.system_prompt.value_or(std::string(kAskSystemPrompt));
  request.prompt = user_prompt(q, *hits);
  request.max_tokens = o.max_tokens;
  request.temperature = o.temperature;
  request.cancel = o.cancel;
  if (o.cancel.cancelled()) co_return base::unexpected(cancelled());

  // Without hits there is nothing to cite, so a missing marker would be no reason to generate
  // again.
  if (!o.citation_retry || hits->empty()) {
    auto op = generate(*s.llm, request, std::move(callback));
    if (auto done = co_await std::move(op); !done) co_return base::unexpected(done.error());
    if (o.cancel.cancelled()) co_return base::unexpected(cancelled());
    co_return hits;
  }
  auto op = answer_with_citations(*s.llm, std::move(request), std::move(callback), *hits);
  if (auto done = co_await std::move(op); !done) co_return base::unexpected(done.error());
  // These are all the chunks offered, whether or not the answer cites them. On an error none are
  // returned, though some text may already have been streamed.
  co_return hits;
}

}  // namespace toolkit::sdk
