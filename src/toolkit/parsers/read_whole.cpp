/*
 * Reads a file through the platform layer and, when that fails, chooses between a message about
 * the size and the system's own text.
 */
#include "toolkit/parsers/read_whole.hpp"

#include "platform/file_info.hpp"
#include "platform/platform.hpp"

namespace toolkit::parsers {

base::expected<std::string, core::Error> read_whole_file(const std::filesystem::path& path,
                                                         size_t limit) {
  auto bytes = platform::read_file(path, limit);
  if (bytes) return std::move(bytes).value();
  // Asked for only after a failed read, to pick the message. If the size is unknown or within the
  // limit, the read's own error is reported.
  auto stamp = platform::file_stamp(path);
  if (stamp && stamp->size > limit) {
    return base::unexpected(core::Error::io(path.string() + ": " + std::to_string(stamp->size) +
                                            " bytes is more than the limit of " +
                                            std::to_string(limit)));
  }
  return base::unexpected(core::Error::io(bytes.error()));
}

}  // namespace toolkit::parsers
