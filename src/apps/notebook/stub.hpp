// The development answerer of the dummy engine: a fixed Japanese answer that names how many
// retrieved passages the prompt holds and the citation markers they would carry, streamed in
// pieces of six characters; a set cancellation flag stops it between pieces. It never fails and
// has no state.
#pragma once

#include <string>
#include <string_view>

#include "toolkit/core/llm.hpp"

namespace notebook {

class StubLlm final : public toolkit::core::Llm {
 public:
  // The answer to a prompt: only the prompt's "<source id=" blocks count.
  static std::string answer_for(std::string_view prompt);

  boost::asio::awaitable<base::expected<void, toolkit::core::Error>> generate(
      toolkit::core::GenerateRequest&& request, toolkit::core::TokenCallback&& on_token) override;
};

}  // namespace notebook
