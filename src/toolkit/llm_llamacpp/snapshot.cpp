#include <fmt/format.h>
#include <llama.h>

#include <chrono>

#include "base/log.hpp"
#include "platform/machine.hpp"
#include "toolkit/llm_llamacpp/session.hpp"

namespace toolkit::llm_llamacpp {
namespace {

constexpr std::string_view kSnapshotTarget = "quorvel_llm_llamacpp::imp";

// llama.cpp writes the file itself; it goes to a sibling first and then replaces the snapshot,
// so that a save cut short never leaves a damaged snapshot behind.
base::expected<void, std::string> save_snapshot(llama_context* context, llama_seq_id sequence,
                                                const std::filesystem::path& path,
                                                const std::vector<Token>& tokens) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  auto text = path_text(temporary);
  if (!text) return base::unexpected(text.error());
  if (llama_state_seq_save_file(context, text->c_str(), sequence, tokens.data(), tokens.size()) ==
      0) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return base::unexpected(std::string("Failed to save session file"));
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return base::unexpected(std::string("Failed to save session file"));
  }
  return {};
}

}  // namespace

base::expected<std::vector<Token>, std::string> restore_snapshot(llama_context* context,
                                                                 const std::filesystem::path& path,
                                                                 uint32_t n_ctx) {
  auto text = path_text(path);
  if (!text) return base::unexpected(text.error());
  std::vector<Token> tokens(n_ctx);
  size_t count = 0;
  if (llama_state_seq_load_file(context, text->c_str(), 0, tokens.data(), tokens.size(), &count) ==
      0) {
    return base::unexpected(std::string("Failed to load session file"));
  }
  tokens.resize(count);
  return tokens;
}

void start_snapshot_save(std::shared_ptr<Session> session, size_t slot,
                         std::filesystem::path path) {
  platform::start_named_thread("quorvel-kv-save", [session = std::move(session), slot,
                                                   path = std::move(path)] {
    auto start = std::chrono::steady_clock::now();
    std::lock_guard lock(session->mutex);
    // A run that took the sequence meanwhile has not finished its prompt: nothing to save.
    const Slot& saved_slot = session->slots[slot];
    if (!session->context || saved_slot.busy) return;
    // The tokens recorded now belong to the state saved now, whichever run recorded them.
    auto saved = save_snapshot(session->context.get(), static_cast<llama_seq_id>(slot), path,
                               saved_slot.tokens);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (saved) {
      base::log::debug(kSnapshotTarget, fmt::format("kv snapshot saved (bg): {} tokens in {:.2f}s",
                                                    saved_slot.tokens.size(), seconds));
    } else {
      base::log::warn(kSnapshotTarget, fmt::format("kv snapshot save failed: {}", saved.error()));
    }
  });
}

}  // namespace toolkit::llm_llamacpp
