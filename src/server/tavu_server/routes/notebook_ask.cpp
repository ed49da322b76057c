/*
 * Answers a question about a notebook as a stream of JSON events. The handler checks the request,
 * opens an event channel, starts run_ask as a separate task and returns the stream while that task
 * is still working. The task runs the engine's ask, whose callback sends the tokens, and then
 * turns the returned chunks into citations or the failure into an error event. A cancel flag links
 * the two sides: closing the channel sets it, and the ask receives it in its options. The
 * registry's mutex is held just for short lookups, not across a suspension.
 */
#include "server/tavu_server/routes/notebook_ask.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "http/event_stream.hpp"
#include "server/tavu_server/routes/json_body.hpp"
#include "server/tavu_server/routes/notebook.hpp"
#include "server/tavu_server/routes/notebook_sources.hpp"

namespace tavu_server::routes::notebook {

namespace asio = boost::asio;
namespace bjson = base::json;
using nlohmann::json;
using ::notebook::NotebookError;

namespace {
constexpr const char* kNotebookAskTarget = "tavu_server::routes::notebook";
constexpr const char* kFailurePrefix = "回答の生成に失敗しました: ";

// Indent -1 gives one line, and line breaks inside strings are escaped, so an event never spans
// several lines. Non-ASCII text stays UTF-8. With `replace`, a fragment holding an incomplete
// character yields U+FFFD; the default handler would throw and end the answer.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Absent values are written as null instead of being left out, so each citation has the same seven
// keys.
json value_of(const CitationDto& c) {
  json v = json::object();
  v["index"] = c.index;
  v["title"] = c.title ? json(*c.title) : json(nullptr);
  v["path"] = c.path ? json(*c.path) : json(nullptr);
  v["text"] = c.text;
  v["headingPath"] = c.heading_path;
  v["page"] = c.page ? json(*c.page) : json(nullptr);
  // JSON has no NaN or infinity, so such a score becomes null. Widening the float shows its exact
  // value: 0.1f is written as 0.10000000149011612.
  v["score"] = std::isfinite(c.score) ? json(static_cast<double>(c.score)) : json(nullptr);
  return v;
}

}  // namespace

std::vector<CitationDto> citations_of(const ::notebook::NotebookRegistry& registry,
                                      const base::Uuid& notebook_id,
                                      const std::vector<toolkit::sdk::ScoredChunk>& hits) {
  std::vector<CitationDto> out;
  out.reserve(hits.size());
  for (size_t j = 0; j < hits.size(); ++j) {
    const auto& chunk = hits[j].chunk;
    CitationDto c;
    c.index = j + 1;
    // A chunk may outlive its source's registry entry. The citation is then kept without title and
    // path, so the numbering still matches the hits.
    if (const auto* source = registry.find_source(notebook_id, chunk.source_id)) {
      c.title = source->title;
      c.path = source->path;
    }
    c.text = chunk.text;
    c.heading_path = chunk.heading_path;
    c.page = chunk.page;
    c.score = hits[j].score;
    out.push_back(std::move(c));
  }
  return out;
}

std::string token_event(const std::string& fragment) {
  return dump(json{{"type", "token"}, {"text", fragment}});
}

std::string sources_event(const std::vector<CitationDto>& citations) {
  // Starting from an array makes an empty list come out as [] and not as null.
  json list = json::array();
  for (const auto& c : citations) list.push_back(value_of(c));
  return dump(json{{"type", "sources"}, {"sources", std::move(list)}});
}

std::string error_event(const std::string& message) {
  return dump(json{{"type", "error"}, {"error", message}});
}

std::string done_event() { return dump(json{{"type", "done"}}); }

toolkit::sdk::AskOptions notebook_ask_options(bool caption_enrichment) {
  toolkit::sdk::AskOptions o;
  o.system_prompt.reset();
  o.max_tokens = 1024;
  o.temperature = 0.2f;
  o.classify_intent = true;
  o.citation_retry = true;
  // This replaces the whole retrieval block, so the change to `expand` has to come after it.
  // Expansion is on exactly when caption enrichment is off.
  o.retrieval = toolkit::sdk::notebook_retrieval_options();
  o.retrieval.expand = !caption_enrichment;
  return o;
}

namespace {

// One question, from the engine's model check to the done event. `events` ends the stream when
// the task is over; `tokens` goes to the answer's callback. A closed receiver sets `cancel`.
asio::awaitable<void> run_ask(std::string question,
                              std::shared_ptr<::notebook::NotebookEngine> engine, base::Uuid id,
                              std::shared_ptr<NotebookState> state, http::EventSender events,
                              http::EventSender tokens, base::CancelFlag cancel) {
  const std::shared_ptr<::notebook::SharedRegistry> registry = state->registry();
  // The starting value is the answer for the case that neither branch below runs: no damage and no
  // model ready.
  base::expected<std::vector<toolkit::sdk::ScoredChunk>, NotebookError> outcome =
      base::unexpected(NotebookError::llm_not_configured());
  // Damage is checked before the model, so a store already set aside is reported without any
  // generation.
  if (auto damage = engine->store_damage(id)) {
    outcome = base::unexpected(NotebookError::store_damaged(std::move(*damage)));
  } else if (engine->llm_ready()) {
    auto facade = engine->sdk_for(id);
    if (!facade) {
      outcome = base::unexpected(std::move(facade.error()));
    } else {
      toolkit::sdk::AskOptions options = notebook_ask_options(engine->caption_enrichment());
      // The same flag that the closed channel sets; without it the model would go on writing for a
      // client that has left.
      options.cancel = cancel;
      auto on_token = [tokens = std::move(tokens)](std::string fragment) {
        tokens.send(token_event(fragment));
      };
      auto asked = co_await (*facade)->ask(question, options, std::move(on_token));
      if (asked) {
        outcome = std::move(*asked);
      } else {
        // A failed ask may really be a store fault. If the engine recognises one, that error
        // replaces the general one and leads into the damage handling below.
        outcome = base::unexpected(engine->store_fault_error(id, asked.error())
                                       .value_or(NotebookError::from(asked.error())));
      }
    }
    // Damage can arrive here from sdk_for or from the ask. Damage found by the first check does
    // not pass through here, so it is not set aside a second time.
    if (!outcome && outcome.error().kind() == NotebookError::Kind::StoreDamaged) {
      // Found here: set aside as at start-up, and the sources ingested again meanwhile.
      const std::string note =
          set_aside_damaged_notebook(*state, *engine, id, outcome.error().message());
      outcome = base::unexpected(NotebookError::store_damaged(note));
      // The new ingest is not awaited; the error event goes out without waiting for it.
      spawn_ingest_sources_again(co_await asio::this_coro::executor, state, engine, id);
    }
  }
  // Tested after the damage handling, so a client's leaving does not keep a broken store from
  // being set aside. Nobody reads the stream any more, so no closing events are sent.
  if (cancel.cancelled()) {
    base::log::info(kNotebookAskTarget, "notebook ask cancelled (client gone)",
                    {{"id", id.text()}});
    co_return;
  }
  if (outcome) {
    std::vector<CitationDto> citations;
    {
      // The citations are copied under the lock and sent after its release. Sources may have
      // changed during the answer; the registry is read as it is now.
      std::lock_guard lock(registry->mutex);
      citations = citations_of(registry->registry, id, *outcome);
    }
    events.send(sources_event(citations));
  } else {
    // The missing-model message is shown as it stands; other failures get the prefix.
    const NotebookError& e = outcome.error();
    events.send(error_event(e.kind() == NotebookError::Kind::LlmNotConfigured
                                ? e.message()
                                : kFailurePrefix + e.message()));
  }
  events.send(done_event());
}

// The executor under the connection's strand, so that the answer does not share it.
asio::any_io_executor task_executor(const asio::any_io_executor& ex) {
  using Strand = asio::strand<asio::io_context::executor_type>;
  // Handlers on a strand run one at a time, so a long step of the answer would hold up the
  // connection's own work, such as its writes. An executor of another type is used unchanged.
  if (const auto* strand = ex.target<Strand>()) return strand->get_inner_executor();
  return ex;
}

}  // namespace

http::Handler ask_notebook(std::shared_ptr<NotebookState> state,
                           std::chrono::steady_clock::duration keep_alive) {
  // `state` and `keep_alive` live in the lambda object, not in the coroutine frame, so the handler
  // must outlive each call it has started.
  return [state, keep_alive](http::Request& req) -> asio::awaitable<http::Response> {
    auto id = path_id(req);
    if (!id) co_return std::move(id.error());
    auto body = read_json_body<AskRequest>(req);
    if (auto* refused = std::get_if<http::Response>(&body)) co_return std::move(*refused);
    const auto& request = std::get<AskRequest>(body);
    {
      // The block ends the lock before anything else happens. A notebook deleted after this check
      // is not looked for again by the task.
      std::lock_guard lock(state->registry()->mutex);
      if (state->registry()->registry.find_notebook(*id) == nullptr) {
        co_return http::Response::text(404, "notebook not found: " + id->text());
      }
    }
    auto engine = state->engine();
    if (!engine) co_return engine_initializing_response();
    // The question is trimmed into a string of its own, which moves into the task. A question of
    // white space only, such as "  ", ends as 400.
    std::string question(base::unicode::trim_white_space(request.question));
    if (question.empty()) co_return http::Response::text(400, "question is empty");

    auto channel = http::EventChannel::create();
    auto cancel = base::CancelFlag::make();
    // Registered before the task starts, so a client that leaves early still sets the flag.
    channel->on_closed([cancel] { cancel.cancel(); });
    // Two senders, because the token callback takes one away with it while the task keeps the
    // other for the closing events.
    auto task = run_ask(std::move(question), std::move(engine), *id, state, channel->sender(),
                        channel->sender(), cancel);
    asio::co_spawn(task_executor(co_await asio::this_coro::executor), std::move(task),
                   [](std::exception_ptr e) {
                     if (!e) return;
                     // The stream may already be on its way, so an exception can no longer become
                     // an error status; it is logged instead. The done event is then missing.
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       base::log::error(kNotebookAskTarget, "notebook ask task failed",
                                        {{"error", ex.what()}});
                     }
                   });
    co_return http::Response::event_stream(std::move(channel), keep_alive);
  };
}

}  // namespace tavu_server::routes::notebook
