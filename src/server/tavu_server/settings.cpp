#include "server/tavu_server/settings.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/log.hpp"
#include "base/utf.hpp"
#include "platform/machine.hpp"
#include "platform/platform.hpp"

namespace tavu_server::settings {

namespace fs = std::filesystem;
namespace log = base::log;

namespace {
constexpr auto kTarget = "tavu_server";

std::string path_text(const fs::path& p) { return base::utf::sanitize(p.string()); }
}  // namespace

std::string citation_config_path() {
  const auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return "kiq_config.json";
  return path_text(exe->parent_path() / "kiq_config.json");
}

std::string default_box_catalog_path() {
  if (auto v = platform::env("DOC_SIMILARITY_BOX_CATALOG_PATH"); v && !v->empty()) return *v;
  if (auto db = platform::env("DOC_SIMILARITY_DB_PATH")) {
    const fs::path p(*db);
    // A root or empty path has no parent folder; a bare file name has the empty one.
    if (!db->empty() && p != p.root_path())
      return path_text(p.parent_path() / "box-catalog.sqlite");
  }
  return path_text(platform::temp_dir() / "tavu-doc-similarity-box-catalog.sqlite");
}

namespace {

// A decimal number (one leading "+" allowed) from the environment; anything else, `fallback`.
uint64_t decimal_setting(const char* name, uint64_t fallback) {
  auto v = platform::env(name);
  if (!v) return fallback;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return fallback;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fallback;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return fallback;
    value = value * 10 + digit;
  }
  return value;
}

std::chrono::steady_clock::duration seconds_setting(const char* name,
                                                    std::chrono::steady_clock::duration fallback) {
  // Beyond a day a time-out means none that matters; the cap keeps the clock from overflowing.
  constexpr uint64_t kDay = 24 * 60 * 60;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(fallback).count();
  const uint64_t value = decimal_setting(name, static_cast<uint64_t>(secs));
  return std::chrono::seconds(std::min(value, kDay));
}

}  // namespace

uint64_t default_body_budget_bytes() {
  // The work on a body may take ten times its size: bodies and their work then stay within a
  // quarter of the machine's memory.
  const uint64_t total = platform::total_memory_bytes();
  return total == 0 ? uint64_t{256} << 20 : total / 40;
}

uint64_t doc_similarity_dim() { return decimal_setting("DOC_SIMILARITY_DIM", 1024); }

http::ServerLimits server_limits() {
  const http::ServerLimits defaults;
  http::ServerLimits limits;
  limits.max_body_bytes = decimal_setting("TAVU_SERVER_MAX_BODY_BYTES", defaults.max_body_bytes);
  limits.header_timeout =
      seconds_setting("TAVU_SERVER_HEADER_TIMEOUT_SECS", defaults.header_timeout);
  limits.idle_timeout = seconds_setting("TAVU_SERVER_IDLE_TIMEOUT_SECS", defaults.idle_timeout);
  limits.body_stall_timeout =
      seconds_setting("TAVU_SERVER_BODY_STALL_TIMEOUT_SECS", defaults.body_stall_timeout);
  limits.body_budget_bytes =
      decimal_setting("TAVU_SERVER_BODY_BUDGET_BYTES", default_body_budget_bytes());
  limits.body_budget_wait =
      seconds_setting("TAVU_SERVER_BODY_BUDGET_WAIT_SECS", defaults.body_budget_wait);
  limits.min_body_rate =
      decimal_setting("TAVU_SERVER_MIN_BODY_BYTES_PER_SEC", defaults.min_body_rate);
  limits.body_rate_grace =
      seconds_setting("TAVU_SERVER_BODY_RATE_GRACE_SECS", defaults.body_rate_grace);
  return limits;
}

doc_similarity::ModelDescriptor current_model_descriptor(const std::string& model_dir,
                                                         uint64_t dim) {
  return {"static-embedding-japanese", model_dir, dim};
}

void check_model_bump(const std::string& catalog_path) {
  const auto model_dir = platform::env("DOC_SIMILARITY_MODEL_DIR");
  if (!model_dir) return;
  const auto meta = platform::env("DOC_SIMILARITY_MODEL_META_PATH");
  if (!meta) return;
  const auto bump = doc_similarity::detect_model_bump(
      *meta, current_model_descriptor(*model_dir, doc_similarity_dim()));
  if (!bump) {
    log::error(kTarget, "model bump 判定に失敗 (box catalog は保持)",
               {{"error", bump.error().message()}});
    return;
  }
  if (!*bump) return;
  log::warn(kTarget, "doc-similarity: model bump につき box catalog も削除します",
            {{"path", catalog_path}});
  for (const std::string& file : {catalog_path, catalog_path + "-wal", catalog_path + "-shm"}) {
    if (std::remove(file.c_str()) != 0 && errno != ENOENT) {
      log::error(kTarget, "box catalog 削除に失敗",
                 {{"error", std::strerror(errno)}, {"path", file}});
    }
  }
}

std::string box_web_base() {
  auto v = platform::env("TAVU_BOX_WEB_BASE");
  if (v) {
    while (!v->empty() && v->back() == '/') v->pop_back();
  }
  if (!v || v->empty()) return "https://app.box.com";
  return std::move(*v);
}

std::string doc_similarity_config_path() {
  if (auto v = platform::env("DOC_SIMILARITY_CONFIG_PATH")) return *v;
  return path_text(platform::temp_dir() / "tavu-doc-similarity-config.json");
}

std::string notebook_data_dir() {
  if (auto v = platform::env("NOTEBOOK_DATA_DIR")) return *v;
  return path_text(platform::temp_dir() / "tavu-notebook");
}

toolkit::parser_pdf::Provisioning pdfium_provisioning() {
  toolkit::parser_pdf::Provisioning p;
  p.download_base_url = platform::env("PDFIUM_DOWNLOAD_BASE_URL").value_or("");
  p.sha256 = platform::env("PDFIUM_SHA256").value_or("");
  return p;
}

}  // namespace tavu_server::settings
