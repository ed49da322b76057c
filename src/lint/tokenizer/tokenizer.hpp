// The tokenizer interface of the lint framework. A lint store owns one tokenizer object and is
// its only user during a check, so `tokenize` need not be thread-safe; `tokenize_cached` goes
// through one process-wide cache of 64 token lists keyed by the type name and the line's
// TextKey, which every instance of the process shares. Every instance of one type must
// therefore give the same tokens for the same text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.hpp"
#include "base/expected.hpp"
#include "lint/tokenizer/token.hpp"

namespace tokenizer {

class TokenizerError {
 public:
  enum class Kind { Load, Tokenize, CacheLock, Cancelled };

  static TokenizerError load(std::string text) { return {Kind::Load, std::move(text)}; }
  static TokenizerError tokenize(std::string text) { return {Kind::Tokenize, std::move(text)}; }
  static TokenizerError cache_lock() { return {Kind::CacheLock, {}}; }
  // The caller's cancellation flag turned true while a line was tokenised.
  static TokenizerError cancelled() { return {Kind::Cancelled, {}}; }

  TokenizerError() = default;
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "Tokenizer load error: …", "Tokenize error: …", "Cache lock error" or "Cancelled".
  std::string message() const;

  bool operator==(const TokenizerError&) const = default;

 private:
  TokenizerError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::Tokenize;
  std::string text_;
};

using Tokens = std::vector<Token>;
using TokenizeResult = base::expected<Tokens, TokenizerError>;

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;

  // The implementation's full type name; it names the implementation in the shared cache, so
  // it must live as long as the program and differ between implementations.
  virtual std::string_view type_name() const = 0;
  // The tokens of one line (without its terminator) in text order.
  virtual TokenizeResult tokenize(std::string_view text) = 0;

  // What `tokenize` returns, served from the shared cache when the line was seen recently. A
  // failure is not cached, nor is a line whose tokens would take too large a part of the cache.
  TokenizeResult tokenize_cached(std::string_view text);

  // While set, `tokenize` may stop a long line early with the Cancelled error once the flag is
  // true (the Japanese tokenizer looks at it between sentences); null for none.
  void set_cancel(const base::CancelFlag* flag) { cancel_ = flag; }

 protected:
  bool cancelled() const { return cancel_ && cancel_->cancelled(); }

 private:
  const base::CancelFlag* cancel_ = nullptr;
};

}  // namespace tokenizer
