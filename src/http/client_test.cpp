/*
 * Drives the coroutine client and its blocking form against fake peers that record what reaches
 * them, so a test can check both the outcome and the requests actually sent. Most tests build a
 * request with get and hand it to fetch, which runs one coroutine to its end and returns an answer
 * or an error value. Tests about streaming, cancelling or saving call run themselves and step
 * through an exchange: start, then head, then chunks or the rest of the body. Each test owns its
 * peers, so request counts start from nothing.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <functional>
#include <thread>

#include "base/testing/scratch.hpp"
#include "http/testing/fake_peer.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakePeer;
using testing::RecordedRequest;
using testing::Reply;

// AnswersAndFaults searches error messages for the tail of this value. Change both together, or
// that search passes whatever the messages hold.
constexpr auto kToken = "Bearer tok-5ecret";

// Runs `body` on an io_context served by two threads, as the server's runtime does.
template <class T>
T run(std::function<asio::awaitable<T>(Client&)> body) {
  asio::io_context io;
  // The completion handler writes both of these on whichever thread finishes the coroutine. They
  // are read only after this thread has left run and the other is joined, so they need no lock.
  std::optional<T> result;
  std::exception_ptr fault;
  {
    Client client(io);
    // A lambda coroutine reads its captures from the lambda object, not from its own frame. That
    // object lives in `body`, a parameter that outlasts both io.run calls.
    auto task = body(client);
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
      fault = e;
      if (!e) result.emplace(std::move(value));
    });
    // co_spawn has already queued work, so neither thread finds the context idle and returns
    // early.
    std::thread second([&] { io.run(); });
    io.run();
    // The join must come before the block ends: the client is destroyed there, while `io` still
    // exists, and no handler may be running on it by then.
    second.join();
  }
  // A coroutine that threw leaves `result` empty, so this has to come before the dereference.
  if (fault) std::rethrow_exception(fault);
  return std::move(*result);
}

using Fetched = base::expected<ClientResponse, ClientError>;

// Runs one whole request and returns a failure as a value; only a thrown exception leaves through
// run. The request may be captured by reference because this call blocks until the coroutine is
// done. The default body cap is 1048576 bytes.
Fetched fetch(const ClientRequest& request, size_t max_body = 1 << 20) {
  return run<Fetched>([&](Client& client) -> asio::awaitable<Fetched> {
    co_return co_await client.fetch(request, max_body);
  });
}

// The method stays at the ClientRequest default; tests that send a body set it afterwards.
ClientRequest get(std::string url) {
  ClientRequest r;
  r.url = std::move(url);
  r.headers = {{"Authorization", kToken}};
  return r;
}

// Serves one step of a countdown held in the path: "/hop/" is 5 characters, so "/hop/3" gives 3.
// From there the client goes to 2, 1 and 0, four requests in all.
Reply redirect_chain(const FakePeer& peer, const RecordedRequest& r) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  const int n = std::stoi(r.path.substr(5));
  if (n == 0) return Reply::text("arrived");
  // Odd steps answer 302 and even ones 307, so one chain covers both codes. The chain from 3 opens
  // with a 302, which the case with limit 0 expects to get back.
  return Reply::redirect(peer.url("/hop/" + std::to_string(n - 1)), n % 2 ? 302 : 307);
}

// Sends a table of requests one by one to a single peer and checks for each the answer or error
// kind, the time a failure took, and how many requests arrived. ASSERT stops the whole table at
// the first case with the wrong kind of outcome.
TEST(Client, AnswersAndFaults) {
  FakePeer peer;
  peer.on("GET", "/ok", [](auto&) { return Reply::text("hello"); });
  peer.on("GET", "/empty", [](auto&) { return Reply::text(""); });
  peer.on("GET", "/none", [](auto&) { return Reply::text("", 204); });
  peer.on("GET", "/missing", [](auto&) { return Reply::json(R"({"type":"error"})", 404); });
  peer.on("GET", "/loop", [&](auto&) { return Reply::redirect(peer.url("/loop")); });
  peer.on("GET", "/hop/*", [&](const RecordedRequest& r) { return redirect_chain(peer, r); });
  peer.on("GET", "/chunked", [](auto&) {
    Reply r = Reply::text("chunked and slow");
    r.chunked = true;
    // The 16 bytes leave in six pieces, five of 3 and one of 1, so the client has to join them.
    r.slow_piece = 3;
    r.slow_gap = 2ms;
    return r;
  });
  peer.on("GET", "/stall-head", [](auto&) {
    Reply r = Reply::text("late");
    // Longer than both the 300 ms stall timeout of this case and the 2 s a failure may take, so
    // waiting for the peer cannot pass.
    r.head_delay = 3s;
    return r;
  });
  peer.on("GET", "/stall-body", [](auto&) {
    Reply r = Reply::text(std::string(4000, 'x'));
    // Half the body arrives before the pause, so the stall timeout has to work after bytes have
    // moved, not just while waiting for the head.
    r.stall_at = 2000;
    r.stall_for = 3s;
    return r;
  });
  peer.on("GET", "/reset", [](auto&) {
    Reply r = Reply::text(std::string(4000, 'x'));
    // The client already holds a status and 2000 of 4000 bytes here; it must report an error
    // rather than return the short body.
    r.reset_at = 2000;
    return r;
  });
  // 5000 bytes exceed the cap of 4096 that the loop below passes to fetch.
  peer.on("GET", "/big", [](auto&) { return Reply::text(std::string(5000, 'x')); });
  peer.start();

  // Entries fill these fields by position, so a new field belongs at the end. Fields left out keep
  // their defaults, which suit a case that sends one request.
  struct Case {
    std::string name;
    ClientRequest request;
    unsigned status = 0;  // 0: fails with `kind`
    std::string body;
    ClientErrorKind kind = ClientErrorKind::Transport;
    // Redirects count one by one. With limit 2 the chain from 3 reaches the peer as 3, 2 and 1,
    // and the step to 0 is not taken: three requests. The loop expects 11, the first request and
    // ten followed redirects. Zero means the client must refuse before sending.
    size_t requests = 1;  // what the peer received
  };
  // Takes the request by value and returns the changed copy, so a table entry stays a single
  // expression.
  auto with = [](ClientRequest r, auto change) {
    change(r);
    return r;
  };
  std::vector<Case> cases = {
      {"200 with a body", get(peer.url("/ok")), 200, "hello"},
      {"200 without a body", get(peer.url("/empty")), 200, ""},
      {"204", get(peer.url("/none")), 204, ""},
      {"a chunked, slow body", get(peer.url("/chunked")), 200, "chunked and slow"},
      {"404 is an answer", get(peer.url("/missing")), 404, R"({"type":"error"})"},
      {"redirects within the limit", get(peer.url("/hop/3")), 200, "arrived", {}, 4},
      {"no redirect followed at limit 0",
       with(get(peer.url("/hop/3")), [](auto& r) { r.max_redirects = 0; }), 302, ""},
      {"a chain over the limit",
       with(get(peer.url("/hop/3")), [](auto& r) { r.max_redirects = 2; }), 0, "",
       ClientErrorKind::TooManyRedirects, 3},
      {"a redirect loop", get(peer.url("/loop")), 0, "", ClientErrorKind::TooManyRedirects, 11},
      {"a stall before the head",
       with(get(peer.url("/stall-head")), [](auto& r) { r.stall_timeout = 300ms; }), 0, "",
       ClientErrorKind::Stalled},
      {"a stall inside the body",
       with(get(peer.url("/stall-body")), [](auto& r) { r.stall_timeout = 300ms; }), 0, "",
       ClientErrorKind::Stalled},
      {"a reset mid-body", get(peer.url("/reset")), 0, "", ClientErrorKind::Transport},
      {"a body over the cap", get(peer.url("/big")), 0, "", ClientErrorKind::BodyTooLarge},
      {"a header value with a line feed",
       with(get(peer.url("/ok")),
            [](auto& r) {
              // Sent as it stands, the line feed would end this header and make "B: c" a header of
              // its own.
              r.headers.push_back({"X-Id", "a\nB: c"});
            }),
       0, "", ClientErrorKind::InvalidRequest, 0},
      {"a header value with DEL",
       with(get(peer.url("/ok")),
            [](auto& r) {
              // 0x7f is a control character that lies above the printable range, so a check for
              // bytes below 0x20 would let it pass.
              r.headers.push_back({"X-Id", "a\x7f"});
            }),
       0, "", ClientErrorKind::InvalidRequest, 0},
      {"not http", get("ftp://127.0.0.1:" + std::to_string(peer.port()) + "/x"), 0, "",
       ClientErrorKind::InvalidRequest, 0},
  };
  // A running total, since the peer keeps the requests of earlier cases. The first five cases
  // bring it to 5, the chain from 3 to 9, limit 0 to 10, limit 2 to 13 and the loop to 24.
  size_t seen = 0;
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const Fetched got = fetch(c.request, 4096);
    if (c.status != 0) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(got->head.status, c.status) << c.name;
      EXPECT_EQ(got->body, c.body) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().kind, c.kind) << c.name << ": " << got.error().message;
      // An error message may end up in a log, so it must not repeat the Authorization value.
      EXPECT_EQ(got.error().message.find("5ecret"), std::string::npos) << c.name;
      // The peer's delays last 3 s, so a failure within 2 s came from the client's own timeout and
      // not from the peer moving on.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << c.name;
    }
    seen += c.requests;
    // The exact count catches a missing request as well as an extra one, such as a refused request
    // that was sent anyway.
    EXPECT_EQ(peer.wait_for(seen, 1s).size(), seen) << c.name;
  }
  // Redirects in this test stay on the same peer, so the followed requests must carry the token
  // too.
  for (const RecordedRequest& r : peer.requests()) {
    EXPECT_EQ(r.header("Authorization"), kToken) << r.target;
    EXPECT_FALSE(r.header("Expect")) << r.target;
  }
}

// Redirects from one peer to another and back. The token belongs to the origin it was given for,
// so the second peer must not receive it.
TEST(Client, AuthorizationStaysWithItsHostPortAndScheme) {
  FakePeer first;
  FakePeer second;
  first.on("GET", "/away", [&](auto&) { return Reply::redirect(second.url("/landing")); });
  first.on("GET", "/home", [](auto&) { return Reply::text("home"); });
  second.on("GET", "/landing", [&](auto&) { return Reply::redirect(first.url("/home")); });
  first.start();
  second.start();

  const Fetched got = fetch(get(first.url("/away")));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "home");
  const auto there = second.wait_for(1, 1s);
  // The size is asserted first because the next line indexes the vector.
  ASSERT_EQ(there.size(), 1u);
  EXPECT_FALSE(there[0].header("Authorization"));
  const auto here = first.wait_for(2, 1s);
  ASSERT_EQ(here.size(), 2u);
  // Only the first request is checked. Whether the token comes back with "/home" is left open
  // here.
  EXPECT_EQ(here[0].header("Authorization"), kToken);
}

// The peer would answer this path with a 200, so the refusal can only come from the client, and
// the empty request list shows it came before anything was sent.
TEST(Client, HttpsOnlyRefusesPlainHttp) {
  FakePeer peer;
  peer.on("GET", "/plain", [](auto&) { return Reply::text("plain"); });
  peer.start();
  ClientRequest request = get(peer.url("/plain"));
  request.https_only = true;
  const Fetched got = fetch(request);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ClientErrorKind::InvalidRequest);
  EXPECT_TRUE(peer.requests().empty());
}

// A 307 keeps the method and the body, so the client has to send the pieces a second time from the
// start. The handler for other paths echoes method and body, which lets the answer prove what
// arrived.
TEST(Client, SendsBodyPiecesInOrderAndAgainAfterA307) {
  FakePeer peer;
  peer.on("POST", "/moved", [&](auto&) { return Reply::redirect(peer.url("/items"), 307); });
  peer.otherwise([](const RecordedRequest& r) { return Reply::text(r.method + " " + r.body); });
  peer.start();
  std::string middle(300000, '\0');
  // 13 is odd, so the pattern runs through all 256 byte values, zero, CR and LF included, before
  // it repeats. Code that treats the body as text would damage it.
  for (size_t i = 0; i < middle.size(); ++i) middle[i] = static_cast<char>(i * 13);
  const std::string whole = "head\r\n" + middle + "\r\ntail";
  for (const char* path : {"/items", "/moved"}) {
    ClientRequest post = get(peer.url(path));
    post.method = "POST";
    // The empty piece must not be taken for the end of the body. The pieces add up to 6 + 300000 +
    // 6 = 300012 bytes, the Content-Length expected below.
    post.body_pieces = {"head\r\n", "", middle, "\r\ntail"};
    post.headers.push_back({"Content-Type", "multipart/form-data; boundary=b"});
    const Fetched sent = fetch(post, 1 << 20);
    ASSERT_TRUE(sent) << path << ": " << sent.error().message;
    EXPECT_EQ(sent->body, "POST " + whole) << path;
  }
  const auto seen = peer.requests();
  // One request for "/items", then "/moved" and the "/items" it redirects to.
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.body, whole) << r.target;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(whole.size()));
    EXPECT_EQ(r.header("Content-Type"), "multipart/form-data; boundary=b");
  }
}

// The proxy variables are set for the whole process, so they are removed again before the final
// checks; a test that runs later in the same process would see them otherwise.
TEST(Client, SendsPathAsGivenAndBodiesAndSkipsProxyForLoopback) {
  FakePeer peer;
  peer.otherwise([](const RecordedRequest& r) { return Reply::text(r.method + " " + r.body); });
  peer.start();
  // A proxy that does not exist: a loopback request must not try it.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("no_proxy", "", 1);

  // Both the plain and the percent-encoded dot segments must reach the peer untouched; a client
  // that tidied the path would ask for a different target.
  ClientRequest dots = get(peer.url("/a/../b/%2e%2e/c"));
  const Fetched plain = fetch(dots);
  ASSERT_TRUE(plain) << plain.error().message;

  ClientRequest post = get(peer.url("/items"));
  post.method = "POST";
  post.body = "{\"n\":1}";
  post.headers.push_back({"Content-Type", "application/json"});
  const Fetched posted = fetch(post);
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(posted->body, "POST {\"n\":1}");

  const auto file =
      base::testing::scratch_folder("tavu-http-client-test", "upload") / "client_upload.bin";
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the upload reads it.
  std::ofstream(file, std::ios::binary) << content;
  ClientRequest put = get(peer.url("/upload"));
  put.method = "PUT";
  put.body_file = file;
  const Fetched uploaded = fetch(put, 1 << 20);
  ASSERT_TRUE(uploaded) << uploaded.error().message;
  EXPECT_EQ(uploaded->body, "PUT " + content);
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");

  // The order is that of the calls above: the dotted path, the POST, then the upload at index 2.
  const auto seen = peer.wait_for(3, 1s);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/a/../b/%2e%2e/c");
  EXPECT_EQ(seen[2].header("Content-Length"), std::to_string(content.size()));
}

TEST(Client, ChunksArePulledUnderBackPressure) {
  FakePeer peer;
  peer.on("GET", "/file", [](auto&) {
    Reply r;
    r.body = std::string(1 << 20, 'z');
    // 16 repeats of a 1 MiB body make the 16777216 bytes that the total is checked against.
    r.repeat = 16;
    return r;
  });
  peer.start();
  struct Pulled {
    unsigned status = 0;
    uint64_t total = 0;
    size_t largest = 0;
  };
  const Pulled pulled = run<Pulled>([&](Client& client) -> asio::awaitable<Pulled> {
    ClientRequest request = get(peer.url("/file"));
    Exchange exchange = client.start(request);
    Pulled p;
    auto head = co_await exchange.head();
    // The ASSERT macros contain a plain return, which a coroutine does not allow. Failures
    // therefore leave through the result: here status stays 0 and the check after run fails.
    if (!head) co_return p;
    p.status = head->status;
    asio::steady_timer slow(co_await asio::this_coro::executor);
    for (;;) {
      auto chunk = co_await exchange.next_chunk();
      // An empty chunk marks the end of the body. An error stops the loop as well and shows up as
      // a total that is too small.
      if (!chunk || chunk->empty()) break;
      p.total += chunk->size();
      p.largest = std::max(p.largest, chunk->size());
      // A slow consumer: the transfer must wait for it, not buffer the file.
      slow.expires_after(1ms);
      co_await slow.async_wait(asio::use_awaitable);
    }
    co_return p;
  });
  EXPECT_EQ(pulled.status, 200u);
  EXPECT_EQ(pulled.total, 16u << 20);
  // A chunk beyond this size would mean that data had piled up while the consumer slept.
  EXPECT_LE(pulled.largest, 2 * Exchange::kChunkSize);
}

// Ends a transfer in three ways: through its cancel flag, by dropping the exchange, and by losing
// a race. The peer must end up with no open connection after them.
TEST(Client, CancelAndAbandonRemoveTheTransfer) {
  FakePeer peer;
  peer.on("GET", "/slow", [](auto&) {
    Reply r;
    r.body = std::string(1000000, 's');
    // 100 pieces with 10 ms between them take about a second, so the transfer is still running
    // when it is cancelled or dropped.
    r.slow_piece = 10000;
    r.slow_gap = 10ms;
    return r;
  });
  peer.start();

  auto cancel = base::CancelFlag::make();
  const auto cancelled = run<Fetched>([&](Client& client) -> asio::awaitable<Fetched> {
    ClientRequest request = get(peer.url("/slow"));
    // The flag is raised through the other copy after the exchange has started, so the test relies
    // on copies sharing their state.
    request.cancel = cancel;
    Exchange exchange = client.start(request);
    auto head = co_await exchange.head();
    if (!head) co_return base::unexpected(head.error());
    // Waiting for a first chunk puts the cancel in the middle of the body rather than before it.
    auto first = co_await exchange.next_chunk();
    cancel.cancel();
    auto rest = co_await exchange.read_body(1 << 20);
    if (!rest) co_return base::unexpected(rest.error());
    co_return ClientResponse{*head, *rest};
  });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ClientErrorKind::Cancelled);

  const auto abandoned = run<unsigned>([&](Client& client) -> asio::awaitable<unsigned> {
    ClientRequest request = get(peer.url("/slow"));
    Exchange exchange = client.start(request);
    auto head = co_await exchange.head();
    co_return head ? head->status : 0;  // the exchange goes with the body unread
  });
  EXPECT_EQ(abandoned, 200u);

  // An await that loses a race is cancelled: the transfer goes with it.
  peer.on("GET", "/late", [](auto&) {
    Reply r = Reply::text("late");
    r.head_delay = 5s;
    return r;
  });
  const auto raced = run<bool>([&](Client& client) -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    ClientRequest request = get(peer.url("/late"));
    Exchange exchange = client.start(request);
    asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
    // The operator cancels the loser and then waits for it to finish, so head must react to
    // cancellation or the race would last the peer's full 5 s. Index 0 stands for head and 1 for
    // the timer.
    auto winner = co_await (exchange.head() || timer.async_wait(asio::use_awaitable));
    co_return winner.index() == 1;
  });
  EXPECT_TRUE(raced);

  // The peer notices a closed connection a little later, so this polls for about a second at most.
  for (int i = 0; i < 100 && peer.open_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(peer.open_connections(), 0u) << "a removed transfer closes its connection";
  // One request for each of the three exchanges: none was sent again after it was ended.
  EXPECT_EQ(peer.requests().size(), 3u);
}

// Past its deadline a call that keeps trickling ends as TimedOut, while a transfer that moves
// faster than the minimum rate goes on to its end; a call whose client has left ends at once
// and closes its connection. The blocking form keeps the deadline too.
TEST(Client, DeadlineEndsTricklingCallsButNotMovingTransfers) {
  FakePeer peer;
  peer.on("GET", "/trickle", [](auto&) {
    // 102 bytes at one per 100 ms take about 10 s. The leading spaces are valid JSON, and bytes
    // keep coming, so it is the deadline that has to end the call.
    Reply r = Reply::json(std::string(100, ' ') + "{}");
    r.slow_piece = 1;
    r.slow_gap = 100ms;
    return r;
  });
  peer.on("GET", "/moving", [](auto&) {
    Reply r = Reply::text(std::string(200'000, 'm'));
    r.slow_piece = 10'000;
    r.slow_gap = 30ms;  // about 600 ms in all, past the deadline, at 300 KB/s
    return r;
  });
  peer.start();
  ClientRequest trickle = get(peer.url("/trickle"));
  trickle.deadline = 300ms;
  const auto started = std::chrono::steady_clock::now();
  const Fetched timed_out = fetch(trickle);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, ClientErrorKind::TimedOut) << timed_out.error().message;
  // The lower bound shows the call was not cut short before its deadline; the upper one leaves
  // slack but stays far below the 10 s of the full answer.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1500ms);

  BlockingClient blocking;
  const auto blocked = blocking.perform(trickle, 1 << 20);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, ClientErrorKind::TimedOut);

  ClientRequest moving = get(peer.url("/moving"));
  moving.deadline = 200ms;
  // fetch collects the whole answer, so the 200 ms deadline holds although bytes keep moving. The
  // same request read chunk by chunk below may run past it.
  EXPECT_FALSE(fetch(moving)) << "read whole, the answer is no transfer";
  const auto streamed = run<Fetched>([&](Client& client) -> asio::awaitable<Fetched> {
    Exchange exchange = client.start(moving);
    auto head = co_await exchange.head();
    if (!head) co_return base::unexpected(head.error());
    std::string body;
    for (;;) {
      auto chunk = co_await exchange.next_chunk();
      if (!chunk) co_return base::unexpected(chunk.error());
      if (chunk->empty()) break;
      body += *chunk;
    }
    co_return ClientResponse{*head, std::move(body)};
  });
  ASSERT_TRUE(streamed) << streamed.error().message;
  EXPECT_EQ(streamed->body.size(), 200'000u);
  // The flag gives fetch the leeway that reading by chunks had: same request, same deadline, but
  // now it completes.
  moving.transfer = true;
  const Fetched marked = fetch(moving);
  ASSERT_TRUE(marked) << marked.error().message;

  auto watch = std::make_shared<ClientWatch>();
  ClientRequest watched = get(peer.url("/trickle"));
  // This request sets no deadline of its own; the expected end is the watch being marked gone from
  // another thread while fetch blocks here.
  watched.client = watch;
  std::thread leaving([&] {
    peer.wait_for(peer.requests().size() + 1, 2s);
    watch->mark_gone();
  });
  const Fetched left = fetch(watched);
  const auto gone_at = std::chrono::steady_clock::now();
  leaving.join();
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().kind, ClientErrorKind::Cancelled);
  while (peer.open_connections() > 0 && std::chrono::steady_clock::now() - gone_at < 2s) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(peer.open_connections(), 0u);
}

TEST(Client, SavedBodyGoesThroughATemporaryFile) {
  FakePeer peer;
  // 3 MiB and 3 bytes: the odd tail shows that the last, partly filled chunk is written too.
  const std::string content = std::string(3 << 20, 'd') + "end";
  peer.on("GET", "/model.gguf", [&](auto&) { return Reply::text(content); });
  peer.on("GET", "/broken.gguf", [&](auto&) {
    Reply r = Reply::text(content);
    // A full megabyte arrives before the reset, so the save fails after data has come in, not at
    // the start.
    r.reset_at = 1 << 20;
    return r;
  });
  peer.start();
  const auto dir = base::testing::scratch_folder("tavu-http-client-test", "save");
  using Saved = base::expected<uint64_t, ClientError>;
  auto save = [&](const std::string& name) {
    return run<Saved>([&](Client& client) -> asio::awaitable<Saved> {
      ClientRequest request = get(peer.url("/" + name));
      Exchange exchange = client.start(request);
      auto head = co_await exchange.head();
      if (!head) co_return base::unexpected(head.error());
      co_return co_await exchange.save_body(dir / name);
    });
  };

  const Saved saved = save("model.gguf");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, content.size());
  std::ifstream in(dir / "model.gguf", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);

  // The target exists beforehand, so the test can tell whether a failed save leaves the old
  // content alone.
  std::ofstream(dir / "broken.gguf") << "kept";
  const Saved broken = save("broken.gguf");
  ASSERT_FALSE(broken);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++files;
  }
  // The two are the saved model and the old "broken.gguf"; a leftover would be a third. The count
  // relies on the scratch folder being empty at the start.
  EXPECT_EQ(files, 2u) << "no temporary file stays behind";
  std::ifstream old(dir / "broken.gguf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "kept");
}

// Checks that the blocking form treats a 429 as an answer and not an error, finds headers
// regardless of case, trims the spaces around their values, and refuses a line break in a header.
TEST(BlockingClient, SharesTheTransferRules) {
  FakePeer peer;
  peer.on("POST", "/v1/traces",
          [](auto&) { return Reply::text("", 429).with_header("Retry-After", " 60 "); });
  peer.start();
  BlockingClient client;
  ClientRequest request = get(peer.url("/v1/traces"));
  request.method = "POST";
  request.body = "payload";
  const auto answered = client.perform(request, 1024);
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(answered->head.status, 429u);
  EXPECT_EQ(answered->head.header("retry-after"), "60");

  request.headers.push_back({"X-Bad", "a\r\nb"});
  const auto refused = client.perform(request, 1024);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ClientErrorKind::InvalidRequest);
  // Asking for two requests gives a wrongly sent second one 200 ms to show up; the count must
  // still be one.
  EXPECT_EQ(peer.wait_for(2, 200ms).size(), 1u);
}

}  // namespace
}  // namespace http
