// A Box file streamed to disk: 1 GiB from FakeBox through BoxFile::download_file_to_path, and in
// the same run through the curl command into another file. Prints both throughputs, their ratio,
// and the heap peak of our download. An optional first argument names the folder for the two
// files (the temporary folder by default).
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cloud/box_client/box_file.hpp"
#include "cloud/box_client/testing/fake_box.hpp"
#include "heap_accounting.hpp"
#include "http/client.hpp"

namespace {

namespace asio = boost::asio;
namespace box = cloud::box_client;
using Clock = std::chrono::steady_clock;

// Must divide kDownload evenly, since the fake sends kDownload / kPiece = 1024 whole pieces and
// ours() accepts only the exact total.
constexpr uint64_t kPiece = 1 << 20;
constexpr uint64_t kDownload = uint64_t{1} << 30;
// Each side runs this many times, alternating; the best run counts (the machine is shared).
constexpr int kRounds = 3;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The time includes starting the shell and curl. With -f an HTTP error status gives a non-zero
// exit, so an error reply ends the bench instead of counting as a fast run.
double run_curl(const std::string& url, const std::filesystem::path& dest) {
  const std::string command = "curl --noproxy '*' -s -S -f -H 'Authorization: Bearer tok' -o '" +
                              dest.string() + "' '" + url + "'";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "curl failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

// The start values lose to the first round: any real time is below 1e9 in std::min, and any peak
// is at least 0 in std::max.
struct Figures {
  double seconds = 1e9;
  size_t peak = 0;
};

// The coroutine holds references across its suspension, so the file, path and figures must outlive
// it. They are locals of main, which runs the context until the download is done.
asio::awaitable<void> ours(const box::BoxFile& file, const std::filesystem::path& dest,
                           Figures& out) {
  bench_heap::reset_peak();
  // Taken just before the download, so that subtracting it from the peak leaves out memory that
  // was already in use.
  const size_t before = bench_heap::in_use();
  const auto start = Clock::now();
  auto written = co_await file.download_file_to_path("big", dest);
  const double seconds = seconds_since(start);
  // A download that ends early without an error must not count as a quick one, so the byte count
  // is checked as well.
  if (!written || *written != kDownload) {
    std::fprintf(stderr, "download failed: %s\n",
                 written ? "short file" : written.error().message().c_str());
    std::exit(1);
  }
  out.seconds = std::min(out.seconds, seconds);
  out.peak = std::max(out.peak, bench_heap::peak() - before);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  const auto our_file = dir / "bench_box_download.ours";
  const auto curl_file = dir / "bench_box_download.curl";

  box::testing::FakeBox fake;
  // The reply holds a single 1 MiB piece and repeats it, so the body is never built as a 1 GiB
  // string.
  fake.script("GET", "/2.0/files/big/content", [](auto&) {
    box::testing::Reply r;
    r.body = std::string(kPiece, 'b');
    r.repeat = kDownload / kPiece;
    return r;
  });
  fake.start();

  asio::io_context io;
  http::Client http(io);
  auto client = box::BoxClient::new_with_access_token(http, fake.endpoints(), "tok");
  const box::BoxFile file = client.file();
  Figures figures;
  double curl_seconds = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto run = ours(file, our_file, figures);
    // Nothing of ours() runs until io.run() below. Rethrowing in the completion handler carries an
    // exception out of io.run() instead of dropping it.
    asio::co_spawn(io, std::move(run), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    // The context stops once it runs out of work. Without the restart, io.run() would return at
    // once from the second round on and the download would not run.
    io.restart();
    io.run();
    // curl starts only after io.run() has returned, so the two transfers do not compete with each
    // other.
    curl_seconds =
        std::min(curl_seconds, run_curl(fake.api_url("/2.0/files/big/content"), curl_file));
  }
  std::filesystem::remove(our_file);
  std::filesystem::remove(curl_file);

  // The size is 1024 MiB, so 0.5 s gives 2048 MiB/s; against 0.64 s for curl (1600 MiB/s) the
  // ratio is 1.280. Above 1 means our download was faster.
  const double mib = static_cast<double>(kDownload) / (1 << 20);
  const double our_mibs = mib / figures.seconds;
  const double curl_mibs = mib / curl_seconds;
  std::printf("download_file_to_path 1 GiB: %.0f MiB/s\n", our_mibs);
  std::printf("curl 1 GiB to a file: %.0f MiB/s\n", curl_mibs);
  std::printf("throughput ratio: %.3f x\n", our_mibs / curl_mibs);
  std::printf("download heap peak: %zu KiB\n", figures.peak / 1024);
  return 0;
}
