// The process's settings: every environment variable the server reads, read once at start-up
// into one record that the start-up hands to the components, and the table of the settings
// that the README's list is checked against.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "apps/doc_similarity/model_record.hpp"
#include "cloud/box_client/endpoints.hpp"
#include "http/client.hpp"
#include "http/server.hpp"
#include "server/telemetry/telemetry.hpp"
#include "toolkit/llm_llamacpp/config.hpp"
#include "toolkit/llm_llamacpp/env_values.hpp"
#include "toolkit/parser_pdf/provision.hpp"

namespace tavu_server::settings {

// One line of the settings list: a variable read into the record, one the platform layer reads
// itself, or a file beside the executable.
enum class Kind { kVariable, kPlatform, kFile };
struct Entry {
  std::string_view group;
  std::string_view name;
  std::string_view default_text;  // as the list shows it
  std::string_view doc;
  Kind kind;
};
// Every setting, in the list's order and groups.
std::span<const Entry> table();
// The list as the README shows it: each group's title line ("Box:"), then one line per setting,
// "- `name` (default): what it does".
std::string list_text();

// The SharePoint integration's texts, each present when set; read by its start-up, which logs
// what it cannot use.
struct SharePoint {
  std::optional<std::string> client_id;        // SHAREPOINT_CLIENT_ID
  std::optional<std::string> graph_base_url;   // SHAREPOINT_GRAPH_BASE_URL
  std::optional<std::string> authority;        // SHAREPOINT_AUTHORITY
  std::optional<std::string> scopes;           // SHAREPOINT_SCOPES
  std::optional<std::string> login_timeout;    // SHAREPOINT_LOGIN_TIMEOUT_SECS
  std::optional<std::string> token_timeout;    // SHAREPOINT_TOKEN_TIMEOUT_SECS
  std::optional<std::string> browser_command;  // TAVU_BROWSER_COMMAND
};

struct DocSimilarity {
  // The static-jp engine's files; the model-free engine unless all four are set.
  std::optional<std::string> model_dir;   // DOC_SIMILARITY_MODEL_DIR
  std::optional<std::string> db_path;     // DOC_SIMILARITY_DB_PATH
  std::optional<std::string> cache_path;  // DOC_SIMILARITY_CACHE_PATH
  std::optional<std::string> meta_path;   // DOC_SIMILARITY_MODEL_META_PATH
  uint64_t dim = 1024;                    // DOC_SIMILARITY_DIM
  std::string model_repo;                 // DOC_SIMILARITY_MODEL_REPO
  std::string config_path;                // DOC_SIMILARITY_CONFIG_PATH
  std::string box_catalog_path;           // DOC_SIMILARITY_BOX_CATALOG_PATH
  // The index runs' Box API and token endpoint (TAVU_BOX_API_BASE, TAVU_BOX_OAUTH_TOKEN_URL);
  // none when unset or empty.
  std::optional<std::string> box_api_base;
  std::optional<std::string> box_token_url;
};

struct Notebook {
  std::string data_dir;                  // NOTEBOOK_DATA_DIR
  std::optional<std::string> gguf_path;  // NOTEBOOK_LLM_GGUF_PATH
  toolkit::llm_llamacpp::ChatFamily llm_family = toolkit::llm_llamacpp::ChatFamily::Gemma;
  bool caption_enrichment = true;  // off by NOTEBOOK_DISABLE_CAPTION_ENRICHMENT
};

struct Settings {
  telemetry::Settings telemetry;
  http::ServerLimits server_limits;
  http::ClientSettings http_client;
  toolkit::parser_pdf::Provisioning pdfium;  // without its fetch function
  toolkit::parser_pdf::PdfiumPlaces pdfium_places;
  std::optional<std::string> ocr_page_concurrency;  // QUORVEL_OCR_PAGE_CONCURRENCY
  toolkit::llm_llamacpp::Overrides llama;
  cloud::box_client::Endpoints box_endpoints;
  // The Box web application's address for links to files, without its final "/".
  std::string box_web_base;
  SharePoint sharepoint;
  DocSimilarity doc_similarity;
  Notebook notebook;
  std::string model_hub_url;  // TAVU_MODEL_HUB_URL
};

// Reads every setting from the environment: at start-up, once. An empty value counts as unset
// unless the list says otherwise; a value that cannot be read takes the default, as the list says.
Settings read();

// kiq_config.json beside the executable, or the bare name when its folder is unknown.
std::string citation_config_path();
doc_similarity::ModelDescriptor current_model_descriptor(const std::string& model_dir,
                                                         uint64_t dim);
// Deletes the Box catalog and its -wal and -shm files when the embedding model changed.
void check_model_bump(const DocSimilarity& settings, const std::string& catalog_path);

// A fortieth of physical memory; 256 MiB when the system does not say.
uint64_t default_body_budget_bytes();

}  // namespace tavu_server::settings
