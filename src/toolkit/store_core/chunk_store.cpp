#include "toolkit/store_core/chunk_store.hpp"

namespace toolkit::store_core {

std::string join_heading_path(std::span<const std::string> path) {
  std::string joined;
  for (const std::string& h : path) {
    if (!joined.empty()) joined.push_back('/');
    joined += h;
  }
  return joined;
}

}  // namespace toolkit::store_core
