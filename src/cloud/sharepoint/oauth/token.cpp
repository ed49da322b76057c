/*
 * Builds the form bodies of the two grants, posts them to the token endpoint and turns the answer
 * into tokens or a SharePointError. Both public coroutines build their form and hand it to
 * post_grant, which waits for the response head, then the body, and passes status, content type
 * and bytes to parse_token_response. That function decodes the bytes to UTF-8 first and lets the
 * status alone decide whether they are read as a success or an error record. Failures of the
 * transport, the JSON and the endpoint travel back as values in the Result. No state is kept
 * between calls.
 */
#include "cloud/sharepoint/oauth/token.hpp"

#include <iconv.h>

#include <boost/beast/http/status.hpp>
#include <cctype>
#include <cerrno>
#include <memory>

#include "base/log.hpp"
#include "base/utf.hpp"
#include "http/client.hpp"
#include "http/url.hpp"

namespace sharepoint::oauth {

namespace json = base::json;
namespace log = base::log;
using P = json::Presence;

namespace {

constexpr std::string_view kTarget = "sharepoint::oauth::token";
// An answer of the token endpoint is a small JSON object; anything far larger is no answer.
constexpr size_t kMaxBody = 1 << 20;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 0x7F can be.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Walks the parameters after the first ";" and returns the first charset in lower case, so callers
// can compare labels directly. Names match in any case, and blanks around the name and the value
// are dropped. A content type without parameters gives none.
std::optional<std::string> charset_of(std::string_view content_type) {
  size_t semi = content_type.find(';');
  while (semi != std::string_view::npos) {
    std::string_view rest = content_type.substr(semi + 1);
    const size_t next = rest.find(';');
    std::string_view param = trim(rest.substr(0, next));
    const size_t eq = param.find('=');
    if (eq != std::string_view::npos && lower(trim(param.substr(0, eq))) == "charset") {
      std::string_view value = trim(param.substr(eq + 1));
      // The size check keeps a lone quote character from counting as both the opening and the
      // closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return lower(value);
    }
    // next counts from the start of rest, which lies at semi + 1, so it is turned back into a
    // position in content_type. For "text/html; a=b; charset=x", semi is 9 and next is 4, giving
    // 14, the second semicolon.
    semi = next == std::string_view::npos ? next : semi + 1 + next;
  }
  return std::nullopt;
}

// Pairs the bytes by hand, so the result does not depend on the byte order of the host. Expects
// any byte-order mark to be gone already. The bytes 41 00 give U+0041 in little-endian order and
// U+4100 in big-endian order.
std::string from_utf16(std::string_view bytes, bool big_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
  }
  std::string out = base::utf::from_u16(units);
  // An odd last byte is half a code unit. The loop skips it, and U+FFFD marks the loss.
  if (bytes.size() % 2 != 0) out += "\xEF\xBF\xBD";
  return out;
}

// Through iconv; none when the label names no encoding iconv knows.
std::optional<std::string> through_iconv(const std::string& label, std::string_view bytes) {
  iconv_t cd = ::iconv_open("UTF-8", label.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  // iconv advances in and lowers in_left itself, so each round goes on where the last one stopped.
  // Output is appended before the result is examined, because a call that fails may still have
  // converted the characters ahead of the failure. After a bad byte the descriptor is reset, so
  // that no shift state is carried past it. An "A", a bad byte and a "B" thus become "A", U+FFFD,
  // "B" in two rounds.
  while (in_left > 0) {
    char* o = buffer;
    size_t o_left = sizeof buffer;
    const size_t r = ::iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buffer, static_cast<size_t>(o - buffer));
    if (r != static_cast<size_t>(-1)) break;
    // Only the output buffer is full; the input is intact and the next round starts with an empty
    // buffer.
    if (errno == E2BIG) continue;
    out += "\xEF\xBF\xBD";
    if (errno == EINVAL) break;  // cut short at the end
    ++in;                        // EILSEQ: step over the byte that cannot start a character
    --in_left;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  ::iconv_close(cd);
  return base::utf::sanitize(out);
}

client::Result<TokenSuccessBody> fail(std::string text) {
  return base::unexpected(SharePointError::oauth(std::move(text)));
}

// Shared by both readers. Reduces the JSON reader's error to its text, which parse_token_response
// builds into its messages.
template <class T>
base::expected<T, std::string> read_token_record(std::string_view text) {
  auto r = json::read_json<T>(text);
  if (!r) return base::unexpected(r.error().error.text());
  return std::move(*r);
}

}  // namespace

// The pointer argument has no name and is not read; its type alone selects the overload. The
// tables are static, so the returned reference stays valid. access_token is the one member marked
// required, so callers must be ready for an answer without a new refresh token or a lifetime.
const json::Record<TokenSuccessBody>& record_of(const TokenSuccessBody*) {
  static constexpr json::Member<TokenSuccessBody> kMembers[] = {
      json::member<&TokenSuccessBody::access_token>("access_token", P::kRequired),
      json::member<&TokenSuccessBody::refresh_token>("refresh_token", P::kOptional),
      json::member<&TokenSuccessBody::expires_in>("expires_in", P::kOptional),
      json::member<&TokenSuccessBody::scope>("scope", P::kOptional),
      json::member<&TokenSuccessBody::token_type>("token_type", P::kOptional),
  };
  static constexpr json::Record<TokenSuccessBody> r{"TokenSuccessBody", kMembers};
  return r;
}

const json::Record<TokenErrorBody>& record_of(const TokenErrorBody*) {
  static constexpr json::Member<TokenErrorBody> kMembers[] = {
      json::member<&TokenErrorBody::error>("error", P::kRequired),
      json::member<&TokenErrorBody::error_description>("error_description", P::kOptional),
  };
  static constexpr json::Record<TokenErrorBody> r{"TokenErrorBody", kMembers};
  return r;
}

base::expected<TokenSuccessBody, std::string> read_token_success(std::string_view text) {
  return read_token_record<TokenSuccessBody>(text);
}

base::expected<TokenErrorBody, std::string> read_token_error(std::string_view text) {
  return read_token_record<TokenErrorBody>(text);
}

std::string build_token_url(const SharePointOAuthConfig& config) {
  // A view, so cutting the slashes leaves the caller's config as it was.
  std::string_view authority = config.authority;
  while (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);
  return std::string(authority) + "/" + config.tenant + "/oauth2/v2.0/token";
}

// redirect_uri has to equal the one sent with the authorisation request, and the verifier has to
// be the one whose challenge went with it, or the endpoint refuses the code.
std::string authorization_code_form(const SharePointOAuthConfig& config, std::string_view code,
                                    std::string_view verifier) {
  return http::form_query({{"client_id", config.client_id},
                           {"grant_type", "authorization_code"},
                           {"code", std::string(code)},
                           {"redirect_uri", config.redirect_url},
                           {"code_verifier", std::string(verifier)},
                           {"scope", config.scopes}});
}

std::string refresh_token_form(const SharePointOAuthConfig& config,
                               std::string_view refresh_token) {
  return http::form_query({{"client_id", config.client_id},
                           {"grant_type", "refresh_token"},
                           {"refresh_token", std::string(refresh_token)},
                           {"scope", config.scopes}});
}

std::string status_text(unsigned status) {
  std::string out = std::to_string(status) + " ";
  const auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  // Boost's placeholder for an unlisted code is replaced by our own wording: 599 gives "599
  // <unknown status code>".
  if (status > 999 || reason == "<unknown-status>") {
    out += "<unknown status code>";
  } else {
    out += std::string(reason);
  }
  return out;
}

// The marks are tested before the label is even looked up, and they are cut off so that the JSON
// reader does not meet them.
std::string decode_body(std::optional<std::string_view> content_type, std::string_view body) {
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") {
    return base::utf::sanitize(body.substr(3));
  }
  if (body.size() >= 2 && body.substr(0, 2) == "\xFF\xFE") return from_utf16(body.substr(2), false);
  if (body.size() >= 2 && body.substr(0, 2) == "\xFE\xFF") return from_utf16(body.substr(2), true);
  std::optional<std::string> label = content_type ? charset_of(*content_type) : std::nullopt;
  if (!label || *label == "utf-8" || *label == "utf8") return base::utf::sanitize(body);
  if (*label == "utf-16le") return from_utf16(body, false);
  // Plain "utf-16" without a mark is read as big-endian, the default of RFC 2781.
  if (*label == "utf-16be" || *label == "utf-16") return from_utf16(body, true);
  // Any other label goes to iconv. One that iconv does not know falls through to the UTF-8 reading
  // below.
  if (auto decoded = through_iconv(*label, body)) return std::move(*decoded);
  return base::utf::sanitize(body);
}

client::Result<TokenSuccessBody> parse_token_response(unsigned status,
                                                      std::optional<std::string_view> content_type,
                                                      std::string_view body) {
  const std::string text = decode_body(content_type, body);
  // Everything outside 200 to 299, redirects included, is read as an error body.
  if (status >= 200 && status <= 299) {
    auto success = read_token_success(text);
    // The message holds the reader's error but not the body, unlike the error branch below, since
    // a success body can hold issued tokens.
    if (!success) return fail("failed to parse token success body: " + success.error());
    return std::move(*success);
  }
  const std::string status_line = status_text(status);
  auto error = read_token_error(text);
  if (!error) {
    log::warn(kTarget, "token endpoint returned non-JSON error body",
              {{"status", status_line}, {"body", text}});
    return fail("token endpoint returned " + status_line + ": parse failed: " + error.error() +
                "; body=" + text);
  }
  const std::string description = error->error_description.value_or("");
  log::warn(kTarget, "token endpoint returned error",
            {{"status", status_line}, {"error", error->error}, {"error_description", description}});
  // invalid_grant gets an error kind of its own, so callers can tell a refused grant from other
  // failures without parsing the text. Its description is empty when the endpoint sent none, where
  // the general message says "no description".
  if (error->error == "invalid_grant") {
    return base::unexpected(SharePointError::oauth_invalid_grant(description));
  }
  return fail("token endpoint returned " + status_line + ": " + error->error + " (" +
              error->error_description.value_or("no description") + ")");
}

namespace {

// Takes config and form by value because the coroutine suspends: they live in its frame, whatever
// becomes of the caller's strings. io is held by reference and must outlive the exchange.
boost::asio::awaitable<client::Result<TokenSuccessBody>> post_grant(boost::asio::io_context& io,
                                                                    SharePointOAuthConfig config,
                                                                    std::string form,
                                                                    TokenLimits limits) {
  http::Client http(io);
  http::ClientRequest request;
  request.method = "POST";
  request.url = build_token_url(config);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form;
  request.connect_timeout = limits.connect;
  request.timeout = limits.total;
  http::Exchange exchange = http.start(request);
  // The head comes first, as it carries the status and the content type needed to interpret the
  // body.
  auto head = co_await exchange.head();
  if (!head) co_return fail("token endpoint request failed: " + head.error().message);
  auto body = co_await exchange.read_body(kMaxBody);
  if (!body) co_return fail("failed to read token response body: " + body.error().message);
  co_return parse_token_response(head->status, head->header("content-type"), *body);
}

}  // namespace

boost::asio::awaitable<client::Result<TokenSuccessBody>> exchange_authorization_code(
    boost::asio::io_context& io, SharePointOAuthConfig config, std::string code,
    std::string verifier, TokenLimits limits) {
  // The form is built before config is moved into post_grant; the other way round it would read
  // emptied fields.
  std::string form = authorization_code_form(config, code, verifier);
  co_return co_await post_grant(io, std::move(config), std::move(form), limits);
}

boost::asio::awaitable<client::Result<TokenSuccessBody>> redeem_refresh_token(
    boost::asio::io_context& io, SharePointOAuthConfig config, std::string refresh_token,
    TokenLimits limits) {
  std::string form = refresh_token_form(config, refresh_token);
  co_return co_await post_grant(io, std::move(config), std::move(form), limits);
}

}  // namespace sharepoint::oauth
