/*
 * Reads an index configuration from JSON in either of two shapes, writes it back in one, and looks
 * after the file that holds it. Both public readers go through read_either, which tries the
 * current form, then the legacy one, and returns the same IndexConfig for both. Each source in the
 * list is gone over twice, first for its tag and then for the fields that tag calls for. Writing
 * goes through config_tree, so the compact text and the file text differ only in layout.
 */
#include "apps/doc_similarity/config.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/platform.hpp"

namespace doc_similarity {

namespace fs = std::filesystem;
namespace json = base::json;
using json::Chain;
using json::Presence;
using json::Source;

// The names stand in the order of the enumerators, 0 for Download and 1 for ExtractedText, which
// is also the numbering FetchStrategyKind casts from. The unnamed pointer is not read; its type
// alone selects the overload.
std::span<const std::string_view> variants_of(const FetchStrategy*) {
  static constexpr std::string_view kNames[] = {"download", "extractedText"};
  return kNames;
}

namespace {

// 16 << 20 is 16777216 bytes, or 16 MiB, the limit load_index_config hands to the file reader.
constexpr uint64_t kMaxConfigBytes = 16 << 20;

// A variant given by its index: 0 or 1, as a JSON integer.
bool read_index(Source& s, const Chain& at, size_t count, size_t& out) {
  auto n = s.json.read_number("variant index");
  if (!n) return s.fail(at, std::move(n.error()));
  // The kind is tested first, so the unsigned value is looked at only when the number is held as
  // one. With a count of 2, index 1 passes and index 2 is refused.
  if (n->kind != base::json::Number::Kind::kUnsigned || n->u >= count) {
    return s.fail(at, json::data_error("invalid value: variant index, expected 0 <= i < " +
                                       std::to_string(count)));
  }
  out = static_cast<size_t>(n->u);
  return true;
}

// One peeked character settles whether a number or a name follows. The minus sign counts too, so
// that a negative index reaches read_index and not the string reader.
bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// The source's tag: "local" (0) or "box" (1), by name or index.
struct TagKind {
  static bool read(Source& s, const Chain& at, uint8_t& out) {
    size_t index = 0;
    if (starts_number(s.json.peek_ws())) {
      if (!read_index(s, at, 2, index)) return false;
    } else {
      std::string name;
      if (auto r = s.json.read_string(name, "variant identifier"); !r) {
        return s.fail(at, std::move(r.error()));
      }
      // Names are compared byte for byte, so "Box" and "LOCAL" end as unknown variants.
      if (name == "local") {
        index = 0;
      } else if (name == "box") {
        index = 1;
      } else {
        return s.fail(at, s.json.fix(json::data_error("unknown variant `" + name +
                                                      "`, expected `local` or `box`")));
      }
    }
    out = static_cast<uint8_t>(index);
    return true;
  }
};

// Adds the index form to what EnumKind reads. Peeking leaves the value in place, so a name or an
// object such as {"extractedText":null} reaches EnumKind whole.
struct FetchStrategyKind {
  static bool read(Source& s, const Chain& at, FetchStrategy& out) {
    if (starts_number(s.json.peek_ws())) {
      size_t index = 0;
      if (!read_index(s, at, 2, index)) return false;
      // The cast cannot leave the enum, because read_index lets only 0 and 1 through.
      out = static_cast<FetchStrategy>(index);
      return true;
    }
    return json::EnumKind<FetchStrategy>::read(s, at, out);
  }
};

// A local source as it stands in the input, tag included: the whole value is read again after
// read_tag has chosen this type, so `kind` needs a place here. Only the path goes on into the
// configuration.
struct LocalFields {
  uint8_t kind = 0;
  std::string path;
};
// Wraps a BoxSource so that absent optional fields keep its initializers: a source without
// `recursive` gets true, one without `fetchStrategy` gets Download.
struct BoxFields {
  uint8_t kind = 0;
  BoxSource box;
};

// Makes a reader for BoxFields out of a pointer to a BoxSource member. The member's type, stripped
// of reference and const, picks the value reader, so changing that type also changes the JSON
// accepted.
template <auto Ptr>
bool read_box(Source& s, const Chain& at, BoxFields& out) {
  return json::kind_of<std::remove_cvref_t<decltype(out.box.*Ptr)>>::read(s, at, out.box.*Ptr);
}
// read_box would choose a reader from the type alone; naming FetchStrategyKind here is what lets
// the field be given as 0 or 1.
bool read_box_strategy(Source& s, const Chain& at, BoxFields& out) {
  return FetchStrategyKind::read(s, at, out.box.fetch_strategy);
}

struct SourceKind;
struct SourcesKind;

struct ConfigForm {
  IndexConfig config;
};
// The older shape: plain folders instead of typed sources. The zero interval is only a
// placeholder, since `intervalMins` is required.
struct LegacyForm {
  std::vector<std::string> folders;
  bool enabled = false;
  uint32_t interval_mins = 0;
  std::vector<std::string> extensions;
};

template <auto Ptr>
bool read_config(Source& s, const Chain& at, ConfigForm& out) {
  return json::kind_of<std::remove_cvref_t<decltype(out.config.*Ptr)>>::read(s, at,
                                                                             out.config.*Ptr);
}

// Member order is part of the format, because a source may also be an array read by position:
// ["local","/a"] is kind, then path. The tables are static since a reference to the record is
// returned.
const json::Record<LocalFields>& record_of(const LocalFields*) {
  static const json::Member<LocalFields> kMembers[] = {
      json::member<&LocalFields::kind, TagKind>("kind", Presence::kRequired),
      json::member<&LocalFields::path>("path", Presence::kRequired),
  };
  static const json::Record<LocalFields> kRecord{"Local", kMembers};
  return kRecord;
}

// Positions count here as well: ["box","9","N",false] sets the id, the name and `recursive`, and
// leaves the last two fields at their defaults. Inserting a member in the middle would change the
// meaning of such arrays.
const json::Record<BoxFields>& record_of(const BoxFields*) {
  static const json::Member<BoxFields> kMembers[] = {
      json::member<&BoxFields::kind, TagKind>("kind", Presence::kRequired),
      {"boxFolderId", Presence::kRequired, &read_box<&BoxSource::box_folder_id>},
      {"boxFolderName", Presence::kDefaulted, &read_box<&BoxSource::box_folder_name>},
      {"recursive", Presence::kDefaulted, &read_box<&BoxSource::recursive>},
      {"extensions", Presence::kDefaulted, &read_box<&BoxSource::extensions>},
      {"fetchStrategy", Presence::kDefaulted, &read_box_strategy},
  };
  static const json::Record<BoxFields> kRecord{"Box_", kMembers};
  return kRecord;
}

// The tag of an internally tagged source: the first element of the array form, else the one
// `kind` member of the object.
bool read_tag(Source& s, const Chain& at, uint8_t& tag) {
  const int c = s.json.peek_ws();
  // Reading stops after the first element. The rest may stay unread because the caller passes a
  // separate reader and parses the same text again.
  if (c == '[') {
    if (auto r = s.json.enter(); !r) return s.fail(at, std::move(r.error()));
    s.json.eat();
    bool first = true;
    auto more = s.json.next_element(first);
    if (!more) return s.fail(at, std::move(more.error()));
    if (!*more) return s.fail(at, json::data_error("missing field `kind`"));
    return TagKind::read(s, at, tag);
  }
  if (c != '{')
    return s.fail(at,
                  json::data_error("invalid type, expected internally tagged enum IndexSource"));
  if (auto r = s.json.enter(); !r) return s.fail(at, std::move(r.error()));
  s.json.eat();
  bool first = true;
  bool seen = false;
  std::string key;
  // The loop runs to the closing brace even after the tag is found: the tag may follow other
  // fields, as in {"boxFolderId":"7","kind":"box"}, and a second one must be noticed.
  while (true) {
    auto more = s.json.next_key(first, key);
    if (!more) return s.fail(at, std::move(more.error()));
    if (!*more) break;
    if (auto colon = s.json.colon(); !colon) return s.fail(at, std::move(colon.error()));
    if (key == "kind") {
      if (seen) return s.fail(at, json::data_error("duplicate field `kind`"));
      seen = true;
      if (!TagKind::read(s, at, tag)) return false;
    } else if (auto skipped = s.json.skip(); !skipped) {
      return s.fail(at, std::move(skipped.error()));
    }
  }
  if (!seen) return s.fail(at, json::data_error("missing field `kind`"));
  return true;
}

// Reads one source in two passes over the same text, because the type to read into is known only
// once the tag has been found, wherever it stands.
struct SourceKind {
  static bool read(Source& s, const Chain& at, IndexSource& out) {
    // Passing the whitespace first puts the start offset on the value's own first character.
    s.json.peek_ws();
    const size_t start = s.json.offset();
    // Skipping finds where the value ends and leaves the outer reader behind it, ready for the
    // next list element whatever the inner reads do.
    if (auto skipped = s.json.skip(); !skipped) return s.fail(at, std::move(skipped.error()));
    const std::string_view text = s.json.bytes().substr(start, s.json.offset() - start);
    Source probe(text);
    uint8_t tag = 0;
    // The fault was recorded in the probe, so it has to be carried over to the outer reader.
    if (!read_tag(probe, at, tag)) return s.fail(at, probe.take_fault().error);
    if (tag == 0) {
      auto local = json::read_json<LocalFields>(text);
      if (!local) return s.fail(at, std::move(local.error().error));
      out = LocalSource{std::move(local->path)};
    } else {
      auto box = json::read_json<BoxFields>(text);
      if (!box) return s.fail(at, std::move(box.error().error));
      out = std::move(box->box);
    }
    return true;
  }
};

bool read_sources(Source& s, const Chain& at, ConfigForm& out) {
  return json::ListKind<SourceKind>::read(s, at, out.config.sources);
}

// `sources` is required, which makes a legacy body fail here and fall through to the other form.
// The order again serves the array form, in which [[],true,5] gives sources, enabled and interval.
const json::Record<ConfigForm>& record_of(const ConfigForm*) {
  static const json::Member<ConfigForm> kMembers[] = {
      {"sources", Presence::kRequired, &read_sources},
      {"enabled", Presence::kRequired, &read_config<&IndexConfig::enabled>},
      {"intervalMins", Presence::kRequired, &read_config<&IndexConfig::interval_mins>},
      {"extensions", Presence::kDefaulted, &read_config<&IndexConfig::extensions>},
  };
  static const json::Record<ConfigForm> kRecord{"IndexConfig", kMembers};
  return kRecord;
}

const json::Record<LegacyForm>& record_of(const LegacyForm*) {
  static const json::Member<LegacyForm> kMembers[] = {
      json::member<&LegacyForm::folders>("folders", Presence::kRequired),
      json::member<&LegacyForm::enabled>("enabled", Presence::kRequired),
      json::member<&LegacyForm::interval_mins>("intervalMins", Presence::kRequired),
      json::member<&LegacyForm::extensions>("extensions", Presence::kDefaulted),
  };
  static const json::Record<LegacyForm> kRecord{"IndexConfigV1", kMembers};
  return kRecord;
}

// The current form is listed first, so a body holding both `sources` and `folders` is read as the
// current one. The type name serves the error text.
base::expected<IndexConfig, json::Fault> read_either(std::string_view type, std::string_view body) {
  auto read = json::read_untagged<ConfigForm, LegacyForm>(type, body);
  if (!read) return base::unexpected(std::move(read.error()));
  if (auto* current = std::get_if<ConfigForm>(&*read)) {
    // A default-constructed config starts at 360 minutes; the form read them all.
    return std::move(current->config);
  }
  auto& legacy = std::get<LegacyForm>(*read);
  IndexConfig c;
  // Folder order is kept: ["C:\\a","/b"] becomes two local sources in that order.
  for (auto& folder : legacy.folders) c.sources.emplace_back(LocalSource{std::move(folder)});
  c.enabled = legacy.enabled;
  c.interval_mins = legacy.interval_mins;
  c.extensions = std::move(legacy.extensions);
  return c;
}

// ordered_json keeps insertion order, so the order of the assignments below is the key order in
// the text. Defaults are written out too, and a configuration read in the legacy form is written
// in the current one.
nlohmann::ordered_json config_tree(const IndexConfig& c) {
  nlohmann::ordered_json sources = nlohmann::ordered_json::array();
  for (const auto& source : c.sources) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (const auto* local = std::get_if<LocalSource>(&source)) {
      j["kind"] = "local";
      j["path"] = local->path;
    } else {
      // What is not local must be a box source; with a third alternative in the variant, std::get
      // would throw here.
      const auto& box = std::get<BoxSource>(source);
      j["kind"] = "box";
      j["boxFolderId"] = box.box_folder_id;
      j["boxFolderName"] = box.box_folder_name;
      j["recursive"] = box.recursive;
      j["extensions"] = box.extensions;
      // These spellings must match variants_of, or a saved file could not be read back.
      j["fetchStrategy"] =
          box.fetch_strategy == FetchStrategy::Download ? "download" : "extractedText";
    }
    sources.push_back(std::move(j));
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["sources"] = std::move(sources);
  j["enabled"] = c.enabled;
  j["intervalMins"] = c.interval_mins;
  j["extensions"] = c.extensions;
  return j;
}

}  // namespace

base::expected<IndexConfig, json::Fault> read_config_request(std::string_view body) {
  return read_either("ConfigDtoIn", body);
}

base::expected<IndexConfig, json::Fault> read_config_file(std::string_view text) {
  return read_either("IndexConfigOnDisk", text);
}

// Paths keep the order of the sources, and repeated ones stay.
std::vector<std::string> IndexConfig::local_paths() const {
  std::vector<std::string> out;
  for (const auto& s : sources) {
    if (const auto* local = std::get_if<LocalSource>(&s)) out.push_back(local->path);
  }
  return out;
}

std::vector<BoxSource> IndexConfig::box_sources() const {
  std::vector<BoxSource> out;
  for (const auto& s : sources) {
    if (const auto* box = std::get_if<BoxSource>(&s)) out.push_back(*box);
  }
  return out;
}

std::string IndexConfigError::message() const {
  return (kind == Kind::Io ? "io: " : "json: ") + detail;
}

// Texts come from validated JSON or from our own code, so they are valid UTF-8.
std::string config_json(const IndexConfig& config) { return config_tree(config).dump(); }
std::string config_file_text(const IndexConfig& config) { return config_tree(config).dump(2); }

base::expected<IndexConfig, IndexConfigError> load_index_config(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return IndexConfig{};
  auto text = platform::read_file(path, kMaxConfigBytes);
  if (!text) return base::unexpected(IndexConfigError::io(text.error()));
  auto config = read_config_file(*text);
  // The error kind separates a file that could not be read (Io) from one whose content fits
  // neither form (Json).
  if (!config) return base::unexpected(IndexConfigError::json(config.error().text()));
  return std::move(*config);
}

fs::path temporary_path(const fs::path& path) {
  fs::path tmp = path;
  tmp.replace_extension("json.tmp");
  return tmp;
}

base::expected<void, IndexConfigError> save_index_config(const fs::path& path,
                                                         const IndexConfig& config) {
  // A bare file name has no parent, so there is nothing to create. A folder that already exists
  // leaves ec clear.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return base::unexpected(IndexConfigError::io(ec.message()));
  }
  std::string text;
  // dump throws on a string that is not valid UTF-8. The text is complete before the file is
  // touched, so such a failure leaves the old file as it was.
  try {
    text = config_file_text(config);
  } catch (const nlohmann::json::exception& e) {
    return base::unexpected(IndexConfigError::json(e.what()));
  }
  auto written = platform::replace_file(path, text, temporary_path(path));
  if (!written) return base::unexpected(IndexConfigError::io(written.error()));
  return {};
}

// Links the content under the new name first and removes the old name second, so a failure between
// the two steps leaves it reachable under both.
base::expected<fs::path, std::string> keep_aside(const fs::path& path) {
  std::error_code ec;
  for (int n = 0; n < 1000; ++n) {
    fs::path copy = path;
    // The suffix is appended to the full name: attempt 0 gives "c.json.corrupt", attempt 1 gives
    // "c.json.corrupt.1", up to 999.
    copy += n == 0 ? std::string(".corrupt") : ".corrupt." + std::to_string(n);
    // symlink_status looks at the link itself, so a dangling link also counts as a taken name.
    if (fs::exists(fs::symlink_status(copy, ec))) continue;
    // link() refuses an existing name, so an earlier copy is never replaced.
    fs::create_hard_link(path, copy, ec);
    // Another process may take the name between the check and the link; the next number is tried
    // then.
    if (ec == std::errc::file_exists) continue;
    if (ec) return base::unexpected(ec.message());
    fs::remove(path, ec);
    if (ec) return base::unexpected(ec.message());
    return copy;
  }
  return base::unexpected(std::string("no free name for the copy"));
}

}  // namespace doc_similarity
