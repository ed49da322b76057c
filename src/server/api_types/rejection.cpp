/*
 * Turns failures to read a request into plain-text refusals, and decides whether a Content-Type
 * header announces JSON. The header check first rejects unprintable bytes, then moves an index
 * through the text with small scanners that each return where they stopped, so an unchanged index
 * means nothing matched. The refusal builders share one helper, which fixes the content type and
 * leaves them only a status and a message.
 */
#include "server/api_types/rejection.hpp"

namespace api_types {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

Rejection plain(int status, std::string body) {
  return Rejection{status, std::string(kPlainText), std::move(body)};
}

bool is_token_char(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Folds only `s`, and only ASCII letters, so `lower` must already be in lower case: "JSON" matches
// "json", but nothing matches "Json".
bool equals_lower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

size_t skip_blanks(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

size_t token_end(std::string_view s, size_t i) {
  while (i < s.size() && is_token_char(s[i])) ++i;
  return i;
}

// Parameters after the subtype: ; name=value, the value a token or a quoted string.
bool valid_parameters(std::string_view s, size_t i) {
  while (true) {
    i = skip_blanks(s, i);
    if (i == s.size()) return true;
    if (s[i] != ';') return false;
    i = skip_blanks(s, i + 1);
    // A semicolon with nothing after it is accepted, so "application/json;" passes.
    if (i == s.size()) return true;
    size_t name_end = token_end(s, i);
    // No blanks are skipped around '=', so "charset =utf-8" fails here.
    if (name_end == i || name_end == s.size() || s[name_end] != '=') return false;
    i = name_end + 1;
    if (i < s.size() && s[i] == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\') ++i;
      }
      // A backslash as the last byte moves `i` to one past the size, hence `>=` rather than `==`.
      // An unclosed quote ends here too.
      if (i >= s.size()) return false;
      ++i;
    } else {
      size_t value_end = token_end(s, i);
      if (value_end == i) return false;
      i = value_end;
    }
  }
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> header) {
  if (!header) return false;
  std::string_view s = *header;
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where
    // it is unsigned, they fail the second.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  s = s.substr(skip_blanks(s, 0));
  size_t type_end = token_end(s, 0);
  if (type_end == 0 || type_end == s.size() || s[type_end] != '/') return false;
  size_t sub_end = token_end(s, type_end + 1);
  if (sub_end == type_end + 1 || !valid_parameters(s, sub_end)) return false;
  std::string_view type = s.substr(0, type_end);
  std::string_view subtype = s.substr(type_end + 1, sub_end - type_end - 1);
  if (!equals_lower(type, "application")) return false;
  if (equals_lower(subtype, "json")) return true;
  // The last '+' counts, so "a+b+json" is taken by its suffix "json", while "json+xml" is refused.
  size_t plus = subtype.rfind('+');
  return plus != std::string_view::npos && equals_lower(subtype.substr(plus + 1), "json");
}

Rejection reject_content_type() {
  return plain(415, "Expected request with `Content-Type: application/json`");
}

Rejection reject_body_too_large() {
  return plain(413, "Failed to buffer the request body: length limit exceeded");
}

Rejection reject_unbuffered(std::string_view cause) {
  return plain(400, "Failed to buffer the request body: " + std::string(cause));
}

Rejection reject_fault(const Fault& fault) {
  if (fault.error.category == base::json::Category::kData) {
    return plain(422, "Failed to deserialize the JSON body into the target type: " + fault.text());
  }
  return plain(400, "Failed to parse the request body as JSON: " + fault.text());
}

Rejection reject_query(std::string_view fault_text) {
  return plain(400, "Failed to deserialize query string: " + std::string(fault_text));
}

std::string invalid_request_message(const Rejection& rejection) {
  return "invalid request: " + rejection.body;
}

}  // namespace api_types
