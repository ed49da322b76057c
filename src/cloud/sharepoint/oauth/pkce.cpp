/*
 * Produces the random and derived values of an OAuth sign-in and the address that starts it.
 * generate_pkce and generate_state turn fresh random bytes into text through base64url, and
 * s256_challenge hashes the verifier. build_authorize_url then takes the challenge and state,
 * form-encodes them with the configuration and appends them as a query; the verifier itself never
 * enters that address. The functions keep no state between calls.
 */
#include "cloud/sharepoint/oauth/pkce.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "platform/platform.hpp"

namespace sharepoint::oauth {

namespace {

// The index is the six-bit value. Positions 62 and 63 are "-" and "_", which www_form_encode
// leaves as they are.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kRandomFailure = "OS CSPRNG must succeed";

}  // namespace

std::string base64url(std::span<const uint8_t> bytes) {
  std::string out;
  // Exact length without padding: 32 bytes give (128 + 2) / 3 = 43 characters, 16 give 22.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  // Eight bits fill two characters, the low four bits of the second being zero: 0xFF becomes "_w".
  if (rest == 1) {
    const uint32_t n = uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

base::expected<std::string, std::string> generate_state() {
  std::array<uint8_t, 16> bytes{};
  if (!platform::random_bytes(bytes)) return base::unexpected(std::string(kRandomFailure));
  std::string state = base64url(bytes);
  // A plain memset of a buffer that is not read again could be optimised away; this call is not.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return state;
}

std::string s256_challenge(std::string_view verifier) {
  std::array<uint8_t, SHA256_DIGEST_LENGTH> digest{};
  // Hashes the verifier's characters, not the random bytes behind them, because the server repeats
  // the hash on the text it is sent.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url(digest);
}

base::expected<PkcePair, std::string> generate_pkce() {
  std::array<uint8_t, 32> bytes{};
  if (!platform::random_bytes(bytes)) return base::unexpected(std::string(kRandomFailure));
  PkcePair pair;
  pair.verifier = base64url(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  pair.challenge = s256_challenge(pair.verifier);
  return pair;
}

bool constant_time_eq(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes a single length, so unequal sizes must be settled first; only the content
  // comparison runs in constant time.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string www_form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 127: 0xC3 becomes "%C3".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

client::Result<std::string> build_authorize_url(const client::SharePointOAuthConfig& config,
                                                std::string_view challenge,
                                                std::string_view state) {
  std::string_view authority = config.authority;
  while (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);
  std::string address = std::string(authority) + "/" + config.tenant + "/oauth2/v2.0/authorize";
  // Fails when the scheme is missing or a fragment is present.
  auto parsed = boost::urls::parse_absolute_uri(address);
  if (!parsed) return base::unexpected(SharePointError::url_parse(parsed.error().message()));
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"client_id", config.client_id},
      {"response_type", "code"},
      {"redirect_uri", config.redirect_url},
      {"response_mode", "query"},
      {"scope", config.scopes},
      {"state", state},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
  };
  std::string query;
  for (const auto& [name, value] : pairs) {
    if (!query.empty()) query += '&';
    query += www_form_encode(name);
    query += '=';
    query += www_form_encode(value);
  }
  // The parse result only refers to the characters of address; this copy owns its text and can be
  // edited.
  boost::urls::url url(*parsed);
  // An address that already carries a query keeps it; the pairs follow.
  std::string existing(url.encoded_query());
  // The query is already escaped, so the encoded setter is used; the plain one would escape each
  // "%" again.
  url.set_encoded_query(existing.empty() ? query : existing + "&" + query);
  return std::string(url.buffer());
}

}  // namespace sharepoint::oauth
