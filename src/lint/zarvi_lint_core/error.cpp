/*
 * Builds lint errors and turns them into display text. Errors that carry a payload keep it in one
 * immutable detail shared by their copies; the others leave that pointer null, which both readers
 * below must allow for.
 */
#include "lint/zarvi_lint_core/error.hpp"

namespace zarvi_lint_core {

LintError::LintError(Kind kind, Detail detail)
    : kind_(kind), detail_(std::make_shared<const Detail>(std::move(detail))) {}

LintError LintError::language_not_found(Lang lang) {
  LintError e;
  e.kind_ = Kind::LanguageNotFound;
  e.lang_ = lang;
  return e;
}

LintError LintError::tokenizer(TokenizerError error) {
  return LintError(Kind::Tokenizer, {std::move(error), {}});
}

LintError LintError::check(std::string text) {
  return LintError(Kind::Check, {{}, std::move(text)});
}

LintError LintError::from_json(std::string_view json_error) {
  return LintError(Kind::Json, {{}, std::string(json_error)});
}

LintError LintError::cancelled() {
  LintError e;
  e.kind_ = Kind::Cancelled;
  return e;
}

const TokenizerError& LintError::tokenizer_error() const {
  // Static, so the reference outlives the call when there is no detail; otherwise it lasts only
  // while some copy of this error holds the detail.
  static const TokenizerError kNone;
  return detail_ ? detail_->tokenizer : kNone;
}

std::string LintError::message() const {
  // A default-constructed error is of kind Check without detail, so it reads "Check failed: " and
  // nothing more.
  const std::string text = detail_ ? detail_->text : std::string();
  switch (kind_) {
    case Kind::LanguageNotFound:
      return "Language not found: " + std::string(lang_name(lang_));
    case Kind::Tokenizer:
      return tokenizer_error().message();
    case Kind::Check:
      return "Check failed: " + text;
    case Kind::Json:
      return "JSON error: " + text;
    case Kind::Cancelled:
      return "Lint was cancelled by caller";
  }
  // Reached only when kind_ holds none of the enumerators, since each case returns.
  return {};
}

}  // namespace zarvi_lint_core
