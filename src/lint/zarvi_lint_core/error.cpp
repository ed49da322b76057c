#include "lint/zarvi_lint_core/error.hpp"

namespace zarvi_lint_core {

LintError LintError::language_not_found(Lang lang) {
  LintError e;
  e.kind_ = Kind::LanguageNotFound;
  e.lang_ = lang;
  return e;
}

LintError LintError::tokenizer(TokenizerError error) {
  LintError e;
  e.kind_ = Kind::Tokenizer;
  e.tokenizer_ = std::move(error);
  return e;
}

LintError LintError::check(std::string text) {
  LintError e;
  e.kind_ = Kind::Check;
  e.text_ = std::move(text);
  return e;
}

LintError LintError::from_json(std::string_view json_error) {
  LintError e;
  e.kind_ = Kind::Json;
  e.json_ = std::make_shared<const std::string>(json_error);
  return e;
}

LintError LintError::cancelled() {
  LintError e;
  e.kind_ = Kind::Cancelled;
  return e;
}

std::string LintError::message() const {
  switch (kind_) {
    case Kind::LanguageNotFound:
      return "Language not found: " + std::string(lang_name(lang_));
    case Kind::Tokenizer:
      return tokenizer_.message();
    case Kind::Check:
      return "Check failed: " + text_;
    case Kind::Json:
      return "JSON error: " + (json_ ? *json_ : std::string());
    case Kind::Cancelled:
      return "Lint was cancelled by caller";
  }
  return {};
}

}  // namespace zarvi_lint_core
