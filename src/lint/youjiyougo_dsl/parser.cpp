/*
 * Parses rule text into items by recursive descent with one token of lookahead. The item parsers
 * dispatch on the current token, and expressions are read by climbing through binding levels down
 * to a primary operand. Parse functions return either a value or a SyntaxError, and an error ends
 * the item rather than the parse: parse_items stores it as an item of its own and recover moves to
 * a place where parsing can resume. File input goes through read_rule_text first, which checks
 * size and encoding.
 */
#include "lint/youjiyougo_dsl/parser.hpp"

#include <string>
#include <utility>

#include "base/log.hpp"
#include "base/utf.hpp"
#include "lint/youjiyougo_dsl/lexer.hpp"
#include "platform/platform.hpp"

namespace youjiyougo_dsl {
namespace {

constexpr std::string_view kLogTarget = "youjiyougo_dsl::parser";
constexpr std::string_view kItemExpected =
    "Include, Set, Message, Enum, Class, Condition, or Phrase";
// Parentheses and prefix operators nested deeper than this are refused.
constexpr int kMaxNesting = 128;

template <class T>
using Result = base::expected<T, SyntaxError>;
using Status = base::expected<void, SyntaxError>;

// Leaves the enclosing function with the error when `expr` fails; inside a lambda it leaves only
// the lambda. Commas in the argument must lie within parentheses, as in the read_list calls, or
// the preprocessor would split it.
#define DSL_TRY(expr)                                      \
  do {                                                     \
    if (auto status_ = (expr); !status_) {                 \
      return base::unexpected(std::move(status_).error()); \
    }                                                      \
  } while (false)

// The binding level of a token between two operands.
int operator_level(TokenKind kind) {
  // A higher number binds tighter. Tokens that are no operator get 1, the level of operands
  // written side by side, so `a b / c` groups as `(a b) / c`. Level 4, which no token has, stands
  // for a primary operand.
  switch (kind) {
    case TokenKind::LogicalAnd:
      return 3;
    case TokenKind::LogicalOr:
      return 2;
    case TokenKind::Slash:
      return 0;
    default:
      return 1;
  }
}

// Splices an operand of the same kind into the list instead of nesting it, so `a / (b / c)`
// becomes one list of three. One level is enough, because the operand was flattened when it was
// built.
template <class Flat, class Expr>
void append_flat(std::vector<Expr>& out, Expr&& operand) {
  if (auto* same = std::get_if<Flat>(&operand.node)) {
    for (Expr& item : same->items) out.push_back(std::move(item));
  } else {
    out.push_back(std::move(operand));
  }
}

// Keeps one token in `current_` that has been read but not taken. The parse functions look at it
// and call advance to take it; on a mismatch they leave it in place, which recover relies on to
// see where the item broke off.
class RuleParser {
 public:
  explicit RuleParser(std::string_view text) : lexer_(text), current_(lexer_.next_token()) {}

  std::vector<RuleItem> parse_items();

 private:
  struct Mark {
    uint64_t pos, line, column;
  };
  Mark mark() const { return {current_.pos, current_.line, current_.column}; }
  // The end is the start of the token not yet taken, so whitespace before that token is included:
  // for `"a"  ;` at byte 0 the literal's span ends at 5. It must be called after the last token of
  // the construct is taken.
  SourceSpan span_from(const Mark& m) const { return {m.pos, current_.pos, m.line, m.column}; }
  bool at(TokenKind kind) const { return current_.kind == kind; }

  void advance();
  std::string take_text();
  Status expect(TokenKind kind);
  SyntaxError unexpected(std::string_view expected) const;
  Result<std::string> read_name(std::string_view expected = "Identifier");
  // Reads `item (, item)* ,?` and the closing token; an empty list is only the closing token.
  template <class ReadItem>
  Status read_list(TokenKind close, std::string_view expected, ReadItem read_item);
  void recover(const Mark& item_start);

  Result<RuleItem::Node> parse_item();
  Result<RuleItem::Include> parse_include();
  Result<RuleItem::Set> parse_set();
  Result<Definition> parse_convert();
  Result<Definition> parse_definition();
  Result<Definition> parse_enum();
  Result<Definition> parse_class();
  Result<Definition> parse_condition();
  Result<Definition> parse_phrase();
  Result<Definition> parse_message();

  Result<PhraseExpr> parse_phrase_expr(TokenKind stop, int level);
  Result<PhraseExpr> parse_phrase_primary();
  Result<ConditionExpr> parse_condition_expr(TokenKind stop, int level);
  Result<ConditionExpr> parse_condition_primary();
  Status parse_target();
  Result<AttributeBlock> parse_attribute_block();

  // Counts the nesting of operands while one is read.
  class NestingGuard {
   public:
    // Binds to the counter itself after raising it, and the destructor lowers it again on
    // whichever return leaves the operand.
    explicit NestingGuard(int& depth) : depth_(++depth) {}
    ~NestingGuard() { --depth_; }
    bool too_deep() const { return depth_ > kMaxNesting; }

   private:
    int& depth_;
  };

  // Must be declared before `current_`, whose initialiser already reads the first token from it.
  Lexer lexer_;
  Token current_;
  int nesting_ = 0;
};

void RuleParser::advance() {
  // Tested first so that the token is not rendered when debug logging is off.
  if (base::log::enabled(base::log::Level::Debug, kLogTarget)) {
    base::log::debug(kLogTarget, "Eating " + render_token(current_));
  }
  current_ = lexer_.next_token();
}

std::string RuleParser::take_text() {
  // Copied before advance, which replaces the token. Callers check the kind beforehand, as kinds
  // without text would give an empty string.
  std::string text = current_.text;
  advance();
  return text;
}

template <class ReadItem>
Status RuleParser::read_list(TokenKind close, std::string_view expected, ReadItem read_item) {
  // The test after a comma is what permits a trailing one: `["a",]` reads like `["a"]`. A comma
  // without an item before it, as in `[,]`, is refused by read_item.
  while (!at(close)) {
    DSL_TRY(read_item());
    if (at(TokenKind::Comma)) {
      advance();
    } else if (!at(close)) {
      return base::unexpected(unexpected(expected));
    }
  }
  advance();
  return {};
}

Status RuleParser::expect(TokenKind kind) {
  // An Error token is reported with the lexer's own message, which says more than a mismatch of
  // kinds would.
  if (at(TokenKind::Error)) return base::unexpected(SyntaxError::lex(current_.text));
  if (!at(kind)) {
    return base::unexpected(
        SyntaxError::unexpected_token(render_token(current_), std::string(kind_name(kind))));
  }
  advance();
  return {};
}

// Builds the error from the current token without taking it. Error tokens keep the lexer's
// message, so callers need no check of their own.
SyntaxError RuleParser::unexpected(std::string_view expected) const {
  if (at(TokenKind::Error)) return SyntaxError::lex(current_.text);
  return SyntaxError::unexpected_token(render_token(current_), std::string(expected));
}

Result<std::string> RuleParser::read_name(std::string_view expected) {
  // Keywords have kinds of their own, so a word such as `class` is refused as a name.
  if (!at(TokenKind::Ident)) return base::unexpected(unexpected(expected));
  return take_text();
}

// Every round either adds a parsed item or turns a failure into an Error item, so the result keeps
// the order of the text and later items survive an earlier mistake.
std::vector<RuleItem> RuleParser::parse_items() {
  std::vector<RuleItem> items;
  while (!at(TokenKind::Eof)) {
    const Mark start = mark();
    Result<RuleItem::Node> item = parse_item();
    if (item) {
      items.push_back({std::move(*item), span_from(start)});
      continue;
    }
    SyntaxError error = std::move(item).error();
    // Runs before span_from, so that the error item's span also covers the tokens skipped.
    recover(start);
    items.push_back({RuleItem::Error{std::move(error)}, span_from(start)});
  }
  return items;
}

// Skips to a token where an item may begin. A semicolon is taken, as it ends the broken item; a
// keyword or `}` is left for the next round. In `set a { enum b; class c {}; }` the error comes at
// the first semicolon, then `class c {};` is read as an item of its own, and the last `}` becomes
// a second error item.
void RuleParser::recover(const Mark& item_start) {
  // An item that failed on its first token without taking it (a stray `}`) would fail there
  // again for ever: that token becomes part of the error item.
  if (current_.pos == item_start.pos && at(TokenKind::CloseBrace)) advance();
  for (;;) {
    switch (current_.kind) {
      case TokenKind::Include:
      case TokenKind::Set:
      case TokenKind::Enum:
      case TokenKind::Class:
      case TokenKind::Condition:
      case TokenKind::Phrase:
      case TokenKind::Message:
      case TokenKind::Convert:
      case TokenKind::CloseBrace:
      // The end of input is among the stopping points, and this is what bounds the loop.
      case TokenKind::Eof:
        return;
      case TokenKind::SemiColon:
        advance();
        return;
      default:
        advance();
    }
  }
}

Result<RuleItem::Node> RuleParser::parse_item() {
  switch (current_.kind) {
    case TokenKind::Include: {
      auto include = parse_include();
      if (!include) return base::unexpected(std::move(include).error());
      return RuleItem::Node(std::move(*include));
    }
    case TokenKind::Set: {
      auto set = parse_set();
      if (!set) return base::unexpected(std::move(set).error());
      return RuleItem::Node(std::move(*set));
    }
    case TokenKind::Enum:
    case TokenKind::Class:
    case TokenKind::Condition:
    case TokenKind::Phrase:
    case TokenKind::Message:
    case TokenKind::Convert: {
      // `convert` is handled here and not in parse_definition, so it is accepted at the top level
      // but refused inside a set.
      auto definition = at(TokenKind::Convert) ? parse_convert() : parse_definition();
      if (!definition) return base::unexpected(std::move(definition).error());
      return RuleItem::Node(RuleItem::DefinitionItem{std::move(*definition)});
    }
    case TokenKind::Error: {
      // The message must be saved before advance replaces the token. Taking the token here also
      // guarantees progress.
      SyntaxError error = SyntaxError::lex(current_.text);
      advance();
      return base::unexpected(std::move(error));
    }
    default:
      // The token is not taken; recover gets past it.
      return base::unexpected(unexpected(kItemExpected));
  }
}

Result<RuleItem::Include> RuleParser::parse_include() {
  DSL_TRY(expect(TokenKind::Include));
  auto path = read_name("String");
  if (!path) return base::unexpected(std::move(path).error());
  DSL_TRY(expect(TokenKind::SemiColon));
  return RuleItem::Include{std::move(*path)};
}

Result<RuleItem::Set> RuleParser::parse_set() {
  DSL_TRY(expect(TokenKind::Set));
  RuleItem::Set set;
  // A name may have several words, joined by one blank whatever the spacing in the text. Without
  // words the name stays unset.
  while (at(TokenKind::Ident)) {
    std::string word = take_text();
    set.name = set.name ? *set.name + " " + word : std::move(word);
  }
  DSL_TRY(expect(TokenKind::OpenBrace));
  // The end of input does not spin here, because parse_definition fails on it and the function
  // returns.
  while (!at(TokenKind::CloseBrace)) {
    bool is_public = false;
    // `pub` applies to the one definition that follows and decides which of the two lists receives
    // it.
    if (at(TokenKind::Pub)) {
      advance();
      is_public = true;
    }
    auto definition = parse_definition();
    if (!definition) return base::unexpected(std::move(definition).error());
    (is_public ? set.public_ : set.definitions).push_back(std::move(*definition));
  }
  DSL_TRY(expect(TokenKind::CloseBrace));
  return set;
}

Result<Definition> RuleParser::parse_convert() {
  DSL_TRY(expect(TokenKind::Convert));
  Definition::Convert convert;
  // Words before the colon form one tag and words after it stay separate: `convert a b : c d;`
  // gives the tag `a b` and the entries `c` and `d`. The tag may be empty.
  while (!at(TokenKind::Colon)) {
    auto word = read_name();
    if (!word) return base::unexpected(std::move(word).error());
    if (!convert.tag.empty()) convert.tag += ' ';
    convert.tag += *word;
  }
  DSL_TRY(expect(TokenKind::Colon));
  // The body runs before the test, so at least one word is required after the colon.
  do {
    auto word = read_name();
    if (!word) return base::unexpected(std::move(word).error());
    convert.pos.push_back(std::move(*word));
  } while (!at(TokenKind::SemiColon));
  DSL_TRY(expect(TokenKind::SemiColon));
  return Definition{std::move(convert)};
}

// Shared by top-level items and the bodies of sets. The functions it calls begin by taking the
// keyword themselves, so it only looks at the token.
Result<Definition> RuleParser::parse_definition() {
  switch (current_.kind) {
    case TokenKind::Enum:
      return parse_enum();
    case TokenKind::Class:
      return parse_class();
    case TokenKind::Condition:
      return parse_condition();
    case TokenKind::Phrase:
      return parse_phrase();
    case TokenKind::Message:
      return parse_message();
    default:
      return base::unexpected(unexpected(kItemExpected));
  }
}

Result<Definition> RuleParser::parse_enum() {
  const Mark start = mark();
  DSL_TRY(expect(TokenKind::Enum));
  Definition::Enum def;
  auto name = read_name();
  if (!name) return base::unexpected(std::move(name).error());
  def.name = std::move(*name);
  DSL_TRY(expect(TokenKind::OpenBracket));
  // A DSL_TRY or return inside the lambda ends that one element; read_list then hands the failure
  // up to the outer DSL_TRY.
  DSL_TRY(read_list(TokenKind::CloseBracket, "Comma or CloseBracket", [&]() -> Status {
    if (!at(TokenKind::String)) return base::unexpected(unexpected("String"));
    def.values.push_back(take_text());
    return {};
  }));
  DSL_TRY(expect(TokenKind::SemiColon));
  // Taken after the semicolon, so the span runs from the keyword to the start of whatever follows
  // the definition.
  def.span = span_from(start);
  return Definition{std::move(def)};
}

Result<Definition> RuleParser::parse_class() {
  const Mark start = mark();
  DSL_TRY(expect(TokenKind::Class));
  Definition::Class def;
  auto name = read_name();
  if (!name) return base::unexpected(std::move(name).error());
  def.name = std::move(*name);
  DSL_TRY(expect(TokenKind::OpenBrace));
  DSL_TRY(read_list(TokenKind::CloseBrace, "Comma or CloseBrace", [&]() -> Status {
    if (!at(TokenKind::String)) return base::unexpected(unexpected("String"));
    std::string feature = take_text();
    DSL_TRY(expect(TokenKind::Colon));
    if (!at(TokenKind::String)) return base::unexpected(unexpected("String"));
    // Assigned by key, so a feature named twice keeps the later value: `{"a": "1", "a": "2"}`
    // leaves "2".
    def.features[std::move(feature)] = take_text();
    return {};
  }));
  DSL_TRY(expect(TokenKind::SemiColon));
  def.span = span_from(start);
  return Definition{std::move(def)};
}

Result<Definition> RuleParser::parse_condition() {
  base::log::debug(kLogTarget, "parse_condition");
  const Mark start = mark();
  DSL_TRY(expect(TokenKind::Condition));
  auto name = read_name();
  if (!name) return base::unexpected(std::move(name).error());
  DSL_TRY(expect(TokenKind::Colon));
  // The stop token tells the levels below where the expression ends. It is not taken there, so
  // expect must follow.
  auto condition = parse_condition_expr(TokenKind::SemiColon, 0);
  if (!condition) return base::unexpected(std::move(condition).error());
  DSL_TRY(expect(TokenKind::SemiColon));
  return Definition{
      Definition::Condition{std::move(*name), std::move(*condition), span_from(start)}};
}

Result<Definition> RuleParser::parse_phrase() {
  base::log::debug(kLogTarget, "parse_phrase");
  const Mark start = mark();
  DSL_TRY(expect(TokenKind::Phrase));
  auto name = read_name();
  if (!name) return base::unexpected(std::move(name).error());
  DSL_TRY(expect(TokenKind::Colon));
  // Same steps as in parse_condition but with the phrase grammar, where operands side by side are
  // allowed and form a sequence.
  auto phrase = parse_phrase_expr(TokenKind::SemiColon, 0);
  if (!phrase) return base::unexpected(std::move(phrase).error());
  DSL_TRY(expect(TokenKind::SemiColon));
  return Definition{Definition::Phrase{std::move(*name), std::move(*phrase), span_from(start)}};
}

Result<Definition> RuleParser::parse_message() {
  const Mark start = mark();
  DSL_TRY(expect(TokenKind::Message));
  auto name = read_name();
  if (!name) return base::unexpected(std::move(name).error());
  DSL_TRY(expect(TokenKind::Colon));
  // The phrase of a message ends at the arrow instead of a semicolon, hence the other stop token.
  auto phrase = parse_phrase_expr(TokenKind::Arrow, 0);
  if (!phrase) return base::unexpected(std::move(phrase).error());
  DSL_TRY(expect(TokenKind::Arrow));
  std::vector<MessagePart> parts;
  // Parts follow each other without separators, so `"x" matched "y"` gives three. The word
  // `matched` is compared with its case, unlike the keywords, and a message without parts is
  // accepted.
  while (!at(TokenKind::SemiColon)) {
    if (at(TokenKind::String)) {
      parts.push_back(MessagePart::literal(take_text()));
    } else if (at(TokenKind::Ident) && current_.text == "matched") {
      advance();
      parts.push_back(MessagePart::matched());
    } else {
      return base::unexpected(unexpected(kItemExpected));
    }
  }
  DSL_TRY(expect(TokenKind::SemiColon));
  return Definition{Definition::Message{std::move(*name), std::move(*phrase), std::move(parts),
                                        span_from(start)}};
}

// Reads one binding level: first an operand of the next tighter level, then more for as long as
// the current token belongs to this level. For `a b / c`, level 1 collects `a b` and stops at the
// slash, level 0 takes the slash and reads `c`, and the result is Alternatives of a Sequence and a
// Name.
Result<PhraseExpr> RuleParser::parse_phrase_expr(TokenKind stop, int level) {
  if (level == 4) return parse_phrase_primary();
  const Mark start = mark();
  auto first = parse_phrase_expr(stop, level + 1);
  if (!first) return first;
  // Must be noted before the loop takes the slash. It matters only if the loop finds a second
  // operand, since a single one is returned as it is.
  const bool alternatives = at(TokenKind::Slash);
  std::vector<PhraseExpr> operands;
  operands.push_back(std::move(*first));
  // The stop tokens have level 1 themselves, so without the first test a closing `;` or `)` would
  // be tried as the next operand.
  while (!at(stop) && operator_level(current_.kind) == level) {
    // Only the slash is a separator to take. `&&` and `||` stay in place and are then refused by
    // the primary, as phrases have no such operators.
    if (at(TokenKind::Slash)) advance();
    auto next = parse_phrase_expr(stop, level + 1);
    if (!next) return next;
    operands.push_back(std::move(*next));
  }
  // Passing a lone operand up unchanged keeps a simple name from being wrapped once for every
  // level.
  if (operands.size() == 1) return std::move(operands.front());
  std::vector<PhraseExpr> items;
  for (PhraseExpr& operand : operands) {
    if (alternatives) {
      append_flat<PhraseExpr::Alternatives>(items, std::move(operand));
    } else {
      append_flat<PhraseExpr::Sequence>(items, std::move(operand));
    }
  }
  PhraseExpr::Node node = alternatives
                              ? PhraseExpr::Node(PhraseExpr::Alternatives{std::move(items)})
                              : PhraseExpr::Node(PhraseExpr::Sequence{std::move(items)});
  return PhraseExpr{std::move(node), span_from(start)};
}

Result<PhraseExpr> RuleParser::parse_phrase_primary() {
  const NestingGuard guard(nesting_);
  // Parentheses and prefix operators come back through this function, so counting here bounds the
  // recursion. A name inside 127 pairs of parentheses is the 128th operand and passes; one more
  // pair is refused.
  if (guard.too_deep()) return base::unexpected(unexpected("a shallower expression"));
  const Mark start = mark();
  PhraseExpr operand;
  switch (current_.kind) {
    case TokenKind::String:
      // Braced lists are evaluated from left to right, so the text is taken before span_from reads
      // the current position. The same order matters in the name case below.
      operand = {PhraseExpr::Text{take_text()}, span_from(start)};
      break;
    case TokenKind::Ident:
      operand = {PhraseExpr::Name{take_text()}, span_from(start)};
      break;
    case TokenKind::OpenParen: {
      advance();
      // Inside parentheses the levels start again at 0 with `)` as the stop token. The operand
      // keeps its inner span, without the parentheses, unless a suffix below widens it.
      auto inner = parse_phrase_expr(TokenKind::CloseParen, 0);
      if (!inner) return inner;
      DSL_TRY(expect(TokenKind::CloseParen));
      operand = std::move(*inner);
      break;
    }
    case TokenKind::Head:
      advance();
      operand = {PhraseExpr::LineHead{}, span_from(start)};
      break;
    case TokenKind::Tail:
      advance();
      operand = {PhraseExpr::LineTail{}, span_from(start)};
      break;
    case TokenKind::Partial:
    case TokenKind::Complemental: {
      const bool partial = at(TokenKind::Partial);
      advance();
      // The child is a full primary with its own suffix, so `%a*` is Partial around the repeat,
      // not a repeat of Partial.
      auto child = parse_phrase_primary();
      if (!child) return child;
      auto ptr = std::make_unique<PhraseExpr>(std::move(*child));
      operand.node = partial ? PhraseExpr::Node(PhraseExpr::Partial{std::move(ptr)})
                             : PhraseExpr::Node(PhraseExpr::Complemental{std::move(ptr)});
      operand.span = span_from(start);
      break;
    }
    default:
      return base::unexpected(unexpected(kItemExpected));
  }
  // Spans made here start at the operand's first token, including a parenthesis or prefix, and
  // reach past the suffix just read.
  auto wrap = [&](PhraseExpr::Node node) { return PhraseExpr{std::move(node), span_from(start)}; };
  // One suffix is accepted per operand. In `a{}*` the asterisk is left over and refused as an
  // operand; `(a{})*` is the way to write it.
  switch (current_.kind) {
    case TokenKind::OpenBrace: {
      auto block = parse_attribute_block();
      if (!block) return base::unexpected(std::move(block).error());
      auto child = std::make_unique<PhraseExpr>(std::move(operand));
      return wrap(PhraseExpr::Attributed{std::move(child), std::move(*block)});
    }
    case TokenKind::Asterisk:
    case TokenKind::Plus:
    case TokenKind::Question: {
      const TokenKind op = current_.kind;
      advance();
      auto child = std::make_unique<PhraseExpr>(std::move(operand));
      // `*` gives 0 without an upper bound, `+` gives 1 without one, and `?` gives 0 to 1.
      const uint64_t min = op == TokenKind::Plus ? 1 : 0;
      const std::optional<uint64_t> max =
          op == TokenKind::Question ? std::optional<uint64_t>(1) : std::nullopt;
      return wrap(PhraseExpr::Repeat{std::move(child), min, max});
    }
    default:
      return operand;
  }
}

// Climbs the levels like parse_phrase_expr, with `&&` binding tighter than `||`: `a && b || c`
// becomes Or of `a && b` and `c`.
Result<ConditionExpr> RuleParser::parse_condition_expr(TokenKind stop, int level) {
  if (level == 4) return parse_condition_primary();
  const Mark start = mark();
  auto first = parse_condition_expr(stop, level + 1);
  if (!first) return first;
  // Saved before the loop takes the operator. One value is enough because a level holds a single
  // kind of operator.
  const TokenKind op = current_.kind;
  std::vector<ConditionExpr> operands;
  operands.push_back(std::move(*first));
  while (!at(stop) && operator_level(current_.kind) == level) {
    if (level == 1) {
      // Operands side by side form no condition.
      return base::unexpected(
          unexpected("LogicalAnd, LogicalOr, or " + std::string(kind_name(stop))));
    }
    // A slash is not taken, so the following call meets it as an operand and refuses it.
    if (at(TokenKind::LogicalAnd) || at(TokenKind::LogicalOr)) advance();
    auto next = parse_condition_expr(stop, level + 1);
    if (!next) return next;
    operands.push_back(std::move(*next));
  }
  if (operands.size() == 1) return std::move(operands.front());
  std::vector<ConditionExpr> items;
  for (ConditionExpr& operand : operands) {
    if (op == TokenKind::LogicalAnd) {
      append_flat<ConditionExpr::And>(items, std::move(operand));
    } else {
      append_flat<ConditionExpr::Or>(items, std::move(operand));
    }
  }
  ConditionExpr::Node node = op == TokenKind::LogicalAnd
                                 ? ConditionExpr::Node(ConditionExpr::And{std::move(items)})
                                 : ConditionExpr::Node(ConditionExpr::Or{std::move(items)});
  return ConditionExpr{std::move(node), span_from(start)};
}

Result<ConditionExpr> RuleParser::parse_condition_primary() {
  const NestingGuard guard(nesting_);
  if (guard.too_deep()) return base::unexpected(unexpected("a shallower expression"));
  const Mark start = mark();
  switch (current_.kind) {
    case TokenKind::String:
      // Relies on the left-to-right evaluation of braced lists: the token is taken first, then the
      // span's end is read.
      return ConditionExpr{ConditionExpr::Text{take_text()}, span_from(start)};
    case TokenKind::Ident:
      return ConditionExpr{ConditionExpr::Name{take_text()}, span_from(start)};
    case TokenKind::OpenParen: {
      advance();
      auto inner = parse_condition_expr(TokenKind::CloseParen, 0);
      if (!inner) return inner;
      DSL_TRY(expect(TokenKind::CloseParen));
      return inner;
    }
    case TokenKind::LogicalNot:
    case TokenKind::Partial:
    case TokenKind::Complemental: {
      const TokenKind op = current_.kind;
      advance();
      // The operator applies to one primary, so `!a && b` is And of `!a` and `b`. Conditions have
      // no suffixes.
      auto child = parse_condition_primary();
      if (!child) return child;
      auto ptr = std::make_unique<ConditionExpr>(std::move(*child));
      ConditionExpr::Node node =
          op == TokenKind::LogicalNot ? ConditionExpr::Node(ConditionExpr::Not{std::move(ptr)})
          : op == TokenKind::Partial
              ? ConditionExpr::Node(ConditionExpr::Partial{std::move(ptr)})
              : ConditionExpr::Node(ConditionExpr::Complemental{std::move(ptr)});
      return ConditionExpr{std::move(node), span_from(start)};
    }
    default:
      return base::unexpected(unexpected(kItemExpected));
  }
}

Status RuleParser::parse_target() {
  if (!at(TokenKind::Ident)) return base::unexpected(unexpected("Identifier"));
  // Each of the three words is a separate target in the text, and a wrong one stays the current
  // token so that the error shows it.
  if (current_.text != "親" && current_.text != "自" && current_.text != "子") {
    return base::unexpected(unexpected("親, 自, or 子"));
  }
  advance();  // the target is checked, not kept
  return {};
}

Result<AttributeBlock> RuleParser::parse_attribute_block() {
  DSL_TRY(expect(TokenKind::OpenBrace));
  AttributeBlock block;
  // `{}` is a valid empty block; the loop below requires at least one entry.
  if (at(TokenKind::CloseBrace)) {
    advance();
    return block;
  }
  for (;;) {
    DSL_TRY(parse_target());
    DSL_TRY(expect(TokenKind::Dot));
    auto feature = read_name();
    if (!feature) return base::unexpected(std::move(feature).error());
    DSL_TRY(expect(TokenKind::Colon));
    AttributeValue value;
    // A value is either a string literal or another target with a feature name, as in `自.x: 親.y`,
    // which is stored as derived from `y`.
    if (at(TokenKind::String)) {
      value = AttributeValue::literal(take_text());
    } else if (at(TokenKind::Ident)) {
      DSL_TRY(parse_target());
      DSL_TRY(expect(TokenKind::Dot));
      auto source = read_name();
      if (!source) return base::unexpected(std::move(source).error());
      value = AttributeValue::derived(std::move(*source));
    } else {
      return base::unexpected(unexpected("String"));
    }
    // The key is the feature name without its target, so a later entry for the same feature
    // replaces an earlier one.
    block[std::move(*feature)] = std::move(value);
    if (at(TokenKind::Comma)) {
      advance();
      // After a comma a closing brace falls through to the end of the block, which allows a
      // trailing comma.
      if (!at(TokenKind::CloseBrace)) continue;
    } else if (!at(TokenKind::CloseBrace)) {
      return base::unexpected(unexpected("Comma or CloseBrace"));
    }
    advance();
    return block;
  }
}

}  // namespace

// There is no failure result: syntax errors come back as Error items among the others, and empty
// text gives an empty list. Callers must look for those items.
std::vector<RuleItem> parse_str(std::string_view text) { return RuleParser(text).parse_items(); }

base::expected<std::string, DslError> read_rule_text(const std::filesystem::path& path,
                                                     size_t limit) {
  auto text = platform::read_file(path, limit);
  if (!text) return base::unexpected(DslError::io(std::move(text).error()));
  // Checked here because the lexer decodes characters without reporting bad bytes; parse_str makes
  // no such check, so other callers must pass valid UTF-8.
  if (!base::utf::valid(*text)) {
    return base::unexpected(DslError::io("stream did not contain valid UTF-8"));
  }
  return std::move(*text);
}

// Fails when the text cannot be read or is not UTF-8. A file with syntax errors still counts as
// success and carries them as items.
base::expected<std::vector<RuleItem>, DslError> parse_file(const std::filesystem::path& path) {
  auto text = read_rule_text(path, kMaxRuleFileBytes);
  if (!text) return base::unexpected(std::move(text).error());
  return parse_str(*text);
}

}  // namespace youjiyougo_dsl
