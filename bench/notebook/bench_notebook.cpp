// Latency of a notebook question up to its first token, over HTTP (the real server: guard, JSON,
// the event stream) against the same ask on the facade in process, side by side: once with the
// static engine over the tiny embedding model and a tiny GGUF model, once with the dummy engine
// and the development stub, where only the framework's share shows.
//   bench_notebook [runs [pause between HTTP asks, ms]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "apps/notebook/engine.hpp"
#include "gguf_gen.hpp"
#include "server/tavu_server/routes/notebook_ask.hpp"
#include "server/tavu_server/testing/server_process.hpp"
#include "toolkit/llm_llamacpp/env_values.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using tavu_server::testing::ServerProcess;

int g_pause_ms = 100;
const char* const kQuestion = "委託業務の報酬の支払時期はいつですか";

// 20 short Japanese contract texts.
std::vector<fs::path> write_sources(const fs::path& dir) {
  fs::create_directories(dir);
  const char* topics[] = {"報酬", "秘密保持", "解除", "損害賠償", "再委託"};
  std::vector<fs::path> out;
  for (int i = 0; i < 20; ++i) {
    const fs::path p = dir / ("契約" + std::to_string(i) + ".txt");
    std::ofstream(p) << "第" << i + 1 << "条（" << topics[i % 5] << "）\n甲は乙に対し、"
                     << topics[i % 5] << "について第" << i + 1
                     << "項の定めに従い誠実に対応する。支払は月末締め翌月末払いとする。\n";
    out.push_back(p);
  }
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Sends the ask and returns the milliseconds until the first token event; the connection then
// closes, which cancels the rest of the answer.
double http_first_token(uint16_t port, const std::string& id, const std::string& nonce) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string body = json{{"question", kQuestion}}.dump();
  const std::string req =
      "POST /notebook/notebooks/" + id +
      "/ask HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + nonce +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  const auto start = Clock::now();
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  double ms = -1;
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    if (got.find("\"type\":\"token\"") != std::string::npos) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    if (got.find("\"type\":\"done\"") != std::string::npos) break;
  }
  ::close(fd);
  return ms;
}

struct Side {
  std::vector<double> http, in_process;
};

// The real server with `env` and a notebook of the 20 files.
struct HttpSide {
  std::unique_ptr<ServerProcess> server;
  std::string id;
};

std::optional<HttpSide> start_http(const std::vector<std::string>& env, const fs::path& sources) {
  HttpSide side{std::make_unique<ServerProcess>(std::vector<std::string>{}, env), {}};
  ServerProcess& server = *side.server;
  if (!server.wait_ready()) {
    std::fprintf(stderr, "server did not start: %s\n", server.stderr_text().c_str());
    return std::nullopt;
  }
  const std::string auth = "Authorization: Bearer " + server.doc_similarity_nonce();
  for (int i = 0; i < 1200; ++i) {
    auto status = server.request("GET", "/notebook/status", "", {auth});
    if (status.body.find("\"engineReady\":true") != std::string::npos) break;
    usleep(50000);
  }
  const auto created = server.request("POST", "/notebook/notebooks", R"({"name":"bench"})",
                                      {auth, "Content-Type: application/json"});
  side.id = json::parse(created.body)["id"];
  const auto added = server.request("POST", "/notebook/notebooks/" + side.id + "/sources",
                                    json{{"paths", {sources.string()}}}.dump(),
                                    {auth, "Content-Type: application/json"});
  if (added.status != 200) {
    std::fprintf(stderr, "add sources: %u %s\n", added.status, added.body.c_str());
    return std::nullopt;
  }
  return side;
}

double http_ask(const HttpSide& side) {
  return http_first_token(side.server->port(), side.id, side.server->doc_similarity_nonce());
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> op) {
  auto future = asio::co_spawn(io, std::move(op), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

// The same files in a facade of `engine`.
std::shared_ptr<toolkit::sdk::Sdk> start_in_process(notebook::NotebookEngine& engine,
                                                    const std::vector<fs::path>& files,
                                                    asio::io_context& io) {
  const base::Uuid id = *base::Uuid::parse("5b0f3c2e-1d4a-4e6b-9c8d-7a6b5c4d3e2f");
  auto facade = engine.sdk_for(id);
  if (!facade) {
    std::fprintf(stderr, "open: %s\n", facade.error().message().c_str());
    return nullptr;
  }
  for (const auto& f : files) {
    auto ingested = run(io, (*facade)->ingest_file(f));
    if (!ingested) {
      std::fprintf(stderr, "ingest: %s\n", ingested.error().message().c_str());
      return nullptr;
    }
  }
  return *facade;
}

// Sdk::ask to its first token callback; the rest of the answer is cancelled.
double in_process_ask(toolkit::sdk::Sdk& facade, bool caption_enrichment, asio::io_context& io) {
  auto cancel = base::CancelFlag::make();
  auto options = tavu_server::routes::notebook::notebook_ask_options(caption_enrichment);
  options.cancel = cancel;
  std::optional<Clock::time_point> first;
  const auto start = Clock::now();
  auto asked = run(io, facade.ask(kQuestion, options, [&](std::string) {
    if (!first) first = Clock::now();
    cancel.cancel();
  }));
  (void)asked;
  return first ? std::chrono::duration<double, std::milli>(*first - start).count() : -1;
}

// Both sides in turn, so that the machine's load falls on both alike; one warm-up each.
bool compare(const HttpSide& http, notebook::NotebookEngine& engine,
             const std::vector<fs::path>& files, int runs, Side& side) {
  asio::io_context io;
  auto facade = start_in_process(engine, files, io);
  if (!facade) return false;
  for (int i = 0; i <= runs; ++i) {
    const double h = http_ask(http);
    usleep(g_pause_ms * 1000);  // the abandoned answer's cancellation settles
    const double p = in_process_ask(*facade, engine.caption_enrichment(), io);
    usleep(g_pause_ms * 1000);
    if (i == 0) continue;
    if (h >= 0) side.http.push_back(h);
    if (p >= 0) side.in_process.push_back(p);
  }
  return true;
}

void report(const char* name, const Side& side) {
  const double h = median(side.http), p = median(side.in_process);
  std::printf(
      "%s: http median %.2f ms (%zu runs), in-process median %.2f ms (%zu runs), ratio %.3f\n",
      name, h, side.http.size(), p, side.in_process.size(), p > 0 ? h / p : 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  if (argc > 2) g_pause_ms = std::atoi(argv[2]);
  const fs::path root =
      fs::temp_directory_path() / ("tavu-bench-notebook-" + std::to_string(::getpid()));
  fs::remove_all(root);
  struct RemoveAtExit {
    fs::path dir;
    ~RemoveAtExit() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove_at_exit{root};
  const auto files = write_sources(root / "sources");
  const fs::path model_dir = fs::path(STATIC_JP_FIXTURES) / "flat";
  const fs::path gguf = root / "tiny.gguf";
  std::string error;
  gguf_gen::TinyModel tiny;
  tiny.context_length = 8192;
  if (!gguf_gen::write_tiny_model(gguf, tiny, error)) {
    std::fprintf(stderr, "gguf: %s\n", error.c_str());
    return 1;
  }
  // The same generator settings for the served side (its environment) and this process.
  ::setenv("QUORVEL_LLAMA_N_THREADS", "2", 1);
  ::setenv("QUORVEL_LLAMA_N_CTX", "8192", 1);
  ::setenv("QUORVEL_DISABLE_KV_SNAPSHOT", "1", 1);
  toolkit::llm_llamacpp::Overrides overrides;
  overrides.n_threads = "2";
  overrides.n_ctx = "8192";
  overrides.disable_kv_snapshot = "1";
  toolkit::llm_llamacpp::set_overrides(std::move(overrides));
  const std::string hub =
      "TAVU_MODEL_HUB_URL=http://127.0.0.1:" + std::to_string(ServerProcess::free_port());

  Side model_side;
  {
    auto http = start_http({"NOTEBOOK_DATA_DIR=" + (root / "http-static").string(),
                            "DOC_SIMILARITY_MODEL_DIR=" + model_dir.string(),
                            "DOC_SIMILARITY_DIM=8", "NOTEBOOK_LLM_GGUF_PATH=" + gguf.string(), hub},
                           root / "sources");
    if (!http) return 1;
    auto model = notebook::load_llamacpp(gguf, toolkit::llm_llamacpp::ChatFamily::Gemma);
    if (!model) {
      std::fprintf(stderr, "%s\n", model.error().message().c_str());
      return 1;
    }
    auto engine =
        notebook::NotebookEngine::new_static_jp(model_dir, root / "in-process-static", 8, *model);
    if (!engine) {
      std::fprintf(stderr, "%s\n", engine.error().c_str());
      return 1;
    }
    if (!compare(*http, **engine, files, runs, model_side)) return 1;
  }
  Side stub_side;
  {
    auto http =
        start_http({"NOTEBOOK_DATA_DIR=" + (root / "http-dummy").string(), hub}, root / "sources");
    if (!http) return 1;
    auto dummy = notebook::NotebookEngine::new_dummy(8);
    if (!compare(*http, *dummy, files, runs, stub_side)) return 1;
  }

  report("static engine, tiny GGUF", model_side);
  report("dummy engine, stub", stub_side);
  return 0;
}
