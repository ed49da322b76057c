/*
 * Builds the table of downloadable models afresh on each call, searches it by file name, and turns
 * the active-model record into JSON text and back. Reading goes through the member table that
 * record_of supplies, while writing sets the key by hand, so the name "file" has to match in both
 * places.
 */
#include "apps/notebook/model_catalog.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/utf.hpp"

namespace notebook {

namespace json = base::json;
using toolkit::llm_llamacpp::ChatFamily;

std::vector<ModelCatalogEntry> model_catalog() {
  return {
      {"Gemma 4 E2B (IQ4_XS)", "unsloth/gemma-4-E2B-it-GGUF", "gemma-4-E2B-it-IQ4_XS.gguf",
       "IQ4_XS", "gemma-4-E2B", 2100, ChatFamily::Gemma},
      {"Gemma 4 E2B QAT (Q4_K_XL)", "unsloth/gemma-4-E2B-it-qat-GGUF",
       "gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf", "UD-Q4_K_XL", "gemma-4-E2B-qat", 2499,
       ChatFamily::Gemma},
      {"Gemma 4 E4B QAT (Q4_K_XL)", "unsloth/gemma-4-E4B-it-qat-GGUF",
       "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf", "UD-Q4_K_XL", "gemma-4-E4B-qat", 4020,
       ChatFamily::Gemma},
      {"Gemma 4 12B QAT (Q4_K_XL)", "unsloth/gemma-4-12B-it-qat-GGUF",
       "gemma-4-12B-it-qat-UD-Q4_K_XL.gguf", "UD-Q4_K_XL", "gemma-4-12B-qat", 6405,
       ChatFamily::Gemma},
  };
}

std::optional<ModelCatalogEntry> find_catalog_entry(std::string_view file) {
  // model_catalog() returns a temporary that lives for the whole loop, so moving an entry out of
  // it affects no other caller.
  for (ModelCatalogEntry& e : model_catalog()) {
    if (e.file == file) return std::move(e);
  }
  return std::nullopt;
}

const json::Record<ActiveModelFile>& record_of(const ActiveModelFile*) {
  static const json::Member<ActiveModelFile> members[] = {
      json::member<&ActiveModelFile::file>("file", json::Presence::kRequired),
  };
  static const json::Record<ActiveModelFile> record{"ActiveModelFile", members};
  return record;
}

base::expected<ActiveModelFile, std::string> read_active_model_file(std::string_view text) {
  // Checked before parsing, so bad bytes give this fixed text and not a parser message.
  if (!base::utf::valid(text)) return base::unexpected(std::string("not UTF-8"));
  auto read = json::read_json<ActiveModelFile>(text);
  if (!read) return base::unexpected(read.error().error.text());
  return std::move(*read);
}

std::string active_model_file_text(const ActiveModelFile& record) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["file"] = record.file;
  // dump throws on a string that is not valid UTF-8, so the record must hold a valid name.
  return j.dump(2);
}

}  // namespace notebook
