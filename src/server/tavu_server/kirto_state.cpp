/*
 * Turns the start-up file into a ready parser state and runs citation parses on it. Loading goes
 * from bytes through a UTF-8 check and JSON into the configuration held by the state, and the
 * first stage that fails ends it with a message. A parse then reads that configuration under the
 * state's mutex, and the driver's errors are passed on as plain text.
 */
#include "server/tavu_server/kirto_state.hpp"

#include <utility>

#include "base/log.hpp"
#include "base/utf.hpp"
#include "legal/kirto_multi/config_reader.hpp"
#include "legal/kirto_multi/driver.hpp"
#include "legal/kirto_multi/setup.hpp"
#include "platform/platform.hpp"

namespace tavu_server {

namespace {

namespace log = base::log;
constexpr auto kKirtoStateTarget = "tavu_server::kirto_state";
// The start-up file carries the whole law master, base64 over ZIP; far below this in practice.
constexpr size_t kMaxConfigFileBytes = size_t{1} << 30;

}  // namespace

base::expected<std::shared_ptr<KirtoState>, std::string> KirtoState::create(
    const std::string& path) {
  log::info(kKirtoStateTarget, "initializing kirto parser...", {{"path", path}});
  auto text = platform::read_file(path, kMaxConfigFileBytes);
  if (!text) return base::unexpected("Failed to read kirto config: " + text.error());
  if (!base::utf::valid(*text)) {
    return base::unexpected(
        std::string("Failed to read kirto config: stream did not contain valid UTF-8"));
  }
  auto param = kirto_multi::read_json<kirto_multi::InitParam>(*text);
  if (!param) return base::unexpected("Failed to parse kirto config: " + param.error().text());
  // The constructor is private, so std::make_shared could not call it. The set-up fills config_ in
  // place; if it fails, this pointer is the sole owner and the half-built state is freed on
  // return.
  std::shared_ptr<KirtoState> state(new KirtoState());
  if (auto ok = kirto_multi::init(state->config_, param->config, param->jititai_list); !ok) {
    return base::unexpected("Failed to set up kirto config: " + ok.error().message());
  }
  log::info(kKirtoStateTarget, "kirto parser initialized");
  return state;
}

base::expected<std::vector<std::vector<kirto_core::Paragraph>>, std::string> KirtoState::parse(
    std::optional<std::string> parse_text, std::optional<std::string> jkg_style,
    std::optional<std::string> hou_cd, std::optional<std::string> naiyo_gz_ymd) {
  // Held until the function returns, so a second caller waits for the whole parse, splitting
  // included.
  std::lock_guard lock(mutex_);
  // Splitting comes first, so an error in the text is reported before one in the style or date.
  auto paragraphs = kirto_multi::split_paragraphs(parse_text);
  if (!paragraphs) return base::unexpected(paragraphs.error().message());
  parse_text.reset();  // the paragraphs hold its lines
  std::vector<kirto_multi::Document> batch;
  batch.push_back(std::move(*paragraphs));
  auto result = kirto_multi::parse(config_, std::move(batch), std::move(jkg_style),
                                   std::move(hou_cd), std::move(naiyo_gz_ymd), {0});
  if (!result) return base::unexpected(result.error().message());
  return std::move(*result);
}

}  // namespace tavu_server
