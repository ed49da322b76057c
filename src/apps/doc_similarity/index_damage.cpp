/*
 * Sorts store failures into those that end a run and those that do not, and replaces a damaged
 * index with a fresh one. Replacement runs under the state's damage lock: move the files aside,
 * build a new engine off the coroutine's thread, record the note, reconcile the Box catalog, then
 * publish the engine. The returned flag tells the caller whether to go on to the rebuild run.
 */
#include "apps/doc_similarity/index_damage.hpp"

#include "base/blocking.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "toolkit/store_core/store_fault.hpp"

namespace doc_similarity {

namespace fs = std::filesystem;
using toolkit::store_core::StoreFault;

namespace {
constexpr const char* kDamageTarget = "doc_similarity";
}  // namespace

std::optional<std::string> fatal_store_text(const DocSimEngine& engine,
                                            const toolkit::core::Error& error) {
  const std::string message = error.message();
  // The fault is recognized from the message text alone, so a caller that wraps a store error must
  // strip its own prefixes first, as the Box phase of the index run does.
  switch (toolkit::store_core::store_fault(message)) {
    case StoreFault::None:
      return std::nullopt;
    case StoreFault::Damaged:
      return "index damaged: " + message;
    case StoreFault::DiskFull:
      break;
  }
  // The store's own failures are the database's; the others come from the cache files.
  fs::path where = engine.db_path;
  if (error.kind() != toolkit::core::Error::Kind::Store && engine.resolver) {
    where = engine.resolver->cache_path();
  }
  if (where.empty()) return "disk full: " + message;
  return "disk full: " + base::utf::sanitize(where.string());
}

boost::asio::awaitable<std::pair<std::string, bool>> handle_index_damage(
    std::shared_ptr<DocSimState> state, std::shared_ptr<DocSimEngine> damaged, std::string reason) {
  // Held across every await below. A second request with the same damaged engine waits here, then
  // finds another engine or none in the state and returns the existing note.
  auto guard = co_await state->damage_lock().lock();
  const std::string db = base::utf::sanitize(damaged->db_path.string());
  const std::string note = damage_note(damaged->db_path, reason);
  if (state->engine() != damaged || damaged->db_path.empty() || !damaged->resolver) {
    co_return std::pair{state->index_damage().value_or(note), false};
  }
  base::log::error(kDamageTarget, "doc-similarity: index damaged; moving it aside",
                   {{"path", db}, {"error", reason}});
  if (!move_index_aside(damaged->db_path, damaged->resolver->cache_path(), reason)) {
    // Left in place, the next start finds the damage at opening.
    state->note_index_damage(note);
    co_return std::pair{note, false};
  }
  // The builder opens fresh files and loads the model: blocking work.
  auto build = [builder = state->engine_builder()] { return builder(false); };
  auto task = base::run_blocking(std::move(build), {});
  auto built = co_await std::move(task);
  std::string failure;
  // Failure can sit at three levels: the blocking call itself, the builder's own result, or a null
  // engine inside a successful result.
  if (!built) {
    failure = built.error().text;
  } else if (!*built) {
    failure = built->error();
  } else if (**built == nullptr) {
    failure = "no engine";
  }
  state->note_index_damage(note);
  if (!failure.empty()) {
    base::log::error(kDamageTarget, "doc-similarity: engine could not be rebuilt after damage",
                     {{"error", failure}});
    // The old engine's files are gone, so it must not stay in use. With null in the state, a later
    // call holding that engine stops at the check above.
    state->set_engine(nullptr);
    state->set_engine_error(failure);
    state->note_engine_failure(note);
    co_return std::pair{note, false};
  }
  // The catalog's Box files went aside with the chunks: the rebuild fetches them again.
  auto forgetting = reconcile_catalog(***built, state->box_catalog());
  co_await std::move(forgetting);
  state->set_engine(std::move(**built));
  co_return std::pair{note, true};
}

void start_rebuild_when_scheduled(const DocSimState& state,
                                  const boost::asio::any_io_executor& executor) {
  // With the schedule off nothing starts here, and the fresh index waits for a run started some
  // other way.
  if (!state.config().enabled) return;
  const bool started = state.start_run(executor);
  base::log::info(kDamageTarget, "doc-similarity: rebuild run after damage",
                  {{"started", started ? "true" : "false"}});
}

}  // namespace doc_similarity
