// Settings of the optional integrations, read once at start-up from the environment and the
// executable's location.
#pragma once

#include <cstdint>
#include <string>

#include "apps/doc_similarity/model_record.hpp"
#include "http/server.hpp"
#include "toolkit/parser_pdf/provision.hpp"

namespace tavu_server::settings {

// kiq_config.json beside the executable, or the bare name when its folder is unknown.
std::string citation_config_path();
std::string default_box_catalog_path();
uint64_t doc_similarity_dim();
doc_similarity::ModelDescriptor current_model_descriptor(const std::string& model_dir,
                                                         uint64_t dim);
// Deletes the Box catalog and its -wal and -shm files when the embedding model changed.
void check_model_bump(const std::string& catalog_path);

// The HTTP server's limits from TAVU_SERVER_MAX_BODY_BYTES (bytes; 1 GiB when unset),
// TAVU_SERVER_HEADER_TIMEOUT_SECS (30), TAVU_SERVER_IDLE_TIMEOUT_SECS (120),
// TAVU_SERVER_BODY_STALL_TIMEOUT_SECS (60), TAVU_SERVER_BODY_BUDGET_BYTES (bytes; the default
// below), TAVU_SERVER_BODY_BUDGET_WAIT_SECS (5), TAVU_SERVER_MIN_BODY_BYTES_PER_SEC (1024; 0 for
// none) and TAVU_SERVER_BODY_RATE_GRACE_SECS (10); a value that is not a decimal number takes
// the default.
http::ServerLimits server_limits();
// A fortieth of physical memory; 256 MiB when the system does not say.
uint64_t default_body_budget_bytes();

// The Box web application's address for links to files: TAVU_BOX_WEB_BASE without its final "/",
// or https://app.box.com when unset or empty.
std::string box_web_base();

// The document-similarity configuration file and the notebook data folder.
std::string doc_similarity_config_path();
std::string notebook_data_dir();

// The PDF library's download base address (PDFIUM_DOWNLOAD_BASE_URL) and the expected digest of
// its library file (PDFIUM_SHA256), both empty when unset: then nothing is downloaded. The fetch
// function is left for start-up to give.
toolkit::parser_pdf::Provisioning pdfium_provisioning();

}  // namespace tavu_server::settings
