// Feeds arbitrary bytes to the citation driver as a request text, under the authored test
// configuration. The first byte picks the writing style, the own law code and the as-of date;
// the rest is "parseText" (valid UTF-8 only, as the request reader admits). Every parse must end
// in paragraphs or in an error, and the result must serialise without a split character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/utf.hpp"
#include "legal/kirto_core/json_form.hpp"
#include "legal/kirto_multi/config_reader.hpp"
#include "legal/kirto_multi/driver.hpp"
#include "legal/kirto_multi/setup.hpp"

namespace {

const kirto_core::Config& config() {
  static const kirto_core::Config c = [] {
    std::ifstream in(TAVU_KIRTO_CONFIG, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    auto param = kirto_multi::read_json<kirto_multi::InitParam>(s.str());
    if (!param) std::abort();
    kirto_core::Config config;
    if (!kirto_multi::init(config, param->config, param->jititai_list)) std::abort();
    return config;
  }();
  return c;
}

std::optional<std::string> style_of(uint8_t bits) {
  static const char* const kStyles[] = {"vertical", "horizontal", "none-vertical",
                                        "none-horizontal", "other"};
  if (bits >= 5) return std::nullopt;
  return kStyles[bits];
}

std::optional<std::string> hou_cd_of(uint8_t bits) {
  switch (bits) {
    case 0:
      return std::nullopt;
    case 1:
      return "";
    default:
      return "H417002000364";
  }
}

std::optional<std::string> as_of_of(uint8_t bits) {
  static const char* const kDates[] = {"5060401", "4011231", "3640101", "0000000",
                                       "9999999", "+506040", "50604０", "2"};
  if (bits >= 8) return std::nullopt;
  return kDates[bits];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)config();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!base::utf::valid(text)) return 0;
  auto paragraphs = kirto_multi::split_paragraphs(text);
  if (!paragraphs) std::abort();
  const size_t count = paragraphs->size();
  std::vector<kirto_multi::Document> batch;
  batch.push_back(std::move(*paragraphs));
  auto result = kirto_multi::parse(config(), std::move(batch), style_of(mode % 6),
                                   hou_cd_of((mode / 6) % 3), as_of_of((mode / 18) % 9), {0});
  if (!result) return 0;
  if (result->size() != 1 || (*result)[0].size() != count) std::abort();
  for (const auto& p : (*result)[0]) (void)kirto_core::to_json(p).dump();
  return 0;
}
