/*
 * Checks the parser by rendering its result to text and comparing strings. parse_shown sends a
 * rule text through parse_str and each item through the show overloads, which recurse from item to
 * definition to expression to attribute block. The table tests then compare those lines with the
 * expected ones, for accepted texts and for broken ones. Renderings leave out source positions, so
 * Spans inspects the nodes themselves, while ParseFile goes through the file system. Changing a
 * rendering in show means changing the expected strings in both tables.
 */
#include "lint/youjiyougo_dsl/parser.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace youjiyougo_dsl {
namespace {

// These two must be declared ahead of show_list. Argument-dependent lookup does not see into an
// unnamed namespace, so the call to show inside the template finds just the overloads declared
// before it.
std::string show(const PhraseExpr& e);
std::string show(const ConditionExpr& e);

// Joins the renderings with ", ". The separator depends on whether out is still empty, so the
// first item gets none and an empty list gives an empty string.
template <class Expr>
std::string show_list(const std::vector<Expr>& items) {
  std::string out;
  for (const Expr& item : items) out += (out.empty() ? "" : ", ") + show(item);
  return out;
}

std::string show(const AttributeBlock& block) {
  std::string out;
  for (const auto& [name, value] : block) {
    out +=
        (out.empty() ? "" : ", ") + name + "=" +
        (value.kind == AttributeValue::Kind::Literal ? "'" + value.text + "'" : "." + value.text);
  }
  return "{" + out + "}";
}

// A compact rendering of a tree for comparisons.
std::string show(const PhraseExpr& e) {
  // std::visit needs an overload for each alternative, so a node type added to PhraseExpr::Node
  // stops this from compiling until it has a rendering here.
  struct V {
    std::string operator()(const PhraseExpr::Text& n) { return "'" + n.text + "'"; }
    std::string operator()(const PhraseExpr::Name& n) { return n.name; }
    std::string operator()(const PhraseExpr::LineHead&) { return "^"; }
    std::string operator()(const PhraseExpr::LineTail&) { return "$"; }
    // The upper bound is printed when it is present: `+` gives Rep1(…), `*` gives Rep0(…) and `?`
    // gives Rep0-1(…). A missing max means no upper limit.
    std::string operator()(const PhraseExpr::Repeat& n) {
      return "Rep" + std::to_string(n.min) + (n.max ? "-" + std::to_string(*n.max) : "") + "(" +
             show(*n.child) + ")";
    }
    std::string operator()(const PhraseExpr::Partial& n) { return "%(" + show(*n.child) + ")"; }
    std::string operator()(const PhraseExpr::Complemental& n) {
      return "%!(" + show(*n.child) + ")";
    }
    // The brackets expose the nesting, which is how the tests tell a flattened Seq[A, B, C, D]
    // from a sequence holding another sequence.
    std::string operator()(const PhraseExpr::Sequence& n) {
      return "Seq[" + show_list(n.items) + "]";
    }
    std::string operator()(const PhraseExpr::Alternatives& n) {
      return "Alt[" + show_list(n.items) + "]";
    }
    std::string operator()(const PhraseExpr::Attributed& n) {
      return "Attr(" + show(*n.child) + " " + show(n.attributes) + ")";
    }
  };
  return std::visit(V{}, e.node);
}

std::string show(const ConditionExpr& e) {
  struct V {
    std::string operator()(const ConditionExpr::Text& n) { return "'" + n.text + "'"; }
    std::string operator()(const ConditionExpr::Name& n) { return n.name; }
    // Plain negation is `!(`, while Complemental below is `%!(`; the percent sign is all that
    // separates the two in the expected strings.
    std::string operator()(const ConditionExpr::Not& n) { return "!(" + show(*n.child) + ")"; }
    std::string operator()(const ConditionExpr::And& n) {
      return "And[" + show_list(n.items) + "]";
    }
    std::string operator()(const ConditionExpr::Or& n) { return "Or[" + show_list(n.items) + "]"; }
    std::string operator()(const ConditionExpr::Partial& n) { return "%(" + show(*n.child) + ")"; }
    std::string operator()(const ConditionExpr::Complemental& n) {
      return "%!(" + show(*n.child) + ")";
    }
  };
  return std::visit(V{}, e.node);
}

std::string show(const Definition& d) {
  struct V {
    // Values are listed as stored, in order and with repeats, so ["x", "x"] shows both. Class
    // features below come from a map instead, so a repeated key shows once, with the value that
    // was kept.
    std::string operator()(const Definition::Enum& n) {
      std::string out;
      for (const auto& v : n.values) out += (out.empty() ? "" : ", ") + ("'" + v + "'");
      return "enum " + n.name + " [" + out + "]";
    }
    std::string operator()(const Definition::Class& n) {
      std::string out;
      for (const auto& [k, v] : n.features) out += (out.empty() ? "" : ", ") + k + "=" + v;
      return "class " + n.name + " {" + out + "}";
    }
    std::string operator()(const Definition::Condition& n) {
      return "condition " + n.name + ": " + show(n.condition);
    }
    std::string operator()(const Definition::Phrase& n) {
      return "phrase " + n.name + ": " + show(n.phrase);
    }
    // Each part brings its own leading space, so a message without parts ends in a bare `->`. The
    // matched text is shown as <matched> without quotes, which keeps it apart from a literal that
    // spells the same word.
    std::string operator()(const Definition::Message& n) {
      std::string parts;
      for (const auto& p : n.parts) {
        parts += " " + (p.kind == MessagePart::Kind::Matched ? std::string("<matched>")
                                                             : "'" + p.text + "'");
      }
      return "message " + n.name + ": " + show(n.phrase) + " ->" + parts;
    }
    std::string operator()(const Definition::Convert& n) {
      std::string out;
      for (const auto& p : n.pos) out += " " + p;
      return "convert '" + n.tag + "':" + out;
    }
  };
  return std::visit(V{}, d.node);
}

std::string show(const RuleItem& item) {
  struct V {
    std::string operator()(const RuleItem::Include& n) { return "include " + n.path; }
    // A set without a name shows as `-`, and a name is quoted. Private definitions are printed
    // before public ones because the tree keeps them in two lists; the order between the two
    // groups in the source is therefore not visible, as in the case where 数０ is written first but
    // shown last.
    std::string operator()(const RuleItem::Set& n) {
      std::string out = "set " + (n.name ? "'" + *n.name + "'" : std::string("-")) + " {";
      for (const auto& d : n.definitions) out += " " + show(d) + ";";
      for (const auto& d : n.public_) out += " pub " + show(d) + ";";
      return out + " }";
    }
    std::string operator()(const RuleItem::DefinitionItem& n) { return show(n.definition); }
    std::string operator()(const RuleItem::Error& n) { return "ERROR " + n.error.display(); }
  };
  return std::visit(V{}, item.node);
}

// Gives one string per item, error items included, so the length of the result also checks how
// many items the parser produced.
std::vector<std::string> parse_shown(std::string_view text) {
  std::vector<std::string> out;
  for (const RuleItem& item : parse_str(text)) out.push_back(show(item));
  return out;
}

using Lines = std::vector<std::string>;

// Accepted texts and their trees. The cases fix the precedence: `/` binds looser than
// juxtaposition, and `||` looser than `&&`. Parentheses leave no node, and a group of the same
// kind merges into its parent, so (A / B) / C is Alt[A, B, C]. In %X+* the `+` applies first, then
// `%`, then `*`, giving Rep0(%(Rep1(X))).
TEST(Parser, Trees) {
  struct Case {
    std::string_view text;
    Lines items;
  };
  // Other rules held here: trailing commas are accepted, keywords ignore case, and a repeated
  // attribute or class key keeps its last value. The 親 and 自 prefixes are not part of the
  // attribute name, so 親.品詞 followed by 自.品詞 leaves a single 品詞 with the second value.
  const Case cases[] = {
      {"", {}},
      {" \n ", {}},
      {R"(set 基本的な品詞についての定義 { pub class 名詞 {"品詞": "名詞",}; pub class 動詞 {"品詞": "動詞", "品詞1": "自立"}; })",
       {"set '基本的な品詞についての定義' { pub class 名詞 {品詞=名詞}; pub class 動詞 {品詞=動詞, "
        "品詞1=自立}; }"}},
      {"set JsYy9104 文頭に句点「。」があります。 { } set { }",
       {"set 'JsYy9104 文頭に句点「。」があります。' { }", "set - { }"}},
      {R"(set { pub phrase 数０: "０" { 自.読み: "0",}; phrase p: a; })",
       {"set - { phrase p: a; pub phrase 数０: Attr('０' {読み='0'}); }"}},
      {"phrase 句点始端: ^ (句点)+ 非行末* $;",
       {"phrase 句点始端: Seq[^, Rep1(句点), Rep0(非行末), $]"}},
      {R"(phrase 数: 数無原形 { 自.原形: 自.表層形, 自.読み: 自.表層形,} / 数全角+ (("，" 数全角+)+ / "．" 数全角+)? / 数一般+;)",
       {"phrase 数: Alt[Attr(数無原形 {原形=.表層形, 読み=.表層形}), Seq[Rep1(数全角), "
        "Rep0-1(Alt[Rep1(Seq['，', Rep1(数全角)]), Seq['．', Rep1(数全角)]])], Rep1(数一般)]"}},
      {"phrase p: A (B C) D;", {"phrase p: Seq[A, B, C, D]"}},
      {"phrase p: (A / B) / C;", {"phrase p: Alt[A, B, C]"}},
      {"phrase p: (A);", {"phrase p: A"}},
      {"phrase p: A B / C;", {"phrase p: Alt[Seq[A, B], C]"}},
      {"phrase p: (A / B) C;", {"phrase p: Seq[Alt[A, B], C]"}},
      {"phrase p: %X+*;", {"phrase p: Rep0(%(Rep1(X)))"}},
      {"phrase p: %(%!X);", {"phrase p: %(%!(X))"}},
      {"phrase p: (X+)?;", {"phrase p: Rep0-1(Rep1(X))"}},
      {"phrase p: A ^ $+;", {"phrase p: Seq[A, ^, Rep1($)]"}},
      {R"(phrase 条文番号: "第" 数 条文接尾辞 { 親.品詞: "名詞", 親.品詞1: "条文番号", 親.品詞2: 自.表層形,} ("の" 数)*;)",
       {"phrase 条文番号: Seq['第', 数, Attr(条文接尾辞 {品詞='名詞', 品詞1='条文番号', "
        "品詞2=.表層形}), Rep0(Seq['の', 数])]"}},
      {R"(phrase p: X { 親.品詞: "名詞", 自.品詞: "動詞" };)", {"phrase p: Attr(X {品詞='動詞'})"}},
      {"phrase p: X {};", {"phrase p: Attr(X {})"}},
      {R"(condition 助数詞非日付: 助数詞 && !("年" || "月" || "日" || 条文接尾辞) || 助数詞補遺;)",
       {"condition 助数詞非日付: Or[And[助数詞, !(Or['年', '月', '日', 条文接尾辞])], "
        "助数詞補遺]"}},
      {"condition c: A && !B || C;", {"condition c: Or[And[A, !(B)], C]"}},
      {"condition c: (A && B) && C;", {"condition c: And[A, B, C]"}},
      {"condition 特定漢字: %特定用語;", {"condition 特定漢字: %(特定用語)"}},
      {"condition c: %!x;", {"condition c: %!(x)"}},
      {R"(message 常用漢字外チェック: %!使用可能 -> "JsYy9401,""「"matched"」""は常用漢字外です。";)",
       {"message 常用漢字外チェック: %!(使用可能) -> 'JsYy9401,' '「' <matched> '」' "
        "'は常用漢字外です。'"}},
      {"message m: p ->;", {"message m: p ->"}},
      {"convert NH ﾋﾂﾞｹ: 名詞 日付;", {"convert 'NH ﾋﾂﾞｹ': 名詞 日付"}},
      {"convert : 名詞;", {"convert '': 名詞"}},
      {"enum e []; enum f [\"a\", \"b\",]; enum g [\"x\", \"x\"]; class k {};",
       {"enum e []", "enum f ['a', 'b']", "enum g ['x', 'x']", "class k {}"}},
      {R"(class k {"品詞": "a", "品詞": "b"};)", {"class k {品詞=b}"}},
      {"include rules;", {"include rules"}},
      {"SET { PUB Phrase P: x; }", {"set - { pub phrase P: x; }"}},
  };
  // A mismatch does not stop the loop, and the streamed text tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(parse_shown(c.text), c.items) << c.text;
}

// The expected-token text of many errors, not just those at the start of an item: a phrase
// followed by something other than its `;`, as in `A && B`, reports this list too.
const std::string kItemList = "Include, Set, Message, Enum, Class, Condition, or Phrase";

// Columns count characters from 1 and pos counts bytes from 0. In the 他.品詞 case the closing brace
// is at column 25 but pos 30: 24 characters precede it, and three of them take three bytes each,
// adding 6.
TEST(Parser, ErrorsAndRecovery) {
  struct Case {
    std::string_view text;
    Lines items;
  };
  // After an error the parser skips past the next `;`, or stops before a `}` or a keyword that can
  // start an item. A `}` left over this way becomes an error of its own, which is why `set { pub
  // }` reports the same brace twice. An item that starts at a stray `}` consumes it, so the parse
  // still advances.
  const Case cases[] = {
      {"message m: p -> Matched;",
       {"ERROR Unexpected token: Token { kind: Ident(\"Matched\"), line: 1, column: 17, pos: 16 "
        "}, expected " +
        kItemList}},
      {"convert NH:;",
       {"ERROR Unexpected token: Token { kind: SemiColon, line: 1, column: 12, pos: 11 }, "
        "expected Identifier"}},
      {"convert NH \"x\": a;",
       {"ERROR Unexpected token: Token { kind: String(\"x\"), line: 1, column: 12, pos: 11 }, "
        "expected Identifier"}},
      {"enum e [\"a\" \"b\"];",
       {"ERROR Unexpected token: Token { kind: String(\"b\"), line: 1, column: 13, pos: 12 }, "
        "expected Comma or CloseBracket"}},
      {"enum e [x];",
       {"ERROR Unexpected token: Token { kind: Ident(\"x\"), line: 1, column: 9, pos: 8 }, "
        "expected String"}},
      {"class k {\"a\": \"b\" \"c\"};",
       {"ERROR Unexpected token: Token { kind: String(\"c\"), line: 1, column: 19, pos: 18 }, "
        "expected Comma or CloseBrace",
        "ERROR Unexpected token: Token { kind: CloseBrace, line: 1, column: 22, pos: 21 }, "
        "expected " +
            kItemList}},
      {"phrase p: X { 他.品詞: \"x\" };",
       {"ERROR Unexpected token: Token { kind: Ident(\"他\"), line: 1, column: 15, pos: 14 }, "
        "expected 親, 自, or 子",
        "ERROR Unexpected token: Token { kind: CloseBrace, line: 1, column: 25, pos: 30 }, "
        "expected " +
            kItemList}},
      {"phrase p: X { \"t\".品詞: \"x\" };",
       {"ERROR Unexpected token: Token { kind: String(\"t\"), line: 1, column: 15, pos: 14 }, "
        "expected Identifier",
        "ERROR Unexpected token: Token { kind: CloseBrace, line: 1, column: 27, pos: 30 }, "
        "expected " +
            kItemList}},
      {"phrase p: X { 親.品詞: ( };",
       {"ERROR Unexpected token: Token { kind: OpenParen, line: 1, column: 21, pos: 26 }, "
        "expected String",
        "ERROR Unexpected token: Token { kind: CloseBrace, line: 1, column: 23, pos: 28 }, "
        "expected " +
            kItemList}},
      {"phrase p: A && B;",
       {"ERROR Unexpected token: Token { kind: LogicalAnd, line: 1, column: 13, pos: 12 }, "
        "expected " +
        kItemList}},
      {"include \"x\";",
       {"ERROR Unexpected token: Token { kind: String(\"x\"), line: 1, column: 9, pos: 8 }, "
        "expected String"}},
      {"phrase p: x y",
       {"ERROR Unexpected token: Token { kind: EOF, line: 1, column: 14, pos: 13 }, expected " +
        kItemList}},
      {"phrase p: x z q: y;",
       {"ERROR Unexpected token: Token { kind: Colon, line: 1, column: 16, pos: 15 }, expected " +
        kItemList}},
      {"enum e [] x",
       {"ERROR Unexpected token: Token { kind: Ident(\"x\"), line: 1, column: 11, "
        "pos: 10 }, expected SemiColon"}},
      {"pub phrase p: x;",
       {"ERROR Unexpected token: Token { kind: Pub, line: 1, column: 1, pos: 0 }, expected " +
            kItemList,
        "phrase p: x"}},
      {"set { include x; }",
       {"ERROR Unexpected token: Token { kind: Include, line: 1, column: 7, pos: 6 }, expected " +
            kItemList,
        "include x",
        "ERROR Unexpected token: Token { kind: CloseBrace, line: 1, column: 18, pos: 17 }, "
        "expected " +
            kItemList}},
      {"set { set { } }",
       {"ERROR Unexpected token: Token { kind: Set, line: 1, column: 7, pos: 6 }, expected " +
            kItemList,
        "set - { }",
        "ERROR Unexpected token: Token { kind: CloseBrace, line: 1, column: 15, pos: 14 }, "
        "expected " +
            kItemList}},
      {"phrase p: a message m: p -> \"x\";",
       {"ERROR Unexpected token: Token { kind: Message, line: 1, column: 13, pos: 12 }, "
        "expected " +
            kItemList,
        "message m: p -> 'x'"}},
      {"a\\q phrase p: x;",
       {"ERROR Lex error: unexpected escape character `\\q` in identifier", "phrase p: x"}},
      {"phrase p: \"a\\n\";",
       {"ERROR Lex error: unexpected escape character `\\n` in string literal"}},
      {"phrase p: a - b; phrase q: c;",
       {"ERROR Lex error: unexpected character `-` without `>`", "phrase q: c"}},
      {"- phrase q: c;", {"ERROR Lex error: unexpected character `-` without `>`", "phrase q: c"}},
      {"} } phrase q: c; }",
       {"ERROR Unexpected token: Token { kind: CloseBrace, line: 1, column: 1, pos: 0 }, "
        "expected " +
            kItemList,
        "ERROR Unexpected token: Token { kind: CloseBrace, line: 1, column: 3, pos: 2 }, "
        "expected " +
            kItemList,
        "phrase q: c",
        "ERROR Unexpected token: Token { kind: CloseBrace, line: 1, column: 18, pos: 17 }, "
        "expected " +
            kItemList}},
      {"condition c: A B;",
       {"ERROR Unexpected token: Token { kind: Ident(\"B\"), line: 1, column: 16, pos: 15 }, "
        "expected LogicalAnd, LogicalOr, or SemiColon"}},
      {"condition c: A / B;",
       {"ERROR Unexpected token: Token { kind: Slash, line: 1, column: 16, pos: 15 }, expected " +
        kItemList}},
      {"condition c: (A B);",
       {"ERROR Unexpected token: Token { kind: Ident(\"B\"), line: 1, column: 17, pos: 16 }, "
        "expected LogicalAnd, LogicalOr, or CloseParen"}},
      {"phrase p: X+?;",
       {"ERROR Unexpected token: Token { kind: Question, line: 1, column: 13, pos: 12 }, "
        "expected " +
        kItemList}},
      {"set { pub }",
       {"ERROR Unexpected token: Token { kind: CloseBrace, line: 1, column: 11, "
        "pos: 10 }, expected " +
            kItemList,
        "ERROR Unexpected token: Token { kind: CloseBrace, line: 1, column: 11, "
        "pos: 10 }, expected " +
            kItemList}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_shown(c.text), c.items) << c.text;
}

// A recursive descent that followed 100000 levels would exhaust the stack, so the parser must give
// up at some depth and return an ordinary error item.
TEST(Parser, DeepNestingIsRefusedNotFollowed) {
  // The second phrase shows that recovery gets past the long run of closing parentheses and still
  // finds the next item.
  const std::string deep =
      "phrase p: " + std::string(100000, '(') + "x" + std::string(100000, ')') + "; phrase q: y;";
  const auto items = parse_shown(deep);
  ASSERT_FALSE(items.empty());
  // Just the prefix is compared, which leaves the exact depth limit open.
  EXPECT_TRUE(items.front().starts_with("ERROR Unexpected token")) << items.front();
  EXPECT_EQ(items.back(), "phrase q: y");
  // Prefix operators nest without any parentheses, so the condition grammar needs its own check of
  // the limit.
  const std::string nots = "condition c: " + std::string(100000, '!') + "x;";
  EXPECT_TRUE(parse_shown(nots).front().starts_with("ERROR"));
  // Fifty levels must remain accepted, so a lower limit would fail here. The groups vanish from
  // the tree and plain x is left.
  const std::string ok = "phrase p: " + std::string(50, '(') + "x" + std::string(50, ')') + ";";
  EXPECT_EQ(parse_shown(ok), Lines{"phrase p: x"});
}

// Ends lie at the start of the following token, so they include the white space between. The set
// closes at byte 34 but ends at 36, where the next phrase begins.
TEST(Parser, Spans) {
  const auto items = parse_str("set S {\n  pub phrase 数: \"a\" b+;\n}\nphrase q: x;");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].span, (SourceSpan{0, 36, 1, 1}));
  const auto& set = std::get<RuleItem::Set>(items[0].node);
  const auto& phrase = std::get<Definition::Phrase>(set.public_.at(0).node);
  // From the keyword (not from pub) to the token after `;`.
  EXPECT_EQ(phrase.span, (SourceSpan{14, 34, 2, 7}));
  const auto& seq = std::get<PhraseExpr::Sequence>(phrase.phrase.node);
  // The sequence starts 18 bytes into its line yet at column 17, since 数 is three bytes and one
  // character. It ends at 32, the position of `;`.
  EXPECT_EQ(phrase.phrase.span, (SourceSpan{26, 32, 2, 17}));
  EXPECT_EQ(seq.items[0].span, (SourceSpan{26, 30, 2, 17}));
  EXPECT_EQ(seq.items[1].span, (SourceSpan{30, 32, 2, 21}));
  // With no token after it, the last item ends at 48, the length of the text.
  EXPECT_EQ(items[1].span, (SourceSpan{36, 48, 4, 1}));

  // An error item covers what recovery skipped: from x through the `;` and the space, up to the
  // next item at byte 5.
  const auto errors = parse_str("x y; phrase p: q;");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].span, (SourceSpan{0, 5, 1, 1}));
}

TEST(Parser, ParseFile) {
  const auto dir = std::filesystem::temp_directory_path() / "youjiyougo_dsl_parser_test";
  std::filesystem::create_directories(dir);
  const auto path = dir / "rules.yy";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before parse_file reads it.
  std::ofstream(path) << "phrase p: x;";
  auto items = parse_file(path);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 1u);

  const auto bad = dir / "bad.yy";
  // The byte 0xff occurs nowhere in valid UTF-8, so the whole file is refused with an error
  // instead of yielding an error item.
  std::ofstream(bad) << "phrase p: \"\xff\";";
  auto refused = parse_file(bad);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("IO error: ")) << refused.error().display();

  auto missing = parse_file(dir / "missing.yy");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("IO error: "));
  // Ties the error to the system's own wording for a file that does not exist.
  EXPECT_NE(missing.error().display().find("No such file"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace youjiyougo_dsl
