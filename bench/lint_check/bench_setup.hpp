// What the lint benches start with: the contract's lines and the server's lint engines.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/tavu_server/lint_state.hpp"

namespace bench_lint {

// The lines of the file at `path`, blank ones too unless `skip_blank`; the program ends with a
// message when there are none.
inline std::vector<std::string> read_contract(const char* path, bool skip_blank = false) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (skip_blank && line.find_first_not_of(" \t\r") == std::string::npos) continue;
    lines.push_back(std::move(line));
  }
  if (lines.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  return lines;
}

// The lint engines as the server builds them; the program ends with the error text otherwise.
inline std::shared_ptr<tavu_server::LintState> lint_state() {
  auto state = tavu_server::LintState::create();
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    std::exit(1);
  }
  return std::move(*state);
}

}  // namespace bench_lint
