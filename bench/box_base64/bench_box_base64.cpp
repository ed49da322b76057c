// Base64 upload content: our strict decoder on a 64 MiB text against coreutils `base64 -d` on the
// same text in the same run (ratio: its time over ours, target >= 1.0); then a 32 MiB file posted
// to POST /box/upload on the real server against FakeBox, with the server's peak resident growth
// as a multiple of the file (target <= 3) and its time beside curl posting the same multipart form
// straight to the fake.
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "cloud/box_client/testing/fake_box.hpp"
#include "server/tavu_server/routes/box_base64.hpp"
#include "server/tavu_server/testing/server_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 3;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string random_bytes(size_t n) {
  std::mt19937_64 rng(42);
  std::string out(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

std::string encode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

void write_file(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Resident figures of a process in KiB: current (VmRSS) and peak (VmHWM).
long status_kib(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}

double run(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tavu-bench-box-base64-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  // ---- the decoder ----
  const std::string bytes = random_bytes(48u << 20);
  const std::string text = encode(bytes);  // 64 MiB
  write_file(dir / "text.b64", text);
  double ours = 1e9, peer = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    // The route decodes the text it read in place; the copy is made outside the timing.
    std::string work = text;
    const auto start = Clock::now();
    auto r = tavu_server::routes::box_integration::decode_base64_in_place(work);
    ours = std::min(ours, seconds_since(start));
    if (!r || work != bytes) {
      std::fprintf(stderr, "decode failed\n");
      return 1;
    }
    peer = std::min(peer, run("base64 -d '" + (dir / "text.b64").string() + "' > /dev/null"));
  }
  const double mib = static_cast<double>(text.size()) / (1 << 20);
  std::printf(
      "decode 64 MiB base64: ours %.1f MiB/s, base64 -d %.1f MiB/s, ratio %.2f (target >= 1.0)\n",
      mib / ours, mib / peer, peer / ours);

  // ---- the upload route ----
  cloud::box_client::testing::FakeBox box;
  box.start();
  tavu_server::testing::ServerProcess server({"--enable-box-integration"},
                                             {"TAVU_BOX_DEFAULT_API_BASE=" + box.api_base(),
                                              "TAVU_BOX_DEFAULT_UPLOAD_BASE=" + box.upload_base()});
  if (!server.wait_ready()) {
    std::fprintf(stderr, "server did not start\n");
    return 1;
  }
  const std::string file = random_bytes(32u << 20);
  const std::string body =
      R"({"folder_id":"0","file_name":"big.bin","content":")" + encode(file) + R"("})";
  const long rss_before = status_kib(server.pid(), "VmRSS:");
  const auto start = Clock::now();
  auto reply = server.request(
      "POST", "/box/upload", body,
      {"Authorization: Bearer " + server.server_nonce(), "x-box-access-token: t",
       "x-box-client-id: id", "x-box-client-secret: secret", "content-type: application/json"});
  const double route_seconds = seconds_since(start);
  const long peak = status_kib(server.pid(), "VmHWM:");
  if (reply.status != 200 || reply.body.find("\"success\"") == std::string::npos) {
    std::fprintf(stderr, "upload failed: %u %s\n", reply.status, reply.body.c_str());
    return 1;
  }
  const double growth = static_cast<double>(peak - rss_before) * 1024.0 / file.size();
  write_file(dir / "big.bin", file);
  const double curl_seconds =
      run("curl --noproxy '*' -s -S -f -o /dev/null -H 'Authorization: Bearer t' -F "
          "'attributes={\"name\":\"big2.bin\",\"parent\":{\"id\":\"0\"}}' -F 'file=@" +
          (dir / "big.bin").string() + "' '" + box.upload_base() + "/files/content'");
  std::printf(
      "upload 32 MiB: server peak resident growth %.2f x the file (target <= 3), "
      "route %.3f s, curl to the fake %.3f s\n",
      growth, route_seconds, curl_seconds);
  std::filesystem::remove_all(dir);
  return 0;
}
