/*
 * Turns ids and name/value pairs into percent-encoded address text and takes addresses and form
 * texts apart again. form_query and parse_form are two sides of one format: with_query appends
 * what the first writes, and redact_query_value uses the second to compare names in decoded form.
 * The segment encoders and parse_url report refused input through base::expected, while the form
 * functions accept any text. No state is shared, so calls need no order. Including
 * boost/url/src.hpp compiles the library's definitions here, which only one translation unit of a
 * program may do.
 */
#include "http/url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/src.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>

#include "base/utf.hpp"

namespace http {

namespace urls = boost::urls;

base::expected<std::string, std::string> path_segment(std::string_view id) {
  if (id == "." || id == "..") {
    return base::unexpected(std::string("path segment may not be \"") + std::string(id) + "\"");
  }
  // pchars without "%": a literal percent sign is data here, never an escape.
  return urls::encode(id, urls::pchars - '%');
}

base::expected<std::string, std::string> strict_path_segment(std::string_view id) {
  // "&", "+", "=" and ":" are legal in a segment but missing from this set, so "a&b" becomes
  // "a%26b".
  static constexpr auto kKept = urls::unreserved_chars + urls::grammar::lut_chars("!$'()*,;@");
  // Both dots are in the kept set and would pass unencoded; path_segment supplies the refusal and
  // its message.
  if (id == "." || id == "..") return path_segment(id);
  return urls::encode(id, kKept);
}

namespace {

std::string form_encode(std::string_view text) {
  urls::encoding_opts opts;
  opts.space_as_plus = true;
  return urls::encode(text, urls::unreserved_chars, opts);
}

}  // namespace

std::string form_query(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least "=", so a non-empty out means that a pair came before, even one
    // with an empty name and value.
    if (!out.empty()) out.push_back('&');
    out += form_encode(name);
    out.push_back('=');
    out += form_encode(value);
  }
  return out;
}

namespace {

// The value 0 to 15 of a hex digit in either case, or -1, which form_decode tests for before it
// combines two digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one name or value that parse_form has already cut out. An escape needs two hex digits
// after the "%": "%2B" gives 2 * 16 + 11 = 43, "+", while "%zz" or a cut-off "%4" falls through
// and is copied as it stands.
std::string form_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Sanitizing waits for the whole text because one character may span several escapes:
  // "%E6%9D%A1" is a single character whose bytes are ill-formed on their own.
  return base::utf::sanitize(out);
}

}  // namespace

std::optional<std::string> first_value(const QueryPairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Splits at "&" and at the first "=" before decoding, so that an escaped "%26" or "%3D" stays
// data; "a=b=c" gives the name "a" and the value "b=c".
QueryPairs parse_form(std::string_view text) {
  QueryPairs pairs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const size_t eq = piece.find('=');
      pairs.emplace_back(form_decode(piece.substr(0, eq)), eq == std::string_view::npos
                                                               ? std::string()
                                                               : form_decode(piece.substr(eq + 1)));
    }
    // For the last piece end is text.size(), so start moves one past it and the loop ends; an
    // empty text takes one round and adds nothing.
    start = end + 1;
  }
  return pairs;
}

std::string with_query(std::string url, const QueryPairs& pairs) {
  if (pairs.empty()) return url;
  // The fragment is cut off first and put back last: pairs after "#" would not belong to the
  // query, and a "?" inside the fragment must not count as its start.
  const size_t hash = url.find('#');
  const std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  if (hash != std::string::npos) url.resize(hash);
  const size_t q = url.find('?');
  if (q == std::string::npos) {
    url.push_back('?');
  } else if (q + 1 < url.size()) {
    url.push_back('&');
  }
  return url + form_query(pairs) + fragment;
}

base::expected<UrlParts, std::string> parse_url(std::string_view url) {
  auto parsed = urls::parse_absolute_uri(url);
  if (!parsed) return base::unexpected(parsed.error().message());
  const urls::url_view& u = *parsed;
  UrlParts parts;
  parts.scheme = u.scheme();
  // Schemes are case-insensitive, so lowering comes before the comparison and before the choice of
  // the default port.
  for (char& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (parts.scheme != "http" && parts.scheme != "https") {
    return base::unexpected(std::string("not an http or https address"));
  }
  if (!u.has_authority() || u.host().empty()) {
    return base::unexpected(std::string("the address has no host"));
  }
  // For IPv6, host() would keep the brackets, so the bare address is taken instead; other hosts
  // come percent-decoded.
  parts.host = u.host_type() == urls::host_type::ipv6 ? std::string(u.encoded_host_address())
                                                      : std::string(u.host());
  if (u.has_port() && !u.port().empty()) {
    const auto number = u.port_number();
    if (number == 0) return base::unexpected(std::string("the address has an invalid port"));
    parts.port = number;
  } else {
    parts.port = parts.scheme == "https" ? 443 : 80;
  }
  // The path stays encoded because decoding would turn "%2F" into a separator.
  parts.path = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  parts.query = u.encoded_query();
  return parts;
}

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto v6 = urls::parse_ipv6_address(host.substr(1, host.size() - 2));
    return v6 && v6->is_loopback();
  }
  // The whole text must be the address: the parser takes a prefix ("127.0.0.1.example").
  if (auto v4 = urls::parse_ipv4_address(host); v4 && v4->to_string() == host) {
    return (v4->to_uint() >> 24) == 127;
  }
  if (auto v6 = urls::parse_ipv6_address(host)) return v6->is_loopback();
  constexpr std::string_view kLocalhost = "localhost";
  // Equal lengths keep the index into kLocalhost within range and rule out "localhost.example".
  if (host.size() != kLocalhost.size()) return false;
  for (size_t i = 0; i < host.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(host[i])) != kLocalhost[i]) return false;
  }
  return true;
}

std::string redact_query_value(std::string_view url, std::string_view name) {
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  const size_t hash = url.find('#', q);
  const std::string_view query =
      url.substr(q + 1, hash == std::string_view::npos ? std::string_view::npos : hash - q - 1);
  std::string out(url.substr(0, q + 1));
  size_t start = 0;
  for (bool first = true; start <= query.size(); first = false) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    if (!first) out.push_back('&');
    const size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    bool named = false;
    // The key holds neither "&" nor "=", so parse_form yields at most one pair, whose name is the
    // decoded key: "st%61te" matches "state". An empty key yields none and is never redacted.
    for (const auto& [k, v] : parse_form(key)) named = k == name;
    if (named) {
      // The key is written back as it was spelled; a bare "state" without "=" also gains
      // "=REDACTED".
      out.append(key).append("=REDACTED");
    } else {
      out.append(piece);
    }
    start = end + 1;
  }
  if (hash != std::string_view::npos) out.append(url.substr(hash));
  return out;
}

}  // namespace http
