// Starts the real tavu_server on a free loopback port for end-to-end tests, reads its nonce
// lines, and sends it plain HTTP/1.1 requests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/testing/scratch.hpp"

namespace tavu_server::testing {

struct HttpReply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

using base::testing::scratch_folder;

class ServerProcess {
 public:
  // `env` entries "NAME=value" are added to (or, with an empty value after '=', replace in) the
  // test's environment; `args` follow the program path. A port argument of "" means a free port.
  // `program` replaces the built binary (a link to it elsewhere, for files beside it).
  ServerProcess(std::vector<std::string> args, std::vector<std::string> env = {},
                bool free_port = true, std::string program = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;

  // Waits until both nonce lines are read and the process listens on its port (or it ended; one
  // that lost its free port to another process is started again on a new one).
  bool wait_ready(int timeout_ms = 60000);
  // Waits for the process to end; its exit status, or -1 on timeout.
  int wait_exit(int timeout_ms = 60000);

  HttpReply request(const std::string& method, const std::string& path,
                    const std::string& body = "",
                    const std::vector<std::string>& headers = {}) const;
  // Sends the same request on a connection of its own and leaves it open, unread: the
  // connection's descriptor, or -1.
  int send_request(const std::string& method, const std::string& path, const std::string& body = "",
                   const std::vector<std::string>& headers = {}) const;

  const std::string& server_nonce() const { return server_nonce_; }
  const std::string& doc_similarity_nonce() const { return doc_nonce_; }
  std::string stdout_text() const { return out_; }
  std::string stderr_text();  // everything read so far
  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

  static uint16_t free_port();
  static std::string built_program();  // the tavu_server binary of this build

 private:
  void spawn();
  void pump(int timeout_ms);
  std::vector<std::string> argv_;
  std::vector<std::string> env_;
  bool free_port_ = false;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  uint16_t port_ = 0;
  std::string out_;
  std::string err_;
  std::string server_nonce_;
  std::string doc_nonce_;
  std::string private_tmp_;  // the child's TMPDIR when the test named none
};

// A folder of its own beside the built binary (so that a hard link works) holding a link to it, or
// a copy: the server started as program() finds beside itself only the files a test puts into
// dir(), whatever lies beside the built binary. Removed with everything in it at the end.
class ProgramFolder {
 public:
  explicit ProgramFolder(const std::string& name);
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  const std::filesystem::path& dir() const { return dir_; }
  std::string program() const { return (dir_ / "tavu_server").string(); }

 private:
  std::filesystem::path dir_;
};

// A request whose call to a peer never ends by itself: its reply and how long it took, and, for the
// same request sent again and left by its client once the peer has it, how long the server then
// keeps its connection to the peer (`peer_connections` counts those the peer holds open). Both
// times are printed, after `peer`.
struct PeerBound {
  HttpReply reply;
  std::chrono::milliseconds answered{};
  std::chrono::milliseconds peer_closed{};
};
PeerBound time_peer_bound(const char* peer, const ServerProcess& server, const std::string& method,
                          const std::string& path, const std::string& body,
                          const std::vector<std::string>& headers,
                          const std::function<size_t()>& peer_requests,
                          const std::function<size_t()>& peer_connections);

}  // namespace tavu_server::testing
