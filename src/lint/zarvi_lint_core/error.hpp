// The error of every lint framework operation and every lint hook.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lint/tokenizer/tokenizer.hpp"
#include "lint/zarvi_lint_core/lang.hpp"

namespace zarvi_lint_core {

using tokenizer::TokenizerError;

class LintError {
 public:
  enum class Kind { LanguageNotFound, Tokenizer, Check, Json, Cancelled };

  static LintError language_not_found(Lang lang);
  static LintError tokenizer(TokenizerError error);
  static LintError check(std::string text);
  // `json_error` is the display text of whatever the JSON reader in use reported.
  static LintError from_json(std::string_view json_error);
  static LintError cancelled();

  LintError() = default;
  Kind kind() const { return kind_; }
  // The display text: "Language not found: Ja", the tokenizer error's own text, "Check failed:
  // …", "JSON error: …" or "Lint was cancelled by caller".
  std::string message() const;

  Lang lang() const { return lang_; }
  // The carried tokenizer error (for Kind::Tokenizer).
  const TokenizerError& tokenizer_error() const;

 private:
  // Hooks return a LintError slot on every call, so the empty error stays two words wide.
  struct Detail {
    TokenizerError tokenizer;
    std::string text;  // the check text or the JSON error's display
  };
  LintError(Kind kind, Detail detail);

  Kind kind_ = Kind::Check;
  Lang lang_ = Lang::Ja;
  std::shared_ptr<const Detail> detail_;
};

}  // namespace zarvi_lint_core
