// The analyser's plain interface as the tokenizer sees it: its error type, the shared read-only
// dictionary (a memory-mapped file and the handle that borrows it) and the last-error reading.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "lint/analyser/analyser.hpp"
#include "platform/platform.hpp"

namespace mecab_tokenizer {

class NativeError {
 public:
  enum class Kind { InvalidDictionary, Tokenization, Io, Nul };

  static NativeError invalid_dictionary(std::string t) {
    return {Kind::InvalidDictionary, std::move(t)};
  }
  static NativeError tokenization(std::string t) { return {Kind::Tokenization, std::move(t)}; }
  static NativeError io(std::string t) { return {Kind::Io, std::move(t)}; }
  static NativeError nul() { return {Kind::Nul, {}}; }

  Kind kind() const { return kind_; }
  // "invalid dictionary: …", "tokenization failed: …", "io error: …" or
  // "path contains interior NUL byte".
  std::string message() const;

 private:
  NativeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The calling thread's last analyser failure as NativeError::Tokenization (invalid UTF-8
// replaced).
NativeError last_error_message();

// A loaded dictionary. The handle is freed before the mapping it borrows is unmapped.
class NativeDictionary {
 public:
  // Maps the file read-only and decodes it in place.
  static base::expected<NativeDictionary, NativeError> load_file(const std::filesystem::path& path);

  NativeDictionary(NativeDictionary&& o) noexcept;
  NativeDictionary& operator=(NativeDictionary&&) = delete;
  NativeDictionary(const NativeDictionary&) = delete;
  ~NativeDictionary();

  const analyser::DictionaryHandle* handle() const { return handle_; }

 private:
  NativeDictionary(std::optional<platform::MappedFile> mapping, analyser::DictionaryHandle* h)
      : mapping_(std::move(mapping)), handle_(h) {}
  std::optional<platform::MappedFile> mapping_;
  analyser::DictionaryHandle* handle_;
};

}  // namespace mecab_tokenizer
