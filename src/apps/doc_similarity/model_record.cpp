/*
 * Keeps a small JSON file naming the embedding model in use, and tells whether the current model
 * differs from it. save_active_model writes the descriptor with the time; detect_model_bump loads
 * it back and compares. Reading goes through the record_of tables while writing builds the object
 * directly, so the key names stand in both places and must stay equal.
 */
#include "apps/doc_similarity/model_record.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/json.hpp"
#include "base/utf.hpp"
#include "platform/platform.hpp"

namespace doc_similarity {

namespace fs = std::filesystem;

// The directory's path serves as the version, so the same model files under another path give a
// different descriptor.
ModelDescriptor ModelDescriptor::static_jp(const fs::path& model_dir, uint64_t dim) {
  return {"static-embedding-japanese", base::utf::sanitize(model_dir.string()), dim};
}

std::string DocSimError::message() const {
  return (kind == Kind::Sdk ? "quorvel: " : "folder rejected by policy: ") + text;
}

namespace {

namespace json = base::json;

// The layout of the file as read; it becomes an ActiveModel only once the whole text has parsed.
struct RecordForm {
  ModelDescriptor model;
  int64_t recorded_at = 0;
};

}  // namespace

// The unnamed pointer is never used: its type alone selects the overload. The tables are static
// because the returned reference outlives the call.
const json::Record<ModelDescriptor>& record_of(const ModelDescriptor*) {
  static const json::Member<ModelDescriptor> kMembers[] = {
      json::member<&ModelDescriptor::name>("name", json::Presence::kRequired),
      json::member<&ModelDescriptor::version>("version", json::Presence::kRequired),
      json::member<&ModelDescriptor::dim>("dim", json::Presence::kRequired),
  };
  static const json::Record<ModelDescriptor> kRecord{"ModelDescriptor", kMembers};
  return kRecord;
}

namespace {

const json::Record<RecordForm>& record_of(const RecordForm*) {
  static const json::Member<RecordForm> kMembers[] = {
      json::member<&RecordForm::model>("model", json::Presence::kRequired),
      json::member<&RecordForm::recorded_at>("recorded_at", json::Presence::kRequired),
  };
  static const json::Record<RecordForm> kRecord{"ActiveModel", kMembers};
  return kRecord;
}

}  // namespace

// Keys in any order, unknown ones ignored, a repeated one refused.
base::expected<std::optional<ActiveModel>, IndexConfigError> load_active_model(
    const fs::path& path) {
  std::error_code ec;
  // With the error code a failed check does not throw; like a missing file or a directory, it
  // reads as no record.
  if (!fs::is_regular_file(path, ec)) return std::optional<ActiveModel>{};
  auto text = platform::read_file(path, 1 << 20);
  if (!text) return base::unexpected(IndexConfigError::io(text.error()));
  auto read = json::read_json<RecordForm>(*text);
  if (!read) return base::unexpected(IndexConfigError::json(read.error().text()));
  return std::optional<ActiveModel>(ActiveModel{std::move(read->model), read->recorded_at});
}

base::expected<void, IndexConfigError> save_active_model(const fs::path& path,
                                                         const ModelDescriptor& d) {
  // A bare file name has no parent, and so no directory to create.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return base::unexpected(IndexConfigError::io(ec.message()));
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  nlohmann::ordered_json j;
  j["model"] = {{"name", d.name}, {"version", d.version}, {"dim", d.dim}};
  j["recorded_at"] = now < 0 ? 0 : now;
  std::string text;
  // dump throws on a string that is not valid UTF-8. Catching it here returns an error before the
  // existing file is touched.
  try {
    text = j.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return base::unexpected(IndexConfigError::json(e.what()));
  }
  auto written = platform::replace_file(path, text, temporary_path(path));
  if (!written) return base::unexpected(IndexConfigError::io(written.error()));
  return {};
}

base::expected<bool, DocSimError> detect_model_bump(const fs::path& path,
                                                    const ModelDescriptor& current) {
  auto record = load_active_model(path);
  // An unreadable record is an error, not a bump, so the caller can tell damage from a changed
  // model.
  if (!record)
    return base::unexpected(DocSimError::sdk("load active model: " + record.error().message()));
  // Without a record there is nothing to differ from, so a first start reports no bump.
  if (!record->has_value()) return false;
  return !((*record)->model == current);
}

}  // namespace doc_similarity
