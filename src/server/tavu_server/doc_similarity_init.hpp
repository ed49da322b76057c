// The start-up of document similarity: the engine builder over the settings, the download of
// the static Japanese model into DOC_SIMILARITY_MODEL_DIR, and the background task that builds
// and installs the engine, retrying every 30 seconds.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "apps/doc_similarity/state.hpp"
#include "platform/platform.hpp"

namespace http {
class Client;
}

namespace tavu_server {

namespace settings {
struct Settings;
}

inline constexpr std::string_view kDefaultModelRepo = "varnowen/static-embedding-japanese";
inline constexpr std::chrono::seconds kEngineRetryWait{30};

// The builder's body: the dummy engine (dimension 8) unless DOC_SIMILARITY_MODEL_DIR, _DB_PATH,
// _CACHE_PATH and _MODEL_META_PATH are all set (none with `force_wipe`), else the static-jp
// engine after the model check and, on a bump or with `force_wipe`, the wipe.
base::expected<std::shared_ptr<doc_similarity::DocSimEngine>, std::string>
init_doc_similarity_engine(const settings::Settings& settings, bool force_wipe);

// Fetches tokenizer.json and model.safetensors from the hub repository
// (DOC_SIMILARITY_MODEL_REPO) on the model hub when DOC_SIMILARITY_MODEL_DIR lacks either: six
// attempts, pauses of 2, 4, 8, 16 and 32 s on `clock`. Logs every problem; never fails. Calls
// run one at a time.
boost::asio::awaitable<void> ensure_static_jp_model(
    http::Client& client, const platform::Clock& clock,
    std::shared_ptr<const settings::Settings> settings);

// What keeps the static-jp engine from its model, when DOC_SIMILARITY_MODEL_DIR is set: "model
// folder missing: <dir>" or "model file missing: <file>"; none when the files are there.
std::optional<std::string> static_jp_model_problem(const settings::Settings& settings);

// The background task: model files, build, install (and the catalog check), or wait and retry.
boost::asio::awaitable<void> doc_similarity_init_task(
    std::shared_ptr<doc_similarity::DocSimState> state, http::Client& client,
    const platform::Clock& clock, std::shared_ptr<const settings::Settings> settings);

// Spawns the task on `io`; a fault that escapes it is logged.
void spawn_doc_similarity_init_task(boost::asio::io_context& io,
                                    std::shared_ptr<doc_similarity::DocSimState> state,
                                    http::Client& client,
                                    std::shared_ptr<const settings::Settings> settings,
                                    const platform::Clock& clock = platform::system_clock());

// The configuration file at start-up; the default when it is missing or unreadable. An
// unreadable file is logged and moved aside ("<path>.corrupt", or the next free
// "<path>.corrupt.N") before anything can write the path.
doc_similarity::IndexConfig load_startup_config(const std::filesystem::path& path);

// Waits `d`: an Asio timer on the system clock, the clock's own sleep on any other.
boost::asio::awaitable<void> wait_on(const platform::Clock& clock, std::chrono::milliseconds d);

}  // namespace tavu_server
