// Building and reading outside addresses: one path segment per id, form-encoded query pairs,
// and the parts of an absolute http(s) address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"

namespace http {

// `id` as exactly one path segment: every octet that may not stand in a segment ("/", "?", "#"
// and "%" among them) percent-encoded. "." and ".." are refused: they would climb out of it.
base::expected<std::string, std::string> path_segment(std::string_view id);
// As path_segment, leaving only ALPHA, DIGIT and -._~!$'()*,;@ as they are: for peers that read
// "&", "+", "=", ":", "[", "]", "{", "}", "|", "^" or "`" inside a segment as their own syntax.
base::expected<std::string, std::string> strict_path_segment(std::string_view id);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "name=value&…" in the given order, each side form-encoded (a space becomes "+").
std::string form_query(const QueryPairs& pairs);
// The pairs of an application/x-www-form-urlencoded text, in order: "+" as a space, valid
// percent-escapes decoded (others kept as written), empty pieces skipped, a name without "=" given
// an empty value; ill-formed UTF-8 after decoding becomes U+FFFD.
QueryPairs parse_form(std::string_view text);
// The value of the first pair named `name`.
std::optional<std::string> first_value(const QueryPairs& pairs, std::string_view name);
// `url` with the pairs appended to its query ("?" or "&" as needed); `url` itself when empty.
std::string with_query(std::string url, const QueryPairs& pairs);

struct UrlParts {
  std::string scheme;  // lower case: "http" or "https"
  std::string host;    // as written, brackets of an IPv6 address removed
  uint16_t port = 0;   // the scheme's default when absent
  std::string path;    // encoded, as written; "/" when empty
  std::string query;   // encoded, without "?"
};

// Reads an absolute http or https address; the parser's error text otherwise.
base::expected<UrlParts, std::string> parse_url(std::string_view url);

// A host that names this machine's loopback interface: "localhost" (any case), an IPv4 address
// 127.x.x.x or the IPv6 address ::1, written as in an address (brackets allowed).
bool is_loopback_host(std::string_view host);

// `url` with the value of every query pair named `name` replaced by "REDACTED": for log lines.
std::string redact_query_value(std::string_view url, std::string_view name);

}  // namespace http
