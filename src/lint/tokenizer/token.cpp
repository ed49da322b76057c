#include "lint/tokenizer/token.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tokenizer {

static_assert(sizeof(void*) != 8 || sizeof(Token) == 32, "a line's tokens are 32 bytes each");

std::optional<size_t> feature_index(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, size_t>, 22> kNames = {{
      {"pos", 0},      {"pos0", 0},   {"品詞", 0},    {"品詞0", 0},  {"pos1", 1},     {"品詞1", 1},
      {"pos2", 2},     {"品詞2", 2},  {"pos3", 3},    {"品詞3", 3},  {"inf_type", 4}, {"活用型", 4},
      {"inf_form", 5}, {"活用形", 5}, {"lemma", 6},   {"原形", 6},   {"kana", 7},     {"読み", 7},
      {"pron", 8},     {"発音", 8},   {"surface", 9}, {"表層形", 9},
  }};
  for (const auto& [n, i] : kNames) {
    if (n == name) return i;
  }
  return std::nullopt;
}

std::optional<std::string_view> Token::feature(std::string_view name) const {
  const auto i = feature_index(name);
  if (!i) return std::nullopt;
  if (*i == kSurfaceFeature) return surface_text();
  if (!features || *i >= features->size()) return std::nullopt;
  return std::string_view((*features)[*i]);
}

bool is_token_boundary(const std::vector<Token>& tokens, size_t byte) {
  const auto at_start = std::lower_bound(tokens.begin(), tokens.end(), byte,
                                         [](const Token& t, size_t b) { return t.byte_start < b; });
  if (at_start != tokens.end() && at_start->byte_start == byte) return true;
  const auto at_end = std::lower_bound(tokens.begin(), tokens.end(), byte,
                                       [](const Token& t, size_t b) { return t.byte_end < b; });
  return at_end != tokens.end() && at_end->byte_end == byte;
}

}  // namespace tokenizer
