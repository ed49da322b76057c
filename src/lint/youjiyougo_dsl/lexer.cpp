/*
 * Reads rule text character by character and cuts it into tokens, with helpers that render tokens
 * for messages. next_token skips whitespace, stores the start position and then picks a branch by
 * the first character: single characters, `%` and `-` with one character of lookahead, string
 * literals, and words for what remains. Movement through the text goes through take, which keeps
 * byte position, line and column in step. Words are gathered first and matched against the
 * keywords afterwards.
 */
#include "lint/youjiyougo_dsl/lexer.hpp"

#include <array>

#include "base/debug_text.hpp"
#include "base/utf.hpp"

namespace youjiyougo_dsl {
namespace {

// One past the largest Unicode code point, so comparing it with a real character fails and callers
// of peek need no separate end check.
constexpr char32_t kNoChar = 0x110000;

// Matches the characters with the Unicode White_Space property, so the ideographic space 0x3000
// separates words just as a blank does.
bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// These characters end a word unless escaped. `!`, `%`, `&` and `|` are not among them, so `x!`
// and `a&&b` are each read as one identifier.
bool is_delimiter(char32_t c) {
  static constexpr std::u32string_view kDelimiters = U":;,{}[]()-=\"*+^$?./";
  return kDelimiters.find(c) != std::u32string_view::npos;
}

// The kind of a single-character token, or Eof when the character is none.
TokenKind single_char_kind(char32_t c) {
  // `-`, `%` and `"` are absent because next_token must look further before it can name their
  // token.
  switch (c) {
    case '!':
      return TokenKind::LogicalNot;
    case '$':
      return TokenKind::Tail;
    case '(':
      return TokenKind::OpenParen;
    case ')':
      return TokenKind::CloseParen;
    case '*':
      return TokenKind::Asterisk;
    case '+':
      return TokenKind::Plus;
    case ',':
      return TokenKind::Comma;
    case '.':
      return TokenKind::Dot;
    case '/':
      return TokenKind::Slash;
    case ':':
      return TokenKind::Colon;
    case ';':
      return TokenKind::SemiColon;
    case '=':
      return TokenKind::Equal;
    case '?':
      return TokenKind::Question;
    case '[':
      return TokenKind::OpenBracket;
    case ']':
      return TokenKind::CloseBracket;
    case '^':
      return TokenKind::Head;
    case '{':
      return TokenKind::OpenBrace;
    case '}':
      return TokenKind::CloseBrace;
    default:
      return TokenKind::Eof;
  }
}

TokenKind classify_word(const std::string& word) {
  std::string lowered = word;
  // Folds ASCII letters alone, leaving the bytes of other UTF-8 characters as they are. `SET`
  // becomes a keyword, while `set1` stays an identifier because the whole word is compared.
  for (char& ch : lowered) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  struct Keyword {
    std::string_view text;
    TokenKind kind;
  };
  // `&&` and `||` stand here because their characters are no delimiters: they arrive as words and
  // need whitespace or a delimiter around them.
  static constexpr std::array<Keyword, 11> kKeywords{{
      {"include", TokenKind::Include},
      {"set", TokenKind::Set},
      {"enum", TokenKind::Enum},
      {"class", TokenKind::Class},
      {"condition", TokenKind::Condition},
      {"phrase", TokenKind::Phrase},
      {"message", TokenKind::Message},
      {"pub", TokenKind::Pub},
      {"convert", TokenKind::Convert},
      {"&&", TokenKind::LogicalAnd},
      {"||", TokenKind::LogicalOr},
  }};
  for (const Keyword& keyword : kKeywords) {
    if (lowered == keyword.text) return keyword.kind;
  }
  return TokenKind::Ident;
}

}  // namespace

std::string_view kind_name(TokenKind kind) {
  // Indexed by the enum's value, so the names must keep the order of TokenKind, and a new kind
  // needs its entry at the same place.
  static constexpr std::array<std::string_view, 36> kNames{
      "Include",    "Set",         "Enum",         "Class",     "Condition",  "Phrase",
      "Message",    "Pub",         "Convert",      "String",    "Ident",      "OpenParen",
      "CloseParen", "OpenBracket", "CloseBracket", "OpenBrace", "CloseBrace", "Colon",
      "SemiColon",  "Comma",       "Equal",        "Arrow",     "LogicalAnd", "LogicalOr",
      "LogicalNot", "Asterisk",    "Plus",         "Question",  "Head",       "Tail",
      "Slash",      "Partial",     "Complemental", "Dot",       "Error",      "EOF"};
  return kNames[static_cast<size_t>(kind)];
}

std::string render_kind(const Token& token) {
  std::string out(kind_name(token.kind));
  if (has_text(token.kind)) out += "(" + base::debug_quoted(token.text) + ")";
  return out;
}

std::string render_token(const Token& token) {
  return "Token { kind: " + render_kind(token) + ", line: " + std::to_string(token.line) +
         ", column: " + std::to_string(token.column) + ", pos: " + std::to_string(token.pos) + " }";
}

char32_t Lexer::peek() const {
  if (at_end()) return kNoChar;
  // Decodes from a copy of the position, so looking ahead moves nothing.
  size_t i = pos_;
  return base::utf::next(text_, i);
}

// The view returned points into the borrowed text and is empty at the end of input. A newline
// starts a new line; other characters add one column whatever their byte length, so after `親` the
// column is 2 and the byte position 3.
std::string_view Lexer::take() {
  if (at_end()) return {};
  size_t i = pos_;
  const char32_t c = base::utf::next(text_, i);
  const std::string_view bytes = text_.substr(pos_, i - pos_);
  pos_ = i;
  if (c == U'\n') {
    ++line_;
    column_ = 1;
  } else {
    ++column_;
  }
  return bytes;
}

Token Lexer::make(TokenKind kind, std::string text) const {
  // Uses the stored start rather than the current position, so an error found deep inside a
  // literal is still reported where the literal begins.
  return Token{kind, std::move(text), start_line_, start_column_, start_pos_};
}

Token Lexer::next_token() {
  while (!at_end() && is_whitespace(peek())) take();
  start_line_ = line_;
  start_column_ = column_;
  start_pos_ = pos_;
  // Whitespace is skipped before this test, so for `x ` the end token stands at byte 2, after the
  // blank.
  if (at_end()) return make(TokenKind::Eof);

  const char32_t c = peek();
  if (const TokenKind kind = single_char_kind(c); kind != TokenKind::Eof) {
    take();
    return make(kind);
  }
  if (c == U'%') {
    take();
    // The two characters must touch: `%!` is one token, while `% !` gives Partial and then
    // LogicalNot.
    if (peek() == U'!') {
      take();
      return make(TokenKind::Complemental);
    }
    return make(TokenKind::Partial);
  }
  if (c == U'-') {
    take();
    if (peek() == U'>') {
      take();
      return make(TokenKind::Arrow);
    }
    // A lone hyphen begins no token; taking it keeps the lexer moving.
    return make(TokenKind::Error, "unexpected character `-` without `>`");
  }
  if (c == U'"') return read_string();
  // The delimiters and whitespace have been dealt with above, so read_identifier takes at least
  // one character and the lexer moves on.
  return read_identifier();
}

Token Lexer::read_string() {
  take();  // opening quote
  std::string content;
  while (!at_end()) {
    const char32_t c = peek();
    if (c == U'"') {
      take();
      return make(TokenKind::String, std::move(content));
    }
    if (c != U'\\') {
      // Line breaks are ordinary content, so a literal may span several lines.
      content += take();
      continue;
    }
    take();
    if (at_end()) return make(TokenKind::Error, "unexpected EOF after `\\` in string literal");
    const char32_t escaped = peek();
    const std::string escaped_bytes(take());
    if (escaped == U'"' || escaped == U'\\') {
      content += escaped_bytes;
      continue;
    }
    // Skip the rest of the literal so that the next token starts after it.
    while (!at_end()) {
      const char32_t skipped = peek();
      take();
      if (skipped == U'"') break;
      // Takes the character after a backslash as well, so that in `"a\nb\"c" x` the escaped quote
      // does not end the skipping and the next token is `x`.
      if (skipped == U'\\') take();
    }
    return make(TokenKind::Error,
                "unexpected escape character `\\" + escaped_bytes + "` in string literal");
  }
  // Input that ends before the closing quote gives the content read so far: `"abc` yields abc.
  return make(TokenKind::String, std::move(content));
}

Token Lexer::read_identifier() {
  std::string word;
  while (!at_end()) {
    const char32_t c = peek();
    if (is_delimiter(c) || is_whitespace(c)) break;
    if (c != U'\\') {
      word += take();
      continue;
    }
    take();
    if (at_end()) return make(TokenKind::Error, "unexpected EOF after `\\` in identifier");
    const char32_t escaped = peek();
    const std::string escaped_bytes(take());
    if (!is_delimiter(escaped) && escaped != U' ' && escaped != U'\\') {
      // The word read so far is dropped and the lexer stands after the bad escape, so `ab\qc`
      // continues with the identifier `c`.
      return make(TokenKind::Error,
                  "unexpected escape character `\\" + escaped_bytes + "` in identifier");
    }
    word += escaped_bytes;
  }
  const TokenKind kind = classify_word(word);
  // Keyword tokens carry no text, since their kind already says which word was read, whatever its
  // case.
  return make(kind, kind == TokenKind::Ident ? std::move(word) : std::string());
}

}  // namespace youjiyougo_dsl
