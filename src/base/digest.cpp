/*
 * Turns a list of texts into one length-prefixed string, hashes that with SHA-256 and compares the
 * finished keys.
 */
#include "base/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <string>

namespace base {

Digest framed_digest(std::initializer_list<std::string_view> parts) {
  std::string input;
  for (std::string_view part : parts) {
    // {"ab", "c"} becomes 2:ab1:c and {"a", "bc"} becomes 1:a2:bc.
    input += std::to_string(part.size());
    input.push_back(':');
    input += part;
  }
  Digest key{};
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), key.data(), &size, EVP_sha256(), nullptr);
  OPENSSL_cleanse(input.data(), input.size());
  return key;
}

bool same_digest(const Digest& a, const Digest& b) {
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace base
