// The ask route in process: citation values, keep-alive comments while the model is silent, and
// an answer whose client leaves being cancelled.
#include "server/tavu_server/routes/notebook_ask.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.hpp"
#include "http/server.hpp"
#include "http/testing/socket.hpp"

namespace tavu_server::routes::notebook {
namespace {

using http::testing::read_until;

namespace asio = boost::asio;
namespace core = toolkit::core;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Server threads add records while the test thread searches them, hence the mutex around both.
class Records final : public base::log::Sink {
 public:
  void on_record(const base::log::Record& r) override {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(r.message);
  }
  bool has(const std::string& m) {
    std::lock_guard lock(mutex_);
    return std::find(messages_.begin(), messages_.end(), m) != messages_.end();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// The static initializer installs the sink once per process, however many tests ask for it. The
// filter must admit info, the level at which the cancelled ask is logged.
std::shared_ptr<Records> records() {
  static const std::shared_ptr<Records> sink = [] {
    auto s = std::make_shared<Records>();
    base::log::install(*base::log::Filter::parse("info"), {s});
    return s;
  }();
  return sink;
}

TEST(NotebookCitations, RegistryLookupsAndTheEventsJson) {
  ::notebook::NotebookRegistry registry;
  auto nb = registry.create_notebook("n");
  ASSERT_TRUE(nb);
  const base::Uuid known = *base::Uuid::parse("11111111-1111-4111-8111-111111111111");
  const base::Uuid gone = *base::Uuid::parse("22222222-2222-4222-8222-222222222222");
  // Only `known` is registered, so the first hit below, with `gone`, takes the path without a
  // source.
  registry.upsert_source(nb->id, {"/d/a.md", "a.md", 3, known, 5, std::nullopt});
  std::vector<toolkit::sdk::ScoredChunk> hits(2);
  hits[0].chunk.source_id = gone;
  hits[0].chunk.text = "消えた";
  hits[0].score = 0.1f;
  hits[1].chunk.source_id = known;
  hits[1].chunk.text = "本文";
  hits[1].chunk.heading_path = {"第1章", "第2条"};
  hits[1].chunk.page = 4;
  // NaN checks the null score; the 0.1f above checks the widening to double.
  hits[1].score = std::nanf("");
  const auto citations = citations_of(registry, nb->id, hits);
  // Keys appear in byte order, not in the order value_of sets them, because nlohmann::json keeps
  // objects sorted.
  EXPECT_EQ(sources_event(citations),
            R"({"sources":[)"
            R"({"headingPath":[],"index":1,"page":null,"path":null,"score":0.10000000149011612,)"
            R"("text":"消えた","title":null},)"
            R"({"headingPath":["第1章","第2条"],"index":2,"page":4,"path":"/d/a.md","score":null,)"
            R"("text":"本文","title":"a.md"}],"type":"sources"})");
  EXPECT_EQ(sources_event({}), R"({"sources":[],"type":"sources"})");
  EXPECT_EQ(token_event("a\"\n"), R"({"text":"a\"\n","type":"token"})");
  EXPECT_EQ(error_event("x"), R"({"error":"x","type":"error"})");
  EXPECT_EQ(done_event(), R"({"type":"done"})");
}

// A model that writes one token every `tick` for the answer (the 1024-token generation) and
// nothing for the rewriter and classifier; one generation at a time, like a loaded model.
class TickingLlm final : public core::Llm {
 public:
  TickingLlm(Clock::duration first_delay, Clock::duration tick, int tokens)
      : first_delay_(first_delay), tick_(tick), tokens_(tokens) {}

  asio::awaitable<base::expected<void, core::Error>> generate(
      core::GenerateRequest&& request, core::TokenCallback&& on_token) override {
    // Both parameters are references, which a coroutine frame stores only as references. Moving
    // them into locals keeps them alive past the first suspension, whatever the caller does.
    const core::GenerateRequest req = std::move(request);
    const core::TokenCallback cb = std::move(on_token);
    // 1024 is the limit set in notebook_ask_options. Calls with another limit succeed without a
    // token and are not counted.
    if (req.max_tokens != 1024) co_return base::expected<void, core::Error>{};
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // exchange returns the old value, so the loop ends for the one caller that found false.
    // Waiting on a timer leaves the io thread free for other work.
    while (busy_.exchange(true)) {
      timer.expires_after(1ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    // Counted after the wait, so a generation still queued behind another does not count as
    // started.
    ++started_;
    timer.expires_after(first_delay_);
    co_await timer.async_wait(asio::use_awaitable);
    for (int i = 0; i < tokens_; ++i) {
      // Checked before each token: after a cancel, at most the current tick passes before the loop
      // ends.
      if (req.cancel.cancelled()) break;
      cb("t");
      ++emitted_;
      timer.expires_after(tick_);
      co_await timer.async_wait(asio::use_awaitable);
    }
    // Freed before `finished_` rises, so a test that sees the count knows the model can be taken
    // again.
    busy_ = false;
    ++finished_;
    co_return base::expected<void, core::Error>{};
  }

  // Atomic because the io threads write them while the test thread polls.
  std::atomic<int> started_{0}, finished_{0}, emitted_{0};

 private:
  std::atomic<bool> busy_{false};
  Clock::duration first_delay_, tick_;
  int tokens_;
};

class AskServer : public ::testing::Test {
 protected:
  void start(std::shared_ptr<TickingLlm> llm, Clock::duration keep_alive) {
    records();
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("tavu-ask-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The nonce is only a filler: the router below has the ask route without the bearer guard, so
    // no request is checked against it.
    state_ = NotebookState::load_registry(std::make_shared<const std::string>(64, 'a'),
                                          dir_ / "registry.json");
    std::shared_ptr<::notebook::NotebookEngine> engine = ::notebook::NotebookEngine::new_dummy(8);
    engine->swap_llm(llm, {});
    state_->set_engine(engine);
    {
      std::lock_guard lock(state_->registry()->mutex);
      id_ = state_->registry()->registry.create_notebook("n")->id.text();
    }
    // Port 0 lets the system choose a free port; ask() reads the real one from the server.
    http::Router r;
    r.route("POST", "/notebook/notebooks/{id}/ask", ask_notebook(state_, keep_alive));
    auto bound =
        http::Server::bind(io_, "127.0.0.1:0", std::make_shared<const http::Router>(std::move(r)));
    ASSERT_TRUE(bound) << bound.error();
    server_.emplace(std::move(*bound));
    // Spawned before the threads start, since io_context::run returns at once when there is no
    // work.
    asio::co_spawn(io_, server_->serve(), asio::detached);
    threads_.emplace_back([this] { io_.run(); });
    // With a second thread, the connection can go on while the other one is busy with the answer.
    threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    // The accept loop keeps run() from returning, so the context has to be stopped before the
    // joins.
    io_.stop();
    for (auto& t : threads_) t.join();
    std::error_code ec;
    // With an error code, a failed removal does not throw during the teardown.
    fs::remove_all(dir_, ec);
  }
  tcp::socket ask() {
    // This context is never run; the client uses blocking calls only.
    tcp::socket s(client_io_);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
    const std::string body = R"({"question":"報酬は？"})";
    // size() counts bytes, as Content-Length requires, so the Japanese question is measured
    // correctly.
    asio::write(s, asio::buffer("POST /notebook/notebooks/" + id_ +
                                "/ask HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body));
    return s;
  }
  static size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    // The search moves on by one character, so overlapping matches count too: "aa" occurs twice in
    // "aaa".
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  }

  // Members are destroyed in reverse order, so the server goes before the context it was bound to.
  asio::io_context io_;
  asio::io_context client_io_;
  std::shared_ptr<NotebookState> state_;
  std::optional<http::Server> server_;
  std::vector<std::thread> threads_;
  std::string id_;
  fs::path dir_;
};

TEST_F(AskServer, KeepAliveCommentsWhileTheModelIsSilent) {
  auto llm = std::make_shared<TickingLlm>(200ms, 1ms, 3);
  // A 200 ms silence with a 40 ms interval has room for about four comments; asking for two leaves
  // slack for a slow machine.
  start(llm, 40ms);
  tcp::socket s = ask();
  const std::string out = read_until(s, "0\r\n\r\n");
  const size_t first_token = out.find("data: {\"text\"");
  ASSERT_NE(first_token, std::string::npos) << out;
  // One keep-alive as a chunk: the size 3, then the three bytes of ":\n\n", then the chunk's line
  // end.
  EXPECT_GE(count(out.substr(0, first_token), "3\r\n:\n\n\r\n"), 2u) << out;
  EXPECT_EQ(count(out, "data: {\"text\":\"t\",\"type\":\"token\"}"), 3u);
  // The notebook holds no sources, so the list is empty but the event is still sent.
  EXPECT_NE(out.find("data: {\"sources\":[],\"type\":\"sources\"}\n\n"), std::string::npos);
  // The zero-length chunk right behind proves that done is the last event.
  EXPECT_NE(out.find("data: {\"type\":\"done\"}\n\n\r\n0\r\n\r\n"), std::string::npos) << out;
}

// While a damaged store is set aside, an ask answers the damage and asks no model.
TEST_F(AskServer, ADamagedStoreIsAnsweredWithoutTheModel) {
  auto llm = std::make_shared<TickingLlm>(1ms, 1ms, 3);
  start(llm, 1s);
  // The damage is in place before the question arrives, so run_ask meets it in its first check.
  const std::string note = state_->engine()->set_aside_damaged_store(
      *base::Uuid::parse(id_), "database disk image is malformed");
  EXPECT_EQ(note, "notebook store damaged: database disk image is malformed");
  tcp::socket s = ask();
  const std::string out = read_until(s, "0\r\n\r\n");
  EXPECT_NE(out.find("回答の生成に失敗しました: " + note), std::string::npos) << out;
  EXPECT_NE(out.find("data: {\"type\":\"done\"}"), std::string::npos) << out;
  // `started_` counts 1024-token generations only, so this shows that no answer was generated.
  EXPECT_EQ(llm->started_, 0);
}

TEST_F(AskServer, AnAbandonedAnswerStopsAndTheNextAskRunsAtOnce) {
  auto llm = std::make_shared<TickingLlm>(0ms, 10ms, 1000);
  // The 15 s keep-alive lies far beyond the 2 s limit below, so the cancel cannot depend on a
  // keep-alive write failing.
  start(llm, 15s);
  {
    tcp::socket s = ask();
    // Waiting for a token makes sure the generation is running when the socket's destructor closes
    // the connection.
    read_until(s, "data: {\"text\"");
  }  // the client leaves mid-answer
  const auto left = Clock::now();
  while (llm->finished_ < 1 && Clock::now() - left < 5s) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(llm->finished_, 1);
  // Uncancelled, it would run 1000 ticks (10 s); cancelled, the watch's interval and a token.
  EXPECT_LT(Clock::now() - left, 2s);
  // At 10 ms a token, 200 tokens match the same 2 s limit.
  EXPECT_LT(llm->emitted_, 200);
  // The model finishes before run_ask gets to its log line, so the record is polled for, up to
  // about a second.
  for (int i = 0; i < 100 && !records()->has("notebook ask cancelled (client gone)"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(records()->has("notebook ask cancelled (client gone)"));

  // The next question on the same notebook does not wait behind the abandoned one.
  const auto asked = Clock::now();
  tcp::socket s = ask();
  const std::string out = read_until(s, "data: {\"text\"");
  EXPECT_LT(Clock::now() - asked, 2s);
  EXPECT_NE(out.find("data: {\"text\":\"t\",\"type\":\"token\"}"), std::string::npos) << out;
  // The second start shows that the new question got its own generation once the abandoned one had
  // freed the model.
  EXPECT_EQ(llm->started_, 2);
}

}  // namespace
}  // namespace tavu_server::routes::notebook
