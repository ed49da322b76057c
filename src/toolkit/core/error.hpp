// The toolkit's one error: a kind, its text, and for Other a chain of underlying causes. Every
// fallible toolkit operation returns its result or this value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toolkit::core {

class Error {
 public:
  enum class Kind : uint8_t { Io, Parse, Ocr, Embed, Store, Llm, Other };

  Error() = default;  // Other with no text; for containers that need a default
  // `os_text` is the operating system's description of the failure.
  static Error io(std::string os_text) { return {Kind::Io, std::move(os_text)}; }
  static Error parse(std::string message) { return {Kind::Parse, std::move(message)}; }
  static Error ocr(std::string message) { return {Kind::Ocr, std::move(message)}; }
  static Error embed(std::string message) { return {Kind::Embed, std::move(message)}; }
  static Error store(std::string message) { return {Kind::Store, std::move(message)}; }
  static Error llm(std::string message) { return {Kind::Llm, std::move(message)}; }
  // `causes` run from the nearest underlying error to the deepest.
  static Error other(std::string message, std::vector<std::string> causes = {});

  Kind kind() const { return kind_; }
  // The payload's own text, without prefix.
  const std::string& text() const { return text_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // The display form: "io: ", "parse: ", "ocr: ", "embed: ", "store: " or "llm: " followed by the
  // text; Other shows its text alone.
  std::string message() const;
  // The display form with each cause of Other appended after ": ".
  std::string detailed() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_ = Kind::Other;
  std::string text_;
  std::vector<std::string> causes_;
};

}  // namespace toolkit::core
