// A local GGUF model run through llama.cpp, behind the toolkit's `Llm` interface. The model is
// loaded once; every generation goes through the generator's single session: one llama.cpp
// context whose sequences each keep the prompt they last ran, so that a prompt with the fixed
// head of an earlier one decodes only what follows it. Generations that overlap in time are
// decoded together, one batch per token.
#pragma once

#include <cstddef>
#include <memory>

#include "base/expected.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/core/llm.hpp"
#include "toolkit/llm_llamacpp/config.hpp"

namespace toolkit::llm_llamacpp {

class LlamaLlm final : public core::Llm {
 public:
  // Loads the model file; may take seconds, so call it off request threads.
  static base::expected<std::shared_ptr<LlamaLlm>, core::Error> load(LlamaConfig config);

  boost::asio::awaitable<base::expected<void, core::Error>> generate(
      core::GenerateRequest&& request, core::TokenCallback&& on_token) override;

  // Generations asked for that have not started decoding yet.
  size_t queued() const;

  struct State;
  explicit LlamaLlm(std::shared_ptr<State> state);
  ~LlamaLlm() override;

 private:
  // The one thread the generations of this model run on, together in one batch when they
  // overlap: llama.cpp's OpenMP team of that thread stays warm between them.
  struct Worker;
  std::shared_ptr<State> state_;
  std::unique_ptr<Worker> worker_;
};

}  // namespace toolkit::llm_llamacpp
