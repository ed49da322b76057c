// Keyword-index tokenizers: the texts a chunk store gives its full-text index and its keyword
// queries. Implementations are immutable and shared between threads through shared handles.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit::store_core {

class TextTokenizer {
 public:
  using Take = std::function<void(std::string_view token)>;
  virtual ~TextTokenizer() = default;
  // Hands the tokens of the text to `take` one by one, in text order, duplicates kept.
  virtual void each(std::string_view text, const Take& take) const = 0;
  // The tokens of each() as a list.
  std::vector<std::string> tokenize(std::string_view text) const;
  // The tokens of tokenize() joined with single spaces; empty when there are none.
  std::string tokenize_joined(std::string_view text) const;
};

// Lower-cased words, and overlapping bigrams of CJK runs (a run of one gives that character).
// Word characters are Alphabetic, numeric (Nd, Nl, No) or CJK; a change between CJK and other word
// characters ends a run, and every other character separates.
class CjkBigramTokenizer final : public TextTokenizer {
 public:
  void each(std::string_view text, const Take& take) const override;
};

// Normalises the text to NFKC and hands it to the inner tokenizer.
class NfkcTokenizer final : public TextTokenizer {
 public:
  explicit NfkcTokenizer(std::shared_ptr<const TextTokenizer> inner) : inner_(std::move(inner)) {}
  void each(std::string_view text, const Take& take) const override;

 private:
  std::shared_ptr<const TextTokenizer> inner_;
};

}  // namespace toolkit::store_core
