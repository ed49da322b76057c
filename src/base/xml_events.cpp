/*
 * Walks XML text by a moving position and hands out tags, text and references as views into the
 * input, which must outlive the reader and its events. EventReader::next() chooses by the
 * character at the position and leaves markup to tag(), which keeps the stack of open names that
 * end tags are matched against. The first fault is latched, so later calls give only errors.
 * FirstChoiceReader sits on top and drops alternative branches, while the attribute functions take
 * apart the raw text that a start or empty tag event carries.
 */
#include "base/xml_events.hpp"

#include <charconv>

#include "base/utf.hpp"

namespace base::xml {

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Digits of `base` with one optional leading "+", at most 32 bits.
std::optional<uint32_t> parse_number(std::string_view s, int base) {
  // std::from_chars accepts no "+", so one is removed here; a second one, or a "-", then fails as
  // a non-digit.
  if (s.starts_with('+')) s.remove_prefix(1);
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  // The whole text must be used up: "4G" in base 16 stops at "G" and gives nothing. A number past
  // 32 bits, such as 4294967296, is refused through the error code.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view trim_xml_space(std::string_view s) {
  while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view local_name(std::string_view qualified) {
  const size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::optional<char32_t> resolve_reference(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (name.empty() || name.front() != '#') return std::nullopt;
  name.remove_prefix(1);
  std::optional<uint32_t> cp;
  if (!name.empty() && (name.front() == 'x' || name.front() == 'X')) {
    cp = parse_number(name.substr(1), 16);
  } else {
    cp = parse_number(name, 10);
  }
  if (!cp || *cp >= 0x110000 || (*cp >= 0xD800 && *cp <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(*cp);
}

std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    const size_t amp = raw.find('&', i);
    // Without a further "&", or a ";" after it, the rest is copied as it stands below the loop:
    // "A&" stays "A&".
    if (amp == std::string_view::npos) break;
    const size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos) break;
    out.append(raw.substr(i, amp - i));
    if (auto c = resolve_reference(raw.substr(amp + 1, semi - amp - 1))) utf::append(out, *c);
    i = semi + 1;
  }
  out.append(raw.substr(i));
  return out;
}

std::optional<Attribute> AttributeReader::next() {
  while (true) {
    while (!rest_.empty() && is_xml_space(rest_.front())) rest_.remove_prefix(1);
    if (rest_.empty()) return std::nullopt;
    size_t n = 0;
    while (n < rest_.size() && !is_xml_space(rest_[n]) && rest_[n] != '=') ++n;
    if (n == 0) {
      rest_.remove_prefix(1);  // a stray "=": passed over
      continue;
    }
    Attribute out{rest_.substr(0, n), {}};
    rest_.remove_prefix(n);
    while (!rest_.empty() && is_xml_space(rest_.front())) rest_.remove_prefix(1);
    if (rest_.empty() || rest_.front() != '=') continue;  // a name without value
    rest_.remove_prefix(1);
    while (!rest_.empty() && is_xml_space(rest_.front())) rest_.remove_prefix(1);
    // An unquoted value is left in place and read as the next name: from `bad = novalue ="x"` the
    // pair returned is `novalue` and `x`.
    if (rest_.empty() || (rest_.front() != '"' && rest_.front() != '\'')) continue;
    const size_t close = rest_.find(rest_.front(), 1);
    if (close == std::string_view::npos) {
      rest_ = {};
      return std::nullopt;
    }
    out.raw_value = rest_.substr(1, close - 1);
    rest_.remove_prefix(close + 1);
    return out;
  }
}

std::optional<std::string_view> attribute(std::string_view text, std::string_view local) {
  AttributeReader reader(text);
  while (auto a = reader.next()) {
    if (local_name(a->name) == local) return a->raw_value;
  }
  return std::nullopt;
}

EventReader::EventReader(std::string_view xml, Text text) : xml_(xml), text_(text) {
  if (xml_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

// `what` is kept in the event as a view, so pass a string literal or something that lives as long.
Event EventReader::fail(std::string_view what) {
  failed_ = true;
  return {EventKind::kError, what, {}};
}

Event EventReader::next() {
  while (!failed_) {
    if (pos_ >= xml_.size()) {
      if (!open_.empty()) return fail("input ends inside an element");
      return {};
    }
    if (xml_[pos_] == '<') {
      Event e = tag();
      if (e.kind != EventKind::kEndOfInput) return e;  // a skipped item reads as end of input
      continue;
    }
    if (xml_[pos_] == '&') {
      size_t semi = pos_ + 1;
      // Stopping at "<" or "&" keeps a lone ampersand from running on into later markup: in `x &
      // y</a>` the scan stops at "<" and gives a fault.
      while (semi < xml_.size() && xml_[semi] != ';' && xml_[semi] != '<' && xml_[semi] != '&') {
        ++semi;
      }
      if (semi >= xml_.size() || xml_[semi] != ';') return fail("reference without ';'");
      Event e{EventKind::kReference, xml_.substr(pos_ + 1, semi - pos_ - 1), {}};
      pos_ = semi + 1;
      return e;
    }
    size_t stop = xml_.find_first_of("<&", pos_);
    if (stop == std::string_view::npos) stop = xml_.size();
    std::string_view stretch = xml_.substr(pos_, stop - pos_);
    pos_ = stop;
    // Trimming goes by stretch, and a reference ends a stretch: ` A &amp; B ` gives "A", the
    // reference and "B", without the spaces beside the reference.
    if (text_ == Text::kTrimmed) stretch = trim_xml_space(stretch);
    if (!stretch.empty()) return {EventKind::kText, {}, stretch};
  }
  return {EventKind::kError, "read after a fault", {}};
}

bool EventReader::skip_past(std::string_view terminator) {
  const size_t at = xml_.find(terminator, pos_);
  if (at == std::string_view::npos) return false;
  pos_ = at + terminator.size();
  return true;
}

bool EventReader::skip_doctype() {
  // `pos_` is at the declaration's "<", so the depth is 1 before a ">" can lower it. In `<!DOCTYPE
  // a [<!ENTITY e "<b>">]>` it goes 1, 2, 1, 0, the quoted brackets being passed over.
  size_t depth = 0;
  char quote = 0;
  for (size_t i = pos_; i < xml_.size(); ++i) {
    const char c = xml_[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<') {
      ++depth;
    } else if (c == '>' && --depth == 0) {
      pos_ = i + 1;
      return true;
    }
  }
  return false;
}

Event EventReader::tag() {
  const std::string_view rest = xml_.substr(pos_);
  if (rest.starts_with("<?")) {
    if (!skip_past("?>")) return fail("unterminated processing instruction");
    return {};
  }
  if (rest.starts_with("<!--")) {
    if (!skip_past("-->")) return fail("unterminated comment");
    return {};
  }
  if (rest.starts_with("<![CDATA[")) {
    if (!skip_past("]]>")) return fail("unterminated CDATA section");
    return {};
  }
  // Tested after comments and CDATA sections, which begin with "<!" too but end differently.
  if (rest.starts_with("<!")) {
    if (!skip_doctype()) return fail("unterminated declaration");
    return {};
  }
  if (rest.starts_with("</")) {
    const size_t gt = rest.find('>');
    if (gt == std::string_view::npos) return fail("unterminated end tag");
    const std::string_view name = trim_xml_space(rest.substr(2, gt - 2));
    if (open_.empty() || open_.back() != name) return fail("end tag does not match its start");
    open_.pop_back();
    pos_ += gt + 1;
    return {EventKind::kEnd, name, {}};
  }
  char quote = 0;
  size_t gt = 1;
  // A ">" within quotes does not end the tag, as in `<a x="1 > 0">`.
  for (; gt < rest.size(); ++gt) {
    const char c = rest[gt];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (gt >= rest.size()) return fail("unterminated tag");
  std::string_view inside = rest.substr(1, gt - 1);
  const bool empty = inside.ends_with('/');
  // Taken off before the name is measured, or `<b/>` would be named "b/".
  if (empty) inside.remove_suffix(1);
  size_t n = 0;
  while (n < inside.size() && !is_xml_space(inside[n])) ++n;
  if (n == 0) return fail("tag without a name");
  const std::string_view name = inside.substr(0, n);
  pos_ += gt + 1;
  // An empty element gets no end event, so it is not put on the stack and does not count towards
  // the depth.
  if (empty) return {EventKind::kEmpty, name, inside.substr(n)};
  if (open_.size() >= kMaxDepth) return fail("elements nested too deep");
  open_.push_back(name);
  return {EventKind::kStart, name, inside.substr(n)};
}

Event FirstChoiceReader::next() {
  while (true) {
    Event e = reader_.next();
    const bool opens = e.kind == EventKind::kStart || e.kind == EventKind::kEmpty;
    if (!opens && e.kind != EventKind::kEnd) return e;
    const std::string_view local = local_name(e.name);
    if (local == "AlternateContent") {
      // Only a start pushes an entry, since an empty AlternateContent has no end event to pop it
      // again.
      if (e.kind == EventKind::kStart) choice_taken_.push_back(false);
      if (e.kind == EventKind::kEnd && !choice_taken_.empty()) choice_taken_.pop_back();
      return e;
    }
    // The end tag of the chosen branch leaves here; that of a skipped one is consumed below. A
    // Fallback is skipped even when no Choice came before it.
    if (!opens || choice_taken_.empty() || (local != "Choice" && local != "Fallback")) return e;
    if (local == "Choice" && !choice_taken_.back()) {
      choice_taken_.back() = true;
      return e;
    }
    if (e.kind == EventKind::kEmpty) continue;
    // Skip the branch whole, its end tag included.
    for (size_t depth = 1; depth > 0;) {
      // Read from `reader_` directly, so alternatives nested in the skipped branch leave
      // `choice_taken_` alone.
      const Event inner = reader_.next();
      if (inner.kind == EventKind::kStart) ++depth;
      if (inner.kind == EventKind::kEnd) --depth;
      // A fault must end the loop, as the reader would go on giving errors and `depth` would never
      // reach 0.
      if (inner.kind == EventKind::kError || inner.kind == EventKind::kEndOfInput) return inner;
    }
  }
}

}  // namespace base::xml
