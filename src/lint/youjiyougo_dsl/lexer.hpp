// The lexer of the term-usage rule language: turns rule text into tokens one at a time. It never
// fails: a lexical problem becomes an Error token carrying its message. Borrows the text; one
// lexer serves one parse on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace youjiyougo_dsl {

enum class TokenKind : uint8_t {
  Include,
  Set,
  Enum,
  Class,
  Condition,
  Phrase,
  Message,
  Pub,
  Convert,
  String,
  Ident,
  OpenParen,
  CloseParen,
  OpenBracket,
  CloseBracket,
  OpenBrace,
  CloseBrace,
  Colon,
  SemiColon,
  Comma,
  Equal,
  Arrow,
  LogicalAnd,
  LogicalOr,
  LogicalNot,
  Asterisk,
  Plus,
  Question,
  Head,
  Tail,
  Slash,
  Partial,
  Complemental,
  Dot,
  Error,
  Eof,  // rendered "EOF"
};

// The kind's name as diagnostics show it ("SemiColon", "EOF", ...).
std::string_view kind_name(TokenKind kind);
inline bool has_text(TokenKind kind) {
  return kind == TokenKind::String || kind == TokenKind::Ident || kind == TokenKind::Error;
}

struct Token {
  TokenKind kind = TokenKind::Eof;
  std::string text;  // String, Ident and Error only: content, name or message
  uint64_t line = 1;
  uint64_t column = 1;  // in characters
  uint64_t pos = 0;     // in bytes

  // Same kind and, for the kinds with text, the same text.
  bool same_kind(const Token& other) const {
    return kind == other.kind && (!has_text(kind) || text == other.text);
  }
};

// Ident("読み"), SemiColon, ...
std::string render_kind(const Token& token);
// Token { kind: Ident("x"), line: 1, column: 3, pos: 4 }
std::string render_token(const Token& token);

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // Skips whitespace and reads one token; at the end of input always EOF at the same position.
  Token next_token();

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char32_t peek() const;
  // Takes the next character and returns its bytes.
  std::string_view take();
  Token make(TokenKind kind, std::string text = {}) const;
  Token read_string();
  Token read_identifier();

  std::string_view text_;
  uint64_t line_ = 1;
  uint64_t column_ = 1;
  uint64_t pos_ = 0;
  // Where the token being read began.
  uint64_t start_line_ = 1;
  uint64_t start_column_ = 1;
  uint64_t start_pos_ = 0;
};

}  // namespace youjiyougo_dsl
