// The command line: the port is the first argument; the flags count as whole arguments anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavu_server {

constexpr uint16_t kDefaultPort = 50051;

struct CommandLine {
  uint16_t port = kDefaultPort;
  bool kirto = false;
  bool sharepoint = false;
  bool box = false;
  bool doc_similarity = false;
};

// An unsigned 16-bit decimal with one optional leading "+"; anything else gives 50051.
uint16_t parse_port(const std::string& text);
// `args` includes the program path at index 0.
CommandLine parse_command_line(const std::vector<std::string>& args);

}  // namespace tavu_server
