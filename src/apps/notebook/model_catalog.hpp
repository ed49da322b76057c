// The fixed catalog of the notebook's downloadable models, and active-model.json, which remembers
// the selected one across restarts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "toolkit/llm_llamacpp/config.hpp"

namespace notebook {

struct ModelCatalogEntry {
  std::string label;
  std::string repo;  // "<owner>/<repository>" on the model hub
  std::string file;  // the key of the model everywhere
  std::string quant;
  std::string id;
  uint32_t size_mb = 0;
  toolkit::llm_llamacpp::ChatFamily family = toolkit::llm_llamacpp::ChatFamily::Gemma;
};

// A fresh copy of the four entries, in catalog order.
std::vector<ModelCatalogEntry> model_catalog();
// The first entry whose file equals `file` byte for byte.
std::optional<ModelCatalogEntry> find_catalog_entry(std::string_view file);

struct ActiveModelFile {
  std::string file;
};

// Reads the file's text as a stored record: one object with a string `file` (or the array form
// ["<file>"]), other members skipped, only whitespace after it. The reader's error text.
base::expected<ActiveModelFile, std::string> read_active_model_file(std::string_view text);
// {"file": …} indented by two spaces, without a line break at the end.
std::string active_model_file_text(const ActiveModelFile& record);

}  // namespace notebook
