// The syntax tree of a rule-language text as the parser builds it: items, definitions and the
// phrase and condition expressions, each with its place in the text. Names are not resolved
// here; trees are owned by the caller and never shared or cyclic.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lint/youjiyougo_parser/patterns.hpp"

namespace youjiyougo_dsl {

// Byte range [start, end) from a construct's first token to the token after it, and the line and
// column (in characters) of its first token.
struct SourceSpan {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t line = 0;
  uint64_t column = 0;
  bool operator==(const SourceSpan&) const = default;
};

// The value of one assignment of an attribute block: a literal text or another feature of the
// matched token. The engine's own type, so that blocks pass to it unchanged.
using AttributeValue = youjiyougo_parser::AttributeValue;
// Feature name to value, in byte order of the names; the last assignment of a name wins.
using AttributeBlock = std::map<std::string, AttributeValue>;

struct PhraseExpr;
using PhraseExprPtr = std::unique_ptr<PhraseExpr>;

// A pattern over a run of tokens.
struct PhraseExpr {
  struct Text {
    std::string text;
  };
  struct Name {
    std::string name;
  };
  struct LineHead {};
  struct LineTail {};
  struct Repeat {
    PhraseExprPtr child;
    uint64_t min = 0;
    std::optional<uint64_t> max;
  };
  struct Partial {
    PhraseExprPtr child;
  };
  struct Complemental {
    PhraseExprPtr child;
  };
  struct Sequence {
    std::vector<PhraseExpr> items;  // two or more
  };
  struct Alternatives {
    std::vector<PhraseExpr> items;  // two or more
  };
  struct Attributed {
    PhraseExprPtr child;
    AttributeBlock attributes;
  };
  using Node = std::variant<Text, Name, LineHead, LineTail, Repeat, Partial, Complemental, Sequence,
                            Alternatives, Attributed>;

  Node node;
  SourceSpan span;
};

struct ConditionExpr;
using ConditionExprPtr = std::unique_ptr<ConditionExpr>;

// A test on a single token.
struct ConditionExpr {
  struct Text {
    std::string text;
  };
  struct Name {
    std::string name;
  };
  struct Not {
    ConditionExprPtr child;
  };
  struct And {
    std::vector<ConditionExpr> items;  // two or more
  };
  struct Or {
    std::vector<ConditionExpr> items;  // two or more
  };
  struct Partial {
    ConditionExprPtr child;
  };
  struct Complemental {
    ConditionExprPtr child;
  };
  using Node = std::variant<Text, Name, Not, And, Or, Partial, Complemental>;

  Node node;
  SourceSpan span;
};

// One part of a message template: a literal text, or the text the message's phrase matched.
using MessagePart = youjiyougo_parser::MessagePart;

struct Definition {
  struct Enum {
    std::string name;
    std::vector<std::string> values;
    SourceSpan span;
  };
  struct Class {
    std::string name;
    std::map<std::string, std::string> features;
    SourceSpan span;
  };
  struct Condition {
    std::string name;
    ConditionExpr condition;
    SourceSpan span;
  };
  struct Phrase {
    std::string name;
    PhraseExpr phrase;
    SourceSpan span;
  };
  struct Message {
    std::string name;
    PhraseExpr phrase;
    std::vector<MessagePart> parts;
    SourceSpan span;
  };
  struct Convert {
    std::string tag;
    std::vector<std::string> pos;
  };
  using Node = std::variant<Enum, Class, Condition, Phrase, Message, Convert>;

  Node node;
};

// The error of one failed item.
struct SyntaxError {
  enum class Kind : uint8_t { Lex, UnexpectedToken };
  Kind kind = Kind::Lex;
  std::string message;   // Lex: the lexer's message
  std::string found;     // UnexpectedToken: the rendering of the current token
  std::string expected;  // UnexpectedToken: what was required

  static SyntaxError lex(std::string message) { return {Kind::Lex, std::move(message), {}, {}}; }
  static SyntaxError unexpected_token(std::string found, std::string expected) {
    return {Kind::UnexpectedToken, {}, std::move(found), std::move(expected)};
  }
  // "Lex error: …" or "Unexpected token: …, expected …"
  std::string display() const;
};

struct RuleItem {
  struct Include {
    std::string path;
  };
  struct Set {
    std::optional<std::string> name;
    std::vector<Definition> definitions;  // written without pub, in source order
    std::vector<Definition> public_;      // written with pub, in source order
  };
  struct DefinitionItem {
    Definition definition;
  };
  struct Error {
    SyntaxError error;
  };
  using Node = std::variant<Include, Set, DefinitionItem, Error>;

  Node node;
  SourceSpan span;
};

// The error of the rule-language front end (parser, compiler, environment).
struct DslError {
  enum class Kind : uint8_t { FailedToGetParentPath, MultiplePartialSymbols, Io, Environment };
  Kind kind = Kind::Io;
  std::string text;  // Io: the system's text; Environment: the environment's message

  static DslError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static DslError environment(std::string text) { return {Kind::Environment, std::move(text)}; }
  std::string display() const;
};

}  // namespace youjiyougo_dsl
