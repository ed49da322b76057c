#include "lint/word_lint/oversight.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/embedded.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "lint/word_lint/chunked_list.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

TAVU_EMBEDDED(oversight_ja);
TAVU_EMBEDDED(oversight_en_compound);
TAVU_EMBEDDED(oversight_en_spelling);

namespace word_lint {
namespace {

namespace core = zarvi_lint_core;

// The last check's places are kept for a document of so many blocks at least, up to so many.
constexpr size_t kSpliceBlocks = 16;
constexpr size_t kKeptPlaces = size_t{1} << 18;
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

bool on_token_range(std::span<const core::Token> tokens, size_t start, size_t end) {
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
bool noun_starts_at(std::span<const core::Token> tokens, size_t at) {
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
      auto [t, new_tally] = tally_of.try_emplace(word, pair.tallies);
      if (new_tally) ++pair.tallies;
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

OversightLint::OversightLint(core::Lang lang, OversightMatcher token_matcher,
                             OversightMatcher line_matcher)
    : lang_(lang),
      token_matcher_(std::move(token_matcher)),
      line_matcher_(std::move(line_matcher)) {
  uint32_t number = 0;
  for (OversightMatcher* m : {&token_matcher_, &line_matcher_}) {
    for (auto& pair : m->pairs) {
      pair.first_tally = static_cast<uint32_t>(tally_count_);
      tally_count_ += pair.tallies;
      pair_of_tally_.resize(tally_count_, number++);
    }
  }
}

void OversightLint::reset() {
  memo_.start();
  blocks_.clear();
  scanned_.clear();
  counted_.clear();
  passing_copies_.clear();
  held_.clear();
  // A check of very many texts that was cut short left its counts in the totals.
  if (passing_walked_) totals_.clear();
  passing_walked_ = false;
}

template <class Found>
void OversightLint::scan_line(const core::Line& line, Found&& found) {
  const size_t c = line.after_heading();
  std::string_view scanned = line.text().substr(c);
  // Only a line with capitals is lowered into a copy.
  if (lang_ == core::Lang::En &&
      std::any_of(scanned.begin(), scanned.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; })) {
    lower_ascii(scanned, scratch_);
    scanned = scratch_;
  }
  // Each match as it is found: a long line's matches are not held.
  line_matcher_.automaton->for_each_match(scanned, [&](const aho_corasick::Match& m) {
    const size_t s = m.start, e = m.end;
    if (!on_token_range(line.tokens(), s + c, e + c)) return;
    for (const OversightMatcher::Place& place : line_matcher_.pattern_targets[m.pattern]) {
      const OversightMatcher::Pair& pair = line_matcher_.pairs[place.pair];
      const std::string& word = pair.words[place.word];
      // A longer word of the same group that holds this match on token boundaries counts
      // instead (〆切り, not 〆切).
      bool covered = false;
      for (const std::string& longer : pair.words) {
        if (longer.size() <= word.size()) continue;
        for (size_t r = longer.find(word); r != std::string::npos && !covered;
             r = longer.find(word, r + 1)) {
          covered = r <= s && scanned.substr(s - r, longer.size()) == longer &&
                    on_token_range(line.tokens(), s - r + c, s - r + c + longer.size());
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
      if (lang_ == core::Lang::Ja && noun_starts_at(line.tokens(), e + c) &&
          is_okurigana_stem(word, pair.words)) {
        continue;
      }
      found(pair.first_tally + pair.tally_of[place.word], s + c, e + c);
    }
  });
}

// One pass over the block's lines and tokens, the places kept by tally.
base::expected<std::shared_ptr<const OversightLint::BlockFinds>, core::LintError>
OversightLint::scan_block(const core::Block& block, const base::CancelFlag& cancel, Places want,
                          std::span<const BlockFinds::Entry> counted) {
  struct Hit {
    uint32_t tally, start, end;
  };
  // The hits in text order, with a count by tally; then placed by tally, keeping text order
  // within a tally, into the result's sites made at their size. Given the counts of an earlier
  // scan, each place goes straight to its site.
  ChunkedList<Hit> hits;
  std::vector<std::pair<uint32_t, uint32_t>> sites;
  std::vector<uint32_t>& next_site = next_site_;
  const bool placing = !counted.empty();
  if (placing) {
    next_site.resize(tally_count_);
    uint32_t total = 0;
    for (const BlockFinds::Entry& e : counted) {
      next_site[e.tally] = e.first;
      total += e.count;
    }
    sites.resize(total);
  }
  std::vector<uint32_t>& per_tally = tally_counts_;  // all 0 between scans
  per_tally.resize(tally_count_, 0);
  std::vector<uint32_t> tallies;  // those hit
  struct Clear {
    std::vector<uint32_t>& per_tally;
    const std::vector<uint32_t>& tallies;
    ~Clear() {
      for (const uint32_t tally : tallies) per_tally[tally] = 0;
    }
  } clear{per_tally, tallies};
  const auto hit = [&](size_t tally, size_t start, size_t end) {
    if (placing) {
      sites[next_site[tally]++] = {static_cast<uint32_t>(start), static_cast<uint32_t>(end)};
    } else if (want == Places::kKept) {
      hits.push_back(
          {static_cast<uint32_t>(tally), static_cast<uint32_t>(start), static_cast<uint32_t>(end)});
    }
    if (per_tally[tally]++ == 0) tallies.push_back(static_cast<uint32_t>(tally));
  };
  const bool counts_only = !placing && want == Places::kCounts;
  size_t char_offset = 0;
  for (size_t k = 0; k < block.lines.size(); ++k) {
    if (cancel.cancelled()) return base::unexpected(core::LintError::cancelled());
    const core::Line& line = block.lines[k];
    if (line_matcher_.automaton && !line.tokens().empty()) {
      core::LineChars chars(line.text());
      scan_line(line, [&](size_t tally, size_t start, size_t end) {
        if (counts_only) return hit(tally, 0, 0);  // no characters to count
        const core::Span span = chars.span({0, start, end}, char_offset);
        hit(tally, span.start, span.end);
      });
    }
    if (token_matcher_.automaton) {
      core::LineChars chars(line.text());
      for (const core::Token& token : line.tokens()) {
        std::string_view surface = token.surface_text();
        std::string lowered;
        if (std::any_of(surface.begin(), surface.end(),
                        [](char ch) { return ch >= 'A' && ch <= 'Z'; })) {
          lower_ascii(surface, lowered);
          surface = lowered;
        }
        found_.clear();
        token_matcher_.automaton->find(surface, found_);
        for (const aho_corasick::Match& m : found_) {
          for (const OversightMatcher::Place& place : token_matcher_.pattern_targets[m.pattern]) {
            const OversightMatcher::Pair& pair = token_matcher_.pairs[place.pair];
            const std::string& word = pair.words[place.word];
            // The word with a short ending: aluminiums, not advertisement for advertise.
            if (!surface.starts_with(word) || surface.size() - word.size() > 3) continue;
            const size_t start = char_offset + chars.chars_before(token.byte_start);
            hit(pair.first_tally + pair.tally_of[place.word], start,
                start + base::utf::count_code_points(surface));
          }
        }
      }
    }
    char_offset += line.length + 1;
  }
  auto finds = std::make_shared<BlockFinds>();
  finds->serial = next_serial_++;
  std::sort(tallies.begin(), tallies.end());
  finds->entries.reserve(tallies.size());
  uint32_t first = 0;
  for (const uint32_t tally : tallies) {
    finds->entries.push_back({tally, first, per_tally[tally]});
    finds->tallies |= bit_of(tally);
    first += std::exchange(per_tally[tally], first);  // now where its next site goes
  }
  if (placing) {
    finds->sites = std::move(sites);
    return std::shared_ptr<const BlockFinds>(std::move(finds));
  }
  if (want == Places::kCounts) return std::shared_ptr<const BlockFinds>(std::move(finds));
  finds->sites.resize(hits.size());
  hits.for_each([&](const Hit& h) { finds->sites[per_tally[h.tally]++] = {h.start, h.end}; });
  return std::shared_ptr<const BlockFinds>(std::move(finds));
}

core::HookResult OversightLint::check_whole_block(core::LintContext& ctx,
                                                  const core::BlockRef& block) {
  const BlockFinds* finds = memo_.find(block);
  if (finds && memo_.found_at() < last_blocks_.size()) {
    Walked& walked = blocks_.emplace_back(last_blocks_[memo_.found_at()]);
    walked.index = static_cast<uint32_t>(ctx.block_index);
    walked.block = block.get();
    memo_.keep_found();
    return {};
  }
  if (!finds && block->passing) return count_passing(ctx, *block);
  if (finds) {
    memo_.keep_found();
  } else {
    // A block that no later check meets is counted, and scanned again for its places at the
    // end only when it holds a reported word: a long text's places of words no group reports
    // are never held, nor a list of hits beside the places.
    const Places want = core::block_cache_keeps(*block) ? Places::kKept : Places::kCounts;
    auto scanned = scan_block(*block, ctx.cancel, want);
    if (!scanned) return base::unexpected(std::move(scanned).error());
    // Every block that counts no word shares one empty result, which the walk tells apart by
    // its address without reading it.
    if ((*scanned)->entries.empty()) {
      *scanned = none_;
    } else if ((*scanned)->sites.empty()) {
      counted_.push_back(static_cast<uint32_t>(blocks_.size()));
    }
    finds = scanned->get();
    scanned_.push_back(finds);
    memo_.keep(block, std::move(*scanned));
  }
  if (finds == none_.get()) {
    blocks_.push_back(
        {static_cast<uint32_t>(ctx.block_index), 0, block.get(), 0, nullptr, nullptr, 0});
  } else {
    blocks_.push_back({static_cast<uint32_t>(ctx.block_index),
                       static_cast<uint32_t>(finds->entries.size()), block.get(), finds->tallies,
                       finds->entries.data(), finds->sites.data(), finds->serial});
  }
  return {};
}

// A block of a check of very many texts: counted once for all its copies, its counts added to
// the totals at once, and marked when it counts a word (the walk passes over it otherwise).
core::HookResult OversightLint::count_passing(core::LintContext& ctx, const core::Block& block) {
  if (!passing_walked_) {
    totals_.assign(tally_count_, 0);
    passing_walked_ = true;
  }
  const auto* copy = passing_copies_.find(&block);
  auto scanned = copy ? *copy : scan_block(block, ctx.cancel, Places::kCounts);
  if (!scanned) return base::unexpected(std::move(scanned).error());
  if (!copy) passing_copies_.put(&block, *scanned);
  if ((*scanned)->entries.empty()) return {};
  for (const BlockFinds::Entry& e : (*scanned)->entries) totals_[e.tally] += e.count;
  held_.mark(ctx);
  return {};
}

core::HookResult OversightLint::place_counted_blocks(
    uint64_t reported, const base::CancelFlag& cancel,
    std::vector<std::shared_ptr<const BlockFinds>>& held) {
  for (const uint32_t k : counted_) {
    Walked& w = blocks_[k];
    if ((w.tallies & reported) == 0) continue;
    const core::Block* block = w.block;
    auto scanned = scan_block(*block, cancel, Places::kKept, std::span(w.entries, w.entry_count));
    if (!scanned) return base::unexpected(std::move(scanned).error());
    // The same entries, now with their sites.
    w.entries = (*scanned)->entries.data();
    w.sites = (*scanned)->sites.data();
    held.push_back(std::move(*scanned));
  }
  core::empty_list(counted_);
  passing_copies_.clear();
  return {};
}

// The counts of the document add up from its blocks; only the groups with two words in use
// collect their places.
core::HookResult OversightLint::check_document_end(core::LintContext& ctx) {
  // The last check's counts, less the blocks it had that this one has not, plus those scanned
  // now.
  std::vector<uint64_t>& counts = totals_;
  if (memo_.whole() && counts.size() == tally_count_ && !passing_walked_) {
    memo_.for_each_left([&](const BlockFinds& finds) {
      for (const BlockFinds::Entry& e : finds.entries) counts[e.tally] -= e.count;
    });
    for (const BlockFinds* finds : scanned_) {
      for (const BlockFinds::Entry& e : finds->entries) counts[e.tally] += e.count;
    }
  } else {
    // The passing blocks' counts are in already.
    if (!passing_walked_) counts.assign(tally_count_, 0);
    for (const Walked& w : blocks_) {
      if (w.tallies == 0) continue;  // counts nothing
      for (const BlockFinds::Entry& e : std::span(w.entries, w.entry_count)) {
        counts[e.tally] += e.count;
      }
    }
  }
  core::empty_list(scanned_);
  // The pairs with two or more words in use, in list order: a pair's tallies are consecutive.
  std::vector<uint32_t> used_pairs;
  uint32_t last_used = UINT32_MAX;  // the pair of the last tally in use
  for (size_t t = 0; t < counts.size(); ++t) {
    if (counts[t] == 0) continue;
    const uint32_t p = pair_of_tally_[t];
    if (p == last_used && (used_pairs.empty() || used_pairs.back() != p)) used_pairs.push_back(p);
    last_used = p;
  }
  // By tally: its item in the output when its group is reported, else SIZE_MAX.
  std::vector<size_t> item_of(tally_count_, SIZE_MAX);
  std::vector<uint32_t> item_tallies;
  uint64_t reported = 0;
  core::InconsistencyOutput out;
  std::vector<core::InconsistentItem*> items;
  const size_t token_pairs = token_matcher_.pairs.size();
  for (const uint32_t p : used_pairs) {
    const auto& pair =
        p < token_pairs ? token_matcher_.pairs[p] : line_matcher_.pairs[p - token_pairs];
    core::Inconsistency& group = out.inconsisitencies.emplace_back();
    group.key = pair.key;
    for (size_t t = 0; t < pair.tallies; ++t) {
      const uint64_t count = counts[pair.first_tally + t];
      if (count == 0) continue;
      size_t w = 0;
      while (pair.tally_of[w] != t) ++w;
      core::InconsistentItem& item = group.items.emplace_back();
      item.text = pair.words[w];
      item.count = count;
      item_of[pair.first_tally + t] = item_tallies.size();
      item_tallies.push_back(pair.first_tally + static_cast<uint32_t>(t));
      reported |= bit_of(pair.first_tally + static_cast<uint32_t>(t));
    }
  }
  std::vector<std::shared_ptr<const BlockFinds>> placed;
  if (auto r = place_counted_blocks(reported, ctx.cancel, placed); !r) return r;
  // The items' addresses once the lists stop growing.
  for (auto& group : out.inconsisitencies) {
    for (auto& item : group.items) items.push_back(&item);
  }
  // The blocks whose finds differ from the last check's, when it walked the same blocks.
  std::vector<size_t> changed;
  bool splice =
      item_tallies == last_item_tallies_ && blocks_.size() == last_walk_.size() && !passing_walked_;
  for (size_t k = 0; splice && k < blocks_.size(); ++k) {
    if (blocks_[k].index != last_walk_[k].first) {
      splice = false;
    } else if (blocks_[k].serial != last_walk_[k].second) {
      changed.push_back(k);
      splice = changed.size() <= 2 + blocks_.size() / 16;
    }
  }
  std::vector<core::InconsistentItem*> last_items;
  if (splice) {
    for (auto& group : last_out_.inconsisitencies) {
      for (auto& item : group.items) last_items.push_back(&item);
    }
    splice = last_items.size() == items.size();
  }
  // The places of a changed block's word, in the order the full walk gives them.
  const auto append_block = [](std::vector<core::Span>& spans, const Walked& w, uint32_t tally) {
    for (const BlockFinds::Entry* e = w.entries; e != w.entries + w.entry_count; ++e) {
      if (e->tally != tally) continue;
      for (uint32_t i = e->first; i < e->first + e->count; ++i) {
        spans.push_back({w.index, w.sites[i].first, w.sites[i].second});
      }
    }
  };
  if (splice) {
    // The last check's places, the changed blocks' own replaced: every block keeps its index.
    for (size_t i = 0; i < items.size(); ++i) {
      const std::vector<core::Span>& old = last_items[i]->spans;
      std::vector<core::Span>& spans = items[i]->spans;
      spans.reserve(items[i]->count);
      auto from = old.begin();
      for (size_t k : changed) {
        const Walked& w = blocks_[k];
        const auto at = std::lower_bound(from, old.end(), w.index,
                                         [](const core::Span& s, size_t b) { return s.block < b; });
        spans.insert(spans.end(), from, at);
        from = at;
        while (from != old.end() && from->block == w.index) ++from;
        if ((w.tallies & bit_of(item_tallies[i])) != 0) append_block(spans, w, item_tallies[i]);
      }
      spans.insert(spans.end(), from, old.end());
    }
  } else if (!items.empty()) {
    for (core::InconsistentItem* item : items) item->spans.reserve(item->count);
    const auto emit = [&](const Walked& w) {
      for (const BlockFinds::Entry* e = w.entries; e != w.entries + w.entry_count; ++e) {
        if (item_of[e->tally] == SIZE_MAX) continue;
        auto& spans = items[item_of[e->tally]]->spans;
        for (uint32_t i = e->first; i < e->first + e->count; ++i) {
          spans.push_back({w.index, w.sites[i].first, w.sites[i].second});
        }
      }
    };
    // A marked block is scanned again, now with its places, once for the copies met together.
    const auto on_held = [&](size_t index) -> core::HookResult {
      const core::Block* block = (*ctx.blocks)[index].get();
      const auto* copy = passing_copies_.find(block);
      auto scanned = copy ? *copy : scan_block(*block, ctx.cancel, Places::kKept);
      if (!scanned) return base::unexpected(std::move(scanned).error());
      if (!copy) passing_copies_.put(block, *scanned);
      const BlockFinds& finds = **scanned;
      if ((finds.tallies & reported) == 0) return {};
      emit({static_cast<uint32_t>(index), static_cast<uint32_t>(finds.entries.size()), block,
            finds.tallies, finds.entries.data(), finds.sites.data(), finds.serial});
      return {};
    };
    const auto wanted = [&](const Walked& w) { return (w.tallies & reported) != 0; };
    if (auto r = held_.in_block_order(blocks_, wanted, emit, on_held); !r) return r;
    passing_copies_.clear();
  }
  // Kept for documents of many blocks and not too many places: a long text's are not held
  // past its check.
  size_t places = 0;
  for (const core::InconsistentItem* item : items) places += item->spans.size();
  if (blocks_.size() >= kSpliceBlocks && blocks_.size() <= core::kMostKeptTexts &&
      places <= kKeptPlaces) {
    last_walk_.resize(blocks_.size());
    for (size_t k = 0; k < blocks_.size(); ++k) {
      last_walk_[k] = {blocks_[k].index, blocks_[k].serial};
    }
    last_item_tallies_ = std::move(item_tallies);
    last_out_ = out;
  } else {
    last_walk_.clear();
    last_item_tallies_.clear();
    last_out_ = {};
  }
  core::keep_walked(blocks_, last_blocks_);
  memo_.finish();
  if (passing_walked_) {
    // The counts of blocks that are gone: the next check counts every block again.
    memo_.clear();
    last_blocks_.clear();
    totals_.clear();
    last_walk_.clear();
    last_item_tallies_.clear();
    last_out_ = {};
    passing_copies_.clear();
    held_.clear();
    passing_walked_ = false;
  }
  ctx.outputs.put("oversight", std::move(out));
  return {};
}

}  // namespace word_lint
