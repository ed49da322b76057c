// The pattern kinds of the engine. Each is immutable once built; the rule compiler adds them to
// an Arena and links them by Id.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lint/youjiyougo_parser/parser.hpp"

namespace youjiyougo_parser {

// One token that the predicate accepts.
class Symbol final : public Parser {
 public:
  explicit Symbol(std::shared_ptr<const TokenPredicate> predicate)
      : predicate_(std::move(predicate)) {}
  const std::shared_ptr<const TokenPredicate>& predicate() const { return predicate_; }

  std::string debug() const override;
  ParseResult parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const override;
  FirstTokens first_tokens(const Arena& arena, FirstTokensCache& cache) const override;
  bool memoised() const override { return false; }
  FieldMask fields_read() const override { return predicate_->fields_read(); }

 private:
  std::shared_ptr<const TokenPredicate> predicate_;
};

// The children one after another.
class Sequence final : public Parser {
 public:
  explicit Sequence(std::vector<Id> children) : children_(std::move(children)) {}
  const std::vector<Id>& children() const { return children_; }

  std::string debug() const override;
  ParseResult parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const override;
  FirstTokens first_tokens(const Arena& arena, FirstTokensCache& cache) const override;
  void children(std::vector<Id>& out) const override {
    out.insert(out.end(), children_.begin(), children_.end());
  }

 private:
  std::vector<Id> children_;
};

// The child `min` to `max` times, greedy, never giving back.
class Repeat final : public Parser {
 public:
  Repeat(Id child, uint64_t min, std::optional<uint64_t> max)
      : max_(max), child_(child), min_(min) {}
  Id child() const { return child_; }
  uint64_t min() const { return min_; }
  std::optional<uint64_t> max() const { return max_; }

  std::string debug() const override;
  ParseResult parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const override;
  FirstTokens first_tokens(const Arena& arena, FirstTokensCache& cache) const override;
  void children(std::vector<Id>& out) const override { out.push_back(child_); }

 private:
  // The run from `start` made again with its steps kept, noted in the stead of its bare note;
  // what it matches is of no use.
  ParseResult run_again(Tokens tokens, uint64_t start, ParseContext& ctx) const;
  // The steps of a run that the notes do not give; `count` counts them.
  ParseResult make_run(Tokens tokens, uint64_t pos, bool keep_steps, const NodeRef& whole,
                       ParseContext& ctx, uint64_t& count) const;

  std::optional<uint64_t> max_;
  Id child_;
  uint64_t min_;
};

// Every child at the same position; the first gives the extent, the others are conditions.
class LogicalAnd final : public Parser {
 public:
  explicit LogicalAnd(std::vector<Id> children) : children_(std::move(children)) {}
  const std::vector<Id>& children() const { return children_; }

  std::string debug() const override;
  ParseResult parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const override;
  FirstTokens first_tokens(const Arena& arena, FirstTokensCache& cache) const override;
  void children(std::vector<Id>& out) const override {
    out.insert(out.end(), children_.begin(), children_.end());
  }

 private:
  std::vector<Id> children_;
};

// One token where the child does not match.
class LogicalNot final : public Parser {
 public:
  explicit LogicalNot(Id child) : child_(child) {}
  Id child() const { return child_; }

  std::string debug() const override;
  ParseResult parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const override;
  FirstTokens first_tokens(const Arena& arena, FirstTokensCache& cache) const override;
  void children(std::vector<Id>& out) const override { out.push_back(child_); }

 private:
  Id child_;
};

// The wrapped pattern under another match mode.
class ModeWrapper final : public Parser {
 public:
  ModeWrapper(Id parser, MatchMode mode) : parser_(parser), mode_(mode) {}
  Id parser() const { return parser_; }
  MatchMode mode() const { return mode_; }

  std::string debug() const override;
  ParseResult parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const override;
  FirstTokens first_tokens(const Arena& arena, FirstTokensCache& cache) const override;
  void children(std::vector<Id>& out) const override { out.push_back(parser_); }

 private:
  Id parser_;
  MatchMode mode_;
};

// Zero width at position 0 ("^").
class Head final : public Parser {
 public:
  std::string debug() const override { return "Head"; }
  ParseResult parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const override;
  FirstTokens first_tokens(const Arena& arena, FirstTokensCache& cache) const override;
  bool memoised() const override { return false; }
};

// Zero width at the end of the line ("$").
class Tail final : public Parser {
 public:
  std::string debug() const override { return "Tail"; }
  ParseResult parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const override;
  FirstTokens first_tokens(const Arena& arena, FirstTokensCache& cache) const override;
  bool memoised() const override { return false; }
};

// The placeholder of a name not yet defined; fails whenever matching reaches it.
class DummyParser final : public Parser {
 public:
  std::string debug() const override { return "DummyParser"; }
  ParseResult parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const override;
  FirstTokens first_tokens(const Arena& arena, FirstTokensCache& cache) const override;
};

// The first alternative that matches, in written order.
class Choice final : public Parser {
 public:
  explicit Choice(std::vector<Id> alternatives) : alternatives_(std::move(alternatives)) {}
  const std::vector<Id>& alternatives() const { return alternatives_; }

  std::string debug() const override;
  ParseResult parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const override;
  FirstTokens first_tokens(const Arena& arena, FirstTokensCache& cache) const override;
  void children(std::vector<Id>& out) const override {
    out.insert(out.end(), alternatives_.begin(), alternatives_.end());
  }

 private:
  std::vector<Id> alternatives_;
};

// The value of one assignment of an attribute block: a literal text or another feature of the
// matched tokens.
struct AttributeValue {
  enum class Kind : uint8_t { Literal, Derived };
  Kind kind = Kind::Literal;
  std::string text;  // the literal, or the source feature name

  static AttributeValue literal(std::string text) { return {Kind::Literal, std::move(text)}; }
  static AttributeValue derived(std::string feature) { return {Kind::Derived, std::move(feature)}; }
  bool operator==(const AttributeValue&) const = default;
};

// An attribute block around a pattern: matches what the pattern matches and, during token
// preprocessing, records the feature values the block assigns.
class ConvertLayer final : public Parser {
 public:
  ConvertLayer(std::map<std::string, AttributeValue> attributes, Id parser)
      : attributes_(std::move(attributes)), parser_(parser) {}
  const std::map<std::string, AttributeValue>& attributes() const { return attributes_; }
  Id parser() const { return parser_; }

  std::string debug() const override;
  ParseResult parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const override;
  FirstTokens first_tokens(const Arena& arena, FirstTokensCache& cache) const override;
  void children(std::vector<Id>& out) const override { out.push_back(parser_); }

 private:
  std::map<std::string, AttributeValue> attributes_;
  Id parser_;
};

}  // namespace youjiyougo_parser
