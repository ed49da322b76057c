/*
 * Builds the two printed forms of an error, the detailed one by extending the short one.
 */
#include "toolkit/core/error.hpp"

namespace toolkit::core {

Error Error::other(std::string message, std::vector<std::string> causes) {
  Error e(Kind::Other, std::move(message));
  e.causes_ = std::move(causes);
  return e;
}

std::string Error::message() const {
  // Indexed by the value of Kind, so the entries must keep the order of that enum.
  static constexpr const char* kPrefixes[] = {
      "io: ", "parse: ", "ocr: ", "embed: ", "store: ", "llm: ", ""};
  return kPrefixes[static_cast<size_t>(kind_)] + text_;
}

std::string Error::detailed() const {
  std::string out = message();
  for (const std::string& cause : causes_) out += ": " + cause;
  return out;
}

}  // namespace toolkit::core
