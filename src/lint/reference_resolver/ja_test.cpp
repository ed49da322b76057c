// The Japanese resolver and its definition patterns over the shipped dictionary's tokens.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/utf.hpp"
#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"
#include "lint/mecab_tokenizer/test_cache.hpp"
#include "lint/reference_resolver/ja_patterns.hpp"
#include "lint/reference_resolver/ja_resolver.hpp"
#include "lint/zarvi_lint_core/document.hpp"

namespace reference_resolver::ja {
namespace {

using zarvi_lint_core::Line;
using zarvi_lint_core::LintContext;

class JaResolverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = mecab_tokenizer::MecabTokenizer::from_path(
        mecab_tokenizer::testing::shipped_dictionary().string());
    ASSERT_TRUE(made);
    tokenizer_ = std::move(*made).release();
  }

  static void add_line(zarvi_lint_core::Block& block, std::string_view text) {
    auto tokens = tokenizer_->tokenize(text);
    EXPECT_TRUE(tokens);
    block.add_line(text, tokens ? std::move(*tokens) : tokenizer::Tokens{});
  }
  // A block of the one line `text`.
  static zarvi_lint_core::BlockRef line_block(std::string_view text) {
    auto block = std::make_shared<zarvi_lint_core::Block>();
    add_line(*block, text);
    return block;
  }

  // Hands the blocks (lines cut at line feeds) to the resolver the way a store does.
  static ReferenceResolverOutput resolve(const std::vector<std::string>& blocks) {
    JaReferenceResolver resolver;
    return resolve(blocks, resolver);
  }
  // The same with a resolver that may have checked other documents before.
  static ReferenceResolverOutput resolve(const std::vector<std::string>& blocks,
                                         JaReferenceResolver& resolver) {
    return resolve(make_blocks(blocks), resolver);
  }
  // The blocks of `texts`, those from `passing_from` on made as a check of very many texts
  // makes them.
  static std::vector<zarvi_lint_core::BlockRef> make_refs(const std::vector<std::string>& texts,
                                                          size_t passing_from = SIZE_MAX) {
    std::vector<zarvi_lint_core::BlockRef> refs;
    for (size_t b = 0; b < texts.size(); ++b) {
      auto block = std::make_shared<zarvi_lint_core::Block>();
      for (auto text : zarvi_lint_core::split_lines(texts[b])) add_line(*block, text);
      block->passing = b >= passing_from;
      refs.push_back(std::move(block));
    }
    return refs;
  }
  static zarvi_lint_core::Blocks listed(const std::vector<zarvi_lint_core::BlockRef>& refs) {
    zarvi_lint_core::Blocks blocks;
    for (const auto& block : refs) blocks.push_back(block);
    return blocks;
  }
  static zarvi_lint_core::Blocks make_blocks(const std::vector<std::string>& texts,
                                             size_t passing_from = SIZE_MAX) {
    return listed(make_refs(texts, passing_from));
  }
  // Walks the blocks, passing over the null ones (another language's).
  static ReferenceResolverOutput resolve(const zarvi_lint_core::Blocks& blocks,
                                         JaReferenceResolver& resolver) {
    LintContext ctx;
    ctx.block_count = blocks.size();
    ctx.blocks = &blocks;
    resolver.reset();
    for (size_t b = 0; b < blocks.size(); ++b) {
      ctx.block_index = b;
      if (!blocks[b]) continue;
      EXPECT_TRUE(resolver.check_whole_block(ctx, blocks[b]));
    }
    EXPECT_TRUE(resolver.check_document_end(ctx));
    auto* out = ctx.outputs.get<ReferenceResolverOutput>(kLintName);
    EXPECT_NE(out, nullptr);
    return out ? *out : ReferenceResolverOutput{};
  }

  static std::vector<std::string> pairs(const std::vector<Definition>& defs) {
    std::vector<std::string> out;
    for (const auto& d : defs) out.push_back(d.referrer.text + "=" + d.referee.text);
    return out;
  }

  static std::vector<std::string> undefined_texts(const ReferenceResolverOutput& out) {
    std::vector<std::string> texts;
    for (const auto& u : out.undefined_referrers) texts.push_back(u.text);
    return texts;
  }

  static inline tokenizer::Tokenizer* tokenizer_ = nullptr;
};

TEST_F(JaResolverTest, DefinitionAndItsLaterUse) {
  const auto out = resolve({"株式会社ABC（以下「甲」という。）は、甲の製品を販売する。"});
  ASSERT_EQ(out.definitions.size(), 1u);
  const auto& d = out.definitions[0];
  EXPECT_EQ(d.referrer, (Referrer{"甲", {0, 11, 12}}));
  EXPECT_EQ(d.referee, (Referee{"株式会社ABC", {0, 0, 7}}));
  EXPECT_EQ(d.referrer_occurrence, (std::vector<Span>{{0, 20, 21}}));
  EXPECT_TRUE(d.referee_occurrence.empty());
  EXPECT_TRUE(out.undefined_referrers.empty());
}

TEST_F(JaResolverTest, InlinePatterns) {
  struct Case {
    std::string text;
    std::vector<std::string> definitions;
  };
  const std::vector<Case> cases = {
      {"株式会社ABC（以下「甲」という。）と株式会社XYZ（以下「乙」という。）は、",
       {"甲=株式会社ABC", "乙=株式会社XYZ"}},
      {"甲野太郎、乙野次郎（以下それぞれ「甲」、「乙」という。）", {"甲=甲野太郎", "乙=乙野次郎"}},
      {"株式会社ABC（以下「甲」又は「当社」という。）", {"甲=株式会社ABC", "当社=株式会社ABC"}},
      {"甲野太郎、乙野次郎（以下それぞれ「甲」，「乙」という。）", {"甲=甲野太郎", "乙=乙野次郎"}},
      {"甲野太郎（以下それぞれ「甲」、「乙」という。）", {"乙=甲野太郎"}},
      {"株式会社ABC（東京都千代田区）（以下「甲」という。）", {"甲=株式会社ABC"}},
      {"株式会社ABC(以下｢甲｣という。)", {"甲=株式会社ABC"}},
      // Without the parenthesis: the noun phrase, its を, then 以下「…」という / といいます.
      {"当社との間で利用契約が成立したお客様のことを、以下「本契約者」といいます。",
       {"本契約者=当社との間で利用契約が成立したお客様"}},
      {"甲が乙に委託する業務を以下「本件業務」という。", {"本件業務=甲が乙に委託する業務"}},
      {"甲野太郎、乙野次郎を、以下それぞれ「甲」、「乙」といいます。",
       {"甲=甲野太郎", "乙=乙野次郎"}},
      {"甲は、本件製品を以下に定める方法で納入する。", {}},
      // A naming inside an aside whose object is in the aside too.
      {"本件（甲が指定する施設のことを、以下本件施設という。）", {"本件施設=甲が指定する施設"}},
      {"株式会社ABC（以下「甲」といい、乙が指定する者を「丙」という。）",
       {"甲=株式会社ABC", "丙=乙が指定する者"}},
      {"株式会社ABC（以下この条において「甲」と総称する。）", {"甲=株式会社ABC"}},
      {"本件業務（甲が乙に委託する業務をいう。）", {"本件業務=甲が乙に委託する業務"}},
      {"及び本件業務（甲が乙に委託する業務をいう。）", {"本件業務=甲が乙に委託する業務"}},
      {"「本件製品」とは、甲が製造する製品をいう。", {"本件製品=甲が製造する製品"}},
      {"「秘密情報」とは、開示された情報を意味する。", {"秘密情報=開示された情報を意味"}},
      {"「」とは、何かをいう。", {}},
      {"二 対象 甲の製品をいいます", {"対象=甲の製品"}},
      {"株式会社ABCを甲、株式会社XYZを乙とする。", {"甲=株式会社ABC", "乙=株式会社XYZ"}},
      {"株式会社ABC（本社）を甲とし、及び株式会社XYZを乙とする。",
       {"甲=株式会社ABC", "乙=株式会社XYZ"}},
      {"株式会社ABCを丁とする。", {"丁=株式会社ABC"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pairs(resolve({c.text}).definitions), c.definitions) << c.text;
  }
}

// Every way of naming a term after its meaning: each verb form, the term in half- or full-width
// brackets or in none, each word that may follow 以下, in an aside (full- or half-width), after
// …を or …のことを, with the aside's opening parenthesis missing, and …を「X」… without 以下.
TEST_F(JaResolverTest, NamingFormsTable) {
  const std::vector<std::string> verbs = {
      "という。",     "といいます。",   "といった。",   "といいました。", "といい、",
      "と言う。",     "と称する。",     "と称します。", "と称した。",     "と称し、",
      "と総称する。", "と総称します。", "と略称する。", "と略称した。",   "と呼称する。",
      "と定義する。", "と呼ぶ。",       "と呼びます。", "と呼んだ。",     "と呼びました。",
      "と呼び、"};
  const std::vector<std::string> terms = {"「本件施設」", "｢本件施設｣", "本件施設"};
  const std::vector<std::string> leads = {"以下",         "以下、",     "以下，",
                                          "以下,",        "以下､",      "以下単に",
                                          "以下総称して", "以下、単に", "以下　"};
  // {before, after}: the meaning 甲社施設 and the place of the naming.
  const std::vector<std::pair<std::string, std::string>> places = {
      {"甲社施設（", "）は、"},   {"甲社施設(", ")は、"},
      {"甲社施設を", ""},         {"甲社施設を、", ""},
      {"甲社施設のことを、", ""}, {"甲社施設 ", "）は、"},
      {"甲社施設、", "、は"},     {"乙は、甲社施設（東京都）（", "）"}};
  const std::vector<std::string> expected = {"本件施設=甲社施設"};
  // とする names a bracketed term after 以下 only.
  for (const std::string verb : {"とする。", "とします。", "とした。", "とし、"}) {
    for (const std::string& text :
         {"甲社施設（以下「本件施設」" + verb + "）は、", "甲社施設(以下、｢本件施設｣" + verb + ")",
          "甲社施設を以下「本件施設」" + verb, "甲社施設 以下「本件施設」" + verb + "）は、"}) {
      EXPECT_EQ(pairs(resolve({text}).definitions), expected) << text;
    }
  }
  for (const auto& verb : verbs) {
    for (const auto& term : terms) {
      for (const auto& lead : leads) {
        for (const auto& [before, after] : places) {
          const std::string text = before + lead + term + verb + after;
          EXPECT_EQ(pairs(resolve({text}).definitions), expected) << text;
        }
      }
      if (term == "本件施設") continue;
      for (const std::string lead : {"", "、", "単に", "総称して", "、単に"}) {
        for (const std::string before : {"甲社施設を", "乙は、甲社施設を", "甲社施設のことを"}) {
          const std::string text = before + lead + term + verb;
          EXPECT_EQ(pairs(resolve({text}).definitions), expected) << text;
        }
      }
    }
  }
}

// What names no term: an attributive という, a term with words around it written without
// brackets, 以下 before other words outside an aside, 以下 as "at most".
TEST_F(JaResolverTest, NotANaming) {
  for (const std::string text : {
           "本件製品を「ABC」という名称で販売する。",
           "本件製品を「ABC」と称して販売する。",
           "甲は、以下の条件で、乙に対し「本件製品」という名称の製品を納入する。",
           "代金は、百万円以下という。",
           "株式会社ABC（以下当社の製品という。）",
           "株式会社ABC（以下甲は乙に通知するものという。）",
           "株式会社ABC（以下、この条において同じ。）",
           "株式会社ABC（以下甲とする。）",
           "株式会社ABC（以下同様とする。）",
           "本件製品を「ABC」とする。",
           "甲は、乙に対し、以下のとおり通知する。",
           "本契約において、以下の用語は次の意味を有する。",
           "代金は金十万円以下とする。",
           "その旨を「通知書」という書面により通知する。",
       }) {
    EXPECT_EQ(pairs(resolve({text}).definitions), std::vector<std::string>{}) << text;
  }
}

// The forms people write, each with a text that uses the term: the term is used, not undefined,
// and a term no text defines is still reported.
TEST_F(JaResolverTest, NamedTermsAreUsed) {
  struct Case {
    std::string definition;
    std::string use;
    std::string pair;
    std::string term;
  };
  const std::vector<Case> cases = {
      {"山田花子 以下「乙」という）とは、次のとおり合意する。", "乙は本件業務を行う。",
       "乙=山田花子", "乙"},
      {"甲は、本書籍を「本出版物」という。", "本出版物は本件業務による。", "本出版物=本書籍",
       "本出版物"},
      {"当社グループ（以下、当グループといいます。）は", "当グループは本件業務を行う。",
       "当グループ=当社グループ", "当グループ"},
      {"株式会社A（以下「甲」と称する。）", "甲は本件業務を行う。", "甲=株式会社A", "甲"},
      {"本サービス（以下「本件サービス」と呼びます。）", "本件サービスは本件業務による。",
       "本件サービス=本サービス", "本件サービス"},
      {"甲が指定する施設のことを、以下本件施設といいます。", "本件施設は本件業務に使う。",
       "本件施設=甲が指定する施設", "本件施設"},
  };
  for (const auto& c : cases) {
    const auto out = resolve({c.definition, c.use});
    ASSERT_EQ(pairs(out.definitions), std::vector<std::string>{c.pair}) << c.definition;
    EXPECT_EQ(out.definitions[0].referrer_occurrence.size(), 1u) << c.definition;
    const auto undefined = undefined_texts(out);
    EXPECT_EQ(std::count(undefined.begin(), undefined.end(), c.term), 0) << c.definition;
    EXPECT_EQ(std::count(undefined.begin(), undefined.end(), "本件業務"), 1) << c.definition;
  }
}

// A term defined without the parenthesis is used like any other: 本契約者 is not cut to an
// undefined 本契約.
TEST_F(JaResolverTest, TermDefinedWithoutParenthesisIsUsed) {
  const auto out =
      resolve({"当社との間で利用契約が成立したお客様のことを、以下「本契約者」と"
               "いいます。",
               "本契約者は、本規約に従う。"});
  ASSERT_EQ(out.definitions.size(), 1u);
  EXPECT_EQ(out.definitions[0].referrer_occurrence, (std::vector<Span>{{1, 0, 4}}));
  EXPECT_EQ(undefined_texts(out), (std::vector<std::string>{"当社", "本規約"}));
}

TEST_F(JaResolverTest, DefinitionBlockOnlyWhenTheHeaderOpensTheBlock) {
  const std::string header = "次に掲げる用語は、それぞれ次に定義する意味を有する。";
  const std::string items = "一 本件製品\n甲が製造する製品をいう。";
  EXPECT_EQ(pairs(resolve({header + "\n" + items}).definitions),
            (std::vector<std::string>{"本件製品=甲が製造する製品"}));
  EXPECT_TRUE(resolve({"前文\n" + header + "\n" + items}).definitions.empty());
  // A term line left without its meaning at the end of the block is dropped.
  EXPECT_TRUE(resolve({header + "\n一 本件製品", "甲が製造する製品をいう。"}).definitions.empty());
}

TEST_F(JaResolverTest, DefinitionBlockPieces) {
  EXPECT_FALSE(is_definition_block_header("次に定義する意味を有する次に掲げる用語は"));
  EXPECT_EQ(definition_term_line(line_block("(iv) 製品")->lines[0], 0, 0)->text, "製品");
  EXPECT_FALSE(definition_term_line(line_block("一 本件 製品")->lines[0], 0, 0));
  EXPECT_FALSE(definition_term_line(line_block("一製品")->lines[0], 0, 0));
  for (std::string label :
       {"一", "十二", "三の二", "1.", "1.2", "(1)", "①", "(a)", "(iv)", "(ア)"}) {
    EXPECT_TRUE(definition_term_line(line_block(label + " 製品")->lines[0], 0, 0)) << label;
  }
  EXPECT_EQ(definition_meaning(line_block("　甲の製品をいう。乙をいう。")->lines[0], 0, 0)->text,
            "　甲の製品");
  auto items = definition_items(line_block("二 対象  をいう")->lines[0], 0, 0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].referee.text, "");
}

TEST_F(JaResolverTest, UndefinedCandidates) {
  const auto out =
      resolve({"甲及び乙は本契約と本件業務委託契約及び当社の規定に従う。丁も同様とする。"});
  EXPECT_TRUE(out.definitions.empty());
  EXPECT_EQ(undefined_texts(out),
            (std::vector<std::string>{"甲", "乙", "本契約", "本件業務委託契約", "当社"}));
}

TEST_F(JaResolverTest, UseBeforeTheDefinition) {
  // Earlier in the block: undefined; in an earlier block: only the candidate scan reports it.
  auto out = resolve({"甲は、株式会社ABC（以下「甲」という。）に対し通知する。"});
  EXPECT_EQ(out.undefined_referrers, (std::vector<UndefinedReferrer>{{"甲", {0, 0, 1}}}));
  EXPECT_TRUE(out.definitions.at(0).referrer_occurrence.empty());

  out = resolve({"甲は通知する。", "前文", "株式会社ABC（以下「甲」という。）"});
  EXPECT_EQ(out.undefined_referrers, (std::vector<UndefinedReferrer>{{"甲", {0, 0, 1}}}));
  EXPECT_TRUE(out.definitions.at(0).referrer_occurrence.empty());
}

TEST_F(JaResolverTest, UsesOnTokenBoundariesOnly) {
  const auto out = resolve({"株式会社ABC（以下「甲」という。）\n甲野は甲乙の代表とする。"});
  ASSERT_EQ(out.definitions.size(), 1u);
  // 甲野 is no use; the 甲 of 甲乙 is.
  const size_t second = 19;  // the first line has 18 characters and a line feed
  EXPECT_EQ(out.definitions[0].referrer_occurrence,
            (std::vector<Span>{{0, second + 3, second + 4}}));
}

TEST_F(JaResolverTest, RedefinitionTakesOverTheLaterUses) {
  const auto out = resolve(
      {"株式会社ABC（以下「甲」という。）\n甲は通知する。\n甲は、株式会社XYZ（以下「甲」という。）"
       "とし、甲は通知する。\n甲は通知する。"});
  ASSERT_EQ(out.definitions.size(), 2u);
  EXPECT_EQ(out.definitions[0].referrer_occurrence, (std::vector<Span>{{0, 19, 20}, {0, 27, 28}}));
  EXPECT_EQ(out.definitions[1].referrer_occurrence, (std::vector<Span>{{0, 51, 52}, {0, 59, 60}}));
  // The 甲 in front of the redefinition is a use of the first definition, not undefined.
  EXPECT_TRUE(out.undefined_referrers.empty());
}

TEST_F(JaResolverTest, LongerUndefinedCandidateBeatsAShorterUse) {
  const auto out = resolve({"「契約」とは、この合意をいう。\n本契約は終了する。"});
  ASSERT_EQ(out.definitions.size(), 1u);
  EXPECT_TRUE(out.definitions[0].referrer_occurrence.empty());
  EXPECT_EQ(undefined_texts(out), (std::vector<std::string>{"本契約"}));
}

TEST_F(JaResolverTest, RefereeUses) {
  const auto out =
      resolve({"株式会社ABC（以下「甲」という。）\n株式会社ABCは、甲の子会社である。"});
  ASSERT_EQ(out.definitions.size(), 1u);
  EXPECT_EQ(out.definitions[0].referee_occurrence, (std::vector<Span>{{0, 19, 26}}));
  EXPECT_EQ(out.definitions[0].referrer_occurrence, (std::vector<Span>{{0, 28, 29}}));
}

TEST_F(JaResolverTest, MeaningUsesGoToTheDefinitionsInForce) {
  const auto out = resolve(
      {"株式会社ABC（以下「甲」という。）\n株式会社ABC（以下「当社」という。）\n"
       "株式会社ABCは通知する。\n株式会社XYZ（以下「甲」という。）\n株式会社ABCは通知する。"});
  ASSERT_EQ(pairs(out.definitions),
            (std::vector<std::string>{"甲=株式会社ABC", "当社=株式会社ABC", "甲=株式会社XYZ"}));
  // The third line's use means both terms; once 甲 names 株式会社XYZ, the last one means 当社.
  EXPECT_EQ(out.definitions[0].referee_occurrence.size(), 2u);  // on the second line too
  EXPECT_EQ(out.definitions[1].referee_occurrence.size(), 2u);
  EXPECT_TRUE(out.definitions[2].referee_occurrence.empty());
}

// What a check leaves in the resolver for the next one (its term automaton among it) changes no
// finding: each document, checked after the ones before it, gives what a new resolver gives.
TEST_F(JaResolverTest, EachDocumentResolvesAsWithANewResolver) {
  std::vector<std::vector<std::string>> documents = {
      {"株式会社ABC（以下「甲」という。）は、甲の製品を販売する。"},
      {"株式会社ABC（以下「甲」という。）は、甲の製品を販売する。"},  // the same terms again
      {"株式会社XYZ（以下「乙」という。）は、乙の製品と甲の製品を販売する。"},
      {"株式会社ABC（以下「甲」という。）\n株式会社XYZ（以下「乙」という。）\n乙は甲に通知する。"},
      {"株式会社ABC（以下「乙」という。）\n株式会社XYZ（以下「甲」という。）\n乙は甲に通知する。"},
      {"甲は乙に通知する。"},  // no definition at all
      {"株式会社ABC（以下「甲」という。）は、甲の製品を販売する。"},
  };
  // A document of many blocks that redefines its terms, then the same with a block changed: the
  // second check takes the other blocks' findings from the first.
  std::vector<std::string> many;
  for (int i = 0; i < 24; ++i) {
    many.push_back(i % 3 == 0 ? "株式会社ABC（以下「甲」という。）は、甲の製品を販売する。"
                   : i % 3 == 1 ? "株式会社XYZ（以下「甲」という。）と乙は、株式会社ABCに通知する。"
                                : "甲は乙に株式会社XYZの製品を納める。");
  }
  documents.push_back(many);
  many[10] = "甲は株式会社ABCに通知する。";
  documents.push_back(many);
  documents.push_back(many);
  JaReferenceResolver reused;
  for (size_t i = 0; i < documents.size(); ++i) {
    EXPECT_EQ(resolve(documents[i], reused), resolve(documents[i])) << "document " << i;
  }
}

// A check of very many texts keeps a bit for each block and its defining blocks' definitions, and
// scans every block at its end: it finds what a smaller check of the same blocks finds, also when
// its first blocks are the last check's and when the walk passes over another language's blocks.
TEST_F(JaResolverTest, VeryManyTextsFindWhatASmallerCheckFinds) {
  const std::vector<std::string> kinds = {
      "株式会社ABC（以下「甲」という。）は、甲の製品を販売する。",
      "甲及び乙は本契約と本件業務委託契約及び当社の規定に従う。",
      "丙は、株式会社DEF（以下「丙」という。）に対し、丙の製品を納める。\n丙は通知する。",
      "株式会社XYZ（以下「甲」という。）と乙は、株式会社ABCに通知する。",
      "",
      "次に掲げる用語は、それぞれ次に定義する意味を有する。\n一 本件製品\n甲が製造する製品をいう。",
      "本件製品は株式会社XYZの甲乙の製品である。",
      "「契約」とは、この合意をいう。\n本契約は終了する。",
  };
  std::vector<std::string> texts;
  for (size_t i = 0; i < 40; ++i) texts.push_back(kinds[i % kinds.size()]);
  const std::vector<zarvi_lint_core::BlockRef> smaller_refs = make_refs(texts);
  const zarvi_lint_core::Blocks smaller = listed(smaller_refs);
  JaReferenceResolver fresh;
  const ReferenceResolverOutput expected = resolve(smaller, fresh);
  EXPECT_EQ(expected.definitions.size(), 25u);
  EXPECT_FALSE(expected.undefined_referrers.empty());
  EXPECT_EQ(resolve(make_blocks(texts, 0), fresh), expected);
  // After a check of the same blocks, the first ones come from it.
  JaReferenceResolver reused;
  EXPECT_EQ(resolve(smaller, reused), expected);
  std::vector<zarvi_lint_core::BlockRef> mixed = make_refs(texts, 8);
  std::copy(smaller_refs.begin(), smaller_refs.begin() + 8, mixed.begin());
  EXPECT_EQ(resolve(listed(mixed), reused), expected);
  EXPECT_EQ(resolve(smaller, reused), expected);
  std::vector<zarvi_lint_core::BlockRef> gaps = smaller_refs, passing_gaps = make_refs(texts, 0);
  for (size_t i = 2; i < gaps.size(); i += 5) gaps[i] = passing_gaps[i] = nullptr;
  EXPECT_EQ(resolve(listed(passing_gaps), fresh), resolve(listed(gaps), fresh));
}

}  // namespace
}  // namespace reference_resolver::ja
