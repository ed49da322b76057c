/*
 * Takes paths from a request, has the engine store each file, and records the outcome both in the
 * shared registry and as a result row. A folder yields a row for each file tried, and one failed
 * file does not fail the request. When a store turns out to be damaged, it is set aside, all the
 * notebook's sources are marked as not ingested, and a background task adds them again while the
 * request goes on. The registry mutex guards each lookup and change but is never held across an
 * await.
 */
#include "server/tavu_server/routes/notebook_sources.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "server/tavu_server/routes/json_body.hpp"
#include "server/tavu_server/routes/notebook.hpp"

namespace tavu_server::routes::notebook {

namespace fs = std::filesystem;
namespace json = base::json;
using json::member;
using json::Presence;

// Describes the JSON form of a result row for write_json. The pointer parameter has no name and
// only selects the overload by type. Both tables are built on the first call, and the returned
// reference stays valid until the program ends.
const json::Record<SourceDto>& record_of(const SourceDto*) {
  static const json::Member<SourceDto> members[] = {
      member<&SourceDto::path>("path", Presence::kRequired),
      member<&SourceDto::title>("title", Presence::kRequired),
      member<&SourceDto::chunks>("chunks", Presence::kRequired),
      member<&SourceDto::unchanged>("unchanged", Presence::kRequired),
      member<&SourceDto::error>("error", Presence::kOptional),
  };
  static const json::Record<SourceDto> record{"SourceDto", members};
  return record;
}

std::string to_json(const std::vector<SourceDto>& sources) {
  std::string out;
  json::write_json(out, sources);
  return out;
}

namespace {

using ::notebook::AddOutcome;
using ::notebook::NotebookError;
using ::notebook::SourceMeta;

constexpr const char* kNotebookSourcesTarget = "tavu_server::routes::notebook";
constexpr const char* kNoSupportedFiles =
    "対応ファイル (docx/xlsx/pptx/pdf/md/txt) が見つかりません";

// Milliseconds since the epoch, saturated; 0 before it.
int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  // The cast drops fractions, so 1.9 ms counts as 1.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                  : static_cast<int64_t>(ms);
}

// A native path may hold bytes that are not valid UTF-8, while this text goes into the registry
// and into JSON.
std::string text_of(const fs::path& p) { return base::utf::sanitize(p.native()); }

// The last component, a trailing separator ignored; empty for a root and for "..".
fs::path final_component(const fs::path& p) {
  fs::path trimmed = p;
  // "a/contracts/" has an empty file name, so its parent "a/contracts" is used, which gives
  // "contracts". The root "/" has no relative part and is left alone, as there is nothing to trim.
  if (trimmed.has_relative_path() && !trimmed.has_filename()) trimmed = trimmed.parent_path();
  fs::path name = trimmed.filename();
  if (name == "..") return {};
  return name;
}

// The final component, or the whole text when there is none.
std::string file_title(const fs::path& p) {
  const fs::path name = final_component(p);
  return name.empty() ? text_of(p) : text_of(name);
}

// "contracts/" for the folder contracts; the text itself for a root.
std::string folder_label(const fs::path& p) {
  const fs::path name = final_component(p);
  return name.empty() ? text_of(p) : text_of(name) + "/";
}

// The row of a file that was not stored: no chunks, not unchanged, and the engine's message as the
// error. It makes no registry entry.
SourceDto failed(std::string path, std::string title, const NotebookError& e) {
  return {std::move(path), std::move(title), 0, false, e.message()};
}

// Records an added file; an unchanged file keeps, and answers, the chunk count already recorded
// for its path.
SourceDto record_added(NotebookState& state, const base::Uuid& id, std::string path,
                       std::string title, const AddOutcome& outcome) {
  uint64_t chunks = outcome.chunks;
  {
    // One lock covers the lookup and the upsert, so the count and note read here cannot change
    // before they are written back.
    auto& shared = *state.registry();
    std::lock_guard lock(shared.mutex);
    std::optional<std::string> note;
    // The file is stored all the same; the note tells why questions will find nothing in it.
    if (!outcome.unchanged && outcome.searchable == 0) note = "no searchable text";
    if (outcome.unchanged) {
      // The upsert below passes a complete record, so the old count and note have to be carried
      // over. If 12 chunks are recorded for the path, an unchanged file is answered with 12,
      // whatever the outcome says. Without a recorded source the outcome's count stands.
      if (const auto* nb = shared.registry.find_notebook(id)) {
        for (const auto& s : nb->sources) {
          if (s.path == path) {
            chunks = s.chunks;
            note = s.note;
            break;
          }
        }
      }
    }
    // Path and title are copied here because the row below still needs them; only the note can be
    // moved.
    shared.registry.upsert_source(
        id, SourceMeta{path, title, chunks, outcome.source_id, now_ms(), std::move(note)});
  }
  return {std::move(path), std::move(title), chunks, outcome.unchanged, std::nullopt};
}

// Whether the entry's last result says the notebook's store was damaged, so that the entry is
// tried again over a fresh store.
bool damaged_at(const std::vector<SourceDto>& out, size_t first) {
  // `first` is the number of rows before the entry began. With 3 rows before and 3 now, the entry
  // has added none and an older error is not taken for its own.
  return out.size() > first && out.back().error &&
         out.back().error->starts_with("notebook store damaged: ");
}

boost::asio::awaitable<void> add_entry(NotebookState& state, ::notebook::NotebookEngine& engine,
                                       const base::Uuid& id, const std::string& entry,
                                       std::vector<SourceDto>& out) {
  const fs::path path(entry);
  std::error_code ec;
  // Each file is recorded in the registry file as soon as it is stored, so that a crash later in
  // the request loses none of the files already done.
  const auto keep = [&state] { (void)state.save_registry(); };
  // A path that is missing or cannot be examined counts as no directory and goes to add_file,
  // whose error then becomes the row.
  if (!fs::is_directory(path, ec)) {
    const std::string title = file_title(path);
    auto added = co_await engine.add_file(path, id);
    out.push_back(added ? record_added(state, id, entry, title, *added)
                        : failed(entry, title, added.error()));
    // The result of this save is ignored; add_sources saves once more at the end and reports a
    // failure there.
    if (added) keep();
    co_return;
  }
  const std::string label = folder_label(path);
  const size_t first = out.size();
  // Called for each file while add_folder is awaited. The references it captures stay valid
  // because this coroutine's frame lives until the await is over.
  auto on_file = [&](const ::notebook::FolderOutcome::File& file) {
    std::string file_path = text_of(file.path);
    std::string title = file_title(file.path);
    out.push_back(
        file.result ? record_added(state, id, std::move(file_path), std::move(title), *file.result)
                    : failed(std::move(file_path), std::move(title), file.result.error()));
    if (file.result) keep();
  };
  auto folder = co_await engine.add_folder(path, id, kMaxFilesPerFolder, on_file);
  // Rows of files finished before the folder failed stay in place; this one follows them under the
  // folder's label.
  if (!folder) {
    out.push_back(failed(entry, label, folder.error()));
    co_return;
  }
  // No row and nothing skipped means that the folder held no supported file. The notice uses the
  // error field, as a row has no other place for text.
  if (out.size() == first && folder->skipped == 0) {
    out.push_back({entry, label, 0, false, std::string(kNoSupportedFiles)});
    co_return;
  }
  // Comes after the rows of the files that were tried: with 30 skipped, the text names the limit
  // 100 and the number 30.
  if (folder->skipped > 0) {
    out.push_back({entry, label, 0, false,
                   "ファイル数が上限 (" + std::to_string(kMaxFilesPerFolder) + ") を超えたため " +
                       std::to_string(folder->skipped) + " 件をスキップしました"});
  }
}

}  // namespace

// Both parts are needed: a source with an id and 0 chunks was stored and must not be queued again.
bool not_ingested(const SourceMeta& source) { return !source.source_id && source.chunks == 0; }

std::string set_aside_damaged_notebook(NotebookState& state, ::notebook::NotebookEngine& engine,
                                       const base::Uuid& id, const std::string& reason) {
  std::string note = engine.set_aside_damaged_store(id, reason);
  {
    std::lock_guard lock(state.registry()->mutex);
    // These marks are what ingest_sources_again looks for, so this function has to run before that
    // task starts. If the notebook has been deleted meanwhile, nothing is marked.
    if (auto* nb = state.registry()->registry.find_notebook(id)) {
      for (SourceMeta& source : nb->sources) {
        source.source_id.reset();
        source.chunks = 0;
        source.note.reset();  // waiting
      }
    }
  }
  (void)state.save_registry();
  return note;
}

namespace {

// Why a source's turn to be ingested again left it out, kept as its note.
void note_not_ingested(NotebookState& state, const base::Uuid& id, const std::string& path,
                       const std::string& why) {
  std::lock_guard lock(state.registry()->mutex);
  if (auto* nb = state.registry()->registry.find_notebook(id)) {
    for (SourceMeta& source : nb->sources) {
      // Checked again because the lock was free since the list was made: another request may have
      // added the same path by now, and its record must not get a failure note.
      if (source.path == path && not_ingested(source)) source.note = "not ingested: " + why;
    }
  }
}

}  // namespace

boost::asio::awaitable<void> ingest_sources_again(NotebookState& state,
                                                  ::notebook::NotebookEngine& engine,
                                                  const base::Uuid& id) {
  // Copies, since the lock cannot be held across the awaits below and references into the registry
  // could dangle once others change it. Sources added later are not part of this round.
  std::vector<std::pair<std::string, std::string>> pending;  // path, title
  {
    std::lock_guard lock(state.registry()->mutex);
    if (auto* nb = state.registry()->registry.find_notebook(id)) {
      for (SourceMeta& source : nb->sources) {
        if (!not_ingested(source)) continue;
        source.note.reset();  // waiting again
        pending.emplace_back(source.path, source.title);
      }
    }
  }
  std::optional<std::string> ended;  // a damaged store or a full disk: the rest wait for a start
  for (const auto& [path, title] : pending) {
    std::error_code ec;
    // Tested first, so that the engine is not called again once the round has ended. If the third
    // of five sources ends it, the fourth and fifth get the third's message as their note.
    if (ended) {
      note_not_ingested(state, id, path, *ended);
    } else if (!fs::is_regular_file(fs::path(path), ec)) {
      note_not_ingested(state, id, path, "its file cannot be read; add it again");
    } else if (auto added = co_await engine.add_file(path, id); added) {
      (void)record_added(state, id, path, title, *added);
    } else {
      note_not_ingested(state, id, path, added.error().message());
      // Only errors that would meet the following files as well end the round; after any other the
      // next source is tried.
      if (added.error().ends_add()) ended = added.error().message();
    }
    (void)state.save_registry();
  }
  // Also reached when the round ended early or nothing was pending, so the notebook does not stay
  // marked as damaged.
  engine.clear_store_damage(id);
}

namespace {

// ingest_sources_again takes references, which a coroutine does not keep alive. This frame owns
// the shared pointers and the id, so they last as long as the detached task.
boost::asio::awaitable<void> ingest_sources_again_held(
    std::shared_ptr<NotebookState> state, std::shared_ptr<::notebook::NotebookEngine> engine,
    base::Uuid id) {
  auto again = ingest_sources_again(*state, *engine, id);
  co_await std::move(again);
}

}  // namespace

void spawn_ingest_sources_again(const boost::asio::any_io_executor& executor,
                                std::shared_ptr<NotebookState> state,
                                std::shared_ptr<::notebook::NotebookEngine> engine,
                                const base::Uuid& id) {
  auto again = ingest_sources_again_held(std::move(state), std::move(engine), id);
  // Nobody awaits the task, so an exception is logged here, with a copy of the id to name the
  // notebook.
  boost::asio::co_spawn(executor, std::move(again), [id](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      base::log::error(kNotebookSourcesTarget, "notebook: sources not ingested again",
                       {{"notebook", id.text()}, {"error", ex.what()}});
    }
  });
}

http::Handler add_sources(std::shared_ptr<NotebookState> state) {
  return [state](http::Request& req) -> boost::asio::awaitable<http::Response> {
    auto id = path_id(req);
    if (!id) co_return std::move(id.error());
    auto body = read_json_body<AddSourcesRequest>(req);
    if (auto* refused = std::get_if<http::Response>(&body)) co_return std::move(*refused);
    const auto& request = std::get<AddSourcesRequest>(body);
    if (request.paths.empty()) co_return http::Response::text(400, "paths is empty");
    // Counts the entries of the request, not files: 20 paths pass and 21 are refused, and a folder
    // counts as one.
    if (request.paths.size() > kMaxPathsPerRequest) {
      co_return http::Response::text(
          400, "too many files (max " + std::to_string(kMaxPathsPerRequest) + ")");
    }
    {
      // Checked before any file is read. The lock ends with this block, so the notebook may still
      // be deleted while files are being added.
      std::lock_guard lock(state->registry()->mutex);
      if (state->registry()->registry.find_notebook(*id) == nullptr) {
        co_return http::Response::text(404, "notebook not found: " + id->text());
      }
    }
    // One pointer for the whole request, so all entries go to the same engine.
    const auto engine = state->engine();
    if (!engine) co_return engine_initializing_response();
    std::vector<SourceDto> results;
    results.reserve(request.paths.size());
    for (const std::string& entry : request.paths) {
      const size_t first = results.size();
      co_await add_entry(*state, *engine, *id, entry, results);
      // With damage already noted for this notebook, the store is not set aside a second time and
      // the error row simply stays.
      if (damaged_at(results, first) && !engine->store_damage(*id)) {
        // Set aside once; this entry goes into a fresh store, the sources listed before it
        // meanwhile in the background.
        (void)set_aside_damaged_notebook(*state, *engine, *id, *results.back().error);
        // Must follow the marking above, because the task collects the sources by those marks.
        spawn_ingest_sources_again(co_await boost::asio::this_coro::executor, state, engine, *id);
        // Drops the rows of the failed attempt. If the third entry hits the damage, `first` is 2,
        // so the rows of entries one and two stay and the retry's rows take the place of the
        // third's.
        results.resize(first);
        co_await add_entry(*state, *engine, *id, entry, results);
      }
      // A full disk ends the request: every further file would fail the same way.
      if (results.size() > first && results.back().error &&
          results.back().error->starts_with("disk full: ")) {
        break;
      }
    }
    // Unlike the saves after each file, this one is reported: the client gets the error instead of
    // the rows, even though the files are stored.
    if (auto saved = state->save_registry(); !saved) co_return std::move(saved.error());
    co_return json_ok(to_json(results));
  };
}

}  // namespace tavu_server::routes::notebook
