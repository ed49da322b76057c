// A model-vocabulary tokenizer read from the JSON text of a `tokenizer.json` file: normaliser,
// pre-tokeniser, model, added tokens and truncation, built once. Padding and special tokens are
// never applied: a text's ids depend on that text alone. Immutable and thread-safe after load.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace toolkit::embed_static_jp {

namespace pipeline {
struct Pipeline;
}

class Tokenizer {
 public:
  // A component type outside the supported set fails with
  // "unsupported <section> type `<name>`".
  static base::expected<Tokenizer, std::string> from_json(std::string_view json_text);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  std::vector<uint32_t> encode(std::string_view text) const;
  // take(id) for each id of encode(text), in order, without the list.
  void each_id(std::string_view text, const std::function<void(uint32_t)>& take) const;

 private:
  explicit Tokenizer(std::unique_ptr<pipeline::Pipeline> p);
  void each_untruncated(std::string_view text, const std::function<void(uint32_t)>& take) const;
  std::unique_ptr<pipeline::Pipeline> p_;
};

}  // namespace toolkit::embed_static_jp
