// The text-generation interface of the toolkit: one asynchronous `generate` with its request
// record and the callback that receives the generated text piece by piece. Implementations are
// shared between tasks; concurrent calls are allowed (an implementation may serialise them).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/cancel.hpp"
#include "base/expected.hpp"
#include "toolkit/core/error.hpp"

namespace toolkit::core {

enum class ChatRole : uint8_t { User = 0, Assistant = 1 };

struct ChatMessage {
  ChatRole role = ChatRole::User;
  std::string content;
};

// One generation, filled completely by the caller.
struct GenerateRequest {
  std::string system;                // dropped when empty after trimming
  std::vector<ChatMessage> history;  // earlier turns, oldest first
  std::string prompt;                // the current user turn
  uint32_t max_tokens = 0;
  float temperature = 0;  // 0 or less: greedy
  // Set by the caller when nobody waits for the answer any more; the generation stops before its
  // next prompt chunk or token and ends with the error "cancelled", calling the callback no more.
  base::CancelFlag cancel;  // may be none
};

// Receives one owned piece of the generated text per call, in output order, never twice at once,
// on the generator's worker thread.
using TokenCallback = std::function<void(std::string)>;

class Llm {
 public:
  virtual ~Llm() = default;
  // Moves from both arguments when first awaited. The text reaches the caller only through
  // `on_token`; a failure may follow pieces already delivered.
  virtual boost::asio::awaitable<base::expected<void, Error>> generate(
      GenerateRequest&& request, TokenCallback&& on_token) = 0;
  // Tells apart the models that answer through this handle: it grows whenever another model
  // takes over, so that what was learnt from one model's answers is not taken for another's. A
  // handle that always answers with the same model keeps 0.
  virtual uint64_t model_epoch() const { return 0; }
};

}  // namespace toolkit::core
