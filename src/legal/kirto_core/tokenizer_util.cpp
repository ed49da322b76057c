/*
 * Supplies the small steps the tokenizers share: testing the text at a character index, growing a
 * token by a suffix, finding the span that holds a character and reading a level from a keyword.
 * Character indexes become byte positions through an offsets table with one entry more than the
 * text has characters, so the table must belong to the same text. SpanIndex is built from the
 * spans and then answers by binary search; find_token_at needs the very list its index was built
 * from.
 */
#include "legal/kirto_core/tokenizer_util.hpp"

#include <algorithm>
#include <set>

#include "legal/kirto_core/string_util.hpp"
#include "legal/tamsu/bexo_str_util.hpp"

namespace kirto_core::jbn_text_tokenizer_util {

JbnTextToken fresh_token(uint64_t offset) {
  JbnTextToken t;
  t.offset = offset;
  return t;
}

bool starts_with_dai(std::string_view text, uint64_t i, const std::vector<uint64_t>& offsets) {
  // The character's end is the next entry, so i + 1 must also lie inside the table; the end of the
  // text gives false.
  if (text.empty() || i + 1 >= offsets.size()) return false;
  return text.substr(offsets[i], offsets[i + 1] - offsets[i]) == "第";
}

// Grows the token by the first listed word that starts right at its end, so the order of the list
// matters.
void extend_by_suffix(std::string_view text, JbnTextToken& token,
                      const std::vector<std::string>& suffixes,
                      const std::vector<uint64_t>& offsets) {
  if (text.empty()) return;
  uint64_t e = token.offset + token.length;
  if (e >= offsets.size()) return;
  std::string_view rest = text.substr(offsets[e]);
  if (rest.empty()) return;
  for (const auto& word : suffixes) {
    if (!rest.starts_with(word)) continue;
    // A token longer than its linked part has an unlinked tail, and linking the suffix would leave
    // a gap. An empty word matches any text and so ends the search without a change.
    if (word.empty() || token.length > token.linked_length) return;
    // Token lengths count characters: 各号 adds 2, not its 6 bytes.
    uint64_t n = tamsu::bexo_str_util::char_count(word);
    token.linked_length += n;
    token.length += n;
    return;
  }
}

std::string remove_stray_close_paren(std::string_view text) {
  size_t a = text.find("（");
  size_t b = text.find("）");
  // Compares just the first bracket of each kind. In ）第三条（ the closing one comes first and is cut
  // out; in （注）第一項） the first two pair up and the text stays as it is.
  if (b == std::string_view::npos || (a != std::string_view::npos && a < b)) {
    return std::string(text);
  }
  std::string out(text.substr(0, b));
  out += text.substr(b + std::string_view("）").size());
  return out;
}

namespace {

// Marks a stretch that no span covers, so span numbers must stay below it.
constexpr uint32_t kNoSpan = UINT32_MAX;

}  // namespace

// Sweeps over the ends of the spans from left to right and records, for each stretch of text, the
// lowest-numbered span open there. Lookups then need no walk over the list.
void SpanIndex::build(const std::vector<std::pair<uint64_t, uint64_t>>& spans) {
  struct Edge {
    uint64_t at;
    uint32_t span;
    bool opens;
  };
  std::vector<Edge> edges;
  edges.reserve(2 * spans.size());
  for (uint32_t k = 0; k < spans.size(); ++k) {
    // A span without characters must stay out: its two edges share one position, and if the
    // closing one sorted first, the span would remain open to the end.
    if (spans[k].first >= spans[k].second) continue;
    edges.push_back({spans[k].first, k, true});
    edges.push_back({spans[k].second, k, false});
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
  // Ordered by list position, so its first element is the span that a walk over the list would
  // meet first.
  std::set<uint32_t> open;
  for (size_t e = 0; e < edges.size();) {
    const uint64_t at = edges[e].at;
    // All edges at one position are applied before the owner is chosen, so their order among
    // themselves does not matter. Spans are half-open: one ending at 4 does not hold character 4.
    for (; e < edges.size() && edges[e].at == at; ++e) {
      if (edges[e].opens) {
        open.insert(edges[e].span);
      } else {
        open.erase(edges[e].span);
      }
    }
    const uint32_t owner = open.empty() ? kNoSpan : *open.begin();
    // Stretches with the same owner are merged. Spans 1 to 4 and 2 to 3 give the starts 1 and 4
    // with the owners 0 and kNoSpan.
    if (!owners_.empty() && owners_.back() == owner) continue;
    starts_.push_back(at);
    owners_.push_back(owner);
  }
}

std::optional<size_t> SpanIndex::first_at(uint64_t i) const {
  // Finds the first start after i; the entry before it covers i. With the starts 1 and 4, i = 2
  // lands on 4 and steps back to 1. An i before the first start has no entry.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), i);
  if (it == starts_.begin()) return std::nullopt;
  const uint32_t owner = owners_[static_cast<size_t>(it - starts_.begin()) - 1];
  if (owner == kNoSpan) return std::nullopt;
  return owner;
}

std::optional<JbnTextToken> find_token_at(uint64_t i, const std::vector<JbnTextToken>& tokens,
                                          const SpanIndex& index) {
  if (auto k = index.first_at(i)) return tokens[*k];
  return std::nullopt;
}

std::optional<Setsuzokugo> find_setsuzokugo_at(std::string_view text, uint64_t i,
                                               const std::vector<Setsuzokugo>& list,
                                               const std::vector<uint64_t>& offsets) {
  if (text.empty() || i >= offsets.size()) return std::nullopt;
  std::string_view rest = text.substr(offsets[i]);
  for (const auto& s : list) {
    // The first match in list order wins, not the longest. Empty words are skipped because they
    // would match everywhere.
    if (!s.setsuzokugo.empty() && rest.starts_with(s.setsuzokugo)) return s;
  }
  return std::nullopt;
}

std::string_view text_until_next_token(std::string_view text, uint64_t i,
                                       const std::vector<JbnTextToken>& tokens,
                                       const std::vector<uint64_t>& offsets) {
  // The table must hold at least its closing entry, or this would wrap around.
  uint64_t chars = offsets.size() - 1;
  // An index past the end is pulled back to the end and gives an empty text.
  uint64_t start = offsets[std::min(i, chars)];
  for (const auto& t : tokens) {
    // Takes the first token in list order that starts at or after i, so the list should be sorted
    // by offset if the nearest one is wanted.
    if (i <= t.offset && t.offset <= i + chars && t.offset <= chars) {
      return text.substr(start, offsets[t.offset] - start);
    }
  }
  return text.substr(start);
}

// Reads the keyword that ends at byte `end`. The token stays unchanged when nothing matches.
void set_level_from_keyword(JbnTextToken& token, std::string_view text, uint64_t end) {
  if (end < 3 || end > text.size()) return;
  // The keywords are single kanji of three bytes in UTF-8. If the cut falls inside another
  // character, it just matches none.
  std::string_view c = text.substr(end - 3, 3);
  struct Keyword {
    std::string_view word;
    PosKeyUseKbn kind;
    JkgLevel jkg;
    HssLevel hss;
  };
  static constexpr Keyword kKeywords[] = {
      {"条", PosKeyUseKbn::Jkg, JkgLevel::Jou, HssLevel::None},
      {"項", PosKeyUseKbn::Jkg, JkgLevel::Kou, HssLevel::None},
      {"号", PosKeyUseKbn::Jkg, JkgLevel::Gou, HssLevel::None},
      {"編", PosKeyUseKbn::Hss, JkgLevel::None, HssLevel::Hen},
      {"章", PosKeyUseKbn::Hss, JkgLevel::None, HssLevel::Syou},
      {"節", PosKeyUseKbn::Hss, JkgLevel::None, HssLevel::Setsu},
      {"款", PosKeyUseKbn::Hss, JkgLevel::None, HssLevel::Kan},
      {"目", PosKeyUseKbn::Hss, JkgLevel::None, HssLevel::Moku},
  };
  for (const auto& k : kKeywords) {
    if (c != k.word) continue;
    token.poskey_use_kbn = k.kind;
    // Sets the level of one family; the field of the other keeps the value it had.
    if (k.kind == PosKeyUseKbn::Jkg) {
      token.jkg_level = k.jkg;
    } else {
      token.hss_level = k.hss;
    }
    return;
  }
}

std::string number_prefix(std::string_view text) {
  std::vector<uint64_t> offsets = char_byte_offsets(text);
  std::u32string chars = decode_chars(text);
  size_t k = 0;
  // Keeps の, ノ and characters of class 2, kanji and digits among them, so 第三条第二項の規定は is cut before
  // は and the 規定 stays.
  while (k < chars.size() &&
         (chars[k] == U'の' || chars[k] == U'ノ' || string_util::kana_class(chars[k]) == 2)) {
    ++k;
  }
  // When no character stops the loop, k is the index of the closing entry and the whole text is
  // returned.
  return std::string(text.substr(0, offsets[k]));
}

}  // namespace kirto_core::jbn_text_tokenizer_util
