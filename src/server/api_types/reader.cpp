#include "server/api_types/reader.hpp"

namespace api_types {

bool PathKind::read(Source& s, const Chain& at, std::string& out) {
  if (auto r = s.json.read_string(out, "path string"); !r) return s.fail(at, std::move(r.error()));
  return true;
}

}  // namespace api_types
