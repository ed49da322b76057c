/*
 * Finds one rendition of a file by its hint, polls its state and fetches its bytes.
 * get_representation_info yields an entry whose info_url feeds refresh_representation_state and
 * whose url_template feeds download_representation. Those two pass their address through
 * check_representation_url and request the normalised text it returns, not the text they were
 * given. parse_address works under that check, bringing the address and the client's API base to
 * one comparable form. Lookup and poll both end in entry_from_dto.
 */
#include "cloud/box_client/box_representation.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/utf.hpp"
#include "cloud/box_client/request.hpp"

namespace cloud::box_client {

namespace log = base::log;
namespace urls = boost::urls;

namespace {

constexpr std::string_view kBoxRepresentationTarget = "box_client::client::box_representation";
constexpr std::string_view kPlaceholder = "{+asset_path}";

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Expects a lower-case scheme. parse_address also takes a known default as the sign that an empty
// path means "/".
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ftp") return 21;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// An absolute address in the parts the allow-list compares, and its normalised text.
struct Address {
  std::string scheme;
  std::string host;              // lower case; an IPv6 address in brackets; empty without a host
  std::optional<uint16_t> port;  // explicit, else the scheme's default
  // Written from the same parsed url as the other members, so the address compared is the address
  // requested.
  std::string text;
};

// What the URL Standard tolerates before parsing and RFC 3986 does not: leading and trailing
// controls and spaces are dropped, tabs and newlines removed, and the characters it would
// percent-encode encoded.
std::string tolerant_form(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    // Works byte by byte: the two UTF-8 bytes of "é" become %C3%A9 and "{" (0x7B) becomes %7B. "%"
    // is not in the set, so escapes already present are not encoded twice.
    if (u <= 0x20 || u >= 0x7f || std::string_view("\"<>`{}|^").find(c) != std::string_view::npos) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

base::expected<Address, std::string> parse_address(std::string_view raw) {
  const std::string text = tolerant_form(raw);
  auto parsed = urls::parse_absolute_uri(text);
  if (!parsed) return base::unexpected(parsed.error().message());
  urls::url u(*parsed);
  Address a;
  a.scheme = lower(std::string(u.scheme()));
  // encoded_host_address leaves the brackets out, so they are put back.
  if (u.host_type() == urls::host_type::ipv6 || u.host_type() == urls::host_type::ipvfuture) {
    a.host = "[" + lower(std::string(u.encoded_host_address())) + "]";
  } else {
    a.host = lower(u.host());
  }
  if (u.has_port() && !u.port().empty()) {
    uint64_t n = 0;
    for (char c : u.port()) {
      n = n * 10 + static_cast<uint64_t>(c - '0');
      // Tested after each digit, so a long port stops here before n can overflow; 65536 is refused
      // at its last digit.
      if (n > 65535) return base::unexpected(std::string("invalid port number"));
    }
    a.port = static_cast<uint16_t>(n);
  } else {
    a.port = default_port(a.scheme);
  }
  u.normalize_scheme();
  if (u.has_authority()) {
    if (u.host_type() == urls::host_type::name) u.set_host(a.host);
    // Drops a port that adds nothing, a bare ":" or the default: on https :443 goes and :8443
    // stays.
    if (u.has_port() && (u.port().empty() || a.port == default_port(a.scheme))) u.remove_port();
    if (default_port(a.scheme) && u.encoded_path().empty()) u.set_encoded_path("/");
  }
  u.normalize_path();
  a.text = std::string(u.buffer());
  return a;
}

// The suffix must follow a dot that has something before it. For the domain boxcloud.com,
// dl.boxcloud.com has its dot at index 2 and passes; evilboxcloud.com has "l" at index 3 and
// fails, and the bare domain fails on size.
bool ends_with_subdomain_of(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// A missing and a null state are refused alike, while missing content or info just leaves its
// optional empty. body serves the error alone.
base::expected<BoxRepresentationEntry, BoxError> entry_from_dto(RepresentationEntryDto dto,
                                                                std::string_view body) {
  if (!dto.status || !dto.status->state) {
    return base::unexpected(BoxError::invalid_response("representation entry has no status.state",
                                                       base::utf::sanitize(body)));
  }
  BoxRepresentationEntry e;
  e.representation = std::move(dto.representation);
  if (dto.content) e.url_template = std::move(dto.content->url_template);
  if (dto.info) e.info_url = std::move(dto.info->url);
  e.state = representation_state(*dto.status->state);
  return e;
}

// Takes the list by value so the match can be moved out. Of several entries with the name, the
// first wins.
std::optional<RepresentationEntryDto> find_entry(std::vector<RepresentationEntryDto> entries,
                                                 std::string_view name) {
  for (RepresentationEntryDto& e : entries) {
    if (e.representation == name) return std::move(e);
  }
  return std::nullopt;
}

}  // namespace

RepresentationState representation_state(std::string_view state) {
  if (state == "none") return RepresentationState::None;
  if (state == "pending") return RepresentationState::Pending;
  if (state == "success" || state == "viewable") return RepresentationState::Ready;
  return RepresentationState::Other;
}

base::expected<std::string, BoxError> BoxRepresentation::check_representation_url(
    std::string_view url) const {
  auto address = parse_address(url);
  if (!address) return base::unexpected(BoxError::url(std::move(address.error())));
  const Endpoints& e = client_.endpoints();
  const bool rule1 = address->scheme == "https" &&
                     (address->host == lower(e.api_host) ||
                      ends_with_subdomain_of(address->host, lower(e.content_domain)));
  bool rule2 = false;
  if (!rule1) {
    // The scheme is compared too: http on the API host's port 443 would carry the token in clear.
    if (auto base = parse_address(client_.api_base())) {
      // Both sides come from parse_address, so a base without a port compares by its scheme's
      // default. A base that does not parse admits nothing.
      rule2 = address->scheme == base->scheme && address->host == base->host &&
              address->port == base->port;
    }
  }
  if (!rule1 && !rule2) {
    return base::unexpected(BoxError::invalid_response(
        "representation url host is not allowed: " + address->host, std::string(url)));
  }
  return std::move(address->text);
}

// rep_hint is a view read again after the co_await, so its text must outlive the task, as must
// this object.
Task<BoxRepresentationEntry> BoxRepresentation::get_representation_info(
    std::string_view file_id, std::string_view rep_hint) const {
  log::Fields fields = {{"file_id", std::string(file_id)}, {"rep_hint", std::string(rep_hint)}};
  log::Span span = detail::open_span(kBoxRepresentationTarget, "get_representation_info", fields,
                                     log::current_span());
  {
    log::SpanScope scope(span.ref());
    log::debug(kBoxRepresentationTarget, "fetch representation info", std::move(fields));
  }
  auto id = detail::segment(file_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  detail::Call call;
  call.url = client_.api_base() + "/files/" + *id;
  call.query.emplace_back("fields", "representations");
  call.headers.push_back({"x-rep-hints", "[" + std::string(rep_hint) + "]"});
  auto answer = co_await detail::send(client_, call);
  if (!answer) co_return base::unexpected(std::move(answer.error()));
  auto response = detail::decode<FileRepresentationsResponse>(*answer, span.ref());
  if (!response) co_return base::unexpected(std::move(response.error()));
  // Without a "?" find gives npos and the whole hint is kept. The header carries the full hint, so
  // "pdf?x=1" is sent whole but looked up as "pdf".
  const std::string_view name = rep_hint.substr(0, rep_hint.find('?'));
  std::optional<RepresentationEntryDto> found;
  if (response->representations) {
    found = find_entry(std::move(response->representations->entries), name);
  }
  if (!found) {
    co_return base::unexpected(BoxError::invalid_response(
        "representation '" + std::string(rep_hint) + "' not found in response",
        base::utf::sanitize(answer->body)));
  }
  co_return entry_from_dto(std::move(*found), answer->body);
}

Task<BoxRepresentationEntry> BoxRepresentation::refresh_representation_state(
    std::string_view info_url) const {
  log::Span span = detail::open_span(kBoxRepresentationTarget, "refresh_representation_state",
                                     {{"info_url", std::string(info_url)}}, log::current_span());
  auto checked = check_representation_url(info_url);
  if (!checked) co_return base::unexpected(std::move(checked.error()));
  detail::Call call;
  call.url = std::move(*checked);
  auto answer = co_await detail::send(client_, call);
  if (!answer) co_return base::unexpected(std::move(answer.error()));
  auto dto = detail::decode<RepresentationEntryDto>(*answer, span.ref());
  if (!dto) co_return base::unexpected(std::move(dto.error()));
  co_return entry_from_dto(std::move(*dto), answer->body);
}

Task<std::string> BoxRepresentation::download_representation(std::string_view url_template) const {
  log::Span span =
      detail::open_span(kBoxRepresentationTarget, "download_representation",
                        {{"url_template", std::string(url_template)}}, log::current_span());
  // Placeholders must go before the check, which would encode their braces and leave nothing for
  // find to match.
  std::string address(url_template);
  for (size_t at = address.find(kPlaceholder); at != std::string::npos;
       at = address.find(kPlaceholder, at)) {
    address.erase(at, kPlaceholder.size());
  }
  auto checked = check_representation_url(address);
  if (!checked) co_return base::unexpected(std::move(checked.error()));
  detail::Call call;
  call.url = std::move(*checked);
  auto answer = co_await detail::send(client_, call);
  if (!answer) co_return base::unexpected(std::move(answer.error()));
  // send returns an answer for a failed status too; without this test an error body would be
  // handed out as content.
  if (!answer->success()) co_return base::unexpected(detail::api_failure(*answer, span.ref()));
  co_return std::move(answer->body);
}

}  // namespace cloud::box_client
