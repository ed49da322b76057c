// The parts of a tokenizer pipeline, built from the sections of `tokenizer.json`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "toolkit/embed_static_jp/onig_regex.hpp"

namespace toolkit::embed_static_jp::pipeline {

template <class T>
using Built = base::expected<T, std::string>;

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  virtual std::string apply(std::string_view text) const = 0;
};

// Takes the pieces of a split one by one, in text order; a piece is readable during the call only.
using PieceSink = std::function<void(std::string_view piece)>;
// Takes the ids of a text one by one, in text order.
using IdSink = std::function<void(uint32_t id)>;

// Splits each piece further; the pieces are then encoded one by one.
class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  // `first` is true for the first section of a text (added tokens cut a text into sections).
  virtual void split(std::string_view piece, bool first, const PieceSink& out) const = 0;
};

class Model {
 public:
  virtual ~Model() = default;
  virtual void encode(std::string_view piece, const IdSink& out) const = 0;
};

struct AddedToken {
  uint32_t id = 0;
  std::string content;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = false;
};

struct Truncation {
  size_t max_length = 0;
  bool from_left = false;
};

struct Pipeline {
  std::unique_ptr<Normalizer> normalizer;
  std::unique_ptr<PreTokenizer> pre_tokenizer;
  std::unique_ptr<Model> model;
  std::vector<AddedToken> added;
  std::optional<Truncation> truncation;
};

std::string unsupported(std::string_view section, std::string_view type);

// The pattern of a Replace or Split: {"String": s} (a literal) or {"Regex": r}.
struct Pattern {
  std::optional<OnigRegex> regex;
  std::string literal;
  // The [begin, end) byte ranges of the matches, left to right.
  std::vector<std::pair<size_t, size_t>> find_all(std::string_view text) const;
};
Built<Pattern> read_pattern(const nlohmann::json& p, std::string_view section);

// Each takes the section's JSON value (null for an absent normaliser or pre-tokeniser); `depth`
// counts the Sequences around it.
constexpr int kMaxSequenceDepth = 8;
Built<std::unique_ptr<Normalizer>> build_normalizer(const nlohmann::json& j, int depth = 0);
Built<std::unique_ptr<PreTokenizer>> build_pre_tokenizer(const nlohmann::json& j, int depth = 0);
Built<std::unique_ptr<Model>> build_model(const nlohmann::json& j);

}  // namespace toolkit::embed_static_jp::pipeline
