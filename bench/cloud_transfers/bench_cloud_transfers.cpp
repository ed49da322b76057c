// The real server's peak resident growth over idle while it carries a 300 MB file: a Box
// download (GET /box/download-file), a SharePoint download (POST /sharepoint/download-file) and
// a Box upload (POST /box/upload, the file as base64 inside JSON), each through curl, against a
// fake Box and a fake Graph that run in a child process, so that what they hold does not count
// as the server's memory. Target: at most 64 MB of growth for each. (The SharePoint upload route
// has its own bench, bench_sharepoint_upload.)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "cloud/box_client/testing/fake_box.hpp"
#include "cloud/sharepoint/testing/fake_graph.hpp"
#include "server/tavu_server/testing/server_process.hpp"

namespace {

constexpr uint64_t kBlock = 1'000'000;
constexpr uint64_t kBlocks = 300;  // 300 MB

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_cloud_transfers: %s\n", why.c_str());
  std::exit(1);
}

std::string block() {
  std::string b(kBlock, '\0');
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 2654435761u) >> 13);
  return b;
}

// The child: the fakes, each answering the big file's download with 300 MB. Writes the two base
// addresses to `out` (one a line), then serves until `control` closes.
[[noreturn]] void serve_fakes(int out, int control) {
  cloud::box_client::testing::FakeBox box;
  sharepoint::testing::FakeGraph graph;
  const std::string content = block();
  auto big = [&content](const auto&) {
    http::testing::Reply r;
    r.status = 200;
    r.headers.push_back({"Content-Type", "application/octet-stream"});
    r.body = content;
    r.repeat = kBlocks;
    return r;
  };
  box.script("GET", "/2.0/files/big/content", big);
  graph.on("GET", sharepoint::testing::FakeGraph::drive_path("bench", "items/big/content"), big);
  box.start();
  const std::string bases =
      box.api_base() + "\n" + box.upload_base() + "\n" + graph.base_url() + "\n";
  if (write(out, bases.data(), bases.size()) != static_cast<ssize_t>(bases.size())) _exit(1);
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

// Peak resident growth of the server while `command` runs; the command must succeed.
uint64_t growth_of(pid_t server, const std::string& command) {
  reset_peak(server);
  const uint64_t before = status_bytes(server, "VmRSS:");
  if (std::system(command.c_str()) != 0) fail("failed: " + command);
  const uint64_t peak = status_bytes(server, "VmHWM:");
  return peak > before ? peak - before : 0;
}

std::string line_of(int fd) {
  std::string text;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') text += c;
  return text;
}

// {"folder_id":"0","file_name":"big.bin","content":"<base64 of 300 MB>"}
void make_upload_body(const std::filesystem::path& path) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string b = block();  // a multiple of 3 bytes: no padding between blocks
  std::string encoded;
  for (size_t i = 0; i < b.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(b[i]) << 16) | (static_cast<uint8_t>(b[i + 1]) << 8) |
                       static_cast<uint8_t>(b[i + 2]);
    encoded += kAlphabet[(v >> 18) & 63];
    encoded += kAlphabet[(v >> 12) & 63];
    encoded += kAlphabet[(v >> 6) & 63];
    encoded += kAlphabet[v & 63];
  }
  std::ofstream out(path, std::ios::binary);
  out << R"({"folder_id":"0","file_name":"big.bin","content":")";
  for (uint64_t i = 0; i < kBlocks; ++i)
    out.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
  out << "\"}";
}

}  // namespace

int main() {
  int to_parent[2];
  int control[2];
  if (pipe2(to_parent, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0) fail("pipe");
  const pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    close(to_parent[0]);
    close(control[1]);
    serve_fakes(to_parent[1], control[0]);
  }
  close(to_parent[1]);
  close(control[0]);
  const std::string box_api = line_of(to_parent[0]);
  const std::string box_upload = line_of(to_parent[0]);
  const std::string graph = line_of(to_parent[0]);
  if (graph.empty()) fail("the fakes did not start");

  const auto dir = std::filesystem::temp_directory_path() /
                   ("tavu-bench-cloud-transfers-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  tavu_server::testing::ServerProcess server(
      {"--enable-box-integration", "--enable-sharepoint-integration"},
      {"TAVU_BOX_DEFAULT_API_BASE=" + box_api, "TAVU_BOX_DEFAULT_UPLOAD_BASE=" + box_upload,
       "SHAREPOINT_CLIENT_ID=bench", "SHAREPOINT_GRAPH_BASE_URL=" + graph,
       "SHAREPOINT_AUTHORITY=http://127.0.0.1:1", "TMPDIR=" + dir.string()});
  if (!server.wait_ready()) fail("the server did not start: " + server.stderr_text());

  const std::string curl = "curl --noproxy '*' -s -S -f -o /dev/null -H 'Authorization: Bearer " +
                           server.server_nonce() + "' ";
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string box_headers =
      "-H 'x-box-access-token: t' -H 'x-box-client-id: c' -H 'x-box-client-secret: s' ";
  const uint64_t box_down =
      growth_of(server.pid(), curl + box_headers + "'" + base + "/box/download-file/big'");
  const uint64_t sp_down = growth_of(
      server.pid(), curl +
                        "-H 'x-sharepoint-access-token: t' -H 'Content-Type: application/json' "
                        "-d '{\"siteId\":\"bench\",\"fileId\":\"big\"}' '" +
                        base + "/sharepoint/download-file'");
  const auto body = dir / "upload.json";
  make_upload_body(body);
  const auto reply = dir / "reply.json";
  std::string upload = curl + box_headers + "-H 'Content-Type: application/json' --data-binary @'" +
                       body.string() + "' '" + base + "/box/upload'";
  upload.replace(upload.find("-o /dev/null"), 12, "-o '" + reply.string() + "'");
  const uint64_t box_up = growth_of(server.pid(), upload);
  std::ifstream answer(reply);
  const std::string answered((std::istreambuf_iterator<char>(answer)),
                             std::istreambuf_iterator<char>());
  if (answered.find("\"status\":\"success\"") == std::string::npos)
    fail("upload answered " + answered);
  close(control[1]);
  waitpid(child, nullptr, 0);
  std::filesystem::remove_all(dir);

  const double mb = 1e6;
  std::printf("server peak resident growth over idle for a 300 MB file (target <= 64 MB):\n");
  std::printf("  Box download        %.1f MB\n", static_cast<double>(box_down) / mb);
  std::printf("  SharePoint download %.1f MB\n", static_cast<double>(sp_down) / mb);
  std::printf("  Box upload          %.1f MB (the file as base64 inside JSON)\n",
              static_cast<double>(box_up) / mb);
  return 0;
}
