// The notebook's model manager: the models folder, the model hub, the download and cancellation
// tables and the selected model (remembered in active-model.json), with the four /notebook/models
// routes that read and change them.
#pragma once

#include <memory>

#include "apps/notebook/model_manager.hpp"
#include "apps/notebook/notebook_state.hpp"
#include "http/router.hpp"

namespace tavu_server::routes::notebook {

using ::notebook::DownloadState;
using ::notebook::ModelManager;
using ::notebook::NotebookState;

// Adds GET /notebook/models and POST /notebook/models/{download,cancel,select}.
void add_model_routes(http::Router& router, const std::shared_ptr<NotebookState>& state);

http::Handler list_models(std::shared_ptr<NotebookState> state);
http::Handler download_model(std::shared_ptr<NotebookState> state);
http::Handler cancel_model_download(std::shared_ptr<NotebookState> state);
http::Handler select_model(std::shared_ptr<NotebookState> state);

}  // namespace tavu_server::routes::notebook
