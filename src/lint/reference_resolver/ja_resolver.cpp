#include "lint/reference_resolver/ja_resolver.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/utf.hpp"
#include "lint/reference_resolver/ja_patterns.hpp"

namespace reference_resolver::ja {
namespace {

// The last check's uses are kept for a document of so many blocks at least, up to so many.
constexpr size_t kSpliceBlocks = 16;
constexpr size_t kKeptPlaces = size_t{1} << 18;

using zarvi_lint_core::HookResult;
using zarvi_lint_core::Line;
using zarvi_lint_core::LintContext;
using zarvi_lint_core::LintError;
using zarvi_lint_core::Token;

// Searches for the last byte of `part`, not its first: in Japanese text most characters share
// their first byte, and string_view::find stops at each of them.
bool contains(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (text.size() < part.size()) return false;
  const size_t before_last = part.size() - 1;
  const char* p = text.data() + before_last;
  const char* const end = text.data() + text.size();
  while ((p = static_cast<const char*>(std::memchr(p, part.back(), end - p)))) {
    if (std::memcmp(p - before_last, part.data(), before_last) == 0) return true;
    ++p;
  }
  return false;
}

std::string_view feature(const Token& token, size_t i) {
  return token.features && token.features->size() > i ? std::string_view((*token.features)[i])
                                                      : std::string_view();
}
size_t feature_count(const Token& token) { return token.features ? token.features->size() : 0; }

enum class CandidateClass { none, single, compound_head, prefix };

CandidateClass term_candidate_class(const Token& token) {
  const std::string_view s = token.surface_text();
  // The features are looked at only for the few surfaces that may start a term.
  const auto common_noun = [&token] {
    return feature_count(token) >= 2 && feature(token, 0) == "名詞" && feature(token, 1) == "一般";
  };
  if (s == "当事者" || s == "甲" || s == "乙" || s == "丙") {
    return common_noun() ? CandidateClass::single : CandidateClass::none;
  }
  if (s == "本件" || s == "当社")
    return common_noun() ? CandidateClass::compound_head : CandidateClass::none;
  if (s == "本" || s == "当") {
    return feature_count(token) >= 1 && feature(token, 0) == "接頭詞" ? CandidateClass::prefix
                                                                      : CandidateClass::none;
  }
  return CandidateClass::none;
}

bool breaks_term(const Token& token) {
  if (feature_count(token) == 0 || feature(token, 0) != "名詞") return true;
  if (feature_count(token) >= 2 && feature(token, 1) == "数") return true;
  const std::string_view s = token.surface_text();
  for (std::string_view stop : {"等", "上", "時", "中", "後", "以外", "内外", "終了"}) {
    if (s == stop) return true;
  }
  return false;
}

// At least as many as the candidate terms of the line: its tokens that may start one. Each
// such surface starts with 甲, 乙, 丙, 本 or 当, which the line's text shows without reaching
// into the token's surface.
size_t candidate_heads(const Line& line) {
  const std::string_view text = line.text();
  size_t heads = 0;
  for (const Token& token : line.tokens()) {
    if (size_t{token.byte_start} + 3 > text.size()) continue;
    const std::string_view first = text.substr(token.byte_start, 3);
    if (first != "甲" && first != "乙" && first != "丙" && first != "本" && first != "当") continue;
    if (term_candidate_class(token) != CandidateClass::none) ++heads;
  }
  return heads;
}

// Puts `with` in place of [at, past) of `list`, moving the items after it only when the counts
// differ.
template <class T>
void splice_in(std::vector<T>& list, typename std::vector<T>::iterator at,
               typename std::vector<T>::iterator past, const std::vector<T>& with) {
  const auto old_count = static_cast<size_t>(past - at);
  const size_t common = std::min(old_count, with.size());
  std::copy(with.begin(), with.begin() + static_cast<long>(common), at);
  if (old_count > with.size()) {
    list.erase(at + static_cast<long>(common), past);
  } else {
    list.insert(at + static_cast<long>(common), with.begin() + static_cast<long>(common),
                with.end());
  }
}

bool has_party_letter(std::string_view text) {
  return contains(text, "甲") || contains(text, "乙") || contains(text, "丙") ||
         contains(text, "丁");
}

}  // namespace

void JaReferenceResolver::reset() {
  memo_.start();
  passing_walked_ = false;
  std::vector<uint64_t>().swap(passing_bits_);
  std::vector<Defining>().swap(passing_defining_);
  passing_candidates_ = 0;
  walked_.clear();
  definitions_.clear();
  previous_definition_.clear();
  next_definition_.clear();
  occurrences_.clear();
  term_index_.clear();
  undefined_texts_.clear();
  undefined_index_.clear();
  in_force_ = 0;
  // The automaton and its targets stay: the next document often defines the same terms.
}

// Whether two documents define the same terms and meanings in the same order, block by block.
bool JaReferenceResolver::same_definitions(
    const std::vector<const BlockDefinitions*>& a,
    const std::vector<std::shared_ptr<const BlockDefinitions>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i].get()) continue;
    std::vector<const Definition*> x, y;
    for (const auto& [k, found] : a[i]->lines) {
      for (const Definition& d : found) x.push_back(&d);
    }
    for (const auto& [k, found] : b[i]->lines) {
      for (const Definition& d : found) y.push_back(&d);
    }
    if (!std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto* p, const auto* q) {
          return p->referrer.text == q->referrer.text && p->referee.text == q->referee.text;
        })) {
      return false;
    }
  }
  return true;
}

// The definition patterns over each line of the block; a definition block (a header on its
// first line, then term and meaning lines) ends with the block.
base::expected<std::shared_ptr<const JaReferenceResolver::BlockDefinitions>, LintError>
JaReferenceResolver::find_definitions(const zarvi_lint_core::Block& block,
                                      const base::CancelFlag& cancel) {
  // Most blocks define nothing: they share one empty result.
  static const auto kNone = std::make_shared<const BlockDefinitions>();
  BlockDefinitions out;
  bool in_definition_block = false;
  std::optional<Referrer> pending_term;
  size_t offset = 0;
  for (size_t k = 0; k < block.lines.size(); ++k) {
    if (cancel.cancelled()) return base::unexpected(LintError::cancelled());
    const Line& line = block.lines[k];
    const std::string_view text = line.text();
    const bool has_iu = contains(text, "をいう") || contains(text, "をいいます");
    std::vector<Definition> found;
    // Each pattern's list at its size: the block keeps them as long as the check does.
    const auto append = [&found](std::vector<Definition> more) {
      if (found.empty()) {
        found = std::move(more);
        return;
      }
      found.reserve(found.size() + more.size());
      std::move(more.begin(), more.end(), std::back_inserter(found));
    };
    // 以下「X」という, and …を「X」という without 以下.
    if (contains(text, "以下") ||
        (contains(text, "を") && (contains(text, "「") || contains(text, "｢")))) {
      append(referrer_first_definitions(line, 0, offset));
    }
    if (contains(text, "とは")) append(simaltaneously_definitions(line, 0, offset));
    if (has_iu) {
      append(referee_first_definitions(line, 0, offset));
      append(definition_items(line, 0, offset));
    }
    if (offset == 0) {
      in_definition_block = contains(text, "次に掲げる用語は") &&
                            contains(text, "次に定義する意味を有する") &&
                            is_definition_block_header(text);
    } else if (in_definition_block) {
      std::optional<TextSpan> meaning;
      if (pending_term) meaning = definition_meaning(line, 0, offset);
      if (meaning) {
        found.push_back({std::move(*pending_term), {meaning->text, meaning->span}, {}, {}});
        pending_term.reset();
      } else {
        pending_term.reset();
        if (auto term = definition_term_line(line, 0, offset)) {
          pending_term = Referrer{std::move(term->text), term->span};
        }
      }
    }
    if (contains(text, "を") && (contains(text, "とし") || contains(text, "とする")) &&
        has_party_letter(text)) {
      append(find_party_designations(line, 0, offset));
    }
    normalize_definitions(found);
    if (!found.empty()) out.lines.emplace_back(k, std::move(found));
    offset += line.length + 1;
  }
  if (out.lines.empty()) return kNone;
  return std::make_shared<const BlockDefinitions>(std::move(out));
}

bool JaReferenceResolver::add_definitions(const std::vector<Definition>& found, size_t block) {
  for (const Definition& def : found) {
    Definition& d = definitions_.emplace_back(def);
    d.referrer.span.block = d.referee.span.block = block;
    link_definition(definitions_.size() - 1);
  }
  return !found.empty();
}

void JaReferenceResolver::link_definition(size_t d) {
  const auto slot = term_index_.find(std::string_view(definitions_[d].referrer.text));
  const bool added = slot == term_index_.end();
  previous_definition_.push_back(added ? std::nullopt : std::optional<size_t>(slot->second));
  next_definition_.push_back(kNever);
  if (added) {
    term_index_.emplace(d, d);
    return;
  }
  next_definition_[slot->second] = d;
  slot->second = d;
}

void JaReferenceResolver::drop_term_lookups() {
  term_index_.clear();
  term_index_.rehash(0);
  zarvi_lint_core::empty_list(undefined_texts_);
  undefined_index_.clear();
  undefined_index_.rehash(0);
}

uint32_t JaReferenceResolver::undefined_text(std::string_view text) {
  if (const auto found = undefined_index_.find(text); found != undefined_index_.end()) {
    return static_cast<uint32_t>(*found);
  }
  undefined_texts_.emplace_back(text);
  undefined_index_.insert(undefined_texts_.size() - 1);
  return static_cast<uint32_t>(undefined_texts_.size() - 1);
}

HookResult JaReferenceResolver::check_whole_block(LintContext& ctx,
                                                  const zarvi_lint_core::BlockRef& block) {
  if (passing_walked_) return walk_passing(ctx, block);
  if (const Kept* kept = memo_.find(block)) {
    if (memo_.found_at() < last_walked_.size()) {
      Walked& w = walked_.emplace_back(last_walked_[memo_.found_at()]);
      w.index = ctx.block_index;
      w.block = block.get();
      memo_.keep_found();
      return {};
    }
    walked_.push_back({ctx.block_index, block.get(), kept->definitions.get(), kept->uses.get(),
                       kept->defining_blocks_before, kept->uses_serial, kept->defines, kept->used});
    memo_.keep_found();
    return {};
  }
  // The memo holds no block of a check of very many texts: a block found there is not one.
  if (block->passing) return walk_passing(ctx, block);
  auto found = find_definitions(*block, ctx.cancel);
  if (!found) return base::unexpected(std::move(found).error());
  const bool defines = !(*found)->lines.empty();
  walked_.push_back({ctx.block_index, block.get(), found->get(), nullptr, 0, 0, defines, false});
  memo_.keep(block,
             std::make_shared<const Kept>(Kept{std::move(*found), nullptr, defines, false, 0}));
  return {};
}

HookResult JaReferenceResolver::walk_passing(LintContext& ctx,
                                             const zarvi_lint_core::BlockRef& block) {
  // Each block's bit, and its candidates counted while it is at hand: the undefined terms are at
  // most as many, and the output's list made at that size holds no more. Grown by doubling it
  // would hold up to three times their size, and short texts have one every few characters.
  const auto mark = [this](size_t index, const zarvi_lint_core::Block& block) {
    if (index / 64 >= passing_bits_.size()) passing_bits_.resize(index / 64 + 1);
    passing_bits_[index / 64] |= uint64_t{1} << (index % 64);
    for (const Line& line : block.lines) passing_candidates_ += candidate_heads(line);
  };
  if (!passing_walked_) {
    // The blocks walked before keep only what this check needs of them too.
    passing_walked_ = true;
    passing_bits_.reserve((ctx.block_count + 63) / 64);
    for (size_t i = 0; i < walked_.size(); ++i) {
      mark(walked_[i].index, *walked_[i].block);
      if (walked_[i].defines) {
        passing_defining_.push_back({walked_[i].index, memo_.kept(i)->definitions});
      }
    }
    std::vector<Walked>().swap(walked_);
  }
  mark(ctx.block_index, *block);
  // A block of the last check (the block cache keeps it) has its definitions there.
  std::shared_ptr<const BlockDefinitions> definitions;
  if (const Kept* kept = memo_.find(block)) {
    definitions = kept->definitions;
  } else {
    auto found = find_definitions(*block, ctx.cancel);
    if (!found) return base::unexpected(std::move(found).error());
    definitions = std::move(*found);
  }
  if (!definitions->lines.empty()) {
    passing_defining_.push_back({ctx.block_index, std::move(definitions)});
  }
  return {};
}

void JaReferenceResolver::add_candidate(const Line& line, zarvi_lint_core::LineChars& chars,
                                        size_t first, size_t last, size_t block, size_t offset,
                                        size_t defined) {
  candidate_.clear();
  for (size_t i = first; i <= last; ++i) candidate_ += line.tokens()[i].surface_text();
  // A term defined by then is no candidate.
  if (const auto term = term_index_.find(std::string_view(candidate_));
      term != term_index_.end() && term->first < defined) {
    return;
  }
  const size_t start = offset + chars.chars_before(line.tokens()[first].byte_start);
  const size_t stop = offset + chars.chars_before(line.tokens()[last].byte_end);
  occurrences_.push_back(
      {{block, start, stop}, undefined_text(candidate_), Occurrence::Kind::Undefined});
}

void JaReferenceResolver::scan_candidates(const Line& line, size_t block, size_t offset,
                                          size_t defined) {
  const auto& tokens = line.tokens();
  // Extends a compound from tokens[next] on: stops before a breaking token or after 契約.
  const auto extend = [&tokens](size_t next, size_t& last) {
    while (next < tokens.size() && !breaks_term(tokens[next])) {
      last = next++;
      if (tokens[last].surface_text() == "契約") break;
    }
    return next;
  };
  zarvi_lint_core::LineChars chars(line.text());
  size_t cursor = 0;
  while (cursor < tokens.size()) {
    const size_t t = cursor;
    switch (term_candidate_class(tokens[t])) {
      case CandidateClass::none:
        cursor = t + 1;
        break;
      case CandidateClass::single:
        add_candidate(line, chars, t, t, block, offset, defined);
        cursor = t + 1;
        break;
      case CandidateClass::compound_head: {
        size_t last = t;
        cursor = extend(t + 1, last);
        add_candidate(line, chars, t, last, block, offset, defined);
        break;
      }
      case CandidateClass::prefix: {
        if (t + 1 == tokens.size()) return;
        const size_t u = t + 1;
        if (breaks_term(tokens[u])) {
          cursor = u;
          break;
        }
        size_t last = u;
        cursor = tokens[u].surface_text() == "契約" ? u + 1 : extend(u + 1, last);
        add_candidate(line, chars, t, last, block, offset, defined);
        break;
      }
    }
  }
}

// The patterns numbered in order of first use, and by definition those of its term and meaning.
JaReferenceResolver::Numbering JaReferenceResolver::number_patterns() const {
  Numbering out;
  // Keyed by the definitions' own texts, which stay in place meanwhile.
  std::unordered_set<size_t, ByText<std::string_view>, ByText<std::string_view>> numbered(
      0, ByText<std::string_view>{&out.texts}, ByText<std::string_view>{&out.texts});
  // Two patterns a definition at most: room for them at once rather than by doubling.
  out.texts.reserve(2 * definitions_.size());
  numbered.reserve(2 * definitions_.size());
  out.of.reserve(definitions_.size());
  const auto number = [&](std::string_view text) {
    if (text.empty()) return kNoPattern;
    if (const auto found = numbered.find(text); found != numbered.end()) {
      return static_cast<uint32_t>(*found);
    }
    out.texts.push_back(text);
    numbered.insert(out.texts.size() - 1);
    return static_cast<uint32_t>(out.texts.size() - 1);
  };
  for (const Definition& d : definitions_) {
    const uint32_t term = number(d.referrer.text);
    out.of.emplace_back(term, number(d.referee.text));
  }
  return out;
}

// Each pattern's targets, laid out by counting them first.
void JaReferenceResolver::lay_out_targets(const Numbering& numbering) {
  pattern_targets_.assign(numbering.texts.size() + 1, PatternTargets());
  // The counts go in the fields they are made from and are rewound after.
  for (const auto& [term, meaning] : numbering.of) {
    if (term != kNoPattern) ++pattern_targets_[term].meanings_seen;
    if (meaning != kNoPattern) ++pattern_targets_[meaning].in_force;
  }
  uint32_t at = 0;
  for (PatternTargets& t : pattern_targets_) {
    t.begin = at;
    t.meanings = at + t.meanings_seen;
    at = t.meanings + t.in_force;
    t.meanings_seen = t.in_force = 0;
  }
  targets_.assign(at, 0);
  meanings_in_force_.assign(at, 0);
  // The definitions go in in order.
  for (size_t d = 0; d < numbering.of.size(); ++d) {
    if (const uint32_t p = numbering.of[d].first; p != kNoPattern) {
      PatternTargets& t = pattern_targets_[p];
      targets_[t.begin + t.meanings_seen++] = static_cast<uint32_t>(d);
    }
    if (const uint32_t p = numbering.of[d].second; p != kNoPattern) {
      PatternTargets& t = pattern_targets_[p];
      targets_[t.meanings + t.in_force++] = static_cast<uint32_t>(d);
    }
  }
  rewind_targets();
}

base::expected<void, LintError> JaReferenceResolver::build_automaton() {
  Numbering numbering = number_patterns();
  lay_out_targets(numbering);
  std::vector<std::pair<uint32_t, uint32_t>>().swap(numbering.of);
  const std::vector<std::string_view>& texts = numbering.texts;
  // The same terms in the same order number their patterns alike: the automaton of the last
  // build serves again.
  if (term_automaton_ && same_patterns(texts)) return {};
  term_automaton_.reset();
  automaton_text_.clear();
  automaton_ends_.clear();
  if (texts.empty()) return {};
  auto built = aho_corasick::Automaton::build(texts, aho_corasick::MatchKind::standard);
  if (!built) return base::unexpected(LintError::check(built.error()));
  term_automaton_ = std::move(*built);
  automaton_ends_.reserve(texts.size());
  for (std::string_view text : texts) {
    automaton_text_ += text;
    automaton_ends_.push_back(automaton_text_.size());
  }
  return {};
}

bool JaReferenceResolver::same_patterns(const std::vector<std::string_view>& texts) const {
  if (texts.size() != automaton_ends_.size()) return false;
  size_t from = 0;
  for (size_t p = 0; p < texts.size(); ++p) {
    const std::string_view kept(automaton_text_.data() + from, automaton_ends_[p] - from);
    if (texts[p] != kept) return false;
    from = automaton_ends_[p];
  }
  return true;
}

void JaReferenceResolver::rewind_targets() {
  for (PatternTargets& t : pattern_targets_) {
    t.meanings_seen = t.in_force = 0;
    t.seen_at = 0;
  }
}

void JaReferenceResolver::match_record(LineRecord& record,
                                       std::vector<BlockUses::Use>& referee_uses) {
  const size_t in_force = record.in_force;
  if (in_force == 0) return;
  const auto& tokens = record.line->tokens();
  zarvi_lint_core::LineChars chars(record.line->text());
  // Character offset of a byte offset that lies on a token boundary (or between the two
  // letters of 甲乙); none elsewhere.
  const auto to_char = [&tokens, &chars](size_t u) -> std::optional<size_t> {
    auto it = std::upper_bound(tokens.begin(), tokens.end(), u,
                               [](size_t v, const Token& t) { return v < t.byte_start; });
    if (it == tokens.begin()) return std::nullopt;
    const Token& t = *std::prev(it);
    if (u == t.byte_start || u == t.byte_end ||
        (t.surface_text() == "甲乙" && u < t.byte_end && (u - t.byte_start) % 3 == 0)) {
      return chars.chars_before(u);
    }
    return std::nullopt;
  };
  // Each match as it is found: a long line's would otherwise be listed first.
  term_automaton_->for_each_match(record.line->text(), [&](const aho_corasick::Match& match) {
    const auto first_char = to_char(match.start);
    const auto end_char = to_char(match.end);
    if (!first_char || !end_char) return;
    const Span span{record.block, record.line_offset + *first_char, record.line_offset + *end_char};
    // A use after the whole definition (term and meaning) of `d`.
    const auto after = [&span](const Definition& d, const Span& site) {
      const size_t reach = std::max(d.referrer.span.end, d.referee.span.end);
      return span.block > site.block || (span.block == site.block && span.start > reach);
    };
    PatternTargets& targets = pattern_targets_[match.pattern];
    const uint32_t targets_end = pattern_targets_[match.pattern + 1].begin;
    // The meanings in force: those made by this line whose term no definition made by then
    // replaced. The lines come in order, so each meaning joins the list once and leaves it once.
    if (in_force < targets.seen_at) targets.meanings_seen = targets.in_force = 0;
    targets.seen_at = in_force;
    uint32_t* const live = meanings_in_force_.data() + targets.meanings;
    while (targets.meanings + targets.meanings_seen < targets_end &&
           targets_[targets.meanings + targets.meanings_seen] < in_force) {
      live[targets.in_force++] = targets_[targets.meanings + targets.meanings_seen++];
    }
    targets.in_force = static_cast<uint32_t>(
        std::remove_if(live, live + targets.in_force,
                       [&](uint32_t d) { return next_definition_[d] < in_force; }) -
        live);
    for (const uint32_t* i = live; i != live + targets.in_force; ++i) {
      if (after(definitions_[*i], definitions_[*i].referee.span)) {
        referee_uses.push_back({*i, static_cast<uint32_t>(span.start),
                                static_cast<uint32_t>(span.end), BlockUses::Kind::Referee});
      }
    }
    // The term's definition in force: the newest made by this line.
    const auto terms = targets_.begin() + targets.begin;
    const auto newer = std::lower_bound(terms, targets_.begin() + targets.meanings, in_force);
    if (newer == terms) return;
    const size_t i = *std::prev(newer);
    const Definition& d = definitions_[i];
    if (after(d, d.referrer.span)) {
      record.occurrences.push_back({span, static_cast<uint32_t>(i), Occurrence::Kind::Referrer});
      return;
    }
    const size_t first = std::min(d.referrer.span.start, d.referee.span.start);
    if (span.block != d.referrer.span.block || span.start >= first) return;
    // In front of a redefinition the earlier definition of the same term is still in force.
    if (auto previous = previous_definition_[i]) {
      if (after(definitions_[*previous], definitions_[*previous].referrer.span)) {
        record.occurrences.push_back(
            {span, static_cast<uint32_t>(*previous), Occurrence::Kind::Referrer});
      }
      return;
    }
    record.occurrences.push_back(
        {span, undefined_text(d.referrer.text), Occurrence::Kind::Undefined});
  });
}

template <class OnLine>
void JaReferenceResolver::find_uses(const zarvi_lint_core::Block& block, size_t index,
                                    const BlockDefinitions& definitions, size_t first_definition,
                                    size_t in_force, LineRecord& line,
                                    std::vector<BlockUses::Use>& referee_uses, OnLine&& on_line) {
  line.block = index;
  line.in_force = in_force;
  line.line_offset = 0;
  size_t defined = first_definition;  // the definitions made by the line
  auto defining_line = definitions.lines.begin();
  const auto& lines = block.lines;
  for (size_t k = 0; k < lines.size(); line.line_offset += lines[k++].length + 1) {
    line.line = &lines[k];
    line.occurrences.clear();
    if (defining_line != definitions.lines.end() && defining_line->first == k) {
      for (size_t d = defined; d < defined + defining_line->second.size(); ++d) {
        line.occurrences.push_back(
            {definitions_[d].referrer.span, 0, Occurrence::Kind::DefinitionSite});
      }
      defined += defining_line->second.size();
      line.in_force = defined;
      ++defining_line;
    }
    occurrences_.swap(line.occurrences);
    scan_candidates(*line.line, index, line.line_offset, defined);
    occurrences_.swap(line.occurrences);
    // A line with nothing found and no term in force has nothing to match.
    if (line.occurrences.empty() && line.in_force == 0) continue;
    referee_uses.clear();
    if (term_automaton_) match_record(line, referee_uses);
    resolve_overlaps(line.occurrences);
    on_line(line.occurrences, referee_uses);
  }
}

HookResult JaReferenceResolver::passing_document_end(LintContext& ctx) {
  // Nothing of this check is kept for the next.
  last_walk_.clear();
  last_spans_.clear();
  last_starts_.clear();
  last_undefined_.clear();
  last_use_counts_.clear();
  last_defining_.clear();
  last_in_force_.clear();
  last_definitions_.clear();
  last_walked_.clear();
  terms_ready_ = false;
  for (const Defining& d : passing_defining_) {
    for (const auto& [k, found] : d.definitions->lines) add_definitions(found, d.index);
  }
  if (auto built = build_automaton(); !built) return built;
  // The walked blocks in order, with their definitions.
  const auto for_each_block = [&](auto&& f) {
    size_t next_defining = 0;  // into passing_defining_
    for (size_t word = 0; word < passing_bits_.size(); ++word) {
      for (uint64_t bits = passing_bits_[word]; bits != 0; bits &= bits - 1) {
        const size_t index = word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
        const Defining* defining = next_defining < passing_defining_.size() &&
                                           passing_defining_[next_defining].index == index
                                       ? &passing_defining_[next_defining++]
                                       : nullptr;
        f(*(*ctx.blocks)[index], index, defining);
      }
    }
  };
  std::vector<UndefinedReferrer> undefined;
  undefined.reserve(passing_candidates_);
  static const BlockDefinitions kNone;
  size_t first_definition = 0;  // made before the block
  LineRecord line;
  std::vector<BlockUses::Use> uses_of_meanings;
  for_each_block([&](const zarvi_lint_core::Block& block, size_t index, const Defining* defining) {
    const BlockDefinitions& definitions = defining ? *defining->definitions : kNone;
    find_uses(
        block, index, definitions, first_definition, first_definition, line, uses_of_meanings,
        [&](std::vector<Occurrence>& occurrences, const std::vector<BlockUses::Use>& referee_uses) {
          for (const BlockUses::Use& u : referee_uses) {
            definitions_[u.what].referee_occurrence.push_back({index, u.start, u.end});
          }
          for (const Occurrence& o : occurrences) {
            if (o.kind == Occurrence::Kind::Referrer) {
              definitions_[o.what].referrer_occurrence.push_back(o.span);
            } else if (o.kind == Occurrence::Kind::Undefined) {
              undefined.push_back({undefined_texts_[o.what], o.span});
            }
          }
        });
    for (const auto& [k, found] : definitions.lines) first_definition += found.size();
  });
  last_undefined_count_ = undefined.size();
  drop_term_lookups();
  zarvi_lint_core::empty_list(previous_definition_);
  zarvi_lint_core::empty_list(next_definition_);
  memo_.clear();
  passing_walked_ = false;
  std::vector<uint64_t>().swap(passing_bits_);
  std::vector<Defining>().swap(passing_defining_);
  passing_candidates_ = 0;
  publish_output(ctx, {std::move(definitions_), std::move(undefined)});
  definitions_.clear();
  return {};
}

// Which blocks define something, whether the document defines the same terms as the last check,
// and which of the last check's uses still hold.
JaReferenceResolver::DocumentEnd JaReferenceResolver::plan_document_end() {
  DocumentEnd end;
  // The walk holds each block's definitions already: no reference is taken to any while the
  // document defines the same blocks as the last check.
  for (size_t i = 0; i < walked_.size(); ++i) {
    if (walked_[i].defines) {
      end.defining.push_back(walked_[i].definitions);
      end.defining_walked.push_back(i);
    }
  }
  end.same_terms = terms_ready_ && same_definitions(end.defining, last_defining_);
  // A check of very many blocks keeps nothing of them for the next.
  end.keeps = walked_.size() <= zarvi_lint_core::kMostKeptTexts;
  size_t defining_before = 0;
  end.defining_before_of.resize(walked_.size());
  for (size_t i = 0; i < walked_.size(); ++i) {
    Walked& w = walked_[i];
    end.defining_before_of[i] = defining_before;
    if (!end.same_terms || (w.uses && w.defining_blocks_before != defining_before)) {
      w.uses = nullptr;
    }
    if (!w.uses) end.fresh_end = i + 1;
    if (w.defines) ++defining_before;
  }
  // While the document defines the same terms and meanings in the same order, what is in force
  // after each defining block is what the last check had there: the defining blocks that are not
  // scanned now only give the output their definitions, and each block scanned now starts from
  // what the last check kept. Otherwise every defining block puts its definitions in force.
  end.restore = end.same_terms && last_in_force_.size() == end.defining.size();
  // A document of many blocks keeps what was in force after each, for the next check.
  end.record = !end.restore && walked_.size() >= kSpliceBlocks && end.keeps;
  // The last check's definitions stand in one list, in order, those of its d-th defining block
  // from the count after the one before: a block that is the same as then copies them from there
  // without reaching into its own. Each block that gives them now puts them there.
  end.flat = end.restore && !last_in_force_.empty() &&
             last_definitions_.size() == last_in_force_.back().definitions;
  return end;
}

std::pair<size_t, size_t> JaReferenceResolver::kept_range(size_t d) const {
  return {d == 0 ? size_t{0} : last_in_force_[d - 1].definitions, last_in_force_[d].definitions};
}

// The definitions just added from `first` on, of the d-th defining block, go to the kept list.
void JaReferenceResolver::keep_flat(DocumentEnd& end, size_t d, size_t first) {
  if (!end.flat) return;
  const auto [from, to] = kept_range(d);
  if (to - from != definitions_.size() - first) {
    end.flat = false;
    last_definitions_.clear();
    return;
  }
  for (size_t k = from; k < to; ++k) {
    last_definitions_[k].referrer = definitions_[first + k - from].referrer;
    last_definitions_[k].referee = definitions_[first + k - from].referee;
  }
}

// The definitions of a block whose uses are the last check's, the d-th defining block.
void JaReferenceResolver::copy_definitions(DocumentEnd& end, const Walked& w, size_t d) {
  const size_t first = definitions_.size();
  if (end.flat && last_defining_[d].get() == w.definitions) {
    const auto [from, to] = kept_range(d);
    for (size_t k = from; k < to; ++k) {
      Definition& copy = definitions_.emplace_back(last_definitions_[k]);
      copy.referrer.span.block = copy.referee.span.block = w.index;
      link_definition(definitions_.size() - 1);
    }
    return;
  }
  for (const auto& [k, found] : w.definitions->lines) {
    for (const Definition& def : found) {
      Definition& copy = definitions_.emplace_back(def);
      copy.referrer.span.block = copy.referee.span.block = w.index;
      link_definition(definitions_.size() - 1);
    }
  }
  keep_flat(end, d, first);
}

// Every definition in document order, and the blocks to scan, each with the definitions made
// and in force before it.
void JaReferenceResolver::add_document_definitions(DocumentEnd& end) {
  size_t in_force_blocks = 0;  // the defining blocks whose definitions are in force
  // Room for every definition of the document at once rather than by doubling.
  size_t count = 0;
  for (const Walked& w : walked_) {
    if (!w.defines) continue;
    for (const auto& [k, found] : w.definitions->lines) count += found.size();
  }
  definitions_.reserve(count);
  previous_definition_.reserve(count);
  next_definition_.reserve(count);
  end.scanned.reserve(walked_.size());
  // The definitions of the defining blocks ahead are fetched while this one's are added.
  size_t next_defining = 0;  // into defining_walked
  for (size_t i = 0; i < walked_.size(); ++i) {
    Walked& w = walked_[i];
    const size_t defining_before_it = next_defining;
    if (w.defines) {
      for (size_t d : {next_defining + 4, next_defining + 8}) {
        if (d < end.defining_walked.size()) {
          __builtin_prefetch(walked_[end.defining_walked[d]].definitions);
        }
      }
      ++next_defining;
    }
    if (w.uses && !w.defines) continue;
    const auto& lines = w.definitions->lines;
    if (w.uses && (end.restore || (!end.record && i >= end.fresh_end))) {
      // Each block matched now starts from the kept terms in force, or none after this one is
      // matched: only the output needs its definitions.
      copy_definitions(end, w, defining_before_it);
      continue;
    }
    if (end.restore && in_force_blocks != defining_before_it) {
      // The blocks copied since are in force, as they were then.
      in_force_ = last_in_force_[defining_before_it - 1].definitions;
      in_force_blocks = defining_before_it;
    }
    const size_t first = definitions_.size();
    // A block scanned now is scanned once every term and meaning is known, line by line from
    // what was in force before it.
    if (!w.uses) {
      end.scanned.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(first),
                             static_cast<uint32_t>(in_force_)});
    }
    for (const auto& [k, found] : lines) {
      if (add_definitions(found, w.index)) in_force_ = definitions_.size();
    }
    if (w.defines) {
      keep_flat(end, defining_before_it, first);
      in_force_blocks = next_defining;
      if (end.record) end.in_force_after.push_back({definitions_.size()});
    }
  }
  if (end.record) {
    last_definitions_ = definitions_;
  } else if (!end.restore) {
    last_definitions_.clear();
  }
}

// The automaton over the terms and meanings, and room for their uses.
base::expected<void, LintError> JaReferenceResolver::prepare_matching(DocumentEnd& end) {
  // The patterns follow the terms and meanings in order, so they stay while those do.
  if (!end.same_terms) {
    terms_ready_ = false;
    if (auto built = build_automaton(); !built) return built;
    terms_ready_ = true;
  }
  rewind_targets();
  // The same terms in the same order, and blocks of the last check again: an edit of it, whose
  // uses are about as many as then. A text all new is no such edit, even where it defines the
  // same terms (none, say): its lists grow as a first check's.
  const bool edit = end.scanned.size() < walked_.size();
  if (end.same_terms && edit && last_use_counts_.size() == definitions_.size()) {
    for (size_t d = 0; d < definitions_.size(); ++d) {
      definitions_[d].referrer_occurrence.reserve(last_use_counts_[d].first);
      definitions_[d].referee_occurrence.reserve(last_use_counts_[d].second);
    }
    end.undefined.reserve(last_undefined_count_);
  }
  return {};
}

// The uses of the blocks scanned now, by walked block (null for the others and for a block
// that has none).
std::vector<std::shared_ptr<JaReferenceResolver::BlockUses>> JaReferenceResolver::scan_blocks(
    const DocumentEnd& end) {
  std::vector<std::shared_ptr<BlockUses>> made(walked_.size());
  // The block's undefined terms so far, by text; the lines come block by block.
  std::unordered_map<uint32_t, uint32_t> text_index;
  LineRecord line;
  std::vector<BlockUses::Use> uses_of_meanings;
  for (const DocumentEnd::Scanned& at : end.scanned) {
    const Walked& w = walked_[at.walked];
    find_uses(
        *w.block, w.index, *w.definitions, at.first_definition, at.in_force, line, uses_of_meanings,
        [&](std::vector<Occurrence>& occurrences, const std::vector<BlockUses::Use>& referee_uses) {
          auto& uses = made[at.walked];
          if (!uses) {
            uses = std::make_shared<BlockUses>();
            uses->defining_blocks_before = end.defining_before_of[at.walked];
            uses->serial = next_serial_++;
            text_index.clear();
          }
          add_block_uses(*uses, text_index, occurrences, referee_uses);
        });
  }
  return made;
}

void JaReferenceResolver::add_block_uses(BlockUses& uses,
                                         std::unordered_map<uint32_t, uint32_t>& text_index,
                                         const std::vector<Occurrence>& occurrences,
                                         const std::vector<BlockUses::Use>& referee_uses) const {
  // A long line's at once rather than by doubling: the block keeps them.
  const size_t most = uses.uses.size() + referee_uses.size() + occurrences.size();
  if (most > uses.uses.capacity()) uses.uses.reserve(std::max(most, 2 * uses.uses.capacity()));
  uses.uses.insert(uses.uses.end(), referee_uses.begin(), referee_uses.end());
  for (const Occurrence& o : occurrences) {
    const auto start = static_cast<uint32_t>(o.span.start);
    const auto end = static_cast<uint32_t>(o.span.end);
    if (o.kind == Occurrence::Kind::Referrer) {
      uses.uses.push_back({o.what, start, end, BlockUses::Kind::Referrer});
    } else if (o.kind == Occurrence::Kind::Undefined) {
      const auto [slot, added] =
          text_index.try_emplace(o.what, static_cast<uint32_t>(uses.texts.size()));
      if (added) uses.texts.push_back(undefined_texts_[o.what]);
      uses.uses.push_back({slot->second, start, end, BlockUses::Kind::Undefined});
      ++uses.undefined;
    }
  }
}

// The blocks scanned now keep what they found, in the walk and in the memo.
void JaReferenceResolver::keep_block_uses(const DocumentEnd& end,
                                          std::vector<std::shared_ptr<BlockUses>>& made) {
  for (size_t i = 0; i < walked_.size(); ++i) {
    Walked& w = walked_[i];
    if (w.uses) continue;
    if (!made[i]) {
      made[i] = std::make_shared<BlockUses>();
      made[i]->defining_blocks_before = end.defining_before_of[i];
      made[i]->serial = next_serial_++;
    }
    w.uses = made[i].get();
    w.defining_blocks_before = end.defining_before_of[i];
    w.uses_serial = made[i]->serial;
    w.used = !w.uses->uses.empty();
    std::shared_ptr<const Kept>& kept = memo_.kept(i);
    kept = std::make_shared<const Kept>(Kept{kept->definitions, std::move(made[i]), w.defines,
                                             w.used, end.defining_before_of[i], w.uses_serial});
  }
}

// When the last check walked the same blocks with the same definitions and only a few blocks'
// uses differ: the last check's uses with those replaced become this check's. False, changing
// nothing, otherwise.
bool JaReferenceResolver::splice_uses(DocumentEnd& end) {
  std::vector<size_t> changed;
  bool splice = end.same_terms && walked_.size() == last_walk_.size() &&
                last_starts_.size() == 2 * definitions_.size() + 1;
  for (size_t i = 0; splice && i < walked_.size(); ++i) {
    if (walked_[i].index != last_walk_[i].first) {
      splice = false;
    } else if (walked_[i].uses_serial != last_walk_[i].second) {
      changed.push_back(i);
      splice = changed.size() <= 2 + walked_.size() / 16;
    }
  }
  if (!splice) return false;
  // Every block keeps its index: list by list from the kept lists in one run.
  std::vector<Span> spans;
  spans.reserve(last_spans_.size() + 64);
  std::vector<size_t> starts(2 * definitions_.size() + 1);
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    starts[k] = spans.size();
    const size_t definition = k / 2;
    const auto kind = k % 2 == 0 ? BlockUses::Kind::Referrer : BlockUses::Kind::Referee;
    auto from = last_spans_.cbegin() + static_cast<long>(last_starts_[k]);
    const auto to = last_spans_.cbegin() + static_cast<long>(last_starts_[k + 1]);
    for (size_t i : changed) {
      const Walked& w = walked_[i];
      const auto at =
          std::lower_bound(from, to, w.index, [](const Span& s, size_t b) { return s.block < b; });
      spans.insert(spans.end(), from, at);
      from = at;
      while (from != to && from->block == w.index) ++from;
      for (const BlockUses::Use& u : w.uses->uses) {
        if (u.kind == kind && u.what == definition) spans.push_back({w.index, u.start, u.end});
      }
    }
    spans.insert(spans.end(), from, to);
    Definition& d = definitions_[definition];
    (k % 2 == 0 ? d.referrer_occurrence : d.referee_occurrence)
        .assign(spans.begin() + static_cast<long>(starts[k]), spans.end());
  }
  starts.back() = spans.size();
  last_spans_.swap(spans);
  last_starts_.swap(starts);
  std::vector<UndefinedReferrer> added;
  for (size_t i : changed) {
    const Walked& w = walked_[i];
    added.clear();
    for (const BlockUses::Use& u : w.uses->uses) {
      if (u.kind == BlockUses::Kind::Undefined) {
        added.push_back({w.uses->texts[u.what], {w.index, u.start, u.end}});
      }
    }
    const auto at =
        std::lower_bound(last_undefined_.begin(), last_undefined_.end(), w.index,
                         [](const UndefinedReferrer& u, size_t b) { return u.span.block < b; });
    auto past = at;
    while (past != last_undefined_.end() && past->span.block == w.index) ++past;
    splice_in(last_undefined_, at, past, added);
  }
  end.undefined = last_undefined_;
  return true;
}

// Every block's uses, in block order, into the definitions and the undefined terms.
void JaReferenceResolver::collect_uses(DocumentEnd& end) {
  // The uses of the blocks ahead are fetched while this one's are copied: each block's lie
  // apart from the others'. Counted in blocks with uses, which may lie far apart.
  // The undefined terms are counted first: a list grown by doubling would hold up to twice
  // their size, and a text of short lines has one every few characters.
  std::vector<size_t> used_walked;
  size_t undefined_uses = 0;
  for (size_t i = 0; i < walked_.size(); ++i) {
    if (!walked_[i].used) continue;
    used_walked.push_back(i);
    undefined_uses += walked_[i].uses->undefined;
  }
  end.undefined.reserve(undefined_uses);
  constexpr size_t kAhead = 4;
  size_t next_used = 0;  // into used_walked
  for (size_t i = 0; i < walked_.size(); ++i) {
    while (next_used < used_walked.size() && used_walked[next_used] < i) ++next_used;
    if (next_used + 2 * kAhead < used_walked.size()) {
      __builtin_prefetch(walked_[used_walked[next_used + 2 * kAhead]].uses);
    }
    if (next_used + kAhead < used_walked.size()) {
      __builtin_prefetch(walked_[used_walked[next_used + kAhead]].uses->uses.data());
    }
    const Walked& w = walked_[i];
    if (!w.used) continue;
    for (const BlockUses::Use& u : w.uses->uses) {
      const Span span{w.index, u.start, u.end};
      switch (u.kind) {
        case BlockUses::Kind::Referrer:
          definitions_[u.what].referrer_occurrence.push_back(span);
          break;
        case BlockUses::Kind::Referee:
          definitions_[u.what].referee_occurrence.push_back(span);
          break;
        case BlockUses::Kind::Undefined:
          end.undefined.push_back({w.uses->texts[u.what], span});
          break;
      }
    }
  }
}

// What the next check of the same or nearly the same document takes from this one.
void JaReferenceResolver::keep_for_next_check(DocumentEnd& end, bool spliced) {
  // Kept for documents of many blocks and not too many uses: a long text's are not held past
  // its check.
  size_t places = end.undefined.size();
  for (const Definition& d : definitions_) {
    places += d.referrer_occurrence.size() + d.referee_occurrence.size();
  }
  if (walked_.size() >= kSpliceBlocks && end.keeps && places <= kKeptPlaces) {
    last_walk_.resize(walked_.size());
    for (size_t i = 0; i < walked_.size(); ++i) {
      last_walk_[i] = {walked_[i].index, walked_[i].uses_serial};
    }
    // A splice has brought them up to date already.
    if (!spliced) {
      last_spans_.clear();
      last_spans_.reserve(places - end.undefined.size());
      last_starts_.clear();
      for (const Definition& d : definitions_) {
        for (const auto* list : {&d.referrer_occurrence, &d.referee_occurrence}) {
          last_starts_.push_back(last_spans_.size());
          last_spans_.insert(last_spans_.end(), list->begin(), list->end());
        }
      }
      last_starts_.push_back(last_spans_.size());
      last_undefined_ = end.undefined;
    }
  } else {
    last_walk_.clear();
    last_spans_.clear();
    last_starts_.clear();
    last_undefined_.clear();
  }
  last_use_counts_.resize(end.keeps ? definitions_.size() : 0);
  for (size_t d = 0; d < last_use_counts_.size(); ++d) {
    last_use_counts_[d] = {definitions_[d].referrer_occurrence.size(),
                           definitions_[d].referee_occurrence.size()};
  }
  last_undefined_count_ = end.undefined.size();
  keep_defining_blocks(end);
}

// The defining blocks, and what was in force after each, for the next check of the same
// definitions.
void JaReferenceResolver::keep_defining_blocks(DocumentEnd& end) {
  if (!end.keeps) {
    last_defining_.clear();
    terms_ready_ = false;
  } else if (last_defining_.size() != end.defining.size()) {
    last_defining_.assign(end.defining.size(), nullptr);
  }
  for (size_t d = 0; d < last_defining_.size(); ++d) {
    if (last_defining_[d].get() != end.defining[d]) {
      last_defining_[d] = memo_.kept(end.defining_walked[d])->definitions;
    }
  }
  // Kept when every defining block put its definitions in force.
  if (!end.restore) {
    if (end.record) {
      last_in_force_ = std::move(end.in_force_after);
    } else {
      last_in_force_.clear();
      last_definitions_.clear();
    }
  }
}

// The definitions in force before a block depend on the definitions of the blocks before it:
// while the document defines the same terms and meanings in the same order, a block of the
// last check that has as many defining blocks before it as then finds the same uses.
HookResult JaReferenceResolver::check_document_end(LintContext& ctx) {
  if (passing_walked_) return passing_document_end(ctx);
  DocumentEnd end = plan_document_end();
  add_document_definitions(end);
  if (auto prepared = prepare_matching(end); !prepared) return prepared;
  auto made = scan_blocks(end);
  drop_term_lookups();
  keep_block_uses(end, made);
  const bool spliced = splice_uses(end);
  if (!spliced) collect_uses(end);
  keep_for_next_check(end, spliced);
  zarvi_lint_core::keep_walked(walked_, last_walked_);
  zarvi_lint_core::empty_list(previous_definition_);
  zarvi_lint_core::empty_list(next_definition_);
  memo_.finish();
  publish_output(ctx, {std::move(definitions_), std::move(end.undefined)});
  definitions_.clear();
  return {};
}

}  // namespace reference_resolver::ja
