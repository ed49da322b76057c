/*
 * Checks the lexer through whole inputs: the sequence of kinds, the positions, the messages of
 * error tokens and the rendering. Most tests are tables whose rows run through lex_all, which
 * gathers tokens up to and including the end token. Sequences are compared as rendered text, so
 * those rows also depend on render_kind.
 */
#include "lint/youjiyougo_dsl/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace youjiyougo_dsl {
namespace {

std::vector<Token> lex_all(std::string_view text) {
  Lexer lexer(text);
  std::vector<Token> out;
  // The bound turns a lexer that stops moving into a test failure instead of an endless loop.
  for (int guard = 0; guard < 1000; ++guard) {
    out.push_back(lexer.next_token());
    if (out.back().kind == TokenKind::Eof) return out;
  }
  ADD_FAILURE() << "no EOF";
  return out;
}

// The kinds of the tokens before EOF, each rendered.
std::string kinds(std::string_view text) {
  // Joins the rendered kinds with single blanks. The end token is left out, so empty input gives
  // an empty string.
  std::string out;
  for (const Token& token : lex_all(text)) {
    if (token.kind == TokenKind::Eof) break;
    if (!out.empty()) out += ' ';
    out += render_kind(token);
  }
  return out;
}

TEST(Lexer, TokenSequences) {
  struct Case {
    std::string_view text;
    std::string_view kinds;
  };
  // The row with the ideographic space splits its literal in two because a `b` directly after
  // `\x80` would be read as a further hex digit.
  const Case cases[] = {
      {"", ""},
      {"SET Set set set1 settings", "Set Set Set Ident(\"set1\") Ident(\"settings\")"},
      {"include enum class condition phrase message pub convert",
       "Include Enum Class Condition Phrase Message Pub Convert"},
      {"a&&b", "Ident(\"a&&b\")"},
      {"a && b", "Ident(\"a\") LogicalAnd Ident(\"b\")"},
      {"a || b", "Ident(\"a\") LogicalOr Ident(\"b\")"},
      {"&", "Ident(\"&\")"},
      {"!行末", "LogicalNot Ident(\"行末\")"},
      {"x!", "Ident(\"x!\")"},
      {"%!使用可能", "Complemental Ident(\"使用可能\")"},
      {"% !x", "Partial LogicalNot Ident(\"x\")"},
      {"%", "Partial"},
      {"->", "Arrow"},
      {"自.読み", "Ident(\"自\") Dot Ident(\"読み\")"},
      {"数全角+", "Ident(\"数全角\") Plus"},
      {"^ (句点)+ 非行末* $",
       "Head OpenParen Ident(\"句点\") CloseParen Plus Ident(\"非行末\") Asterisk Tail"},
      {"\"a\"\"b\"", "String(\"a\") String(\"b\")"},
      {"a\\ b", "Ident(\"a b\")"},
      {"a\\-b", "Ident(\"a-b\")"},
      {"a\\\\b", "Ident(\"a\\\\b\")"},
      {"a\xe3\x80\x80"
       "b",
       "Ident(\"a\") Ident(\"b\")"},  // ideographic space
      {"[ ] { } , : ; = ? /",
       "OpenBracket CloseBracket OpenBrace CloseBrace Comma Colon "
       "SemiColon Equal Question Slash"},
      {"「。」、（）", "Ident(\"「。」、（）\")"},
      {"\"x\\\"y\\\\z\"", "String(\"x\\\"y\\\\z\")"},
      {"\"line\none\"", "String(\"line\\none\")"},
      {"\"abc", "String(\"abc\")"},
      {"a<b>~@'`#", "Ident(\"a<b>~@'`#\")"},
  };
  // The input is streamed as the failure message, because one loop covers the table and the line
  // number alone would not tell the rows apart.
  for (const Case& c : cases) EXPECT_EQ(kinds(c.text), c.kinds) << c.text;
}

TEST(Lexer, Positions) {
  struct Case {
    std::string_view text;
    size_t index;  // of the token checked
    TokenKind kind;
    uint64_t line, column, pos;
  };
  // Columns count characters and positions count bytes: in `親 x` the `x` is at column 3 but byte
  // 4, as `親` takes three bytes. A lone carriage return adds a column without starting a line.
  // Error tokens are expected at the start of their literal or word, not at the bad escape.
  const Case cases[] = {
      {"", 0, TokenKind::Eof, 1, 1, 0},        {"  ", 0, TokenKind::Eof, 1, 3, 2},
      {"親 x", 0, TokenKind::Ident, 1, 1, 0},  {"親 x", 1, TokenKind::Ident, 1, 3, 4},
      {"a\nb", 1, TokenKind::Ident, 2, 1, 2},  {"a\r\nb", 1, TokenKind::Ident, 2, 1, 3},
      {"a\r", 1, TokenKind::Eof, 1, 3, 2},     {"  \"a\\n\" x", 0, TokenKind::Error, 1, 3, 2},
      {"ab\\q", 0, TokenKind::Error, 1, 1, 0},
  };
  for (const Case& c : cases) {
    const std::vector<Token> tokens = lex_all(c.text);
    // An assertion rather than an expectation, since indexing past the end below would be
    // undefined.
    ASSERT_LT(c.index, tokens.size()) << c.text;
    const Token& t = tokens[c.index];
    EXPECT_EQ(t.kind, c.kind) << c.text;
    EXPECT_EQ(t.line, c.line) << c.text;
    EXPECT_EQ(t.column, c.column) << c.text;
    EXPECT_EQ(t.pos, c.pos) << c.text;
  }
}

TEST(Lexer, ErrorsAndWhereTheLexerStandsAfterThem) {
  struct Case {
    std::string_view text;
    std::string_view message;
    std::string_view rest;  // the kinds after the error token
  };
  // The `rest` column pins down recovery: after a bad escape in a string the remainder of the
  // literal is skipped, while in an identifier reading resumes right after the escape.
  const Case cases[] = {
      {"\"ab\\", "unexpected EOF after `\\` in string literal", ""},
      {"\"a\\nb\\\"c\" x", "unexpected escape character `\\n` in string literal", "Ident(\"x\")"},
      {"ab\\", "unexpected EOF after `\\` in identifier", ""},
      {"ab\\qc", "unexpected escape character `\\q` in identifier", "Ident(\"c\")"},
      {"a - b", "unexpected character `-` without `>`", "Ident(\"b\")"},
      {"-", "unexpected character `-` without `>`", ""},
  };
  for (const Case& c : cases) {
    const std::vector<Token> tokens = lex_all(c.text);
    // Tokens before the error are passed over, so `a - b` can check the hyphen although an
    // identifier comes first.
    size_t i = 0;
    while (i < tokens.size() && tokens[i].kind != TokenKind::Error) ++i;
    ASSERT_LT(i, tokens.size()) << c.text;
    EXPECT_EQ(tokens[i].text, c.message) << c.text;
    std::string rest;
    // `j + 1` leaves out the last token, which lex_all guarantees to be the end token unless it
    // has already reported a failure.
    for (size_t j = i + 1; j + 1 < tokens.size(); ++j) {
      if (!rest.empty()) rest += ' ';
      rest += render_kind(tokens[j]);
    }
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

TEST(Lexer, EofRepeatsAtTheSamePosition) {
  // The trailing blank matters: the end token must lie after it, at byte 2 and column 3, and
  // repeated calls must not move further.
  Lexer lexer("x ");
  EXPECT_EQ(lexer.next_token().kind, TokenKind::Ident);
  for (int i = 0; i < 3; ++i) {
    const Token t = lexer.next_token();
    EXPECT_EQ(t.kind, TokenKind::Eof);
    EXPECT_EQ(t.pos, 2u);
    EXPECT_EQ(t.column, 3u);
  }
}

TEST(Lexer, Rendering) {
  // The position is arbitrary, as rendering and comparison work on the token alone without a
  // lexer.
  Token ident{TokenKind::Ident, "読み", 2, 5, 9};
  EXPECT_EQ(render_kind(ident), "Ident(\"読み\")");
  EXPECT_EQ(render_token(ident), "Token { kind: Ident(\"読み\"), line: 2, column: 5, pos: 9 }");
  // Quote, backslash and newline must each come out escaped, which keeps a rendered token on one
  // line.
  EXPECT_EQ(render_kind(Token{TokenKind::String, "a\"\\\n", 1, 1, 0}), "String(\"a\\\"\\\\\\n\")");
  EXPECT_EQ(render_kind(Token{TokenKind::Eof, "", 1, 1, 0}), "EOF");
  EXPECT_EQ(render_kind(Token{TokenKind::SemiColon, "", 1, 1, 0}), "SemiColon");
  // Equal kind and text are enough although line, column and position differ; the next check
  // changes the text alone.
  EXPECT_TRUE(ident.same_kind(Token{TokenKind::Ident, "読み", 1, 1, 0}));
  EXPECT_FALSE(ident.same_kind(Token{TokenKind::Ident, "よみ", 2, 5, 9}));
  const Token comma{TokenKind::Comma, "", 1, 1, 0};
  EXPECT_TRUE(comma.same_kind(Token{TokenKind::Comma, "", 3, 3, 3}));
}

}  // namespace
}  // namespace youjiyougo_dsl
