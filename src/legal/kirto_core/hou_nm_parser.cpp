/*
 * Scans a text for cited law titles and promulgation numbers and returns them as matches in text
 * order. At each position parse looks up a title, lets title_match choose the law among those
 * sharing it, reads a parenthesis or a bare number that follows, and has finish add definitions
 * and checks. The titles cited so far are kept between calls of parse, so earlier citations steer
 * later ones; prepare empties that memory and sets the own law and the as-of date, and has to run
 * before the first text of a new document.
 */
#include "legal/kirto_core/hou_nm_parser.hpp"

#include <algorithm>

#include "base/utf.hpp"
#include "legal/kirto_core/config_lookup.hpp"
#include "legal/kirto_core/position.hpp"
#include "legal/kirto_core/ryaku_nm_def_parser.hpp"
#include "legal/kirto_core/string_util.hpp"
#include "legal/tamsu/bexo_date_util.hpp"
#include "legal/tamsu/bexo_str_util.hpp"

namespace kirto_core {

namespace {

// The partner value of a bracket that is never closed.
constexpr int64_t kNone = -1;

// A promulgation expression is short: the reader gets this many characters at most, so that a
// text full of era names is not read to its end again and again.
constexpr uint64_t kPromulgationWindow = 256;

// The cut is made after whole characters, never inside one, so the reader gets no broken UTF-8
// from a valid text.
std::optional<tamsu::BexoHatsurei> read_promulgation(tamsu::BexoHatsureiParser& parser,
                                                     std::string_view text) {
  size_t b = 0;
  for (uint64_t n = 0; n < kPromulgationWindow && b < text.size(); ++n) base::utf::next(text, b);
  return parser.parse_text(text.substr(0, b));
}

std::string error_9210(std::string_view inner) {
  return "「" + std::string(inner) + "」が指し示す題名が登録されていません。";
}
std::string error_9213(std::string_view code, std::string_view title) {
  return "引用解析結果の引用先法令番号と引用題名が一致しません。[" + std::string(code) + "," +
         std::string(title) + "]";
}
std::string error_9500(std::string_view code) {
  return "題名又は法令番号が登録されていません。[" + std::string(code) + "]";
}
std::string error_9505(std::string_view wording) {
  return "最初に引用された題名のため、法令番号が必要です。[" + std::string(wording) + "]";
}

// A reading with anything but blanks in its status list is not used as a promulgation number.
bool clean_reading(const tamsu::BexoHatsurei& r) {
  return tamsu::is_blank_text(std::span<const uint8_t>(r.status_list));
}

}  // namespace

// The text in the three forms the scan reads: bytes, chars, and the comma-normalised bytes of
// the title lookup with their char offsets.
struct HouNmParser::Text {
  std::string_view bytes;
  std::vector<uint64_t> offsets;
  std::u32string chars;
  // The normalised copy and its offsets exist only where they differ from the text's own.
  std::string normalized_copy;
  std::vector<uint64_t> normalized_copy_offsets;
  std::string_view normalized;
  // Points at the object's own offsets unless the constructor redirects it. A copied Text would
  // still point into its source, which is why copying is deleted below.
  const std::vector<uint64_t>* normalized_offsets_of = &offsets;
  std::vector<int32_t> partners;

  // bytes, and normalized as long as no comma is replaced, are views of t, so the caller's text
  // has to outlive this object. partners is computed from chars and therefore has to stay declared
  // after it.
  explicit Text(std::string_view t)
      : bytes(t),
        offsets(char_byte_offsets(t)),
        chars(decode_chars(t)),
        normalized(t),
        partners(string_util::bracket_partners(chars)) {
    const bool ascii_comma = t.find(',') != std::string_view::npos;
    if (ascii_comma || t.find("，") != std::string_view::npos) {
      normalized_copy = string_util::normalize_commas(t);
      normalized = normalized_copy;
    }
    // "，" and "、" are both three bytes: in a valid text only "," moves the offsets.
    if (ascii_comma || (!normalized_copy.empty() && !base::utf::valid(t))) {
      normalized_copy_offsets = char_byte_offsets(normalized_copy);
      normalized_offsets_of = &normalized_copy_offsets;
    }
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  const std::vector<uint64_t>& normalized_offsets() const { return *normalized_offsets_of; }

  // Past the quotations that start at i: a 「 with its 」 is skipped whole; a 「 that is never
  // closed is passed over alone, so the words after it are still read.
  uint64_t skip_quotes(uint64_t i) const {
    while (i < size() && chars[i] == U'「') {
      const int64_t j = partners[i];
      i = j > 0 ? static_cast<uint64_t>(j) + 1 : i + 1;
    }
    return i;
  }

  uint64_t size() const { return chars.size(); }
  // Both ends are clamped, so a range past the text gives a shorter or empty piece. The end is
  // read from offsets[size()], so the table must hold one entry more than there are chars.
  std::string_view slice(uint64_t from, uint64_t to) const {
    from = std::min<uint64_t>(from, size());
    to = std::clamp<uint64_t>(to, from, size());
    return bytes.substr(offsets[from], offsets[to] - offsets[from]);
  }
};

// Each jurisdiction gets its own promulgation reader, built from its own list of kinds; a later
// entry with the same jtt_cd replaces the earlier reader. The douhou formats come from the own
// jurisdiction alone and stay empty when it has no entry.
HouNmParser::HouNmParser(const Config& config) : config_(config) {
  for (const auto& j : config.jititai_list) {
    std::vector<tamsu::HatsureiKind> kinds;
    for (const auto& k : j.hou_sbt_list) kinds.push_back({k.sbt_string, k.sbt_code});
    hatsurei_parsers_.insert_or_assign(j.jtt_cd, tamsu::BexoHatsureiParser(kinds));
  }
  if (const Jititai* own = config.own_jititai()) {
    for (const auto& d : own->inyou_keisyou.douhou) {
      douhou_formats_.insert(douhou_formats_.end(), d.format.begin(), d.format.end());
    }
  }
  for (const auto& era : tamsu::bexo_date_util::era_table()) {
    era_index_.push_back(base::utf::to_u32(era.kanji));
  }
}

void HouNmParser::prepare(std::optional<std::string> own_hou_cd, uint64_t as_of) {
  own_hou_cd_ = std::move(own_hou_cd);
  as_of_ = as_of;
  cited_titles_.clear();
}

tamsu::BexoHatsureiParser* HouNmParser::hatsurei_parser(std::string_view jtt) {
  auto it = hatsurei_parsers_.find(jtt);
  return it == hatsurei_parsers_.end() ? nullptr : &it->second;
}

// Cheap test that comes before a promulgation reading, so that the reader runs only where an era
// name starts.
bool HouNmParser::era_at_char(const Text& t, uint64_t index) const {
  if (index >= t.size()) return false;
  const std::u32string_view rest = std::u32string_view(t.chars).substr(index);
  return std::any_of(era_index_.begin(), era_index_.end(),
                     [&](const std::u32string& era) { return rest.starts_with(era); });
}

bool HouNmParser::era_at(std::string_view text, uint64_t index,
                         const std::vector<uint64_t>& offsets) const {
  // The last entry of offsets is the end of the text, not a character, so an index there is
  // refused.
  if (index + 1 >= offsets.size()) return false;
  const std::string_view rest = text.substr(offsets[index]);
  return std::any_of(era_index_.begin(), era_index_.end(), [&](const std::u32string& era) {
    return rest.starts_with(base::utf::from_u32(era));
  });
}

const HouName* HouNmParser::title_of(const HouNmMatch& m) const {
  if (!m.law) return nullptr;
  const Jititai* j = config_.find_jititai(m.jtt_cd);
  return j ? title_at(*j, m.law->first, m.law->second) : nullptr;
}

bool HouNmParser::title_cited(const HouNmMatch& m) const {
  const HouName* title = title_of(m);
  return title && cited_titles_.contains(title->hou_nm);
}

// The kaisei flag wins over the date. A skk_ymd of 0 means no date, and a date equal to as_of_
// already counts as reached.
LinkType HouNmParser::law_link_type(const Hourei& law, LinkType plain) const {
  if (law.kaisei_flg) return LinkType::HouNmKaisei;
  if (law.skk_ymd != 0 && law.skk_ymd <= as_of_) return LinkType::HouNmHaishi;
  return plain;
}

// Jurisdictions are tried in list order and the first one with a title here wins, even if a later
// one knows a longer title. The lookup runs on normalised bytes, but the hit's end is a char index
// that fits both forms of the text: with three-byte characters, a title of 6 bytes at i = 3 starts
// at byte 9, ends at byte 15 and gives end 5.
std::optional<HouNmParser::TitleHit> HouNmParser::lookup_title(const Text& t, uint64_t i) const {
  const std::vector<uint64_t>& normalized_offsets = t.normalized_offsets();
  const std::string_view rest = t.normalized.substr(normalized_offsets[i]);
  for (const auto& j : config_.jititai_list) {
    const auto m = j.hou_nm_tree.longest_prefix(rest);
    if (!m || m->pairs->empty()) continue;
    const uint64_t end_byte = normalized_offsets[i] + m->length;
    const auto it =
        std::lower_bound(normalized_offsets.begin(), normalized_offsets.end(), end_byte);
    return TitleHit{&j, m->pairs, static_cast<uint64_t>(it - normalized_offsets.begin())};
  }
  return std::nullopt;
}

HouNmMatch HouNmParser::title_match(const TitleHit& hit, uint64_t i) const {
  const Jititai& j = *hit.jititai;
  std::optional<HouNmTree::Pair> chosen;
  // With an own law set, a title cited earlier in the document keeps the law it was given there.
  // Candidates that belong to the own law are passed over, so this memory does not decide for
  // them.
  if (own_hou_cd_ && !cited_titles_.empty()) {
    for (const auto& [h, n] : *hit.pairs) {
      const HouName* title = title_at(j, h, n);
      if (!title) continue;
      const auto it = cited_titles_.find(title->hou_nm);
      if (it == cited_titles_.end() || title->hou_cd == *own_hou_cd_) continue;
      if (it->second.law) {
        chosen = *it->second.law;
        break;
      }
    }
  }
  if (!chosen) {
    // The latest law promulgated by the as-of date; the first candidate when none is.
    HouNmTree::Pair best = hit.pairs->front();
    const Hourei* best_law = nullptr;
    std::optional<HouNmTree::Pair> own;
    for (const auto& c : *hit.pairs) {
      const Hourei* law = law_at(j, c.first);
      if (!law) continue;
      if (own_hou_cd_ && law->hou_cd == *own_hou_cd_) own = c;
      // The <= between the dates lets the later candidate win a tie. With dates 10, 20 and 30 and
      // as_of_ 25, the law of 20 is taken.
      if (law->sti_kof_ymd <= as_of_ && (!best_law || best_law->sti_kof_ymd <= law->sti_kof_ymd)) {
        best = c;
        best_law = law;
      }
    }
    // A candidate that is the own law beats the latest one.
    chosen = own ? *own : best;
  }
  HouNmMatch m;
  m.law = chosen;
  m.offset = i;
  m.length = hit.end - i;
  m.jtt_cd = j.jtt_cd;
  const Hourei* law = law_at(j, chosen->first);
  if (law) m.hou_cd = law->hou_cd;
  const HouName* title = title_at(j, chosen->first, chosen->second);
  const auto remembered = title ? cited_titles_.find(title->hou_nm) : cited_titles_.end();
  if (remembered != cited_titles_.end()) {
    // The remembered citation had its number with it; this one is the title alone so far, so it
    // goes back to HouNm. Other remembered types are carried over.
    m.link_type = remembered->second.link_type == LinkType::HouNmHatsurei
                      ? LinkType::HouNm
                      : remembered->second.link_type;
  } else {
    m.link_type = law ? law_link_type(*law, LinkType::HouNm) : LinkType::HouNm;
  }
  return m;
}

// A title counts by where it starts: it must begin in [from, to) and outside a closed quotation,
// so a defined abbreviation in 「」 is not taken for a citation.
bool HouNmParser::title_in_rest(const Text& t, uint64_t from, uint64_t to) const {
  for (uint64_t k = from; k < to;) {
    k = t.skip_quotes(k);
    if (k >= to) break;
    if (lookup_title(t, k)) return true;
    ++k;
  }
  return false;
}

// Reads the parenthesis that opens at l. With a title before it, current and hit are both set, and
// a number inside extends the title's match; without one, the number alone can become the match.
// If no number is accepted, only an abbreviation definition is looked for. A bracket that is never
// closed changes nothing.
void HouNmParser::parenthesis_step(const Text& t, uint64_t l, std::string_view jtt, bool no_ryaku,
                                   std::optional<HouNmMatch>& current,
                                   const std::optional<TitleHit>& hit) {
  const char32_t closing = string_util::closing_bracket(t.chars[l]);
  const int64_t close = t.partners[l];
  std::optional<HouNmMatch> p;
  if (era_at_char(t, l + 1) && close != kNone) {
    const uint64_t c = static_cast<uint64_t>(close);
    // e is where the number part ends: the first 。 inside the parenthesis, or else the closing
    // bracket.
    uint64_t e = c;
    for (uint64_t k = l + 1; k < c; ++k) {
      if (t.chars[k] == U'。') {
        e = k;
        break;
      }
    }
    // The inner text with "／" read as "、"; the reader sees its first characters only.
    auto inner = [&](uint64_t limit) {
      std::string s(t.slice(l + 1, std::min(e, l + 1 + limit)));
      // Both characters take three bytes in UTF-8, so the replacement keeps the length and the
      // reader's positions still fit the text.
      for (size_t pos = 0; (pos = s.find("／", pos)) != std::string::npos; pos += 3) {
        s.replace(pos, 3, "、");
      }
      return s;
    };
    std::optional<tamsu::BexoHatsurei> reading;
    if (auto* parser = hatsurei_parser(jtt)) {
      reading = read_promulgation(*parser, inner(kPromulgationWindow));
    }
    const bool clean = reading && clean_reading(*reading);
    const std::optional<std::string> code =
        clean ? reading->hou_cd.to_hou_cd_string() : std::optional<std::string>();
    if (current && clean) {
      p = *current;
      if (code) {
        const Jititai* j = config_.find_jititai(jtt);
        // A code the jurisdiction does not know gives 9500. A known code has to belong to one of
        // the laws that share the title, which then replaces the law chosen by title_match;
        // otherwise the two disagree and 9213 is set.
        if (!j || !j->hou_cd_hourei_map.contains(*code)) {
          set_error_info(*p, "9500", error_9500(*code));
        } else {
          bool found = false;
          for (const auto& cand : *hit->pairs) {
            const Hourei* law = law_at(*hit->jititai, cand.first);
            if (law && law->hou_cd == *code) {
              p->law = cand;
              p->link_type = law_link_type(*law, LinkType::HouNmHatsurei);
              found = true;
              break;
            }
          }
          if (!found) {
            set_error_info(*p, "9213",
                           error_9213(*code, t.slice(p->offset, p->offset + p->length)));
          }
        }
      }
      p->hou_cd = code;
      p->length = e + 1 - p->offset;
      // Stored before finish runs, so that finish sees the title as cited and does not ask for a
      // number that stands right here.
      remember_title(*p);
    } else if (!current && clean) {
      p.emplace();
      p->link_type = LinkType::Hatsurei;
      p->hou_cd = code;
      const uint64_t after = l + 1 + reading->start + reading->length;
      const char32_t a = after < t.size() ? t.chars[after] : 0;
      // The number fills the parenthesis up to 。 or the closing bracket, so the match takes in the
      // brackets and carries 9210. Otherwise it covers the number only.
      if (a == U'。' || a == closing) {
        p->offset = l;
        p->length = e + 1 - l;
        set_error_info(*p, "9210", error_9210(inner(e)));
      } else {
        p->offset = l + 1 + reading->start;
        p->length = reading->length;
      }
    } else if (current && e > l + 1 && t.chars[e - 1] == U'号') {
      p = *current;
      p->length = e - current->offset + 1;
    }
  }
  if (p && p->length > 0) {
    const char32_t z = t.chars[std::min<uint64_t>(p->offset + p->length - 1, t.size() - 1)];
    // Only a part that ends in 。 or the closing bracket is accepted. A number followed by other
    // words fails here and leaves current empty, so parse goes on from inside the parenthesis.
    if (z == U'。' || z == closing) {
      current = std::move(p);
      // After 。 the rest of the parenthesis may define an abbreviation or cite another title. In
      // 民法（明治二十九年法律第八十九号。以下「法」という。） the number part ends at char 16 and the bracket at 26; with no
      // title in the rest, the match grows from 17 to 27 chars.
      if (z == U'。' && close != kNone) {
        const uint64_t c2 = static_cast<uint64_t>(close);
        bool title_found = false;
        const uint64_t rest_from = current->offset + current->length;
        if (!no_ryaku && current->length > 0) {
          title_found = title_in_rest(t, rest_from, c2);
          if (!title_found) {
            ryaku_nm_def_parser::parse_ika_definition(t.slice(rest_from, c2), *current);
          }
        }
        // With another title in the rest the match stops at 。, so that the scan resumes there and
        // reads that title as a citation of its own.
        if (!title_found) current->length = c2 - current->offset + 1;
      }
      return;
    }
  }
  if (current && close != kNone) {
    const uint64_t c = static_cast<uint64_t>(close);
    if (!no_ryaku && current->length > 0) {
      ryaku_nm_def_parser::parse_ika_definition(t.slice(l + 1, c), *current);
    }
    // The parenthesis joins the match only when it defines an abbreviation; otherwise the scan
    // goes on into it and can find citations there.
    if (current->ryaku_def_kind == 1) current->length = c + 1 - current->offset;
  }
}

// The reader of the given jurisdiction comes first; the others are asked only if it reads nothing.
// The number has to start exactly at l and be clean, otherwise current stays as it was.
void HouNmParser::bare_promulgation_step(const Text& t, uint64_t l, std::string_view jtt,
                                         std::optional<HouNmMatch>& current) {
  if (!era_at_char(t, l)) return;
  const std::string_view rest = t.bytes.substr(t.offsets[l]);
  std::optional<tamsu::BexoHatsurei> reading;
  if (auto* parser = hatsurei_parser(jtt)) reading = read_promulgation(*parser, rest);
  if (!reading) {
    for (auto& [code, parser] : hatsurei_parsers_) {
      if (code == jtt) continue;
      reading = read_promulgation(parser, rest);
      if (reading) break;
    }
  }
  if (!reading || !clean_reading(*reading) || reading->start != 0 || reading->length == 0) return;
  HouNmMatch m;
  m.link_type = LinkType::Hatsurei;
  m.offset = l;
  m.length = reading->length;
  current = std::move(m);
}

void HouNmParser::finish(const Text& t, HouNmMatch& m, bool no_ryaku,
                         const std::optional<tamsu::BexoPosKey>& poskey) {
  if (!no_ryaku) {
    const uint64_t end = m.offset + m.length;
    if (poskey && deepest_jkg_level(*poskey) == JkgLevel::Gou) {
      ryaku_nm_def_parser::parse_item_definition(t.chars, m.offset, end, m);
    }
    // An abbreviation already found as a definition item is not looked for again as a definition
    // article.
    if (m.ryaku_def_kind != 2) {
      ryaku_nm_def_parser::parse_article_definition(t.chars, m.offset, end, m, douhou_formats_);
    }
    if (m.link_type == LinkType::HouNm && !m.error_info) {
      const Jititai* j = config_.find_jititai(m.jtt_cd);
      // 9505 is for a title cited by name alone for the first time. It is spared when the title
      // was cited before, when neither the own law nor the match has a code, when the match is the
      // own law, or when the jurisdiction's inyou_sys_kbn is "2".
      const bool exempt = title_cited(m) || (!own_hou_cd_ && !m.hou_cd) ||
                          (own_hou_cd_ && m.hou_cd == own_hou_cd_) ||
                          (j && j->inyou_sys_kbn == "2");
      if (!exempt) set_error_info(m, "9505", error_9505(t.slice(m.offset, end)));
    }
  }
  // Has to come after the 9505 check, or each title would count as already cited. An entry that
  // exists is kept, including one just stored by parenthesis_step.
  if (m.link_type != LinkType::Hatsurei && !title_cited(m)) remember_title(m);
}

// Keyed by the title's wording, so laws sharing a title share one entry. The entry with the
// greater hou_cd, compared as strings, stays; with equal codes or a missing one, the newer match
// replaces it.
void HouNmParser::remember_title(const HouNmMatch& m) {
  if (m.link_type == LinkType::None || m.link_type == LinkType::Hatsurei) return;
  const HouName* title = title_of(m);
  if (!title) return;
  auto it = cited_titles_.find(title->hou_nm);
  if (it != cited_titles_.end() && it->second.hou_cd && m.hou_cd &&
      *it->second.hou_cd > *m.hou_cd) {
    return;
  }
  cited_titles_.insert_or_assign(title->hou_nm, m);
}

std::vector<HouNmMatch> HouNmParser::parse(std::string_view text, bool no_ryaku,
                                           const std::optional<tamsu::BexoPosKey>& poskey) {
  std::vector<HouNmMatch> result;
  if (text.empty()) return result;
  const Text t(text);
  const uint64_t n = t.size();
  uint64_t i = 0;
  while (i < n) {
    i = t.skip_quotes(i);
    if (i >= n) break;
    const std::optional<TitleHit> hit = lookup_title(t, i);
    std::optional<HouNmMatch> current;
    uint64_t l = i;
    std::string_view jtt = config_.jtt_cd;
    if (hit) {
      current = title_match(*hit, i);
      l = hit->end;
      jtt = hit->jititai->jtt_cd;
    }
    // An opening bracket that is the last character has nothing inside to read, so it does not go
    // to parenthesis_step.
    if (l + 1 < n && (t.chars[l] == U'(' || t.chars[l] == U'（')) {
      parenthesis_step(t, l, jtt, no_ryaku, current, hit);
    } else if (l < n) {
      bare_promulgation_step(t, l, jtt, current);
    }
    if (current) {
      finish(t, *current, no_ryaku, poskey);
      // Resumes behind the match so that matches do not overlap; i + 1 guarantees progress even
      // for a match that would end at or before i.
      i = std::max(i + 1, current->offset + current->length);
      result.push_back(std::move(*current));
    } else {
      // No title was found here, so l still equals i and the scan moves on by one character.
      i = l + 1;
    }
  }
  return result;
}

}  // namespace kirto_core
