// Latency of a notebook question up to its first token, over HTTP (the real server: guard, JSON,
// the event stream) against the same ask on the facade in process, side by side: once with the
// static engine over the tiny embedding model and a tiny GGUF model, once with the dummy engine
// and the development stub, where only the framework's share shows.
//   bench_notebook [runs [pause between HTTP asks, ms]]
// With --first-token, the time to the first answer token of asks with new questions, in process
// through the static engine and the generated bench model (about 100M weights; every generated
// token is one byte, so the intent and rewrite steps generate their whole 80 and 256 tokens),
// against llama-bench on the same GGUF, threads, batch and cache type in the same run: pp of the
// prompt tokens each step still decodes at the depth it reuses, tg of the tokens it generates.
// Prints where the time goes per step and the ratio to llama-bench's sum.
//   bench_notebook --first-token --llama-bench PATH [--threads N] [--asks N] [MODEL.gguf]
// (bench/notebook/first-token.sh builds llama-bench and runs this.)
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
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/notebook/engine.hpp"
#include "base/log.hpp"
#include "gguf_gen.hpp"
#include "llama_bench.hpp"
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

// A folder emptied now and removed when the bench ends.
struct ScratchDir {
  explicit ScratchDir(fs::path d) : dir(std::move(d)) { fs::remove_all(dir); }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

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

// --- time to the first answer token against llama-bench ---

// One generation of an ask: its limit tells the step (80 intent, 256 rewrite, else answer).
struct Step {
  uint32_t max_tokens = 0;
  size_t generated = 0;  // bytes, one per token with the bench model
  Clock::time_point start, end;
};

// Notes when each generation runs and how much it generates.
class Timed final : public toolkit::core::Llm {
 public:
  explicit Timed(std::shared_ptr<toolkit::core::Llm> inner) : inner_(std::move(inner)) {}
  asio::awaitable<base::expected<void, toolkit::core::Error>> generate(
      toolkit::core::GenerateRequest&& request, toolkit::core::TokenCallback&& on_token) override {
    auto step = std::make_shared<Step>();
    step->max_tokens = request.max_tokens;
    step->start = Clock::now();
    {
      std::lock_guard lock(mutex_);
      steps_.push_back(step);
    }
    toolkit::core::TokenCallback tap = [step, on_token = std::move(on_token)](std::string piece) {
      step->generated += piece.size();
      on_token(std::move(piece));
    };
    auto op = inner_->generate(std::move(request), std::move(tap));
    auto done = co_await std::move(op);
    step->end = Clock::now();
    co_return done;
  }
  std::vector<std::shared_ptr<Step>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(steps_, {});
  }

 private:
  std::shared_ptr<toolkit::core::Llm> inner_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Step>> steps_;
};

const char* const kQuestions[] = {
    "委託業務の報酬の支払時期はいつですか",     "秘密保持義務はいつまで続きますか",
    "契約を解除できるのはどのような場合ですか", "損害賠償の上限はいくらですか",
    "再委託をするには何が必要ですか",           "報酬の振込手数料はどちらが負担しますか",
    "秘密情報から除かれる情報は何ですか",       "解除の通知はどのように行いますか",
    "損害賠償を請求できる期間はありますか",     "再委託先の責任は誰が負いますか",
};

// 20 contract texts of three clauses each, about 500 bytes apiece.
std::vector<fs::path> write_contracts(const fs::path& dir) {
  fs::create_directories(dir);
  const char* topics[] = {"報酬", "秘密保持", "解除", "損害賠償", "再委託"};
  std::vector<fs::path> out;
  for (int i = 0; i < 20; ++i) {
    const fs::path p = dir / ("契約書" + std::to_string(i) + ".txt");
    const std::string t = topics[i % 5];
    std::ofstream(p) << "第" << i + 1 << "条（" << t << "）\n甲及び乙は、" << t
                     << "について本条の定めに従い誠実に対応するものとし、相手方の書面による承諾"
                        "なく本条の定めを変更してはならない。\n"
                     << t << "に関する通知は書面により行い、相手方に到達した日に効力を生じる。\n"
                     << "本条に定めのない事項は、甲乙協議の上、信義に従い誠実に解決する。\n";
    out.push_back(p);
  }
  return out;
}

struct Figures {
  std::vector<double> first_token, cancel_to_end;
  // Per step, the median of: prompt tokens still decoded, tokens reused, tokens generated, and
  // the step's start and end after the ask's start (ms).
  struct Part {
    std::vector<double> fresh, reused, generated, start, end;
  };
  Part intent, rewrite, answer;
};

int first_token_bench(int argc, char** argv) {
  constexpr uint32_t kBatch = 512;
  bench::LlamaBenchSettings settings{"", "", 4, kBatch, "f16", 0};
  int asks = 8;
  std::string model = bench::read_bench_args(argc, argv, 2, settings, {{"--asks", &asks}});
  const int max_asks = static_cast<int>(std::size(kQuestions)) - 1;
  const int threads = settings.threads;
  if (settings.program.empty() || threads < 1 || asks < 1 || asks > max_asks) {
    std::fprintf(stderr,
                 "usage: bench_notebook --first-token --llama-bench PATH [--threads N] "
                 "[--asks 1..%d] [MODEL.gguf]\n",
                 max_asks);
    return 1;
  }
  const fs::path root =
      fs::temp_directory_path() / ("tavu-bench-first-token-" + std::to_string(::getpid()));
  const ScratchDir scratch{root};
  const auto files = write_contracts(root / "sources");
  if (model.empty()) {
    model = (root / "bench.gguf").string();
    gguf_gen::TinyModel options = gguf_gen::bench_model();
    options.context_length = 8192;
    std::string error;
    if (!gguf_gen::write_tiny_model(model, options, error)) {
      std::fprintf(stderr, "gguf: %s\n", error.c_str());
      return 1;
    }
  }
  settings.model = model;
  toolkit::llm_llamacpp::Overrides overrides;
  overrides.n_threads = std::to_string(threads);
  overrides.n_threads_batch = std::to_string(threads);
  overrides.n_ctx = "8192";
  overrides.n_batch = std::to_string(kBatch);
  overrides.kv_type = "f16";
  overrides.disable_kv_snapshot = "1";
  toolkit::llm_llamacpp::set_overrides(std::move(overrides));
  auto lines = std::make_shared<bench::CacheLines>();
  base::log::install(*base::log::Filter::parse("warn,quorvel_llm_llamacpp::imp=debug"), {lines});

  auto loaded = notebook::load_llamacpp(model, toolkit::llm_llamacpp::ChatFamily::Gemma);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
    return 1;
  }
  auto timed = std::make_shared<Timed>(*loaded);
  const fs::path model_dir = fs::path(STATIC_JP_FIXTURES) / "flat";
  auto engine = notebook::NotebookEngine::new_static_jp(model_dir, root / "engine", 8, timed);
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().c_str());
    return 1;
  }
  asio::io_context io;
  auto facade = start_in_process(**engine, files, io);
  if (!facade) return 1;

  Figures f;
  for (int a = 0; a <= asks; ++a) {
    auto cancel = base::CancelFlag::make();
    auto options =
        tavu_server::routes::notebook::notebook_ask_options((*engine)->caption_enrichment());
    options.cancel = cancel;
    std::optional<Clock::time_point> first;
    timed->take();
    lines->take();
    const auto start = Clock::now();
    auto asked = run(io, facade->ask(kQuestions[a], options, [&](std::string) {
      if (!first) first = Clock::now();
      cancel.cancel();
    }));
    const auto end = Clock::now();
    (void)asked;
    const auto steps = timed->take();
    const auto cache = lines->take();
    if (a == 0 || !first) continue;  // the first ask decodes the fixed heads: a warm-up
    const auto ms = [&](Clock::time_point t) {
      return std::chrono::duration<double, std::milli>(t - start).count();
    };
    f.first_token.push_back(ms(*first));
    f.cancel_to_end.push_back(std::chrono::duration<double, std::milli>(end - *first).count());
    // The cache lines come in the order the generator took the steps; the intent and the
    // rewrite start at once, in either order, and the intent's prompt is the longer one.
    auto lines_of = cache;
    if (steps.size() >= 2 && lines_of.size() >= 2 && steps[0]->max_tokens == 80 &&
        lines_of[0].first < lines_of[1].first) {
      std::swap(lines_of[0], lines_of[1]);
    }
    for (size_t i = 0; i < steps.size() && i < lines_of.size(); ++i) {
      Figures::Part& part = steps[i]->max_tokens == 80    ? f.intent
                            : steps[i]->max_tokens == 256 ? f.rewrite
                                                          : f.answer;
      part.fresh.push_back(static_cast<double>(lines_of[i].first - lines_of[i].second));
      part.reused.push_back(static_cast<double>(lines_of[i].second));
      part.generated.push_back(static_cast<double>(steps[i]->generated));
      part.start.push_back(ms(steps[i]->start));
      part.end.push_back(ms(steps[i]->end));
    }
  }
  facade.reset();
  engine->reset();

  // llama-bench for what one ask still decodes before its first answer token: each step's new
  // prompt tokens at the depth it reuses, and the intent and rewrite tokens at their depth.
  const auto m = [](const std::vector<double>& v) { return median(v); };
  const auto u = [&](const std::vector<double>& v) { return static_cast<uint32_t>(m(v) + 0.5); };
  double theirs = 0;
  std::printf("threads: %d, batch: %u, cache: f16, asks with a new question: %zu\n", threads,
              kBatch, f.first_token.size());
  const struct {
    const char* name;
    const Figures::Part& part;
    bool generates;
  } parts[] = {
      {"intent", f.intent, true}, {"rewrite", f.rewrite, true}, {"answer", f.answer, false}};
  for (const auto& p : parts) {
    if (p.part.fresh.empty()) continue;
    const uint32_t fresh = u(p.part.fresh), reused = u(p.part.reused), gen = u(p.part.generated);
    const double pp = bench::llama_bench(settings, 3, std::max<uint32_t>(fresh, 1), 0, reused);
    double t = fresh / pp;
    double tg = 0;
    if (p.generates && gen > 0) {
      tg = bench::llama_bench(settings, 3, 0, gen, reused + fresh);
      t += gen / tg;
    }
    theirs += t;
    std::printf(
        "%-8s new prompt %u tokens (reused %u), generated %u; ran %.0f to %.0f ms after the ask "
        "began; llama-bench pp%u@d%u %.1f t/s%s%.1f%s, %.0f ms\n",
        p.name, fresh, reused, gen, m(p.part.start), m(p.part.end), fresh, reused, pp,
        p.generates ? ", tg at depth " : "", p.generates ? tg : 0.0, p.generates ? " t/s" : "",
        t * 1000);
  }
  const double ours = median(f.first_token);
  std::printf("time to first answer token: median %.0f ms (%.0f to %.0f)\n", ours,
              *std::min_element(f.first_token.begin(), f.first_token.end()),
              *std::max_element(f.first_token.begin(), f.first_token.end()));
  std::printf("llama-bench time for the same tokens, one step after the other: %.0f ms\n",
              theirs * 1000);
  std::printf("ratio ours/llama-bench: %.3f\n", ours / (theirs * 1000));
  std::printf("first answer token to the end of the cancelled ask: median %.1f ms\n",
              median(f.cancel_to_end));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--first-token")
    return first_token_bench(argc, argv);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  if (argc > 2) g_pause_ms = std::atoi(argv[2]);
  const fs::path root =
      fs::temp_directory_path() / ("tavu-bench-notebook-" + std::to_string(::getpid()));
  const ScratchDir scratch{root};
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
