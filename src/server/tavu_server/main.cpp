// tavu_server: the process entry and the start-up sequence.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/utf.hpp"
#include "cloud/box_client/oauth_flow.hpp"
#include "cloud/box_client/refresh_gate.hpp"
#include "http/client.hpp"
#include "http/server.hpp"
#include "platform/file_info.hpp"
#include "platform/platform.hpp"
#include "server/tavu_server/app.hpp"
#include "server/tavu_server/args.hpp"
#include "server/tavu_server/auth.hpp"
#include "server/tavu_server/doc_similarity_init.hpp"
#include "server/tavu_server/kirto_state.hpp"
#include "server/tavu_server/notebook_bootstrap.hpp"
#include "server/tavu_server/pdfium_download.hpp"
#include "server/tavu_server/routes/doc_similarity.hpp"
#include "server/tavu_server/routes/notebook.hpp"
#include "server/tavu_server/routes/notebook_models.hpp"
#include "server/tavu_server/routes/sharepoint_integration.hpp"
#include "server/tavu_server/settings.hpp"
#include "server/telemetry/telemetry.hpp"
#include "toolkit/ingest/ocr.hpp"
#include "toolkit/llm_llamacpp/env_values.hpp"
#include "toolkit/parser_pdf/provision.hpp"

namespace {

namespace log = base::log;
constexpr auto kTarget = "tavu_server";
// A start-up fault that leaves no server: logged (and so reported), then the process ends once
// the error-reporting client has sent what is pending.
struct StartupFailure {
  // Not derived from std::exception, so a handler for that type does not catch it; run() does, and
  // prints this text to standard error.
  std::string message;
};

// Does not return, so callers can use an expected's value right after the check that calls it.
[[noreturn]] void fail(const std::string& message) {
  log::error(kTarget, message);
  throw StartupFailure{message};
}

// Flushes each time because standard output is usually block-buffered when it is a pipe, and a
// process waiting for a nonce line would otherwise not see it. The caller supplies the newline.
void print_line(const std::string& line) {
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    fail("failed to write to standard output");
  }
}

void serve(const std::vector<std::string>& args,
           std::shared_ptr<const tavu_server::settings::Settings> settings);

int run(int argc, char** argv) {
  // Every setting, read once; the components get theirs from here.
  const auto settings =
      std::make_shared<const tavu_server::settings::Settings>(tavu_server::settings::read());
  http::init_client(settings->http_client);
  // Declared outside the try block, so error reporting outlives everything in serve() and is still
  // alive when a start-up fault is handled. Its own failure goes straight to standard error and
  // ends with exit code 1.
  auto reporting = telemetry::init_error_reporting(settings->telemetry);
  if (!reporting) {
    std::fprintf(stderr, "Error: %s\n", reporting.error().c_str());
    return 1;
  }
  try {
    serve(std::vector<std::string>(argv, argv + argc), settings);
  } catch (const StartupFailure& f) {
    std::fprintf(stderr, "Error: %s\n", f.message.c_str());
    return 1;
  }
  return 0;
}

// Builds the components in order of dependence, runs the io context until it stops, then returns.
// What it creates is held in locals, and several components keep raw pointers or references to
// `io` and `client`, so those two are declared early and must stay in this scope.
void serve(const std::vector<std::string>& args,
           std::shared_ptr<const tavu_server::settings::Settings> settings) {
  boost::asio::io_context io;
  telemetry::init_tracing(settings->telemetry);

  // args includes argv[0], so an invalid program path is refused as well. This runs before
  // parsing, which therefore gets valid text only.
  for (const std::string& a : args) {
    if (!base::utf::valid(a)) fail("argument is not valid Unicode");
  }
  const tavu_server::CommandLine cl = tavu_server::parse_command_line(args);

  toolkit::ingest::set_ocr_page_setting(settings->ocr_page_concurrency);
  toolkit::llm_llamacpp::set_overrides(settings->llama);
  toolkit::parser_pdf::set_places(settings->pdfium_places);
  http::Client client(io);
  // A copy, because the settings are const and the fetch callback has to be added. The callback is
  // built on the local client, which is why provisioning is reset after run_io.
  auto pdfium = settings->pdfium;
  pdfium.fetch = tavu_server::pdfium_fetch(client, io, http::ClientRequest{});
  toolkit::parser_pdf::set_provisioning(std::move(pdfium));

  tavu_server::AppState state;
  // Optional: a failure is logged and the server starts without this state, whereas a lint state
  // that cannot be built ends start-up.
  if (cl.kirto) {
    auto kirto = tavu_server::KirtoState::create(tavu_server::settings::citation_config_path());
    if (kirto) {
      state.kirto_state = std::move(*kirto);
    } else {
      log::error(kTarget, "failed to initialize kirto", {{"error", kirto.error()}});
    }
  }
  if (cl.sharepoint) {
    state.sharepoint_state = tavu_server::build_sharepoint_state(io, settings->sharepoint);
  }
  // One refresh at a time per Box credential, for the /box routes and document similarity alike.
  const auto box_refresh_gate = std::make_shared<cloud::box_client::RefreshGate>();
  const auto& box_endpoints = settings->box_endpoints;
  if (cl.box) {
    // The sign-in refuses a redirect address it cannot listen on safely (one that is not
    // loopback among them): said here, not only at the first sign-in.
    const auto sign_in = cloud::box_client::BoxOAuthConfig::defaults(box_endpoints);
    // Only reports the problem; the Box state is set up either way and the server starts.
    if (auto target = cloud::box_client::oauth::flow::callback_target(sign_in); !target) {
      log::error(kTarget,
                 "Box sign-in will refuse TAVU_BOX_REDIRECT_URL: " + target.error().message(),
                 {{"redirect_url", box_endpoints.redirect_url}});
    }
    state.box_state = std::make_shared<tavu_server::BoxState>(
        tavu_server::BoxState{.endpoints = box_endpoints,
                              .refresh_gate = box_refresh_gate,
                              .http = &client,
                              .io = &io,
                              .clock = nullptr,
                              .client = nullptr});
  }
  state.cancel_registry = std::make_shared<tavu_server::CancelRegistry>();
  auto lint_state = tavu_server::LintState::create();
  if (!lint_state) fail(lint_state.error());
  state.lint_state = std::move(*lint_state);

  // This nonce goes to both the document similarity state and the notebook state; the other routes
  // get a second one further down.
  auto doc_nonce = tavu_server::auth::generate_nonce();
  if (!doc_nonce) fail(doc_nonce.error());
  log::info(kTarget, "doc-similarity auth nonce issued (len=64 hex)");
  const std::string& config_path = settings->doc_similarity.config_path;
  const std::string& catalog_path = settings->doc_similarity.box_catalog_path;
  auto doc_config = tavu_server::load_startup_config(config_path);
  tavu_server::settings::check_model_bump(settings->doc_similarity, catalog_path);
  // Captures the settings by shared pointer, so the builder stays usable for as long as the
  // document similarity state keeps it.
  auto build_engine = [settings](bool force_wipe) {
    return tavu_server::init_doc_similarity_engine(*settings, force_wipe);
  };
  auto doc_state = doc_similarity::DocSimState::create(
      *doc_nonce, std::move(build_engine), std::move(doc_config), config_path, catalog_path);
  // Set whether or not cl.box is on, with the same refresh gate as the /box routes, so that both
  // sides share one gate per process.
  doc_state->set_box_runtime({box_endpoints, box_refresh_gate, &client, &io,
                              settings->doc_similarity.box_api_base,
                              settings->doc_similarity.box_token_url});
  // Printed even when document similarity is disabled, because its router is added regardless and
  // the notebook routes use the same nonce. The log line above gives only the length.
  print_line("DOC_SIMILARITY_NONCE=" + **doc_nonce + "\n");
  // The flag decides only whether the initialization task starts, not whether the routes exist.
  if (cl.doc_similarity) {
    tavu_server::spawn_doc_similarity_init_task(io, doc_state, client, settings);
  } else {
    log::info(kTarget,
              "doc-similarity: disabled (start with --enable-doc-similarity to initialize)");
  }

  const std::filesystem::path notebook_dir = settings->notebook.data_dir;
  auto models = tavu_server::routes::notebook::ModelManager::for_data_dir(
      notebook_dir, settings->model_hub_url, client);
  auto notebook_state = tavu_server::routes::notebook::NotebookState::load_registry(
      *doc_nonce, notebook_dir / "registry.json", std::move(models));
  // The callback takes the client by reference and the settings by shared pointer; the client is a
  // local of this function that is still alive while run_io runs.
  tavu_server::spawn_notebook_engine_bootstrap(
      io, notebook_dir, notebook_state, settings, [&client, settings]() {
        return tavu_server::ensure_static_jp_model(client, platform::system_clock(), settings);
      });
  // Kept apart from `guarded`: these two routers work with the nonce issued earlier, while
  // finish_app receives the second nonce together with `guarded`.
  std::vector<http::Router> merged;
  merged.push_back(tavu_server::routes::notebook::router(notebook_state));
  merged.push_back(tavu_server::routes::doc_similarity::router(doc_state, settings->box_web_base));

  http::Router guarded = tavu_server::build_routes(state);
  // Null unless the option was given and the state was built, so without it these routes do not
  // exist.
  if (state.sharepoint_state) {
    guarded.merge(tavu_server::routes::sharepoint_integration::router(state.sharepoint_state));
  }
  auto nonce = tavu_server::auth::generate_nonce();
  if (!nonce) fail(nonce.error());
  // Comes before the bind, so the nonce is already out when the first connection can be accepted.
  print_line("TAVU_SERVER_NONCE=" + **nonce + "\n");
  auto app = std::make_shared<const http::Router>(
      tavu_server::finish_app(std::move(guarded), *nonce, state, std::move(merged)));

  const std::string address = "127.0.0.1:" + std::to_string(cl.port);
  log::info(kTarget, "tavu-server listening on " + address);
  auto server = http::Server::bind(io, address, app, settings->server_limits);
  if (!server) fail(server.error());
  auto serving = server->serve();
  std::string serve_error;
  // Runs when the serving coroutine ends. A normal end leaves the io context alone; an exception
  // has its text stored and stops the context, which lets run_io return. Capturing by reference
  // works because this function is still inside run_io then.
  boost::asio::co_spawn(io, std::move(serving), [&](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      serve_error = ex.what();
    }
    io.stop();
  });
  // Blocks here while the server works; nothing is served before this call, since co_spawn only
  // queues the coroutine.
  base::run_io(io, platform::thread_count());
  toolkit::parser_pdf::set_provisioning({});  // the client goes with this scope
  // Checked after provisioning is cleared, because fail() throws and would skip that step. An
  // empty text means a normal end and exit code 0; otherwise run() returns 1.
  if (!serve_error.empty()) fail("serving failed: " + serve_error);
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
