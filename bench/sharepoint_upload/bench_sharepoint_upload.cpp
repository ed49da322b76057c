// POST /sharepoint/upload-file on the real server against a fake Graph: a 100 MB file streamed
// from disk by curl with its Content-Length, beside the peer, curl uploading the same file to the
// same fake through the same session protocol (createUploadSession, then one PUT per 10 MiB range
// with its Content-Range), in the same run. Prints both throughputs and their ratio (target
// >= 1.0), and the server's peak resident growth for a 25 MB and a 100 MB file (target <= 3 x 10
// MiB, the two within 10% of each other). The fake runs in a child process, so what it records does
// not count as the server's memory.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/sharepoint/testing/fake_graph.hpp"
#include "http/client.hpp"
#include "server/tavu_server/testing/server_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using sharepoint::testing::FakeGraph;

constexpr uint64_t kRange = 10ull << 20;
constexpr int kRounds = 2;
const uint64_t kSizes[] = {25'000'000, 100'000'000};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_sharepoint_upload: %s\n", why.c_str());
  std::exit(1);
}

std::string file_name(uint64_t size) { return "big" + std::to_string(size) + ".bin"; }

// The child: a fake Graph whose createUploadSession for big<size>.bin opens a session of that
// size. Writes its base address to `out`, then serves until `control` closes.
[[noreturn]] void serve_fake(int out, int control) {
  FakeGraph graph;
  for (const uint64_t size : kSizes) {
    graph.on("POST",
             FakeGraph::drive_path("bench", "root:/" + file_name(size) + ":/createUploadSession"),
             [&graph, size](const auto&) {
               const std::string url =
                   graph.open_upload_session(size, FakeGraph::item("b", "big.bin"));
               return http::testing::Reply::json("{\"uploadUrl\":\"" + url + "\"}");
             });
  }
  const std::string base = graph.base_url() + "\n";
  if (write(out, base.data(), base.size()) != static_cast<ssize_t>(base.size())) _exit(1);
  char c;
  while (read(control, &c, 1) > 0) {
  }
  _exit(0);
}

uint64_t status_bytes(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key))) * 1024;
  }
  return 0;
}

void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

double seconds(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) fail("failed: " + command);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The upload address of a new session for big<size>.bin, asked of the fake directly.
std::string open_session(http::BlockingClient& client, const std::string& base, uint64_t size) {
  http::ClientRequest request;
  request.method = "POST";
  request.url = base + "/sites/bench/drive/root:/" + file_name(size) + ":/createUploadSession";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = "{}";
  auto answer = client.perform(request, 1 << 16);
  if (!answer) fail("createUploadSession: " + answer.error().message);
  const std::string& body = answer->body;
  const size_t at = body.find("\"uploadUrl\":\"");
  if (at == std::string::npos) fail("createUploadSession answered " + body);
  const size_t from = at + 13;
  return body.substr(from, body.find('"', from) - from);
}

void make_file(const std::filesystem::path& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (uint64_t written = 0; written < size; written += block.size()) {
    out.write(block.data(),
              static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - written)));
  }
}

}  // namespace

int main() {
  int to_parent[2];
  int control[2];
  // Close-on-exec, so that the server and curl hold no end of them.
  if (pipe2(to_parent, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0) fail("pipe");
  const pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    close(to_parent[0]);
    close(control[1]);
    serve_fake(to_parent[1], control[0]);
  }
  close(to_parent[1]);
  close(control[0]);
  std::string base;
  char c;
  while (read(to_parent[0], &c, 1) == 1 && c != '\n') base += c;
  if (base.empty()) fail("the fake did not start");

  const auto dir = std::filesystem::temp_directory_path() /
                   ("tavu-bench-sharepoint-upload-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  tavu_server::testing::ServerProcess server(
      {"--enable-sharepoint-integration"},
      {"SHAREPOINT_CLIENT_ID=bench", "SHAREPOINT_GRAPH_BASE_URL=" + base,
       "SHAREPOINT_AUTHORITY=http://127.0.0.1:1", "TMPDIR=" + dir.string()});
  if (!server.wait_ready()) fail("the server did not start: " + server.stderr_text());

  http::BlockingClient client;
  const std::string script = CURL_UPLOAD_SCRIPT;
  double route_seconds[2] = {1e9, 1e9};
  double peer_seconds = 1e9;
  uint64_t growth[2] = {0, 0};
  for (size_t s = 0; s < 2; ++s) {
    const uint64_t size = kSizes[s];
    const auto file = dir / file_name(size);
    make_file(file, size);
    const std::string route_command =
        "curl --noproxy '*' -s -S -f -o /dev/null -X POST -T '" + file.string() +
        "' -H 'Authorization: Bearer " + server.server_nonce() +
        "' -H 'x-sharepoint-access-token: bench' 'http://127.0.0.1:" +
        std::to_string(server.port()) +
        "/sharepoint/upload-file?siteId=bench&parentId=root&fileName=" + file_name(size) + "'";
    for (int round = 0; round < kRounds; ++round) {
      reset_peak(server.pid());
      const uint64_t before = status_bytes(server.pid(), "VmRSS:");
      route_seconds[s] = std::min(route_seconds[s], seconds(route_command));
      growth[s] = std::max(growth[s], status_bytes(server.pid(), "VmHWM:") - before);
      if (s == 1) {
        const std::string url = open_session(client, base, size);
        peer_seconds = std::min(peer_seconds, seconds(script + " '" + url + "' '" + file.string() +
                                                      "' " + std::to_string(kRange)));
      }
    }
    std::filesystem::remove(file);
  }
  close(control[1]);
  waitpid(child, nullptr, 0);
  std::filesystem::remove_all(dir);

  const double mb = static_cast<double>(kSizes[1]) / 1e6;
  const double mib = 1 << 20;
  std::printf(
      "upload 100 MB: route %.1f MB/s, curl through the session %.1f MB/s, ratio %.3f (target >= "
      "1.0)\n",
      mb / route_seconds[1], mb / peer_seconds, peer_seconds / route_seconds[1]);
  std::printf(
      "server peak resident growth: 25 MB file %.1f MiB, 100 MB file %.1f MiB (target <= 30 MiB); "
      "the two differ by %.1f%% (target <= 10%%)\n",
      static_cast<double>(growth[0]) / mib, static_cast<double>(growth[1]) / mib,
      100.0 * std::abs(static_cast<double>(growth[1]) - static_cast<double>(growth[0])) /
          static_cast<double>(std::max<uint64_t>(1, std::min(growth[0], growth[1]))));
  return 0;
}
