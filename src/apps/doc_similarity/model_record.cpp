#include "apps/doc_similarity/model_record.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/platform.hpp"

namespace doc_similarity {

namespace fs = std::filesystem;

base::expected<std::optional<ActiveModel>, std::string> load_active_model(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::optional<ActiveModel>{};
  auto text = platform::read_file(path, 1 << 20);
  if (!text) return base::unexpected("io: " + text.error());
  try {
    const auto j = nlohmann::json::parse(*text);
    ActiveModel m;
    const auto& model = j.at("model");
    m.model.name = model.at("name").get<std::string>();
    m.model.version = model.at("version").get<std::string>();
    m.model.dim = model.at("dim").get<uint64_t>();
    m.recorded_at = j.at("recorded_at").get<int64_t>();
    return std::optional<ActiveModel>(std::move(m));
  } catch (const nlohmann::json::exception& e) {
    return base::unexpected("json: " + std::string(e.what()));
  }
}

base::expected<void, std::string> save_active_model(const fs::path& path,
                                                    const ModelDescriptor& d) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  nlohmann::ordered_json j;
  j["model"] = {{"name", d.name}, {"version", d.version}, {"dim", d.dim}};
  j["recorded_at"] = now < 0 ? 0 : now;
  return platform::replace_file(path, j.dump(2));
}

base::expected<bool, DocSimError> detect_model_bump(const fs::path& path,
                                                    const ModelDescriptor& current) {
  auto record = load_active_model(path);
  if (!record) return base::unexpected(DocSimError{"load active model: " + record.error()});
  if (!record->has_value()) return false;
  return !((*record)->model == current);
}

}  // namespace doc_similarity
