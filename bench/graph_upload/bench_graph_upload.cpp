// The Graph client's chunked upload against curl: a file (the first argument, else 100 MB made
// for the run) goes to a fake Graph in 10 MiB ranges, read from disk into one reused buffer; the
// script beside the bench PUTs the same ranges with curl to the same fake in the same run. The
// fake runs in a child process, so that what it records does not count as the client's memory.
// Prints the throughputs, their ratio and the client's peak resident growth.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "cloud/sharepoint/client/client.hpp"
#include "cloud/sharepoint/testing/fake_graph.hpp"
#include "http/client.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using sharepoint::client::ConflictBehavior;

// Graph takes upload ranges in multiples of 320 KiB, and 10 MiB is 32 of them, so a new value
// should keep to such a multiple. The made file of 100,000,000 bytes goes out as nine full ranges
// and a last one of 5,628,160 bytes.
constexpr uint64_t kRange = 10ull << 20;
constexpr uint64_t kMadeSize = 100'000'000;
constexpr int kRounds = 2;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_graph_upload: %s\n", why.c_str());
  std::exit(1);
}

// VmRSS or VmHWM of this process, in bytes.
uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The key must start the line and include its colon. stoull skips the blanks after it and
    // stops at the unit, so "VmRSS:   1234 kB" gives 1234 * 1024 = 1,263,616 bytes.
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key))) * 1024;
  }
  return 0;
}

// On Linux, writing 5 here sets VmHWM back to the current resident size; without it a later round
// would report an earlier round's peak. The temporary stream is flushed and closed at the end of
// the statement, before the caller reads the status.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The child: a fake Graph whose createUploadSession opens a session for `total` bytes. Writes
// its base address to `out`, then serves until `control` closes.
[[noreturn]] void serve_fake(uint64_t total, int out, int control) {
  sharepoint::testing::FakeGraph graph;
  graph.on(
      "POST",
      sharepoint::testing::FakeGraph::drive_path("bench", "root:/big.bin:/createUploadSession"),
      [&graph, total](const auto&) {
        const std::string url =
            graph.open_upload_session(total, sharepoint::testing::FakeGraph::item("b", "big.bin"));
        return sharepoint::testing::Reply::json("{\"uploadUrl\":\"" + url + "\"}");
      });
  // The newline tells the parent's byte-by-byte read where the address ends.
  const std::string base = graph.base_url() + "\n";
  if (write(out, base.data(), base.size()) != static_cast<ssize_t>(base.size())) _exit(1);
  char c;
  // Nothing is ever sent on this pipe: read returns 0 once its write end is closed, which also
  // happens when the parent exits early through fail().
  while (read(control, &c, 1) > 0) {
  }
  // _exit skips the exit handlers and stdio buffers that fork copied from the parent.
  _exit(0);
}

asio::awaitable<std::string> open_session(const sharepoint::client::SiteDrive& drive) {
  auto session = co_await drive.create_upload_session("root", "big.bin", ConflictBehavior::Replace);
  if (!session) fail("session: " + session.error().message());
  co_return session->upload_url;
}

// The reference parameters must outlive the coroutine; they do because run() blocks until the
// upload has ended.
asio::awaitable<void> upload(const sharepoint::client::SiteDrive& drive, const std::string& url,
                             int fd, uint64_t total, std::string& buffer) {
  for (uint64_t start = 0; start < total; start += kRange) {
    const uint64_t n = std::min(kRange, total - start);
    // pread takes its own offset and leaves the descriptor's position alone, so every round can
    // use the same fd without seeking back. A short read counts as a failure.
    if (pread(fd, buffer.data(), n, static_cast<off_t>(start)) != static_cast<ssize_t>(n)) {
      fail("read the file");
    }
    // The range end is inclusive: the first full range is 0 to 10,485,759.
    auto outcome = co_await drive.upload_chunk(url, std::string_view(buffer.data(), n), start,
                                               start + n - 1, total);
    if (!outcome) fail("chunk: " + outcome.error().message());
    const bool last = start + n == total;
    // Completion must come with the last range and with no earlier one; either mismatch ends the
    // bench.
    if (last != std::holds_alternative<sharepoint::client::UploadCompleted>(*outcome)) {
      fail("unexpected chunk outcome");
    }
  }
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    result.emplace(std::move(v));
  });
  // A finished run leaves the io_context stopped, and without restart() the next run() would
  // return at once. An exception rethrown in the handler comes out of run() to the caller.
  io.restart();
  io.run();
  return std::move(*result);
}

void run(asio::io_context& io, asio::awaitable<void> task) {
  asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.restart();
  io.run();
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path file;
  bool made = false;
  if (argc > 1) {
    file = argv[1];
  } else {
    file =
        std::filesystem::temp_directory_path() / ("bench_graph_upload." + std::to_string(getpid()));
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The last write is cut to fit: 95 whole blocks of 1 MiB make 99,614,720 bytes, leaving
    // 385,280.
    for (uint64_t written = 0; written < kMadeSize; written += block.size()) {
      out.write(block.data(), static_cast<std::streamsize>(
                                  std::min<uint64_t>(block.size(), kMadeSize - written)));
    }
    made = true;
  }
  const uint64_t total = std::filesystem::file_size(file);

  int to_parent[2];
  int control[2];
  if (pipe(to_parent) != 0 || pipe(control) != 0) fail("pipe");
  // The fork comes before the io_context and the HTTP client exist, so the child inherits neither.
  const pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    close(to_parent[0]);
    // If the child kept its copy of this write end, its read on control would never see the end of
    // the pipe.
    close(control[1]);
    serve_fake(total, to_parent[1], control[0]);
  }
  // With the parent's copy closed, a child that dies before writing gives end of file here instead
  // of a read that blocks forever.
  close(to_parent[1]);
  close(control[0]);
  std::string base;
  char c;
  while (read(to_parent[0], &c, 1) == 1 && c != '\n') base += c;
  if (base.empty()) fail("the fake did not start");

  const int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) fail("open " + file.string());
  asio::io_context io;
  auto http = std::make_shared<http::Client>(io);
  const auto drive = sharepoint::client::SharePointClient(http, "bench-token")
                         .with_base_url(base)
                         .site_drive("bench");
  double client_seconds = 1e9;
  double curl_seconds = 1e9;
  uint64_t growth = 0;
  const std::filesystem::path script = CURL_UPLOAD_SCRIPT;
  for (int round = 0; round < kRounds; ++round) {
    // Each side gets a fresh session, opened before its clock starts.
    const std::string url = run(io, open_session(drive));
    reset_peak();
    const uint64_t before = status_kib("VmRSS:");
    auto start = Clock::now();
    {
      // The buffer is allocated after the baseline is read, so its 10 MiB count in the growth, and
      // it is freed before curl's turn.
      std::string buffer(kRange, '\0');
      run(io, upload(drive, url, fd, total, buffer));
    }
    client_seconds =
        std::min(client_seconds, std::chrono::duration<double>(Clock::now() - start).count());
    // Times keep the best round, memory the worst.
    growth = std::max(growth, status_kib("VmHWM:") - before);

    const std::string curl_url = run(io, open_session(drive));
    start = Clock::now();
    const std::string command =
        script.string() + " '" + curl_url + "' '" + file.string() + "' " + std::to_string(kRange);
    if (std::system(command.c_str()) != 0) fail("curl upload failed: " + command);
    curl_seconds =
        std::min(curl_seconds, std::chrono::duration<double>(Clock::now() - start).count());
  }
  close(fd);
  // This must come before waitpid, as the child serves until the pipe closes.
  close(control[1]);
  waitpid(child, nullptr, 0);
  if (made) std::filesystem::remove(file);

  const double mb = static_cast<double>(total) / 1e6;
  std::printf("file: %.1f MB in %llu MiB ranges\n", mb,
              static_cast<unsigned long long>(kRange >> 20));
  std::printf("client upload: %.1f MB/s\n", mb / client_seconds);
  std::printf("curl upload: %.1f MB/s\n", mb / curl_seconds);
  // Seconds are divided the other way round from throughput, so above 1 means the client is
  // faster: curl at 0.5 s against 0.4 s gives 1.25.
  std::printf("upload ratio: %.3f x\n", curl_seconds / client_seconds);
  std::printf("client peak resident growth: %.1f MiB\n", static_cast<double>(growth) / (1 << 20));
  std::printf("peak growth in ranges: %.2f\n", static_cast<double>(growth) / kRange);
  return 0;
}
