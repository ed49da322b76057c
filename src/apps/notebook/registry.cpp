/*
 * Converts the registry between memory and its JSON file and carries out the edits on it. load
 * reads the file and hands its text to parse, which applies the member tables below; save
 * serializes first and then lets platform::replace_file write by way of the temporary path. Edits
 * such as create_notebook and upsert_source change only memory, so the caller has to save
 * afterwards. The one lock taken here is in RegistrySourceInfo, which holds the shared mutex
 * around its lookup.
 */
#include "apps/notebook/registry.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "platform/platform.hpp"

namespace notebook {

namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using json::member;
using json::Presence;

// The root object of the file.
struct RegistryFile {
  std::vector<NotebookMeta> notebooks;
};

}  // namespace

// The kinds of presence differ on gaps: a required key must be there, an optional one may be
// absent or null, and createdAtMs may be absent, which leaves 0, but not null.
const json::Record<SourceMeta>& record_of(const SourceMeta*) {
  static const json::Member<SourceMeta> members[] = {
      member<&SourceMeta::path>("path", Presence::kRequired),
      member<&SourceMeta::title>("title", Presence::kRequired),
      member<&SourceMeta::chunks>("chunks", Presence::kRequired),
      member<&SourceMeta::source_id>("sourceId", Presence::kOptional),
      member<&SourceMeta::created_at_ms>("createdAtMs", Presence::kDefaulted),
      member<&SourceMeta::note>("note", Presence::kOptional),
  };
  static const json::Record<SourceMeta> record{"SourceMeta", members};
  return record;
}

const json::Record<NotebookMeta>& record_of(const NotebookMeta*) {
  static const json::Member<NotebookMeta> members[] = {
      member<&NotebookMeta::id>("id", Presence::kRequired),
      member<&NotebookMeta::name>("name", Presence::kRequired),
      member<&NotebookMeta::sources>("sources", Presence::kRequired),
  };
  static const json::Record<NotebookMeta> record{"NotebookMeta", members};
  return record;
}

namespace {

const json::Record<RegistryFile>& record_of(const RegistryFile*) {
  static const json::Member<RegistryFile> members[] = {
      member<&RegistryFile::notebooks>("notebooks", Presence::kRequired),
  };
  static const json::Record<RegistryFile> record{"NotebookRegistry", members};
  return record;
}

// ordered_json keeps insertion order, so the order of these assignments is the key order in the
// file.
nlohmann::ordered_json source_json(const SourceMeta& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = s.path;
  j["title"] = s.title;
  j["chunks"] = s.chunks;
  // Written as null when unset, unlike note below, whose key is then left out.
  j["sourceId"] = s.source_id ? nlohmann::ordered_json(s.source_id->text()) : nullptr;
  j["createdAtMs"] = s.created_at_ms;
  if (s.note) j["note"] = *s.note;
  return j;
}

}  // namespace

std::string RegistryError::message() const {
  switch (kind_) {
    case Kind::Io:
      return "io: " + text_;
    case Kind::Json:
      return "json: " + text_;
    case Kind::EmptyName:
      return "notebook name must not be empty";
  }
  return text_;
}

base::expected<NotebookRegistry, RegistryError> NotebookRegistry::parse(std::string_view text) {
  auto file = json::read_json<RegistryFile>(text);
  if (!file) return base::unexpected(RegistryError::json(file.error().error.text()));
  NotebookRegistry registry;
  registry.notebooks = std::move(file->notebooks);
  return registry;
}

base::expected<NotebookRegistry, RegistryError> NotebookRegistry::load(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return NotebookRegistry{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::unexpected(RegistryError::io(path.string() + ": " + std::strerror(errno)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return base::unexpected(RegistryError::io(path.string() + ": " + std::strerror(errno)));
  }
  return parse(text);
}

base::expected<std::string, RegistryError> NotebookRegistry::serialize(
    const NotebookRegistry& registry) {
  nlohmann::ordered_json notebooks = nlohmann::ordered_json::array();
  for (const NotebookMeta& nb : registry.notebooks) {
    nlohmann::ordered_json sources = nlohmann::ordered_json::array();
    for (const SourceMeta& s : nb.sources) sources.push_back(source_json(s));
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = nb.id.text();
    j["name"] = nb.name;
    j["sources"] = std::move(sources);
    notebooks.push_back(std::move(j));
  }
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  root["notebooks"] = std::move(notebooks);
  // dump throws when a string is not valid UTF-8. The catch turns that into a Json error, so save
  // returns before it touches the registry file.
  try {
    return root.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return base::unexpected(RegistryError::json(e.what()));
  }
}

fs::path NotebookRegistry::temporary_path(const fs::path& path) {
  fs::path tmp = path;
  // The extension is replaced, not appended: registry.json and a bare registry both give
  // registry.json.tmp.
  return tmp.replace_extension("json.tmp");
}

base::expected<void, RegistryError> NotebookRegistry::save(const NotebookRegistry& registry,
                                                           const fs::path& path) {
  // A bare file name has an empty parent, so there is no folder to create.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      return base::unexpected(
          RegistryError::io("create " + path.parent_path().string() + ": " + ec.message()));
    }
  }
  auto text = serialize(registry);
  if (!text) return base::unexpected(text.error());
  if (auto written = platform::replace_file(path, *text, temporary_path(path)); !written) {
    return base::unexpected(RegistryError::io(written.error()));
  }
  return {};
}

base::expected<NotebookMeta, RegistryError> NotebookRegistry::create_notebook(
    std::string_view name) {
  const std::string_view trimmed = base::unicode::trim_white_space(name);
  // Checked after trimming, so a name made of blanks alone is refused too.
  if (trimmed.empty()) return base::unexpected(RegistryError::empty_name());
  auto id = platform::random_uuid();
  if (!id) {
    return base::unexpected(RegistryError::io("the system's random source is unavailable"));
  }
  notebooks.push_back(NotebookMeta{*id, std::string(trimmed), {}});
  // Returned as a copy, which stays valid when a later push_back moves the vector's elements.
  return notebooks.back();
}

bool NotebookRegistry::delete_notebook(const base::Uuid& id) {
  const size_t before = notebooks.size();
  // erase_if keeps the order of the remaining notebooks, and the change in size tells whether
  // anything matched.
  std::erase_if(notebooks, [&](const NotebookMeta& nb) { return nb.id == id; });
  return notebooks.size() != before;
}

// The pointer leads into the vector, so creating or deleting a notebook may invalidate it.
NotebookMeta* NotebookRegistry::find_notebook(const base::Uuid& id) {
  for (NotebookMeta& nb : notebooks) {
    if (nb.id == id) return &nb;
  }
  return nullptr;
}

const NotebookMeta* NotebookRegistry::find_notebook(const base::Uuid& id) const {
  // The cast lets both overloads share one search; the other one modifies nothing, and const is
  // back on the result.
  return const_cast<NotebookRegistry*>(this)->find_notebook(id);
}

// The path decides between replacing and appending. If the stored source has an id and time 100
// and the new one has no id and time 0, the result keeps the id and 100. Title, chunks and note
// come from the new source, so an old note disappears when the new one has none.
bool NotebookRegistry::upsert_source(const base::Uuid& notebook_id, SourceMeta source) {
  NotebookMeta* nb = find_notebook(notebook_id);
  if (nb == nullptr) return false;
  for (SourceMeta& s : nb->sources) {
    if (s.path != source.path) continue;
    // Both gaps are filled before the move below overwrites the stored values.
    if (!source.source_id) source.source_id = s.source_id;
    if (source.created_at_ms == 0) source.created_at_ms = s.created_at_ms;
    s = std::move(source);
    return true;
  }
  nb->sources.push_back(std::move(source));
  return true;
}

const SourceMeta* NotebookRegistry::find_source(const base::Uuid& notebook_id,
                                                const base::Uuid& source_id) const {
  const NotebookMeta* nb = find_notebook(notebook_id);
  if (nb == nullptr) return nullptr;
  for (const SourceMeta& s : nb->sources) {
    // A source without an id matches no lookup.
    if (s.source_id && *s.source_id == source_id) return &s;
  }
  return nullptr;
}

std::optional<toolkit::rag::SourceInfo> NotebookRegistry::source_info(
    const base::Uuid& source_id) const {
  for (const NotebookMeta& nb : notebooks) {
    for (const SourceMeta& s : nb.sources) {
      if (s.source_id && *s.source_id == source_id) {
        return toolkit::rag::SourceInfo{s.title, s.created_at_ms};
      }
    }
  }
  return std::nullopt;
}

std::optional<toolkit::rag::SourceInfo> RegistrySourceInfo::source_info(
    const base::Uuid& source_id) const {
  // Held for the whole search, so that no edit under the same mutex moves the vectors meanwhile.
  std::lock_guard lock(registry_->mutex);
  return registry_->registry.source_info(source_id);
}

}  // namespace notebook
