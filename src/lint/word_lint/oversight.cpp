#include "lint/word_lint/oversight.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/embedded.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

TAVU_EMBEDDED(oversight_ja);
TAVU_EMBEDDED(oversight_en_compound);
TAVU_EMBEDDED(oversight_en_spelling);

namespace word_lint {
namespace {

namespace core = zarvi_lint_core;
using aho_corasick::MatchKind;

base::expected<OversightMatcher, core::LintError> read_matcher(std::string_view list,
                                                               MatchKind kind) {
  std::vector<WordGroup> groups;
  if (!list.empty()) {
    auto read = read_word_groups(list);
    if (!read) return base::unexpected(core::LintError::from_json(read.error().text()));
    groups = std::move(*read);
  }
  return OversightMatcher::build(std::move(groups), kind);
}

bool is_digit_at(std::string_view s, size_t i) {
  if (i >= s.size()) return false;
  if (s[i] >= '0' && s[i] <= '9') return true;
  const char32_t cp = base::utf::next(s, i);
  return cp >= U'０' && cp <= U'９';
}

// Whether the character that ends at byte `end` is a digit.
bool digit_before(std::string_view s, size_t end) {
  if (end == 0) return false;
  size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return is_digit_at(s, start);
}

bool is_separator(std::string_view w) { return w == "," || w == "，" || w == "．"; }

bool on_token_range(const std::vector<core::Token>& tokens, size_t start, size_t end) {
  return tokenizer::is_token_boundary(tokens, start) && tokenizer::is_token_boundary(tokens, end);
}

bool is_kanji(char32_t cp) {
  return (cp >= U'\u4E00' && cp <= U'\u9FFF') || (cp >= U'\u3400' && cp <= U'\u4DBF');
}

// Whether `word` ends in a kanji and another word of its group is `word` with okurigana after
// it (支払 of 支払い).
bool is_okurigana_stem(const std::string& word, const std::vector<std::string>& group) {
  const std::u32string chars = base::utf::to_u32(word);
  if (chars.empty() || !is_kanji(chars.back())) return false;
  for (const std::string& other : group) {
    if (other.size() <= word.size() || !other.starts_with(word)) continue;
    const std::u32string rest = base::utf::to_u32(std::string_view(other).substr(word.size()));
    if (std::all_of(rest.begin(), rest.end(),
                    [](char32_t cp) { return cp >= U'ぁ' && cp <= U'ゟ'; })) {
      return true;
    }
  }
  return false;
}

// Whether a noun token starts at byte `at`.
bool noun_starts_at(const std::vector<core::Token>& tokens, size_t at) {
  const auto t = std::lower_bound(tokens.begin(), tokens.end(), at,
                                  [](const core::Token& k, size_t b) { return k.byte_start < b; });
  if (t == tokens.end() || t->byte_start != at) return false;
  const auto pos = t->feature("pos");
  return pos && *pos == "名詞";
}

void lower_ascii(std::string_view in, std::string& out) {
  out.assign(in);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
}

}  // namespace

base::expected<OversightMatcher, core::LintError> OversightMatcher::build(
    std::vector<WordGroup> groups, MatchKind kind) {
  OversightMatcher m;
  if (groups.empty()) return m;
  std::vector<std::string> patterns;
  std::unordered_map<std::string, size_t> pattern_of;
  for (size_t p = 0; p < groups.size(); ++p) {
    Pair& pair = m.pairs.emplace_back();
    pair.key = std::move(groups[p].key);
    pair.words = std::move(groups[p].words);
    std::unordered_map<std::string_view, size_t> tally_of;
    for (size_t w = 0; w < pair.words.size(); ++w) {
      const std::string& word = pair.words[w];
      auto [t, new_tally] = tally_of.try_emplace(word, pair.tallies.size());
      if (new_tally) pair.tallies.emplace_back();
      pair.tally_of.push_back(t->second);
      auto [it, inserted] = pattern_of.try_emplace(word, patterns.size());
      if (inserted) {
        patterns.push_back(word);
        m.pattern_targets.emplace_back();
      }
      m.pattern_targets[it->second].push_back({p, w});
    }
  }
  auto automaton = aho_corasick::Automaton::build(patterns, kind);
  if (!automaton) {
    base::log::error("word_lint::oversight",
                     "Failed to build DAAC for oversight lint: " + automaton.error());
    return base::unexpected(core::LintError::check(automaton.error()));
  }
  m.automaton = std::move(*automaton);
  return m;
}

base::expected<std::unique_ptr<OversightLint>, core::LintError> OversightLint::create(
    core::Lang lang) {
  if (lang == core::Lang::Ja) return create(lang, TAVU_EMBEDDED_DATA(oversight_ja), "");
  return create(lang, TAVU_EMBEDDED_DATA(oversight_en_compound),
                TAVU_EMBEDDED_DATA(oversight_en_spelling));
}

base::expected<std::unique_ptr<OversightLint>, core::LintError> OversightLint::create(
    core::Lang lang, std::string_view line_list, std::string_view token_list) {
  const MatchKind kind = lang == core::Lang::Ja ? MatchKind::standard : MatchKind::leftmost_longest;
  auto token_matcher = read_matcher(token_list, kind);
  if (!token_matcher) return base::unexpected(std::move(token_matcher).error());
  auto line_matcher = read_matcher(line_list, kind);
  if (!line_matcher) return base::unexpected(std::move(line_matcher).error());
  return std::unique_ptr<OversightLint>(
      new OversightLint(lang, std::move(*token_matcher), std::move(*line_matcher)));
}

void OversightLint::reset() {
  for (OversightMatcher* m : {&token_matcher_, &line_matcher_}) {
    for (auto& pair : m->pairs) {
      for (auto& tally : pair.tallies) {
        tally.count = 0;
        tally.wanted = false;
        tally.spans.clear();
      }
    }
  }
  lines_.clear();
}

// Calls found(tally, start, end) for each counted match in the line, with its byte range.
template <class Found>
void OversightLint::scan_line(const core::Line& line, Found&& found) {
  const size_t c = line.heading ? std::min(line.heading->second, line.text.size()) : 0;
  std::string_view scanned = std::string_view(line.text).substr(c);
  if (lang_ == core::Lang::En) {
    lower_ascii(scanned, scratch_);
    scanned = scratch_;
  }
  // Each match as it is found: a long line's matches are not held.
  line_matcher_.automaton->for_each_match(scanned, [&](const aho_corasick::Match& m) {
    const size_t s = m.start, e = m.end;
    if (!on_token_range(line.tokens, s + c, e + c)) return;
    for (const OversightMatcher::Place& place : line_matcher_.pattern_targets[m.pattern]) {
      OversightMatcher::Pair& pair = line_matcher_.pairs[place.pair];
      const std::string& word = pair.words[place.word];
      // A longer word of the same group that holds this match on token boundaries counts
      // instead (〆切り, not 〆切).
      bool covered = false;
      for (const std::string& longer : pair.words) {
        if (longer.size() <= word.size()) continue;
        for (size_t r = longer.find(word); r != std::string::npos && !covered;
             r = longer.find(word, r + 1)) {
          covered = r <= s && scanned.substr(s - r, longer.size()) == longer &&
                    on_token_range(line.tokens, s - r + c, s - r + c + longer.size());
        }
        if (covered) break;
      }
      if (covered) continue;
      // Thousands and decimal separators between digits (1,000円, ３．５) are no punctuation.
      if (is_separator(word) && s > 0 && is_digit_at(scanned, e) && digit_before(scanned, s)) {
        continue;
      }
      // The first word of a compound noun leaves its okurigana off by rule (支払期日, 取消処分):
      // it is no other spelling of the word written with it (支払い).
      if (lang_ == core::Lang::Ja && noun_starts_at(line.tokens, e + c) &&
          is_okurigana_stem(word, pair.words)) {
        continue;
      }
      found(pair.tallies[pair.tally_of[place.word]], s + c, e + c);
    }
  });
}

// Counts only: most groups never see a second word, and the places of their one word would be
// dropped at the end. The lines with a match are kept and scanned again at the document end for
// the places of the groups reported.
core::HookResult OversightLint::check_line(core::LintContext& ctx, const core::Line& line) {
  if (!line_matcher_.automaton || line.tokens.empty()) return {};
  bool matched = false;
  scan_line(line, [&](OversightMatcher::Tally& tally, size_t, size_t) {
    ++tally.count;
    matched = true;
  });
  if (matched) lines_.push_back({&line, ctx.block_index, ctx.char_offset});
  return {};
}

void OversightLint::collect_line_places() {
  bool wanted = false;
  for (auto& pair : line_matcher_.pairs) {
    const auto used = std::count_if(pair.tallies.begin(), pair.tallies.end(),
                                    [](const OversightMatcher::Tally& t) { return t.count > 0; });
    for (auto& tally : pair.tallies) tally.wanted = used >= 2 && tally.count > 0;
    wanted = wanted || used >= 2;
  }
  if (!wanted) return;
  for (const LineAt& at : lines_) {
    core::LineChars chars(at.line->text);
    scan_line(*at.line, [&](OversightMatcher::Tally& tally, size_t start, size_t end) {
      if (!tally.wanted) return;
      const core::Span span = chars.span({at.block, start, end}, at.char_offset);
      tally.spans.push_back({static_cast<uint32_t>(span.block), static_cast<uint32_t>(span.start),
                             static_cast<uint32_t>(span.end)});
    });
  }
}

core::HookResult OversightLint::check_token(core::LintContext& ctx, const core::Token& token) {
  if (!token_matcher_.automaton) return {};
  std::string_view surface = token.surface_text();
  std::string lowered;
  if (std::any_of(surface.begin(), surface.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; })) {
    lower_ascii(surface, lowered);
    surface = lowered;
  }
  found_.clear();
  token_matcher_.automaton->find(surface, found_);
  for (const aho_corasick::Match& m : found_) {
    for (const OversightMatcher::Place& place : token_matcher_.pattern_targets[m.pattern]) {
      OversightMatcher::Pair& pair = token_matcher_.pairs[place.pair];
      const std::string& word = pair.words[place.word];
      // The word with a short ending: aluminiums, not advertisement for advertise.
      if (!surface.starts_with(word) || surface.size() - word.size() > 3) continue;
      OversightMatcher::Tally& tally = pair.tallies[pair.tally_of[place.word]];
      ++tally.count;
      const size_t start = ctx.char_offset + token.char_start;
      tally.spans.push_back({static_cast<uint32_t>(ctx.block_index), static_cast<uint32_t>(start),
                             static_cast<uint32_t>(start + base::utf::count_code_points(surface))});
    }
  }
  return {};
}

core::HookResult OversightLint::check_document_end(core::LintContext& ctx) {
  if (line_matcher_.automaton) collect_line_places();
  std::vector<LineAt>().swap(lines_);
  core::InconsistencyOutput out;
  for (OversightMatcher* m : {&token_matcher_, &line_matcher_}) {
    for (auto& pair : m->pairs) {
      std::vector<core::InconsistentItem> items;
      for (size_t t = 0; t < pair.tallies.size(); ++t) {
        OversightMatcher::Tally& tally = pair.tallies[t];
        if (tally.count == 0) continue;
        size_t w = 0;
        while (pair.tally_of[w] != t) ++w;
        core::InconsistentItem& item = items.emplace_back();
        item.text = pair.words[w];
        item.count = tally.count;
        item.spans.reserve(tally.spans.size());
        tally.spans.for_each([&](const OversightMatcher::Site& site) {
          item.spans.push_back({site.block, site.start, site.end});
        });
        tally.spans.clear();
      }
      if (items.size() >= 2) out.inconsisitencies.push_back({pair.key, std::move(items)});
    }
  }
  ctx.outputs.put("oversight", std::move(out));
  return {};
}

}  // namespace word_lint
