// One token of a line as a tokenizer returns it. Tokens share their surface and feature texts,
// so copying one copies two reference-counted handles and six numbers. Immutable once built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tokenizer {

// Position 0 to 8 of a feature list in IPADIC order, or 9 for the surface; none for any other
// name. Names compare byte for byte ("pos", "品詞0", "lemma", "表層形", …).
std::optional<size_t> feature_index(std::string_view name);

inline constexpr size_t kSurfaceFeature = 9;

struct Token {
  std::shared_ptr<const std::string> surface;
  // Nine entries from the Japanese tokenizer; the English tokenizer fills its own.
  std::shared_ptr<const std::vector<std::string>> features;
  uint32_t word_id = 0;
  size_t index = 0;       // position in the line's token list
  size_t char_start = 0;  // code points of the line before the token
  size_t byte_start = 0;  // byte range in the line's UTF-8 text, end exclusive
  size_t byte_end = 0;
  bool unknown = false;  // made by the analyser's unknown-word rules

  std::string_view surface_text() const { return surface ? std::string_view(*surface) : ""; }
  // The feature named `name`: the surface for position 9, else that entry of `features` when
  // the list is long enough; none otherwise.
  std::optional<std::string_view> feature(std::string_view name) const;
};

// Whether `byte` is the start or the end of one of `tokens`, which are in text order.
bool is_token_boundary(const std::vector<Token>& tokens, size_t byte);

}  // namespace tokenizer
