// The notebook's model manager: the models folder, the model hub, the download and cancellation
// tables and the selected model (remembered in active-model.json).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/cancel.hpp"
#include "base/expected.hpp"

namespace http {
class Client;
}

namespace notebook {

struct DownloadState {
  enum class Stage { Downloading, Failed };
  Stage stage = Stage::Downloading;
  uint64_t received = 0;
  std::optional<uint64_t> total;
  std::string error;  // Failed

  static DownloadState downloading(uint64_t received, std::optional<uint64_t> total) {
    return {Stage::Downloading, received, total, {}};
  }
  static DownloadState failed(std::string error) {
    return {Stage::Failed, 0, {}, std::move(error)};
  }
};

class ModelManager {
 public:
  // Reads the active model from `active_model_json` (none on any failure, silently). Downloads go
  // through `client` (which must outlive them) to `hub_base`, or fail with its refusal text.
  static std::shared_ptr<ModelManager> create(std::filesystem::path models_dir,
                                              std::filesystem::path active_model_json,
                                              base::expected<std::string, std::string> hub_base,
                                              http::Client* client);

  // The start-up's manager: "models" and "active-model.json" in the notebook data folder, the hub
  // at `hub_url` (a refused address is logged), the server's client.
  static std::shared_ptr<ModelManager> for_data_dir(const std::filesystem::path& data_dir,
                                                    std::string_view hub_url, http::Client& client);

  const std::filesystem::path& models_dir() const { return models_dir_; }
  const std::filesystem::path& active_model_json() const { return active_model_json_; }
  const base::expected<std::string, std::string>& hub_base() const { return hub_base_; }
  http::Client* client() const { return client_; }

  // The selected model's name and path, when that file is a regular file in the models folder.
  std::optional<std::pair<std::string, std::filesystem::path>> active_model_path() const;

  // Each under its own mutex; the download table's is taken before the cancellation table's.
  std::mutex downloads_mutex;
  std::unordered_map<std::string, DownloadState> downloads;
  std::mutex cancellations_mutex;
  std::unordered_map<std::string, base::CancelFlag> cancellations;
  mutable std::mutex active_mutex;
  std::optional<std::string> active_model;

  // Held across one select's load, swap and file write, so that selects run one at a time.
  std::mutex select_mutex;

 private:
  ModelManager() = default;
  std::filesystem::path models_dir_;
  std::filesystem::path active_model_json_;
  base::expected<std::string, std::string> hub_base_;
  http::Client* client_ = nullptr;
};

// Whether `p` names a regular file, links followed.
bool regular_file(const std::filesystem::path& p);

}  // namespace notebook
