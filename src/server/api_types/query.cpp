/*
 * Splits a form-encoded query into decoded name and value pairs and turns boolean texts into
 * flags. Pieces are cut at "&" and "=" before decoding, so an escaped "%26" stays inside its value
 * instead of ending it.
 */
#include "server/api_types/query.hpp"

#include "base/hex.hpp"
#include "base/utf.hpp"

namespace api_types {
namespace {

std::string decode_component(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && base::hex_value(s[i + 1]) >= 0 &&
               base::hex_value(s[i + 2]) >= 0) {
      bytes.push_back(
          static_cast<char>(base::hex_value(s[i + 1]) << 4 | base::hex_value(s[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Checked only once all bytes are joined, since one character may span several escapes, as
  // "%e3%81%82" does.
  return base::utf::valid(bytes) ? bytes : base::utf::sanitize(bytes);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    // Only the first "=" splits, so "a=b=c" gives "a" and "b=c".
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(decode_component(name), decode_component(value));
  }
  return pairs;
}

bool set_query_bool(bool& out, std::string_view value, std::string& message) {
  if (value == "true" || value == "false") {
    out = value == "true";
    return true;
  }
  // The flag keeps its old value here; texts such as "1" or "" are refused.
  message = "provided string was not `true` or `false`";
  return false;
}

}  // namespace api_types
