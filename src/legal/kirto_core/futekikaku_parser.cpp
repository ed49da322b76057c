/*
 * Decides from the text around a link whether the link should be dropped, and marks the ones that
 * should. Both futekikaku_check forms fetch the rules with own_rules, turn the link's char range
 * into bytes and pass it to check_at, which cuts the text into a Context and lets the link type
 * choose the group of rules. Within a group the first matching rule decides, so the order of the
 * tests is part of the result. futekikaku_apply runs this over a list and writes the outcome into
 * the links.
 */
#include "legal/kirto_core/futekikaku_parser.hpp"

#include <algorithm>

#include "legal/kirto_core/string_util.hpp"
#include "legal/tamsu/bexo_str_util.hpp"

namespace kirto_core {

namespace {

using tamsu::bexo_str_util::byte_offset_of_char;

// An entry with the right jtt_cd but no rules is passed over, so a later entry with the same code
// can still supply them. The result points into config and is null when no such entry has rules.
const Futekikaku* own_rules(const Config& config) {
  for (const auto& j : config.jititai_list) {
    if (j.jtt_cd == config.jtt_cd && j.futekikaku) return &*j.futekikaku;
  }
  return nullptr;
}

// The wording W, what stands before it (B) and after it (A).
struct Context {
  std::string_view before;
  std::string_view word;
  std::string_view after;
};

// Entries with fewer than three elements are ignored. An empty first or last element accepts any
// surroundings, since every string starts and ends with the empty one; the middle element must
// equal the whole wording.
bool prv_nxt_match(const Context& c, const TextList& e) {
  return e.size() >= 3 && c.before.ends_with(e[0]) && c.word == e[1] && c.after.starts_with(e[2]);
}

bool any_prv_nxt(const Context& c, const std::optional<std::vector<TextList>>& list) {
  return list && std::any_of(list->begin(), list->end(),
                             [&](const TextList& e) { return prv_nxt_match(c, e); });
}

bool any_ends(std::string_view s, const std::optional<TextList>& list) {
  return list && std::any_of(list->begin(), list->end(),
                             [&](const std::string& e) { return s.ends_with(e); });
}

bool any_starts(std::string_view s, const std::optional<TextList>& list) {
  return list && std::any_of(list->begin(), list->end(),
                             [&](const std::string& e) { return s.starts_with(e); });
}

// [before] or [before, abbreviation].
bool any_ryaku_prv(const Context& c, const std::optional<std::vector<TextList>>& list) {
  return list && std::any_of(list->begin(), list->end(), [&](const TextList& e) {
           return !e.empty() && c.before.ends_with(e[0]) && (e.size() < 2 || c.word == e[1]);
         });
}

// [abbreviation or empty, after].
bool any_ryaku_nxt(const Context& c, const std::optional<std::vector<TextList>>& list) {
  return list && std::any_of(list->begin(), list->end(), [&](const TextList& e) {
           return e.size() >= 2 && c.after.starts_with(e[1]) && (e[0].empty() || c.word == e[0]);
         });
}

// The caret form is tested first and looks only at what stands before the wording: "法^" matches 民法
// after 憲法 but not after 憲章. The other forms look at the wording itself: "*法" asks for an ending,
// "地方*" for a beginning, "*自治*" for a part, and a pattern without marks for equality.
bool direct_match(const Context& c, std::string_view p) {
  if (p.ends_with('^')) return c.before.ends_with(p.substr(0, p.size() - 1));
  const bool head = p.starts_with('*');
  const bool tail = p.ends_with('*');
  if (head && tail) {
    // "*" and "^" are one byte each, so dropping a character drops a byte.
    const std::string_view q = p.size() <= 2 ? std::string_view() : p.substr(1, p.size() - 2);
    // A lone "*" counts as head and tail at once, so it arrives here with an empty q, as "**"
    // does, and matches every wording.
    return q.empty() || c.word.find(q) != std::string_view::npos;
  }
  if (head) return c.word.ends_with(p.substr(1));
  if (tail) return c.word.starts_with(p.substr(0, p.size() - 1));
  return c.word == p;
}

FutekikakuKind check_title(const Futekikaku& f, const Context& c) {
  // When one word stands in both daimei_nxt and daimei_nxt_link_del, the result is OtherWord,
  // because the former is tested first.
  if (any_prv_nxt(c, f.daimei_prv_nxt)) return FutekikakuKind::OtherWord;
  if (any_ends(c.before, f.daimei_prv)) return FutekikakuKind::LinkDel;
  if (any_starts(c.after, f.daimei_nxt)) return FutekikakuKind::OtherWord;
  if (any_starts(c.after, f.daimei_nxt_link_del)) return FutekikakuKind::LinkDel;
  if (f.daimei_direct && std::any_of(f.daimei_direct->begin(), f.daimei_direct->end(),
                                     [&](const std::string& p) { return direct_match(c, p); })) {
    return FutekikakuKind::LinkDel;
  }
  return FutekikakuKind::None;
}

FutekikakuKind check_ryaku(const Futekikaku& f, const Context& c) {
  // The OtherWord lists come before the LinkDel lists, so OtherWord wins when both kinds match.
  if (any_prv_nxt(c, f.ryaku_prv_nxt)) return FutekikakuKind::OtherWord;
  if (any_ryaku_prv(c, f.ryaku_prv)) return FutekikakuKind::OtherWord;
  if (any_ryaku_nxt(c, f.ryaku_nxt)) return FutekikakuKind::OtherWord;
  if (any_ryaku_prv(c, f.ryaku_prv_link_del)) return FutekikakuKind::LinkDel;
  if (any_ryaku_nxt(c, f.ryaku_nxt_link_del)) return FutekikakuKind::LinkDel;
  return FutekikakuKind::None;
}

FutekikakuKind check_other(const Futekikaku& f, const Context& c, const Link& link) {
  if (!f.etc_prv_nxt) return FutekikakuKind::None;
  for (const auto& e : *f.etc_prv_nxt) {
    if (e.size() < 3) continue;
    // A filled fourth element that equals the link's hou_cd decides alone, whatever the
    // surrounding text. Trimming only tells whether it is filled; the comparison takes it as
    // written, so " H1 " does not match "H1".
    if (e.size() >= 4 && !tamsu::bexo_str_util::trim(e[3]).empty() && e[3] == link.hou_cd) {
      return FutekikakuKind::LinkDel;
    }
    if (prv_nxt_match(c, e)) return FutekikakuKind::LinkDel;
  }
  return FutekikakuKind::None;
}

}  // namespace

namespace {

// Needs a non-null f and b <= e <= text.size(), since substr throws on a start past the end. Link
// types without a rule group give None.
FutekikakuKind check_at(const Futekikaku* f, std::string_view text, uint64_t b, uint64_t e,
                        const Link& link) {
  const Context c{text.substr(0, b), text.substr(b, e - b), text.substr(e)};
  switch (link.link_type) {
    case LinkType::HouNm:
    case LinkType::HouNmHatsurei:
      return check_title(*f, c);
    case LinkType::HouNmRyaku:
      return check_ryaku(*f, c);
    case LinkType::HouNmOther:
      return check_other(*f, c, link);
    default:
      return FutekikakuKind::None;
  }
}

}  // namespace

FutekikakuKind futekikaku_check(const Config& config, std::string_view text, const Link& link) {
  if (text.empty()) return FutekikakuKind::None;
  const Futekikaku* f = own_rules(config);
  if (!f) return FutekikakuKind::None;
  const uint64_t b = byte_offset_of_char(text, link.offset);
  const uint64_t e = byte_offset_of_char(text, link.offset + link.length);
  return check_at(f, text, b, e, link);
}

FutekikakuKind futekikaku_check(const Config& config, std::string_view text,
                                const std::vector<uint64_t>& offsets, const Link& link) {
  if (text.empty()) return FutekikakuKind::None;
  const Futekikaku* f = own_rules(config);
  if (!f) return FutekikakuKind::None;
  // A position past the table reads as the end of the text, so an overlong link is cut there.
  auto at = [&](uint64_t i) { return i < offsets.size() ? offsets[i] : text.size(); };
  return check_at(f, text, at(link.offset), at(link.offset + link.length), link);
}

void futekikaku_apply(const Config& config, std::string_view text, std::vector<Link>& links,
                      const std::vector<LinkType>* types) {
  // Built once and shared by all the links; the table fits this text only.
  const std::vector<uint64_t> offsets = char_byte_offsets(text);
  for (auto& link : links) {
    if (types && !types->empty() &&
        std::find(types->begin(), types->end(), link.link_type) == types->end()) {
      continue;
    }
    const FutekikakuKind kind = futekikaku_check(config, text, offsets, link);
    // None leaves the link as it was, so a delete_flg set earlier is not cleared.
    if (kind != FutekikakuKind::None) {
      link.delete_flg = true;
      link.futekikaku = kind;
    }
  }
}

}  // namespace kirto_core
