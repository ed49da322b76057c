// The index configuration: its sources, the legacy forms still accepted, and its file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"

namespace doc_similarity {

enum class FetchStrategy { Download, ExtractedText };

struct LocalSource {
  std::string path;
  bool operator==(const LocalSource&) const = default;
};

struct BoxSource {
  std::string box_folder_id;
  std::string box_folder_name;
  bool recursive = true;
  std::vector<std::string> extensions;
  FetchStrategy fetch_strategy = FetchStrategy::Download;
  bool operator==(const BoxSource&) const = default;
};

using IndexSource = std::variant<LocalSource, BoxSource>;

struct IndexConfig {
  std::vector<IndexSource> sources;
  bool enabled = false;
  uint32_t interval_mins = 360;
  std::vector<std::string> extensions;

  std::vector<std::string> local_paths() const;
  std::vector<BoxSource> box_sources() const;
  bool operator==(const IndexConfig&) const = default;
};

// Errors of the configuration file and of the model record.
struct IndexConfigError {
  enum class Kind { Io, Json };
  Kind kind;
  std::string detail;
  static IndexConfigError io(std::string d) { return {Kind::Io, std::move(d)}; }
  static IndexConfigError json(std::string d) { return {Kind::Json, std::move(d)}; }
  // "io: …" or "json: …".
  std::string message() const;
};

// The request body of a configuration update: the current form, else the legacy one with
// `folders`; "data did not match any variant of untagged enum ConfigDtoIn" when neither reads.
base::expected<IndexConfig, base::json::Fault> read_config_request(std::string_view body);
// The file: the current form, else the legacy one ("… untagged enum IndexConfigOnDisk").
base::expected<IndexConfig, base::json::Fault> read_config_file(std::string_view text);

// Compact JSON for the routes; two-space indentation for the file.
std::string config_json(const IndexConfig& config);
std::string config_file_text(const IndexConfig& config);

// The default configuration when the file is missing; an error when it cannot be read or parsed.
base::expected<IndexConfig, IndexConfigError> load_index_config(const std::filesystem::path& path);
// Creates the parent folders and writes the file through "<stem>.json.tmp" beside it.
base::expected<void, IndexConfigError> save_index_config(const std::filesystem::path& path,
                                                         const IndexConfig& config);
// The path with its extension replaced by "json.tmp".
std::filesystem::path temporary_path(const std::filesystem::path& path);

// Moves an unreadable file aside to "<path>.corrupt", or the next free "<path>.corrupt.N";
// the copy's path, or the error text.
base::expected<std::filesystem::path, std::string> keep_aside(const std::filesystem::path& path);

}  // namespace doc_similarity
