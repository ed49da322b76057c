/*
 * Appends JSON text to a string its caller owns, so that a record can be written piece by piece
 * into one buffer.
 */
#include "cloud/sharepoint/model/codec.hpp"

#include <charconv>

namespace sharepoint::codec {

void put(std::string& out, std::string_view text) { base::json::append_string(out, text); }

void put(std::string& out, int64_t n) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars can't run out of
  // room.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void put_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

void put(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (size_t i = 0; i < texts.size(); ++i) {
    // An empty list gives [].
    if (i > 0) out += ',';
    put(out, texts[i]);
  }
  out += ']';
}

}  // namespace sharepoint::codec
