// The routes that list, create and delete notebooks and list a notebook's sources.
#include <mutex>
#include <vector>

#include "base/log.hpp"
#include "server/tavu_server/routes/json_body.hpp"
#include "server/tavu_server/routes/notebook.hpp"
#include "server/tavu_server/routes/notebook_types.hpp"

namespace tavu_server::routes::notebook {

namespace {

constexpr const char* kNotebookNotebooksTarget = "tavu_server::routes::notebook";

// Shared by delete and list_sources, so an unknown id gets the same 404 text from both.
http::Response not_found(const base::Uuid& id) {
  return http::Response::text(404, "notebook not found: " + id.text());
}

}  // namespace

http::Handler list_notebooks(std::shared_ptr<NotebookState> state) {
  return [state](http::Request&) -> boost::asio::awaitable<http::Response> {
    std::vector<NotebookSummaryDto> summaries;
    {
      // The summaries are built under the lock, as the loop refers to entries inside the registry.
      // The JSON is written afterwards from these copies, which keeps the lock short.
      std::lock_guard lock(state->registry()->mutex);
      for (const auto& nb : state->registry()->registry.notebooks) {
        summaries.push_back(NotebookSummaryDto::of(nb));
      }
    }
    co_return http::Response::json(200, to_json(summaries));
  };
}

http::Handler create_notebook(std::shared_ptr<NotebookState> state) {
  return [state](http::Request& req) -> boost::asio::awaitable<http::Response> {
    auto body = read_json_body<CreateNotebookRequest>(req);
    if (auto* refused = std::get_if<http::Response>(&body)) co_return std::move(*refused);
    const auto& request = std::get<CreateNotebookRequest>(body);
    // Declared outside the locked block so that the result outlives the lock; the initial error is
    // only a placeholder and is overwritten inside.
    base::expected<::notebook::NotebookMeta, ::notebook::RegistryError> created =
        base::unexpected(::notebook::RegistryError{});
    {
      std::lock_guard lock(state->registry()->mutex);
      created = state->registry()->registry.create_notebook(request.name);
    }
    // A name that the registry refuses is the client's error, so its message goes out with 400.
    if (!created) co_return http::Response::text(400, created.error().message());
    // Runs after the mutex is released. If saving fails, the client gets that error although the
    // notebook is already in the registry in memory.
    if (auto saved = state->save_registry(); !saved) co_return std::move(saved.error());
    co_return http::Response::json(200, to_json(NotebookSummaryDto::of(*created)));
  };
}

http::Handler delete_notebook(std::shared_ptr<NotebookState> state) {
  return [state](http::Request& req) -> boost::asio::awaitable<http::Response> {
    auto id = path_id(req);
    if (!id) co_return std::move(id.error());
    bool removed = false;
    {
      std::lock_guard lock(state->registry()->mutex);
      // The registry entry goes first and the files last. If the save below fails, the handler
      // returns before it has touched any file.
      removed = state->registry()->registry.delete_notebook(*id);
    }
    if (!removed) co_return not_found(*id);
    if (auto saved = state->save_registry(); !saved) co_return std::move(saved.error());
    // Without an engine nothing holds the files open, so they go from the data folder directly.
    const auto engine = state->engine();
    auto deleted = engine ? engine->delete_notebook_files(*id)
                          : ::notebook::remove_notebook_files(state->data_dir(), *id);
    // Only a warning: the notebook is already gone from the saved registry, so the client still
    // gets 204 and the files that remain are named in the log by id.
    if (!deleted) {
      base::log::warn(kNotebookNotebooksTarget, "notebook: chunk DB の削除に失敗",
                      {{"error", deleted.error().message()}, {"id", id->text()}});
    }
    http::Response no_content;
    no_content.status = 204;
    co_return no_content;
  };
}

http::Handler list_sources(std::shared_ptr<NotebookState> state) {
  return [state](http::Request& req) -> boost::asio::awaitable<http::Response> {
    auto id = path_id(req);
    if (!id) co_return std::move(id.error());
    std::vector<SourceListItemDto> sources;
    {
      std::lock_guard lock(state->registry()->mutex);
      // The pointer leads into the registry and is valid only under the lock, so the rows are
      // copied before it is released. The early 404 releases it too.
      const auto* nb = state->registry()->registry.find_notebook(*id);
      if (nb == nullptr) co_return not_found(*id);
      for (const auto& s : nb->sources) sources.push_back(SourceListItemDto::of(s));
    }
    // A notebook without sources gives an empty list, unlike an unknown one.
    co_return http::Response::json(200, to_json(sources));
  };
}

}  // namespace tavu_server::routes::notebook
