/*
 * Takes the server's settings from environment variables and turns them into one Settings value,
 * and prints the same settings as a help list. A table names the variables; read() copies their
 * values into an Environment, and one helper for each area fills its part of Settings from that
 * copy. A helper may only ask for a name the table lists as a variable, or the lookup throws. The
 * defaults that apply sit in the helpers, in the initial values of the filled structures or with
 * the consumers; the table's default is display text. The remaining functions find the
 * law-citation configuration, size the body budget and delete the Box catalog after a model
 * change.
 */
#include "server/tavu_server/settings.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "apps/model_hub/hub.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "platform/machine.hpp"
#include "platform/platform.hpp"
#include "server/tavu_server/doc_similarity_init.hpp"
#include "server/tavu_server/notebook_bootstrap.hpp"

namespace tavu_server::settings {

namespace fs = std::filesystem;
namespace log = base::log;

namespace {
// Target of the log lines of check_model_bump, and so the name by which a `TAVU_SERVER_LOG` filter
// selects them.
constexpr auto kTarget = "tavu_server";

// Used for the paths this code builds itself, from the temporary folder, the database's folder or
// the executable's folder. A path given in a variable is stored as it was read.
std::string path_text(const fs::path& p) { return base::utf::sanitize(p.string()); }

// Adding a variable starts here: a lookup of a name without a kVariable row throws. Rows of one
// group must stay together, because list_text prints a heading whenever the group changes. The
// default column is not parsed, so a changed default has to be edited here and where it is
// applied; 1024 for `DOC_SIMILARITY_DIM`, for example, stands again in doc_similarity_settings.
// Rows of kind kPlatform and kFile serve the listing only.
const Entry kTable[] = {
    {"Server and logs", "TAVU_SERVER_LOG", "`info,zarvi_lint=off,zarvi_lint_core=off,prh_lint=off`",
     "the log filter, as targets and levels.", Kind::kVariable},
    {"Server and logs", "TAVU_SERVER_MAX_BODY_BYTES", "1073741824, 1 GiB",
     "the largest request body kept; a larger one is answered 413.", Kind::kVariable},
    {"Server and logs", "TAVU_SERVER_HEADER_TIMEOUT_SECS", "30",
     "a request head must arrive within it.", Kind::kVariable},
    {"Server and logs", "TAVU_SERVER_IDLE_TIMEOUT_SECS", "120",
     "a kept-alive connection without a request is closed after it.", Kind::kVariable},
    {"Server and logs", "TAVU_SERVER_BODY_STALL_TIMEOUT_SECS", "60",
     "a request body that moves no byte for that long is dropped.", Kind::kVariable},
    {"Server and logs", "TAVU_SERVER_MIN_BODY_BYTES_PER_SEC", "1024, 0 for none",
     "what a request body must bring per second of reading, on average, once read for the grace "
     "time; slower, the connection closes.",
     Kind::kVariable},
    {"Server and logs", "TAVU_SERVER_BODY_RATE_GRACE_SECS", "10", "that grace time.",
     Kind::kVariable},
    {"Server and logs", "TAVU_SERVER_BODY_BUDGET_BYTES", "a fortieth of physical memory",
     "the request bodies all requests together hold until answered; a body larger than it runs "
     "alone.",
     Kind::kVariable},
    {"Server and logs", "TAVU_SERVER_BODY_BUDGET_WAIT_SECS", "5",
     "how long a body waits for room in that budget before it is answered 503 with `Retry-After`.",
     Kind::kVariable},
    {"Server and logs", "SENTRY_DSN", "unset: no error reporting", "the error-reporting service.",
     Kind::kVariable},
    {"Server and logs", "SENTRY_RELEASE", "unset", "the release named in error reports.",
     Kind::kVariable},
    {"Server and logs", "SENTRY_ENVIRONMENT", "unset", "the environment named in error reports.",
     Kind::kVariable},
    {"Server and logs", "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "unset",
     "the OTLP/HTTP trace collector; wins over the next one.", Kind::kVariable},
    {"Server and logs", "OTEL_EXPORTER_OTLP_ENDPOINT", "`http://localhost:4318`",
     "the collector base; \"/v1/traces\" is added.", Kind::kVariable},
    {"Server and logs", "OTEL_EXPORTER_OTLP_TRACES_HEADERS", "unset",
     "headers of the export, `key=value,…`; wins over the next one.", Kind::kVariable},
    {"Server and logs", "OTEL_EXPORTER_OTLP_HEADERS", "unset",
     "headers of the export, `key=value,…`.", Kind::kVariable},
    {"Server and logs", "OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "unset",
     "the export time-out in milliseconds; wins over the next one.", Kind::kVariable},
    {"Server and logs", "OTEL_EXPORTER_OTLP_TIMEOUT", "10000",
     "the export time-out in milliseconds.", Kind::kVariable},
    {"Server and logs", "OTEL_EXPORTER_OTLP_TRACES_COMPRESSION", "unset",
     "any value turns the exporter off (no compression is available).", Kind::kVariable},
    {"Server and logs", "OTEL_EXPORTER_OTLP_COMPRESSION", "unset", "the same.", Kind::kVariable},
    {"Server and logs", "OTEL_TRACES_SAMPLER", "`parentbased_always_on`",
     "`always_on`, `always_off`, `traceidratio` or their `parentbased_` forms.", Kind::kVariable},
    {"Server and logs", "OTEL_TRACES_SAMPLER_ARG", "1.0", "the ratio of the ratio samplers.",
     Kind::kVariable},
    {"Server and logs", "OTEL_RESOURCE_ATTRIBUTES", "unset",
     "extra resource attributes, `key=value,…`.", Kind::kVariable},
    {"Server and logs", "OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT", "128", "attributes kept per span.",
     Kind::kVariable},
    {"Server and logs", "OTEL_SPAN_EVENT_COUNT_LIMIT", "128", "events kept per span.",
     Kind::kVariable},
    {"Server and logs", "OTEL_EVENT_ATTRIBUTE_COUNT_LIMIT", "128", "attributes kept per event.",
     Kind::kVariable},
    {"Server and logs", "OTEL_BSP_MAX_QUEUE_SIZE", "2048",
     "spans waiting for export; more are dropped.", Kind::kVariable},
    {"Server and logs", "OTEL_BSP_SCHEDULE_DELAY", "5000", "milliseconds between two exports.",
     Kind::kVariable},
    {"Server and logs", "OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "512", "spans per export.",
     Kind::kVariable},
    {"Server and logs", "OTEL_BSP_EXPORT_TIMEOUT", "30000", "milliseconds an export may take.",
     Kind::kVariable},
    {"Folders and outbound connections", "LOCALAPPDATA", "unset",
     "the per-user data folder (dictionary cache, PDFium copy).", Kind::kPlatform},
    {"Folders and outbound connections", "XDG_DATA_HOME", "unset",
     "the per-user data folder when `LOCALAPPDATA` is unset.", Kind::kPlatform},
    {"Folders and outbound connections", "HOME", "the user's home",
     "`~/.local/share` is the per-user data folder when both are unset.", Kind::kPlatform},
    {"Folders and outbound connections", "TMPDIR", "`/tmp`",
     "the temporary folder, where the default configuration, index and notebook files live.",
     Kind::kPlatform},
    {"Folders and outbound connections", "TEMP", "unset",
     "the temporary folder when `TMPDIR` is unset.", Kind::kPlatform},
    {"Folders and outbound connections", "TMP", "unset",
     "the temporary folder when `TMPDIR` and `TEMP` are unset.", Kind::kPlatform},
    {"Folders and outbound connections", "TAVU_CA_BUNDLE", "unset: the system's roots",
     "a file of trusted TLS roots for every outbound connection.", Kind::kVariable},
    {"Folders and outbound connections", "no_proxy", "unset",
     "hosts reached without a proxy, as curl reads it; this machine is always among them.",
     Kind::kVariable},
    {"Folders and outbound connections", "NO_PROXY", "unset",
     "the same, read when `no_proxy` is unset. (libcurl itself reads `http_proxy`, `https_proxy` "
     "and `all_proxy`.)",
     Kind::kVariable},
    {"Folders and outbound connections", "TAVU_OUTBOUND_DEADLINE_SECS", "120, at least 1",
     "every outbound call (Box, Graph, sign-in, downloads) ends when not answered within it, and "
     "so does a Box listing of a folder's items or a file's versions with all its pages; a "
     "transfer of a file or model goes on past it while it moves at least 1 KiB a second over "
     "each 30 seconds.",
     Kind::kVariable},
    {"Folders and outbound connections", "TAVU_BROWSER_COMMAND", "unset: the default browser",
     "the program given the sign-in address as its only argument (Box and SharePoint).",
     Kind::kVariable},
    {"Files beside the executable", "kiq_config.json", "none",
     "the law-citation configuration, read at start-up with `--enable-kirto`; when it cannot be "
     "read, decoded or parsed, \"failed to initialize kirto\" is logged with the failing step and "
     "/kirto/parse stays absent. No configuration ships with the server (the one in "
     "`testdata/kirto/` is for the tests).",
     Kind::kFile},
    {"Files beside the executable", "libpdfium.so", "none",
     "PDFium, when `PDFIUM_LIB_PATH` is unset.", Kind::kFile},
    {"Files beside the executable", "vec0.so", "copied there by the build",
     "the sqlite-vec extension of the notebook and similarity stores.", Kind::kFile},
    {"PDF reading", "PDFIUM_LIB_PATH", "unset", "the PDFium library to load.", Kind::kVariable},
    {"PDF reading", "PDFIUM_DOWNLOAD_BASE_URL", "empty: no download",
     "where the PDFium release archive is fetched from.", Kind::kVariable},
    {"PDF reading", "PDFIUM_SHA256", "empty: no download",
     "the digest the downloaded library must have.", Kind::kVariable},
    {"PDF reading", "PDFIUM_AUTO_CACHE_DIR", "`Tavu/pdfium/` in the per-user data folder",
     "where the downloaded copy is kept.", Kind::kVariable},
    {"PDF reading", "QUORVEL_OCR_PAGE_CONCURRENCY", "a third of the cores, 2 to 4",
     "pages recognised at once.", Kind::kVariable},
    {"Box", "TAVU_BOX_DEFAULT_API_BASE", "`https://api.box.com/2.0`", "the Box API.",
     Kind::kVariable},
    {"Box", "TAVU_BOX_DEFAULT_UPLOAD_BASE", "`https://upload.box.com/api/2.0`",
     "the Box upload API.", Kind::kVariable},
    {"Box", "TAVU_BOX_API_HOST", "`api.box.com`", "the host the representation addresses may name.",
     Kind::kVariable},
    {"Box", "TAVU_BOX_CONTENT_DOMAIN", "`boxcloud.com`",
     "the domain the representation contents may come from.", Kind::kVariable},
    {"Box", "TAVU_BOX_AUTH_URL", "`https://account.box.com/api/oauth2/authorize`",
     "Box's authorisation page.", Kind::kVariable},
    {"Box", "TAVU_BOX_TOKEN_URL", "`https://api.box.com/oauth2/token`", "Box's token endpoint.",
     Kind::kVariable},
    {"Box", "TAVU_BOX_REDIRECT_URL", "`http://localhost:8080/callback`",
     "the loopback redirect address of the sign-in; a host other than 127.x.x.x, [::1] or "
     "localhost is refused (logged at start-up, and every sign-in fails before it listens).",
     Kind::kVariable},
    {"Box", "TAVU_BOX_WEB_BASE", "`https://app.box.com`",
     "the similarity searches link Box hits to it, \"/file/\" and the file id.", Kind::kVariable},
    {"Box", "TAVU_BOX_API_BASE", "unset: the Box client's",
     "the Box API of the similarity index run.", Kind::kVariable},
    {"Box", "TAVU_BOX_OAUTH_TOKEN_URL", "unset: `TAVU_BOX_TOKEN_URL`'s",
     "the token endpoint of the similarity index run's refreshes.", Kind::kVariable},
    {"SharePoint (with `--enable-sharepoint-integration`)", "SHAREPOINT_CLIENT_ID",
     "the id fixed at build time, `-DTAVU_SHAREPOINT_CLIENT_ID=…`; none by default, and then the "
     "integration stays off with a warning",
     "the application's client id.", Kind::kVariable},
    {"SharePoint (with `--enable-sharepoint-integration`)", "SHAREPOINT_GRAPH_BASE_URL",
     "`https://graph.microsoft.com/v1.0`", "Microsoft Graph.", Kind::kVariable},
    {"SharePoint (with `--enable-sharepoint-integration`)", "SHAREPOINT_AUTHORITY",
     "`https://login.microsoftonline.com`", "the identity platform.", Kind::kVariable},
    {"SharePoint (with `--enable-sharepoint-integration`)", "SHAREPOINT_SCOPES",
     "`Sites.ReadWrite.All Files.ReadWrite.All User.Read offline_access`",
     "the scopes of the sign-in.", Kind::kVariable},
    {"SharePoint (with `--enable-sharepoint-integration`)", "SHAREPOINT_LOGIN_TIMEOUT_SECS", "300",
     "how long the sign-in waits for the browser.", Kind::kVariable},
    {"SharePoint (with `--enable-sharepoint-integration`)", "SHAREPOINT_TOKEN_TIMEOUT_SECS", "60",
     "how long a token request may take.", Kind::kVariable},
    {"Document similarity", "DOC_SIMILARITY_CONFIG_PATH",
     "`tavu-doc-similarity-config.json` in the temporary folder", "the index configuration.",
     Kind::kVariable},
    {"Document similarity", "DOC_SIMILARITY_DB_PATH", "unset: the model-free engine",
     "the index database.", Kind::kVariable},
    {"Document similarity", "DOC_SIMILARITY_CACHE_PATH", "unset: the model-free engine",
     "the index cache.", Kind::kVariable},
    {"Document similarity", "DOC_SIMILARITY_MODEL_DIR", "unset: the model-free engine",
     "the static embedding model (`tokenizer.json`, `model.safetensors`); the notebook's static "
     "engine too.",
     Kind::kVariable},
    {"Document similarity", "DOC_SIMILARITY_MODEL_META_PATH", "unset: the model-free engine",
     "the model record.", Kind::kVariable},
    {"Document similarity", "DOC_SIMILARITY_DIM", "1024", "the embedding width.", Kind::kVariable},
    {"Document similarity", "DOC_SIMILARITY_BOX_CATALOG_PATH",
     "`box-catalog.sqlite` beside `DOC_SIMILARITY_DB_PATH`, else "
     "`tavu-doc-similarity-box-catalog.sqlite` in the temporary folder",
     "the Box file catalog.", Kind::kVariable},
    {"Document similarity", "DOC_SIMILARITY_MODEL_REPO", "`varnowen/static-embedding-japanese`",
     "the model hub repository the missing model files come from.", Kind::kVariable},
    {"Notebook and models", "NOTEBOOK_DATA_DIR", "`tavu-notebook` in the temporary folder",
     "the notebooks, their stores and `registry.json`, the models and `active-model.json`; "
     "`notebooks.lock` keeps a second process out.",
     Kind::kVariable},
    {"Notebook and models", "NOTEBOOK_LLM_GGUF_PATH",
     "unset: the model selected through /notebook/models", "a GGUF model to answer with.",
     Kind::kVariable},
    {"Notebook and models", "NOTEBOOK_LLM_FAMILY", "`gemma`",
     "the chat format of that model, `gemma` or `qwen`.", Kind::kVariable},
    {"Notebook and models", "NOTEBOOK_DISABLE_CAPTION_ENRICHMENT", "unset",
     "`1` or `true` turns the legal-term captions of new chunks off.", Kind::kVariable},
    {"Notebook and models", "TAVU_MODEL_HUB_URL", "`https://huggingface.co`",
     "the model hub (https, or http to this machine); downloads resume their part file.",
     Kind::kVariable},
    {"Notebook and models", "QUORVEL_LLAMA_MODE", "found from the machine",
     "`cpu`, `cuda`/`rocm`/`vulkan`/`discrete` or `metal`/`unified`.", Kind::kVariable},
    {"Notebook and models", "QUORVEL_LLAMA_N_CTX", "from the memory budget, 512 to 8192",
     "the context length of each of the three sequences the key-value cache holds (intent, "
     "rewrite and answer prompts keep their heads apart), so the cache takes three contexts. The "
     "budget is total memory less the model file and 4 GiB; on a discrete GPU, its free memory "
     "less the model when the model fits there, else total memory less 4 GiB (4 GiB when a GPU "
     "mode is forced and none is found); at least 0.5 GiB. The tuned context is 8192 from 8 GiB, "
     "4096 from 4, 2048 from 2, 1024 from 1, else 512, stepped down until its three sequences fit "
     "the budget in the cache type chosen.",
     Kind::kVariable},
    {"Notebook and models", "QUORVEL_LLAMA_N_BATCH", "from the memory budget", "the batch size.",
     Kind::kVariable},
    {"Notebook and models", "QUORVEL_LLAMA_N_GPU_LAYERS", "from the GPU's free memory",
     "layers offloaded to the GPU.", Kind::kVariable},
    {"Notebook and models", "QUORVEL_LLAMA_N_THREADS", "from the cores", "generation threads.",
     Kind::kVariable},
    {"Notebook and models", "QUORVEL_LLAMA_N_THREADS_BATCH", "from the cores", "prompt threads.",
     Kind::kVariable},
    {"Notebook and models", "QUORVEL_LLAMA_KV_TYPE",
     "the tuned choice: `f16` for a budget of 8 GiB or more, `q8_0` from 4 GiB, `q4_0` below that "
     "and on a low-spec machine",
     "the key-value cache type (`f16`, `bf16`, `q8_0`, `q5_0`, `q5_1`, `q4_0`, `q4_1`).",
     Kind::kVariable},
    {"Notebook and models", "QUORVEL_LOW_SPEC", "on for a CPU machine with 8 GiB or less",
     "forces the low-spec choices on or off.", Kind::kVariable},
    {"Notebook and models", "QUORVEL_DISABLE_KV_SNAPSHOT", "unset",
     "any value stops the background save of the key-value cache snapshot.", Kind::kVariable},
};

// The variables of the table, each read once; a name the table does not list as a variable is
// a fault of the code.
class Environment {
 public:
  // Takes the snapshot that the other methods answer from, so a variable changed in the process
  // afterwards has no effect on this object.
  Environment() {
    for (const Entry& e : kTable) {
      // File names such as `vec0.so` are no variables, and the folder variables of kind kPlatform
      // are not looked up through this class.
      if (e.kind != Kind::kVariable) continue;
      // The name is copied into a std::string because a view need not end in a zero byte, which a
      // C string must. A variable for which platform::env gives nothing gets no entry, and that is
      // how text() later knows it as unset.
      if (auto v = platform::env(std::string(e.name).c_str())) values_.emplace(e.name, *v);
    }
  }

  // Returns the value exactly as read, so an empty value comes back as an empty string and not as
  // unset. Callers that want both treated alike use given().
  std::optional<std::string> text(std::string_view name) const {
    // The kind is compared too: asking for `HOME` throws although the table has a row for it. The
    // scan runs on each call, which is cheap enough for settings read at start-up but not meant
    // for a hot path.
    const bool listed = std::any_of(std::begin(kTable), std::end(kTable), [&](const Entry& e) {
      return e.kind == Kind::kVariable && e.name == name;
    });
    // Thrown whether or not the variable is set, so a forgotten row shows on the first run of the
    // code that asks for it and not only on a machine that sets the variable.
    if (!listed) throw std::logic_error("setting missing from the table: " + std::string(name));
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

  // The text when it is set and not empty.
  std::optional<std::string> given(std::string_view name) const {
    // Goes through text(), so the check against the table holds here as well.
    auto v = text(name);
    if (v && v->empty()) return std::nullopt;
    return v;
  }

  // A decimal number (one leading "+" allowed); anything else, `fallback`.
  uint64_t decimal(std::string_view name, uint64_t fallback) const {
    // "+30" gives 30, while "30s", "-5", " 30" and "++5" give the fallback: a value is taken whole
    // or not at all, and nothing is logged when it is refused. "0" is a proper value and does not
    // mean unset.
    auto v = text(name);
    if (!v) return fallback;
    std::string_view s = *v;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // Catches the empty value and a lone "+", which would otherwise pass the loop without a digit
    // and come out as 0.
    if (s.empty()) return fallback;
    uint64_t value = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return fallback;
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
      // 1844674407370955161, a digit 5 gives a bound of 1844674407370955161 and passes, making
      // exactly UINT64_MAX; a digit 6 lowers the bound to 1844674407370955160 and the fallback is
      // returned.
      if (value > (UINT64_MAX - digit) / 10) return fallback;
      value = value * 10 + digit;
    }
    return value;
  }

  // Reads whole seconds through decimal(), with the same rules for malformed text. "45" gives 45
  // seconds, "0" gives zero and "100000" is cut to 86400.
  std::chrono::steady_clock::duration seconds(std::string_view name,
                                              std::chrono::steady_clock::duration fallback) const {
    // Beyond a day a time-out means none that matters; the cap keeps the clock from overflowing.
    constexpr uint64_t kDay = 24 * 60 * 60;
    // The cast drops fractions, so a fallback of 1500 ms would become 1 second. The fallback must
    // not be negative, because it is converted to an unsigned number next.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(fallback).count();
    const uint64_t value = decimal(name, static_cast<uint64_t>(secs));
    // The cap is applied after the fallback is chosen, so a default longer than a day is cut as
    // well.
    return std::chrono::seconds(std::min(value, kDay));
  }

  // A base address without its final "/"s, over `value` when set and not empty.
  void base_address(std::string_view name, std::string& value) const {
    auto v = given(name);
    if (!v) return;
    while (!v->empty() && v->back() == '/') v->pop_back();
    value = std::move(*v);
  }

  // Replaces the default only by a non-empty value and, unlike base_address, keeps final slashes,
  // which can matter in a full address such as a redirect URL. The name is legal because
  // `override` is a keyword only after a member function's declarator.
  void override(std::string_view name, std::string& value) const {
    if (auto v = given(name)) value = std::move(*v);
  }

 private:
  // std::less<> lets find() take a string_view without building a std::string for it. Filled by
  // the constructor only.
  std::map<std::string, std::string, std::less<>> values_;
};

// Tries the explicit path, then the database's folder, then the temporary folder. A database at
// `/data/index.sqlite` gives `/data/box-catalog.sqlite`; a bare `index.sqlite` gives the relative
// `box-catalog.sqlite`, so both files land in the working directory.
std::string box_catalog_path(const Environment& env) {
  if (auto v = env.given("DOC_SIMILARITY_BOX_CATALOG_PATH")) return *v;
  if (auto db = env.text("DOC_SIMILARITY_DB_PATH")) {
    const fs::path p(*db);
    // A root or empty path has no parent folder; a bare file name has the empty one.
    if (!db->empty() && p != p.root_path())
      return path_text(p.parent_path() / "box-catalog.sqlite");
  }
  // Reached when no database is named or its path has no folder to share. The longer file name
  // tells the catalog apart in a folder used by other programs.
  return path_text(platform::temp_dir() / "tavu-doc-similarity-box-catalog.sqlite");
}

// `defaults` stays unmodified and supplies the fallbacks, so a malformed variable leaves that
// limit at the structure's initial value. Sizes and rates go through decimal() and have no upper
// cap; the time-outs go through seconds() and end at a day.
http::ServerLimits server_limits(const Environment& env) {
  const http::ServerLimits defaults;
  http::ServerLimits limits;
  limits.max_body_bytes = env.decimal("TAVU_SERVER_MAX_BODY_BYTES", defaults.max_body_bytes);
  limits.header_timeout = env.seconds("TAVU_SERVER_HEADER_TIMEOUT_SECS", defaults.header_timeout);
  limits.idle_timeout = env.seconds("TAVU_SERVER_IDLE_TIMEOUT_SECS", defaults.idle_timeout);
  limits.body_stall_timeout =
      env.seconds("TAVU_SERVER_BODY_STALL_TIMEOUT_SECS", defaults.body_stall_timeout);
  // The one limit whose fallback is worked out from the machine's memory and not taken from
  // `defaults`.
  limits.body_budget_bytes =
      env.decimal("TAVU_SERVER_BODY_BUDGET_BYTES", default_body_budget_bytes());
  limits.body_budget_wait =
      env.seconds("TAVU_SERVER_BODY_BUDGET_WAIT_SECS", defaults.body_budget_wait);
  // A 0 set by the user arrives as 0, which the table documents as no minimum, while an unset
  // variable gives the default rate.
  limits.min_body_rate = env.decimal("TAVU_SERVER_MIN_BODY_BYTES_PER_SEC", defaults.min_body_rate);
  limits.body_rate_grace =
      env.seconds("TAVU_SERVER_BODY_RATE_GRACE_SECS", defaults.body_rate_grace);
  return limits;
}

// Hands the texts on unparsed and leaves unset ones as nullopt, so the telemetry code has to
// interpret them and apply the documented defaults.
telemetry::Settings telemetry_settings(const Environment& env) {
  telemetry::Settings t;
  t.log_filter = env.text("TAVU_SERVER_LOG");
  t.sentry_dsn = env.text("SENTRY_DSN");
  t.sentry_release = env.text("SENTRY_RELEASE");
  t.sentry_environment = env.text("SENTRY_ENVIRONMENT");
  for (const Entry& e : kTable) {
    // The kind must be tested before text() is called, since text() throws for a row that is not a
    // variable. Selecting by prefix means a new `OTEL_` row is passed on without a change here.
    if (e.kind != Kind::kVariable || !e.name.starts_with("OTEL_")) continue;
    // Names that are unset are left out of the map, so its reader can tell an unset variable from
    // an empty one.
    if (auto v = env.text(e.name)) t.otel.emplace(e.name, std::move(*v));
  }
  return t;
}

// Starts from the defaults built into Endpoints. Only the two base addresses lose their final
// slashes; hosts, full addresses and the browser command are taken as given. The listing deadline
// is not set here but by read(), which knows the outbound deadline.
cloud::box_client::Endpoints box_endpoints(const Environment& env) {
  cloud::box_client::Endpoints e;
  env.base_address("TAVU_BOX_DEFAULT_API_BASE", e.api_base);
  env.base_address("TAVU_BOX_DEFAULT_UPLOAD_BASE", e.upload_base);
  env.override("TAVU_BOX_API_HOST", e.api_host);
  env.override("TAVU_BOX_CONTENT_DOMAIN", e.content_domain);
  env.override("TAVU_BOX_AUTH_URL", e.auth_url);
  env.override("TAVU_BOX_TOKEN_URL", e.token_url);
  env.override("TAVU_BOX_REDIRECT_URL", e.redirect_url);
  env.override("TAVU_BROWSER_COMMAND", e.browser_command);
  return e;
}

// Nothing is parsed here, not even the numbers. An absent value means that the tuned choice
// applies, so no default may be filled in at this point.
toolkit::llm_llamacpp::Overrides llama_overrides(const Environment& env) {
  toolkit::llm_llamacpp::Overrides o;
  o.mode = env.text("QUORVEL_LLAMA_MODE");
  o.n_ctx = env.text("QUORVEL_LLAMA_N_CTX");
  o.n_batch = env.text("QUORVEL_LLAMA_N_BATCH");
  o.n_gpu_layers = env.text("QUORVEL_LLAMA_N_GPU_LAYERS");
  o.n_threads = env.text("QUORVEL_LLAMA_N_THREADS");
  o.n_threads_batch = env.text("QUORVEL_LLAMA_N_THREADS_BATCH");
  o.kv_type = env.text("QUORVEL_LLAMA_KV_TYPE");
  o.low_spec = env.text("QUORVEL_LOW_SPEC");
  // Passed on as text because, by the table, being set is what counts and not the value: even "0"
  // stops the snapshot.
  o.disable_kv_snapshot = env.text("QUORVEL_DISABLE_KV_SNAPSHOT");
  return o;
}

// The four model and index paths stay optional, as their absence selects the model-free engine.
// With value_or the default stands in for an unset variable only; with given() an empty one counts
// as unset too.
DocSimilarity doc_similarity_settings(const Environment& env) {
  DocSimilarity d;
  d.model_dir = env.text("DOC_SIMILARITY_MODEL_DIR");
  d.db_path = env.text("DOC_SIMILARITY_DB_PATH");
  d.cache_path = env.text("DOC_SIMILARITY_CACHE_PATH");
  d.meta_path = env.text("DOC_SIMILARITY_MODEL_META_PATH");
  // Text that is no decimal number gives 1024 as well. The width also goes into the descriptor
  // that check_model_bump compares, so it should match the model in use.
  d.dim = env.decimal("DOC_SIMILARITY_DIM", 1024);
  d.model_repo = env.text("DOC_SIMILARITY_MODEL_REPO").value_or(std::string(kDefaultModelRepo));
  d.config_path =
      env.text("DOC_SIMILARITY_CONFIG_PATH")
          .value_or(path_text(platform::temp_dir() / "tavu-doc-similarity-config.json"));
  d.box_catalog_path = box_catalog_path(env);
  // Left absent when unset or empty, so that the similarity index run falls back to the Box
  // client's own addresses, as the table says.
  d.box_api_base = env.given("TAVU_BOX_API_BASE");
  d.box_token_url = env.given("TAVU_BOX_OAUTH_TOKEN_URL");
  return d;
}

// The family and the caption switch are interpreted by helpers shared with the notebook code,
// which receive the optional and so decide themselves what an unset variable means.
Notebook notebook_settings(const Environment& env) {
  Notebook n;
  n.data_dir =
      env.text("NOTEBOOK_DATA_DIR").value_or(path_text(platform::temp_dir() / "tavu-notebook"));
  n.gguf_path = env.text("NOTEBOOK_LLM_GGUF_PATH");
  n.llm_family = notebook_llm_family(env.text("NOTEBOOK_LLM_FAMILY"));
  // The variable says "disable" and the field says "enabled", hence the negation.
  n.caption_enrichment =
      !caption_enrichment_disabled(env.text("NOTEBOOK_DISABLE_CAPTION_ENRICHMENT"));
  return n;
}

// Both time-outs stay text here: they do not pass through seconds(), so neither its fallback nor
// its cap of a day applies to them at this stage.
SharePoint sharepoint_settings(const Environment& env) {
  SharePoint s;
  s.client_id = env.text("SHAREPOINT_CLIENT_ID");
  s.graph_base_url = env.text("SHAREPOINT_GRAPH_BASE_URL");
  s.authority = env.text("SHAREPOINT_AUTHORITY");
  s.scopes = env.text("SHAREPOINT_SCOPES");
  s.login_timeout = env.text("SHAREPOINT_LOGIN_TIMEOUT_SECS");
  s.token_timeout = env.text("SHAREPOINT_TOKEN_TIMEOUT_SECS");
  s.browser_command = env.text("TAVU_BROWSER_COMMAND");
  return s;
}

// Links are made by adding "/file/" and an id, so a final slash here would double the one in the
// link.
std::string box_web_base(const Environment& env) {
  auto v = env.text("TAVU_BOX_WEB_BASE");
  if (v) {
    while (!v->empty() && v->back() == '/') v->pop_back();
  }
  // Tested after the trimming, so that a value made of slashes alone also ends at the default and
  // not as an empty base.
  if (!v || v->empty()) return "https://app.box.com";
  return std::move(*v);
}

}  // namespace

// The view refers to a static array and stays valid for the whole run of the program.
std::span<const Entry> table() { return kTable; }

// Builds one block per group, a heading and then a line per row such as "- `DOC_SIMILARITY_DIM`
// (1024): the embedding width." The default text brings its own backquotes where it needs them, so
// none are added around it.
std::string list_text() {
  std::string out;
  std::string_view group;
  for (const Entry& e : kTable) {
    // `group` starts empty, so the first row already prints its heading; the blank line before a
    // heading is left out there because `out` is still empty.
    if (e.group != group) {
      if (!out.empty()) out += '\n';
      out += e.group;
      out += ":\n";
      group = e.group;
    }
    out += "- `";
    out += e.name;
    out += "` (";
    out += e.default_text;
    out += "): ";
    out += e.doc;
    out += '\n';
  }
  return out;
}

// All parts are filled from one snapshot, so they agree with each other even if the environment
// changes meanwhile. A variable without a table row ends this call with std::logic_error.
Settings read() {
  const Environment env;
  Settings s;
  s.telemetry = telemetry_settings(env);
  s.server_limits = server_limits(env);
  // An empty string stands for the system's own roots.
  s.http_client.ca_bundle = env.text("TAVU_CA_BUNDLE").value_or("");
  // `NO_PROXY` counts only when `no_proxy` is unset: setting `no_proxy` to an empty value hides
  // it.
  s.http_client.no_proxy = env.text("no_proxy").value_or(env.text("NO_PROXY").value_or(""));
  // "0" is raised to 1000 ms and "5" gives 5000 ms. The type is spelled out for std::max because
  // its two arguments must have one type. The fallback is the deadline the structure starts with,
  // read before the assignment replaces it.
  s.http_client.deadline = std::max<std::chrono::milliseconds>(
      std::chrono::seconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(env.seconds(
                                   "TAVU_OUTBOUND_DEADLINE_SECS", s.http_client.deadline)));
  s.pdfium.download_base_url = env.text("PDFIUM_DOWNLOAD_BASE_URL").value_or("");
  s.pdfium.sha256 = env.text("PDFIUM_SHA256").value_or("");
  s.pdfium_places.library = env.text("PDFIUM_LIB_PATH");
  s.pdfium_places.cache_dir = env.text("PDFIUM_AUTO_CACHE_DIR");
  s.ocr_page_concurrency = env.text("QUORVEL_OCR_PAGE_CONCURRENCY");
  s.llama = llama_overrides(env);
  s.box_endpoints = box_endpoints(env);
  // Has to come after both the outbound deadline and box_endpoints are assigned: earlier, it would
  // copy the unconfigured deadline or be overwritten with the whole structure.
  s.box_endpoints.listing_deadline = s.http_client.deadline;
  s.box_web_base = box_web_base(env);
  s.sharepoint = sharepoint_settings(env);
  s.doc_similarity = doc_similarity_settings(env);
  s.notebook = notebook_settings(env);
  s.model_hub_url =
      env.text("TAVU_MODEL_HUB_URL").value_or(std::string(model_hub::kDefaultHubBase));
  return s;
}

// A server at `/opt/tavu/server` gives `/opt/tavu/kiq_config.json`. When the executable's path is
// not known, the bare name is returned and is looked up in the working directory. Whether the file
// exists is not checked.
std::string citation_config_path() {
  const auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return "kiq_config.json";
  return path_text(exe->parent_path() / "kiq_config.json");
}

uint64_t default_body_budget_bytes() {
  // The work on a body may take ten times its size: bodies and their work then stay within a
  // quarter of the machine's memory.
  const uint64_t total = platform::total_memory_bytes();
  // A total of 0 means the memory size could not be found, and 256 MiB is used, the same as a
  // machine with 10 GiB gets. With 16 GiB the result is 429496729 bytes, about 410 MiB.
  return total == 0 ? uint64_t{256} << 20 : total / 40;
}

// The name is a constant and does not follow `DOC_SIMILARITY_MODEL_REPO`; only the folder and the
// width come from the settings.
doc_similarity::ModelDescriptor current_model_descriptor(const std::string& model_dir,
                                                         uint64_t dim) {
  return {"static-embedding-japanese", model_dir, dim};
}

// Deletes the Box catalog when the recorded model differs from the configured one. It does nothing
// without a model folder and a model record, since there is then nothing to compare. Call it
// before the catalog is opened: a connection already open would go on with the removed files.
void check_model_bump(const DocSimilarity& settings, const std::string& catalog_path) {
  const auto& model_dir = settings.model_dir;
  if (!model_dir) return;
  const auto& meta = settings.meta_path;
  if (!meta) return;
  // The result has two layers, an error or a yes/no answer, which is why `bump` and `*bump` are
  // tested separately below.
  const auto bump =
      doc_similarity::detect_model_bump(*meta, current_model_descriptor(*model_dir, settings.dim));
  // An undecided comparison is not treated as a change, because deleting cannot be undone while a
  // kept catalog can still be removed at a later start.
  if (!bump) {
    log::error(kTarget, "model bump 判定に失敗 (box catalog は保持)",
               {{"error", bump.error().message()}});
    return;
  }
  if (!*bump) return;
  log::warn(kTarget, "doc-similarity: model bump につき box catalog も削除します",
            {{"path", catalog_path}});
  // SQLite keeps its write-ahead log and shared-memory index in these two side files. They must go
  // with the database, so that a new catalog of the same name does not meet the old one's log.
  for (const std::string& file : {catalog_path, catalog_path + "-wal", catalog_path + "-shm"}) {
    // A missing file is the wanted result and no error; the side files are often absent. Any other
    // failure is logged and the loop goes on, so one stuck file does not keep the rest, and the
    // caller is not told.
    if (std::remove(file.c_str()) != 0 && errno != ENOENT) {
      log::error(kTarget, "box catalog 削除に失敗",
                 {{"error", std::strerror(errno)}, {"path", file}});
    }
  }
}

}  // namespace tavu_server::settings
