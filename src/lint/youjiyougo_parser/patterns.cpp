/*
 * Matches token patterns at a given position and works out which tokens a match could begin with.
 * Composite patterns reach their children by Id through the ParseContext, which also carries the
 * match mode and the notes on repetition runs already made. A result is either an error, which
 * composites hand straight up, or an output of a node, an end position and a matched flag. A
 * failed output carries a node as well, because LogicalNot turns it into its own match. A
 * repetition consults the notes first and makes its steps only where they give no match.
 */
#include "lint/youjiyougo_parser/patterns.hpp"

#include <algorithm>

#include "lint/youjiyougo_parser/preprocess.hpp"

namespace youjiyougo_parser {
namespace {

std::string id_list(const std::vector<Id>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += ids[i].debug();
  }
  return out + "]";
}

std::string_view mode_name(MatchMode mode) {
  switch (mode) {
    case MatchMode::Exact:
      return "Exact";
    case MatchMode::Partial:
      return "Partial";
    case MatchMode::Complemental:
      break;
  }
  return "Complemental";
}

// Leaves nullable to the caller, since it combines differently: a sequence is nullable when all
// its children are, a choice when one alternative is.
void unite(FirstTokens& into, const FirstTokens& from) {
  into.surfaces.insert(from.surfaces.begin(), from.surfaces.end());
  into.any = into.any || from.any;
  into.head = into.head || from.head;
}

// The end of a failed output is the position the attempt started from, not how far it got.
ParseOutput fail(NodeRef node, uint64_t pos) { return {std::move(node), pos, false}; }

}  // namespace

std::string Symbol::debug() const { return "Symbol(" + predicate_->debug() + ")"; }

ParseResult Symbol::parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const {
  if (pos >= tokens.size()) return fail(empty_node(), pos);
  if (predicate_->test(tokens[pos], ctx.mode())) return ParseOutput{ctx.one(pos), pos + 1, true};
  // The rejected token is the node of the failure: under a LogicalNot at position 3 it becomes the
  // match, ending at 4.
  return fail(ctx.one(pos), pos);
}

FirstTokens Symbol::first_tokens(const Arena&, FirstTokensCache&) const {
  return predicate_->first_tokens();
}

std::string Sequence::debug() const { return "Sequence(" + id_list(children_) + ")"; }

// A sequence whose indices all come from one Many node is that node: a sequence around a
// repetition over a whole line holds its list once, not a copy of it.
ParseResult Sequence::parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const {
  IndexList indices;
  NodeRef sole;  // the Many node that named every index so far, while there is one
  std::optional<std::map<uint64_t, std::string>> attributes;
  uint64_t cursor = pos;
  for (Id child : children_) {
    auto r = ctx.parse_child(tokens, child, cursor);
    if (!r) return r;
    if (!r->matched) return fail(std::move(r->node), pos);
    const MatchNode& node = *r->node;
    // A later child's value replaces an earlier one for the same feature. Once the map exists,
    // even empty, the whole sequence ends as a Captured node.
    if (node.kind == MatchNode::Kind::Captured) {
      if (!attributes) attributes.emplace();
      for (const auto& [key, value] : node.attributes) (*attributes)[key] = value;
    }
    cursor = r->end;
    // A child without indices leaves `sole` as it is: with Head, a repetition over tokens 0 to 9
    // and Tail, the result is the repetition's own node.
    if (node.index_count() == 0) continue;
    if (indices.empty() && !sole && node.kind == MatchNode::Kind::Many) {
      sole = std::move(r->node);
      continue;
    }
    // A second child has indices, so the kept node can no longer stand for the sequence. Its
    // indices go in first to keep the list in child order.
    if (sole) {
      sole->append_to(indices, sole);
      sole.reset();
    }
    node.append_to(indices, r->node);
  }
  if (attributes) {
    // The captured node takes a list of indices, not a node, so those of the kept node are written
    // into it after all.
    if (sole) sole->append_to(indices, sole);
    return ParseOutput{captured_node(std::move(*attributes), std::move(indices)), cursor, true};
  }
  if (sole) return ParseOutput{std::move(sole), cursor, true};
  return ParseOutput{many_node(std::move(indices)), cursor, true};
}

FirstTokens Sequence::first_tokens(const Arena& arena, FirstTokensCache& cache) const {
  // Starts nullable, which is the answer for no children, and adds sets up to the first child that
  // must take a token. For an optional A followed by B, that gives the tokens of both and not
  // nullable.
  FirstTokens result{{}, false, false, true};
  for (Id child : children_) {
    FirstTokens f = first_tokens_of(arena, child, cache);
    unite(result, f);
    if (!f.nullable) {
      result.nullable = false;
      break;
    }
  }
  return result;
}

std::string Repeat::debug() const {
  return "Repeat(" + std::to_string(min_) + ", " + (max_ ? std::to_string(*max_) : "None") + ", " +
         child_.debug() + ")";
}

namespace {

// The steps of `run` from `pos` on, into `collected` and `count`, when a step of it began at
// `pos`: one token each up to the first odd one, whose indices and those after it the tail holds
// from that step's place on. Apart from the repetition's parse, whose frame every level of
// nesting takes.
[[gnu::noinline]] bool take_run(const ParseContext::SingleRun& run, uint64_t pos,
                                IndexList& collected, uint64_t& count) {
  using Odd = ParseContext::SingleRun::Odd;
  // The first odd step at or after `pos`; the search relies on run.odd being sorted by step.
  const auto odd = std::lower_bound(run.odd.begin(), run.odd.end(), pos,
                                    [](const Odd& o, uint64_t p) { return o.step < p; });
  const size_t k = static_cast<size_t>(odd - run.odd.begin());
  // `pos` lies inside the previous odd step, so no step began there and the noted run can't be
  // entered. `count` and `collected` are still untouched, as the caller needs for making the run
  // itself.
  if (k > 0 && run.end_of(k - 1) > pos) return false;
  const uint64_t own_end = odd == run.odd.end() ? run.end : odd->step;
  collected.append_run({static_cast<uint32_t>(pos), static_cast<uint32_t>(own_end - pos)});
  // An empty last step adds no index but counts towards the minimum.
  count = own_end - pos + (run.empty_step ? 1 : 0);
  if (odd == run.odd.end()) return true;
  // Here `covered` has to total the tokens of this odd step and all later ones, so that the
  // subtraction leaves the one-token steps. For a run from 0 to 10 with one odd step over 4 to 7,
  // entering at 2 gives 2 steps before it, 1 odd and 10 - 4 - 3 = 3 after it: 6.
  count += static_cast<uint64_t>(run.odd.end() - odd) + (run.end - odd->step - odd->covered);
  // A short tail is copied, a long one shared; the indices of the odd step's first run before
  // its own are left out.
  const std::vector<IndexList::Run>& tail = *run.tail;
  uint32_t from = odd->at;
  uint64_t after = odd->after;
  if (odd->skip > 0) {
    // With a first run of 6 indices from 4 and a skip of 2, the run added is 4 indices from 6.
    // `after` drops by those 4, since it must match what is left to share from `from` on.
    const IndexList::Run& first = tail[from++];
    collected.append_run({first.first + odd->skip, first.count - odd->skip});
    after -= first.count - odd->skip;
  }
  constexpr size_t kCopiedRuns = 8;
  if (tail.size() - from <= kCopiedRuns) {
    for (size_t i = from; i < tail.size(); ++i) collected.append_run(tail[i]);
  } else {
    collected.append_shared(run.tail, from, after);
  }
  return true;
}

// The match of the indices a repetition collected.
NodeRef match_of(IndexList& collected, ParseContext& ctx) {
  if (collected.empty()) return empty_node();
  if (collected.size() == 1) return ctx.one(collected.front());
  collected.fit();
  return many_node(std::move(collected));
}

}  // namespace

ParseResult Repeat::parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const {
  // A run made again only for its note: what it matches is of no use.
  NodeRef whole;
  // True when run_again asked for this call; `whole` then receives the match of the run being made
  // again. The request is taken before anything else so that it applies to this run alone.
  const bool again = ctx.take_steps_wanted(this, whole);
  uint64_t count = 0;
  // Only an unbounded repetition can use notes: it ends at the same place from whichever of its
  // steps it is entered, while a maximum would move the end with the start.
  const ParseContext::SingleRun* run = max_ ? nullptr : ctx.single_run(this, tokens, pos);
  // A bare note tells the extent and the match but not where the odd steps lie, so it can't be
  // entered in the middle. The run is made again from its own start, and the note is fetched anew
  // because the old one has been replaced.
  if (run && run->bare) {
    if (auto r = run_again(tokens, run->start, ctx); !r) return r;
    run = ctx.single_run(this, tokens, pos);
  }
  ParseOutput out;
  if (IndexList collected; run && !run->bare && take_run(*run, pos, collected, count)) {
    out = ParseOutput{match_of(collected, ctx), run->end, true};
  } else {
    // When it starts inside a run noted before, its odd steps are kept for its note.
    auto r = make_run(tokens, pos, again || run != nullptr, whole, ctx, count);
    if (!r) return r;
    out = std::move(*r);
  }
  // Checked after noting, so a run too short for the minimum can still be noted: with a minimum of
  // 3, a run of two tokens is noted and the match fails.
  if (count < min_) return fail(empty_node(), pos);
  return out;
}

// The run from `pos`, noted unless a step matches no token. Its odd steps wait in the context's
// list until then when `keep_steps`, else it is noted bare. Given `whole`, the match of the same
// run, it collects nothing: its note refers to that list.
[[gnu::noinline]] ParseResult Repeat::make_run(Tokens tokens, uint64_t pos, bool keep_steps,
                                               const NodeRef& whole, ParseContext& ctx,
                                               uint64_t& count) const {
  IndexList collected;
  uint64_t cursor = pos;
  uint64_t named = 0;  // indices of the steps so far
  const size_t mark = ctx.run_steps();
  // Takes this run's steps off the context's shared list on every way out, errors included. Nested
  // repetitions do the same with their own marks, so what lies above `mark` after a child returns
  // belongs to this run.
  struct Drop {
    ParseContext& ctx;
    size_t mark;
    ~Drop() {
      if (ctx.run_steps() > mark) ctx.drop_run_steps(mark);
    }
  } drop{ctx, mark};
  bool noting = !max_, stopped = false, empty_step = false, odd_steps = false;
  while (cursor < tokens.size()) {
    auto r = ctx.parse_child(tokens, child_, cursor);
    if (!r) return r;
    if (!r->matched) {
      stopped = true;
      break;
    }
    ++count;
    const MatchNode& node = *r->node;
    // An empty match would repeat forever at the same position. It counts as one step and ends the
    // run.
    if (node.kind == MatchNode::Kind::Empty) {
      stopped = empty_step = true;
      break;
    }
    // A plain step is one token whose node names just that token; its place can be worked out from
    // the position alone. Other steps are odd and need an entry with their start, end and the
    // number of indices before them. A step that doesn't advance stops the noting.
    if (noting &&
        (r->end != cursor + 1 || !(node.kind == MatchNode::Kind::One && node.one == cursor))) {
      noting = r->end > cursor;
      odd_steps = true;
      if (noting && keep_steps) ctx.push_run_step(cursor, r->end, named);
    }
    // The indices and attributes of a captured step don't enter the repetition's match, and
    // `named` must leave them out too, or later steps would point to the wrong place in the list.
    if (node.kind != MatchNode::Kind::Captured) {
      named += node.index_count();
      if (!whole) node.append_to(collected, r->node);
    }
    // A step can name tokens and still not advance; trying it again would never end.
    if (r->end == cursor) break;
    cursor = r->end;
    if (max_ && count >= *max_) break;
  }
  // Running out of tokens ends the run for every later start as well, just as a failing child
  // does.
  if (cursor >= tokens.size()) stopped = true;
  NodeRef match = match_of(collected, ctx);
  // A run with odd steps is noted once long enough to be worth its note.
  constexpr uint64_t kOddRunTokens = 16;
  // A run that ended by reaching no token or a failing child holds for later starts too. Plain
  // runs are noted from 2 tokens on, those with odd steps from 16.
  if (noting && stopped && cursor - pos >= (odd_steps ? kOddRunTokens : 2)) {
    if (keep_steps || !odd_steps) {
      ctx.note_run(this, tokens, pos, cursor, empty_step, mark, whole ? whole : match);
    } else {
      ctx.note_bare_run(this, tokens, pos, cursor, empty_step, match);
    }
  }
  return ParseOutput{std::move(match), cursor, true};
}

// Apart from parse, so that the frame that every level of nesting takes stays as small.
[[gnu::noinline]] ParseResult Repeat::run_again(Tokens tokens, uint64_t start,
                                                ParseContext& ctx) const {
  // Forgetting the note yields its match, which parse then picks up as `whole`. With the bare note
  // still in place, parse would find it again and call back here without end.
  ctx.want_steps(this, ctx.forget_run(this));
  return parse(tokens, start, ctx);
}

FirstTokens Repeat::first_tokens(const Arena& arena, FirstTokensCache& cache) const {
  FirstTokens f = first_tokens_of(arena, child_, cache);
  // With no minimum the repetition can match nothing, so a Sequence around it must also count the
  // tokens of its next child.
  if (min_ == 0) f.nullable = true;
  return f;
}

std::string LogicalAnd::debug() const { return "LogicalAnd(" + id_list(children_) + ")"; }

// The node is that of the first child, but the end comes from the first child that moves past
// `pos`. For Head and a Symbol at position 0, the node is Head's empty one and the end is 1.
ParseResult LogicalAnd::parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const {
  if (children_.empty()) return ParseOutput{empty_node(), pos, true};
  NodeRef first;
  std::optional<uint64_t> end;
  for (Id child : children_) {
    auto r = ctx.parse_child(tokens, child, pos);
    if (!r) return r;
    if (!r->matched) return fail(std::move(r->node), pos);
    if (!end && r->end != pos) end = r->end;
    if (!first) first = std::move(r->node);
  }
  return ParseOutput{std::move(first), end.value_or(pos), true};
}

// All children must match at the same position, so the tokens of the first already bound the
// whole.
FirstTokens LogicalAnd::first_tokens(const Arena& arena, FirstTokensCache& cache) const {
  if (children_.empty()) return {{}, false, false, true};
  return first_tokens_of(arena, children_.front(), cache);
}

std::string LogicalNot::debug() const { return "LogicalNot(" + child_.debug() + ")"; }

// The child's failure node becomes the match, and one token is taken however far the child looked.
// An error in the child stays an error and is not turned into a match.
ParseResult LogicalNot::parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const {
  auto r = ctx.parse_child(tokens, child_, pos);
  if (!r) return r;
  if (r->matched) return fail(std::move(r->node), pos);
  return ParseOutput{std::move(r->node), pos + 1, true};
}

FirstTokens LogicalNot::first_tokens(const Arena&, FirstTokensCache&) const {
  return FirstTokens::unrestricted();
}

std::string ModeWrapper::debug() const {
  return "ModeWrapper(" + parser_.debug() + ", " + std::string(mode_name(mode_)) + ")";
}

// The mode holds for everything below until another wrapper changes it. It is restored before the
// result is looked at, so an error in the child doesn't leave the caller in the wrong mode.
ParseResult ModeWrapper::parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const {
  const MatchMode saved = ctx.mode();
  ctx.set_mode(mode_);
  auto r = ctx.parse_direct(tokens, parser_, pos, ParseError::mode_wrapper_not_found(parser_));
  ctx.set_mode(saved);
  return r;
}

// The child's set lists whole surfaces, which bounds Exact matching only: under Partial, a longer
// token containing a literal matches too.
FirstTokens ModeWrapper::first_tokens(const Arena&, FirstTokensCache&) const {
  return FirstTokens::unrestricted();
}

ParseResult Head::parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const {
  if (pos == 0) return ParseOutput{empty_node(), 0, true};
  // Names the token at `pos`, as Symbol does, so a LogicalNot around Head at position 2 matches
  // token 2.
  return fail(pos < tokens.size() ? ctx.one(pos) : empty_node(), pos);
}

FirstTokens Head::first_tokens(const Arena&, FirstTokensCache&) const {
  return {{}, false, true, true};
}

ParseResult Tail::parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const {
  if (pos == tokens.size()) return ParseOutput{empty_node(), pos, true};
  return fail(pos < tokens.size() ? ctx.one(pos) : empty_node(), pos);
}

FirstTokens Tail::first_tokens(const Arena&, FirstTokensCache&) const {
  // At the end of the line there is no surface to list, so `any` is set instead.
  return {{}, true, false, true};
}

ParseResult DummyParser::parse(Tokens, uint64_t, ParseContext&) const {
  // An error rather than a failed match: a Choice gives up on it without trying its other
  // alternatives.
  return base::unexpected(ParseError::dummy_parser());
}

FirstTokens DummyParser::first_tokens(const Arena&, FirstTokensCache&) const {
  return FirstTokens::unrestricted();
}

std::string Choice::debug() const { return "Choice(" + id_list(alternatives_) + ")"; }

ParseResult Choice::parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const {
  NodeRef first_failure;
  for (Id alternative : alternatives_) {
    auto r = ctx.parse_child(tokens, alternative, pos);
    // Once an alternative matches, later ones aren't tried even if they would match more tokens.
    if (!r || r->matched) return r;
    // The first alternative's failure node is kept because a LogicalNot around the choice takes it
    // as its match. With no alternatives the node is empty.
    if (!first_failure) first_failure = std::move(r->node);
  }
  return fail(first_failure ? std::move(first_failure) : empty_node(), pos);
}

FirstTokens Choice::first_tokens(const Arena& arena, FirstTokensCache& cache) const {
  FirstTokens result;
  for (Id alternative : alternatives_) {
    FirstTokens f = first_tokens_of(arena, alternative, cache);
    unite(result, f);
    result.nullable = result.nullable || f.nullable;
  }
  return result;
}

std::string ConvertLayer::debug() const {
  std::string out = "ConvertLayer { attributes: {";
  bool first = true;
  for (const auto& [name, value] : attributes_) {
    out += first ? "\"" : ", \"";
    first = false;
    out += name + "\": ";
    out += value.kind == AttributeValue::Kind::Literal ? "Literal(\"" + value.text + "\")"
                                                       : "Derived(\"" + value.text + "\")";
  }
  return out + "}, parser: " + parser_.debug() + " }";
}

// Outside preprocessing the block is transparent and passes on the inner result unchanged.
ParseResult ConvertLayer::parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const {
  auto r = ctx.parse_direct(tokens, parser_, pos, ParseError::mode_wrapper_not_found(parser_));
  if (!r || !r->matched || !ctx.preprocessing()) return r;
  const MatchNode& inner = *r->node;
  std::map<uint64_t, std::string> attributes;
  // The outer optional tells whether the merge was done, the inner one whether it gave a token.
  // Without a token the derived values are left out, but literals are still recorded.
  std::optional<std::optional<Token>> merged;  // computed on the first derived value
  for (const auto& [name, value] : attributes_) {
    auto index = tokenizer::feature_index(name);
    if (!index) return base::unexpected(ParseError::invalid_feature_name(name));
    if (value.kind == AttributeValue::Kind::Literal) {
      attributes[*index] = value.text;
      continue;
    }
    if (!merged) merged = merge_node(inner, tokens);
    if (!*merged) continue;
    auto source = (*merged)->feature(value.text);
    if (!source) return base::unexpected(ParseError::invalid_feature_name(value.text));
    attributes[*index] = std::string(*source);
  }
  IndexList indices;
  // For a block directly around another block's capture, the new node holds only the outer
  // attributes and no indices.
  if (inner.kind != MatchNode::Kind::Captured) inner.append_to(indices);
  return ParseOutput{captured_node(std::move(attributes), std::move(indices)), r->end, true};
}

FirstTokens ConvertLayer::first_tokens(const Arena& arena, FirstTokensCache& cache) const {
  return first_tokens_of(arena, parser_, cache);
}

}  // namespace youjiyougo_parser
