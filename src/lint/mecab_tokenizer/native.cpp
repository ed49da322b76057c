/*
 * Turns analyser failures into NativeError values and keeps a decoded dictionary together with the
 * file mapping its handle points into.
 */
#include "lint/mecab_tokenizer/native.hpp"

#include <algorithm>

#include "base/utf.hpp"

namespace mecab_tokenizer {

std::string NativeError::message() const {
  switch (kind_) {
    case Kind::InvalidDictionary:
      return "invalid dictionary: " + text_;
    case Kind::Tokenization:
      return "tokenization failed: " + text_;
    case Kind::Io:
      return "io error: " + text_;
    case Kind::Nul:
      return "path contains interior NUL byte";
  }
  return {};
}

NativeError last_error_message() {
  const char* buf = analyser::analyser_last_error();
  if (buf == nullptr) return NativeError::tokenization("analyser failed with an unknown error");
  // The search stops at 256 bytes, so a message filling the buffer without a NUL is taken whole
  // instead of being read past.
  const char* end = std::find(buf, buf + 256, '\0');
  return NativeError::tokenization(base::utf::sanitize({buf, static_cast<size_t>(end - buf)}));
}

base::expected<NativeDictionary, NativeError> NativeDictionary::load_file(
    const std::filesystem::path& path) {
  auto mapping = platform::MappedFile::open(path);
  if (!mapping) return base::unexpected(NativeError::io(mapping.error()));
  const std::string_view bytes = mapping->bytes();
  analyser::DictionaryHandle* h = analyser::dictionary_load_borrowed(bytes.data(), bytes.size());
  if (h == nullptr) return base::unexpected(last_error_message());
  // The handle already borrows addresses inside the mapping, so moving the mapping must leave its
  // bytes where they are.
  return NativeDictionary(std::move(*mapping), h);
}

NativeDictionary::NativeDictionary(NativeDictionary&& o) noexcept
    : mapping_(std::move(o.mapping_)), handle_(o.handle_) {
  // Without this both objects would free the same handle; the moved-from one now passes null to
  // dictionary_free.
  o.handle_ = nullptr;
}

// The body runs before members are destroyed, so mapping_ is still in place during the free.
NativeDictionary::~NativeDictionary() { analyser::dictionary_free(handle_); }

}  // namespace mecab_tokenizer
