/*
 * Turns the argument vector into a CommandLine without reporting errors: a bad port falls back to
 * the default and unknown arguments are ignored.
 */
#include "server/tavu_server/args.hpp"

namespace tavu_server {

uint16_t parse_port(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefaultPort;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultPort;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so value is at most 65535 before a step and 655359 after it, well
    // inside 32 bits.
    if (value > 65535) return kDefaultPort;
  }
  return static_cast<uint16_t>(value);
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  if (args.size() > 1) cl.port = parse_port(args[1]);
  for (const std::string& a : args) {
    if (a == "--enable-kirto") cl.kirto = true;
    if (a == "--enable-sharepoint-integration") cl.sharepoint = true;
    if (a == "--enable-box-integration") cl.box = true;
    if (a == "--enable-doc-similarity") cl.doc_similarity = true;
  }
  return cl;
}

}  // namespace tavu_server
