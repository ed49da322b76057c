// The outbound client against the curl command, both fetching from one fake peer on loopback in
// the same run: 10,000 small GETs on one connection, and one 1 GiB download pulled in chunks and
// dropped. Prints requests/s, MiB/s, their ratios, and the heap peak of the client's download.
#include <sys/wait.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "heap_accounting.hpp"
#include "http/client.hpp"
#include "http/testing/fake_peer.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int kGets = 10'000;
constexpr uint64_t kPiece = 1 << 20;
constexpr uint64_t kDownload = uint64_t{1} << 30;
// Each side runs this many times, alternating; the best run counts (the machine is shared).
constexpr int kRounds = 3;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the curl command line; its time in seconds.
double run_curl(const std::string& arguments) {
  const std::string command = "curl --noproxy '*' -s -S -f " + arguments + " >/dev/null";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  if (status != 0) {
    std::fprintf(stderr, "curl failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

struct Figures {
  double gets_seconds = 1e9;
  double download_seconds = 1e9;
  size_t peak = 0;
};

asio::awaitable<void> client_runs(http::Client& client, const http::testing::FakePeer& peer,
                                  Figures& out) {
  http::ClientRequest small;
  small.url = peer.url("/small");
  auto start = Clock::now();
  for (int i = 0; i < kGets; ++i) {
    auto answer = co_await client.fetch(small, 4096);
    if (!answer || answer->head.status != 200) {
      std::fprintf(stderr, "small GET failed\n");
      std::exit(1);
    }
  }
  out.gets_seconds = std::min(out.gets_seconds, seconds_since(start));

  http::ClientRequest big;
  big.url = peer.url("/big");
  start = Clock::now();
  uint64_t downloaded = 0;
  size_t before = 0;
  {
    http::Exchange exchange = client.start(big);
    auto head = co_await exchange.head();
    if (!head) std::exit(1);
    // From here on the peer holds only its 1 MiB piece: what grows is the client's.
    bench_heap::reset_peak();
    before = bench_heap::in_use();
    for (;;) {
      auto chunk = co_await exchange.next_chunk();
      if (!chunk) {
        std::fprintf(stderr, "download failed: %s\n", chunk.error().message.c_str());
        std::exit(1);
      }
      if (chunk->empty()) break;
      downloaded += chunk->size();
    }
  }
  if (downloaded != kDownload) std::exit(1);
  out.download_seconds = std::min(out.download_seconds, seconds_since(start));
  out.peak = std::max(out.peak, bench_heap::peak() - before);
}

}  // namespace

int main() {
  http::testing::FakePeer peer;
  peer.on("GET", "/small", [](auto&) { return http::testing::Reply::text("ok\n"); });
  peer.on("GET", "/big", [](auto&) {
    http::testing::Reply r;
    r.body = std::string(kPiece, 'b');
    r.repeat = kDownload / kPiece;
    return r;
  });
  peer.start();

  Figures figures;
  double curl_gets = 1e9;
  double curl_download = 1e9;
  asio::io_context io;
  http::Client client(io);
  for (int round = 0; round < kRounds; ++round) {
    auto runs = client_runs(client, peer, figures);
    asio::co_spawn(io, std::move(runs), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.restart();
    io.run();
    curl_gets = std::min(
        curl_gets, run_curl("'" + peer.url("/small?[1-" + std::to_string(kGets) + "]") + "'"));
    curl_download = std::min(curl_download, run_curl("-o /dev/null '" + peer.url("/big") + "'"));
  }

  const double client_rps = kGets / figures.gets_seconds;
  const double curl_rps = kGets / curl_gets;
  const double mib = static_cast<double>(kDownload) / (1 << 20);
  const double client_mibs = mib / figures.download_seconds;
  const double curl_mibs = mib / curl_download;
  std::printf("client small GETs: %.0f req/s\n", client_rps);
  std::printf("curl small GETs: %.0f req/s\n", curl_rps);
  std::printf("small GETs ratio: %.3f x\n", client_rps / curl_rps);
  std::printf("client 1 GiB download: %.0f MiB/s\n", client_mibs);
  std::printf("curl 1 GiB download: %.0f MiB/s\n", curl_mibs);
  std::printf("download ratio: %.3f x\n", client_mibs / curl_mibs);
  std::printf("client download heap peak: %zu KiB\n", figures.peak / 1024);
  std::printf("chunk size: %zu KiB\n", http::Exchange::kChunkSize / 1024);
  return 0;
}
