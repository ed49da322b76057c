/*
 * Sets up the manager from a data folder and a hub address and resolves the selected model to a
 * path. A refused address is logged and carried along in hub_base_ instead of stopping the set-up.
 * The remembered name is read once at creation, while active_model_path checks it against the disk
 * on each call.
 */
#include "apps/notebook/model_manager.hpp"

#include <fstream>
#include <iterator>

#include "apps/model_hub/hub.hpp"
#include "apps/notebook/model_catalog.hpp"
#include "base/log.hpp"
#include "platform/file_info.hpp"

namespace notebook {

namespace fs = std::filesystem;

bool regular_file(const fs::path& p) { return platform::regular_file_size(p).has_value(); }

std::shared_ptr<ModelManager> ModelManager::create(
    fs::path models_dir, fs::path active_model_json,
    base::expected<std::string, std::string> hub_base, http::Client* client) {
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  std::shared_ptr<ModelManager> m(new ModelManager());
  m->models_dir_ = std::move(models_dir);
  m->active_model_json_ = std::move(active_model_json);
  m->hub_base_ = std::move(hub_base);
  m->client_ = client;
  std::ifstream in(m->active_model_json_, std::ios::binary);
  if (in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error part way leaves a cut-off text, which is dropped without parsing.
    if (!in.bad()) {
      if (auto record = ::notebook::read_active_model_file(text)) {
        m->active_model = std::move(record->file);
      }
    }
  }
  return m;
}

std::shared_ptr<ModelManager> ModelManager::for_data_dir(const fs::path& data_dir,
                                                         std::string_view hub_url,
                                                         http::Client& client) {
  auto hub_base = model_hub::check_hub_base(hub_url);
  if (!hub_base) {
    base::log::error("tavu_server", "notebook: model hub address refused",
                     {{"error", hub_base.error()}});
  }
  return create(data_dir / "models", data_dir / "active-model.json", std::move(hub_base), &client);
}

std::optional<std::pair<std::string, fs::path>> ModelManager::active_model_path() const {
  std::string name;
  {
    // The name is copied out so that the mutex is not held during the file check.
    std::lock_guard lock(active_mutex);
    if (!active_model) return std::nullopt;
    name = *active_model;
  }
  fs::path path = models_dir_ / name;
  if (!regular_file(path)) return std::nullopt;
  return std::make_pair(std::move(name), std::move(path));
}

}  // namespace notebook
