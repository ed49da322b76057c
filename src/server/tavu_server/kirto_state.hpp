// The citation state: the law-citation configuration, decoded once at start-up from the start-up
// file, behind one lock that admits one parse at a time. A fault inside a parse releases the
// lock (RAII) and leaves the state usable; the configuration is never changed after start-up.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "legal/kirto_core/config.hpp"
#include "legal/kirto_core/records.hpp"

namespace tavu_server {

class KirtoState {
 public:
  // Reads, decodes and sets up the configuration at `path`; the failure text begins "Failed to
  // read kirto config: " or "Failed to parse kirto config: ", or is the set-up's own.
  static base::expected<std::shared_ptr<KirtoState>, std::string> create(const std::string& path);

  // Parses the request text as one document under the lock; the driver's refusal as a value.
  base::expected<std::vector<std::vector<kirto_core::Paragraph>>, std::string> parse(
      std::optional<std::string> parse_text, std::optional<std::string> jkg_style,
      std::optional<std::string> hou_cd, std::optional<std::string> naiyo_gz_ymd);

 private:
  KirtoState() = default;
  std::mutex mutex_;
  kirto_core::Config config_;
};

}  // namespace tavu_server
