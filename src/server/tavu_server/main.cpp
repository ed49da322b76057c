// tavu_server: the process entry and the start-up sequence.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/utf.hpp"
#include "http/server.hpp"
#include "platform/platform.hpp"
#include "server/tavu_server/app.hpp"
#include "server/tavu_server/args.hpp"
#include "server/tavu_server/auth.hpp"
#include "server/tavu_server/settings.hpp"

namespace {

namespace log = base::log;
constexpr auto kTarget = "tavu_server";
constexpr auto kDefaultFilter = "info,zarvi_lint=off,zarvi_lint_core=off,prh_lint=off";

void init_tracing() {
  std::optional<log::Filter> filter;
  if (auto directives = platform::env("TAVU_SERVER_LOG")) filter = log::Filter::parse(*directives);
  if (!filter) filter = log::Filter::parse(kDefaultFilter);
  log::install(std::move(*filter), {log::stderr_sink()});
}

[[noreturn]] void fail(const std::string& message) {
  log::error(kTarget, message);
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  std::exit(1);
}

void print_line(const std::string& line) {
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    fail("failed to write to standard output");
  }
}

int run(int argc, char** argv) {
  boost::asio::io_context io;
  init_tracing();

  std::vector<std::string> args(argv, argv + argc);
  for (const std::string& a : args) {
    if (!base::utf::valid(a)) fail("argument is not valid Unicode");
  }
  const tavu_server::CommandLine cl = tavu_server::parse_command_line(args);

  tavu_server::AppState state;
  if (cl.box) state.box_state = std::make_shared<tavu_server::BoxState>();
  state.cancel_registry = std::make_shared<tavu_server::CancelRegistry>();

  auto doc_nonce = tavu_server::auth::generate_nonce();
  if (!doc_nonce) fail(doc_nonce.error());
  log::info(kTarget, "doc-similarity auth nonce issued (len=64 hex)");
  const std::string config_path = tavu_server::settings::doc_similarity_config_path();
  const std::string catalog_path = tavu_server::settings::default_box_catalog_path();
  tavu_server::settings::check_model_bump(catalog_path);
  print_line("DOC_SIMILARITY_NONCE=" + **doc_nonce + "\n");
  if (!cl.doc_similarity) {
    log::info(kTarget, "doc-similarity: disabled (start with --enable-doc-similarity to initialize)");
  }

  http::Router guarded = tavu_server::build_routes(state);
  auto nonce = tavu_server::auth::generate_nonce();
  if (!nonce) fail(nonce.error());
  print_line("TAVU_SERVER_NONCE=" + **nonce + "\n");
  auto app = std::make_shared<const http::Router>(tavu_server::finish_app(std::move(guarded), *nonce, state, {}));

  const std::string address = "127.0.0.1:" + std::to_string(cl.port);
  log::info(kTarget, "tavu-server listening on " + address);
  auto server = http::Server::bind(io, address, app);
  if (!server) fail(server.error());
  auto serving = server->serve();
  boost::asio::co_spawn(io, std::move(serving), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      fail(std::string("server failed: ") + ex.what());
    }
  });
  base::run_io(io, base::default_thread_count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
