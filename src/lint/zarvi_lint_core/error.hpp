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
  const TokenizerError& tokenizer_error() const { return tokenizer_; }

 private:
  Kind kind_ = Kind::Check;
  Lang lang_ = Lang::Ja;
  TokenizerError tokenizer_;
  std::string text_;
  std::shared_ptr<const std::string> json_;
};

}  // namespace zarvi_lint_core
