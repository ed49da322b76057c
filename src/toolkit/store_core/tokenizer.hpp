// Keyword-index tokenizers: the texts a chunk store gives its full-text index and its keyword
// queries. Implementations are immutable and shared between threads through shared handles.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit::store_core {

class TextTokenizer {
 public:
  virtual ~TextTokenizer() = default;
  // The tokens of the text in text order, duplicates kept.
  virtual std::vector<std::string> tokenize(std::string_view text) const = 0;
  // The tokens of tokenize() joined with single spaces; empty when there are none.
  std::string tokenize_joined(std::string_view text) const;
};

// Lower-cased words, and overlapping bigrams of CJK runs (a run of one gives that character).
// Word characters are Alphabetic, numeric (Nd, Nl, No) or CJK; a change between CJK and other word
// characters ends a run, and every other character separates.
class CjkBigramTokenizer final : public TextTokenizer {
 public:
  std::vector<std::string> tokenize(std::string_view text) const override;
};

// Normalises the text to NFKC and hands it to the inner tokenizer.
class NfkcTokenizer final : public TextTokenizer {
 public:
  explicit NfkcTokenizer(std::shared_ptr<const TextTokenizer> inner) : inner_(std::move(inner)) {}
  std::vector<std::string> tokenize(std::string_view text) const override;

 private:
  std::shared_ptr<const TextTokenizer> inner_;
};

}  // namespace toolkit::store_core
