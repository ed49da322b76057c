// What must hold of the shipped rule texts: they lex, parse and compile without a problem, and
// real sentences give the findings their rules promise (and clean contract prose none).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"
#include "lint/mecab_tokenizer/test_cache.hpp"
#include "lint/youjiyougo/youjiyougo_lint.hpp"
#include "lint/youjiyougo_dsl/compile.hpp"
#include "lint/youjiyougo_dsl/lexer.hpp"
#include "lint/youjiyougo_dsl/parser.hpp"
#include "lint/youjiyougo_parser/predicates.hpp"
#include "lint/zarvi_lint/linter.hpp"
#include "lint/zarvi_lint_core/test_tokenizer.hpp"

namespace youjiyougo {
namespace {

using youjiyougo_dsl::Definition;
using youjiyougo_dsl::RuleItem;
using youjiyougo_dsl::TokenKind;

const std::vector<std::pair<std::string, std::string_view>>& shipped_texts() {
  static const std::vector<std::pair<std::string, std::string_view>> texts = {
      {"preprocess", embedded_preprocess_text()}, {"rules", embedded_rules_text()}};
  return texts;
}

// The checks below work on bytes. Together they fix a layout of lines that end in a single line
// feed, with no blank line between sets and a closing brace as the very last byte, so a text saved
// with a trailing newline or with CRLF line ends fails here.
TEST(ShippedRules, TextsArePlainUtf8Lines) {
  for (const auto& [name, text] : shipped_texts()) {
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF") << name;
    EXPECT_NE(text.back(), '\n') << name;
    EXPECT_EQ(text.find('\r'), std::string_view::npos) << name;
    EXPECT_EQ(text.find('\t'), std::string_view::npos) << name;
    EXPECT_EQ(text.find("\n\n"), std::string_view::npos) << name;
    EXPECT_EQ(text.back(), '}') << name;
  }
  EXPECT_TRUE(embedded_preprocess_text().starts_with("set 基本的な品詞についての定義 {\n"));
  EXPECT_TRUE(embedded_rules_text().starts_with("set JsYy9104 文頭に句点「。」があります。 {\n"));
}

TEST(ShippedRules, LexWithoutErrorTokensOrEmptyIdentifiers) {
  for (const auto& [name, text] : shipped_texts()) {
    youjiyougo_dsl::Lexer lexer(text);
    size_t count = 0;
    for (;;) {
      const auto token = lexer.next_token();
      if (token.kind == TokenKind::Eof) break;
      ASSERT_NE(token.kind, TokenKind::Error) << name << ": " << render_token(token);
      if (token.kind == TokenKind::Ident) {
        ASSERT_FALSE(token.text.empty()) << name << ": " << render_token(token);
      }
      // A lexer that takes at least one byte for each token cannot give more tokens than the text
      // has bytes, and a text whose names take several bytes stays well below that. One that
      // stands still at a place reaches the bound, and the test ends instead of looping forever.
      ASSERT_LT(++count, text.size()) << name << ": the lexer makes no progress";
    }
  }
}

TEST(ShippedRules, ParseAndCompileWithoutProblems) {
  for (const auto& [name, text] : shipped_texts()) {
    const auto items = youjiyougo_dsl::parse_str(text);
    ASSERT_FALSE(items.empty()) << name;
    for (const auto& item : items) {
      // A parse problem comes back as an Error item among the good ones, not as a failure of
      // parse_str, so a non-empty result proves nothing until each item has been looked at.
      const auto* error = std::get_if<RuleItem::Error>(&item.node);
      ASSERT_EQ(error, nullptr) << name << ": " << error->error.display();
      EXPECT_EQ(std::get_if<RuleItem::Include>(&item.node), nullptr) << name;
    }
    const auto set = youjiyougo_dsl::compile_rule_items(items);
    std::string errors;
    for (const auto& e : set.errors)
      errors += e.message + " at line " + std::to_string(e.span.line) + "\n";
    EXPECT_TRUE(set.errors.empty()) << name << ":\n" << errors;
  }
}

TEST(ShippedRules, EveryPreprocessPhraseIsPublicAndEveryRuleSetReports) {
  const auto pre = youjiyougo_dsl::parse_str(embedded_preprocess_text());
  for (const auto& item : pre) {
    const auto* set = std::get_if<RuleItem::Set>(&item.node);
    if (!set) continue;
    for (const auto& d : set->definitions)
      EXPECT_EQ(std::get_if<Definition::Phrase>(&d.node), nullptr) << *set->name;
  }
  const auto rules = youjiyougo_dsl::parse_str(embedded_rules_text());
  size_t without_message = 0;
  for (const auto& item : rules) {
    const auto* set = std::get_if<RuleItem::Set>(&item.node);
    ASSERT_NE(set, nullptr) << "rules text items stand in sets";
    // A set reports through a Message among its definitions. A set without one compiles without an
    // error but gives no finding of its own, so the count of such sets is held at exactly one.
    const bool reports = std::any_of(
        set->definitions.begin(), set->definitions.end(),
        [](const Definition& d) { return std::holds_alternative<Definition::Message>(d.node); });
    if (!reports) ++without_message;
  }
  EXPECT_EQ(without_message, 1u) << "only the shared definitions carry no message";
}

// The shared definitions of the rules text stand in its eleventh set, all public.
TEST(ShippedRules, SharedDefinitionsAreTheEleventhSet) {
  // The index counts top-level items, which is the same as counting sets here because the test
  // before this one asserts that the rules text holds nothing but sets. Putting a new set before
  // the shared one moves it and fails this test.
  const auto items = youjiyougo_dsl::parse_str(embedded_rules_text());
  ASSERT_GT(items.size(), 10u);
  const auto* set = std::get_if<RuleItem::Set>(&items[10].node);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->name, "共通定義");
  EXPECT_TRUE(set->definitions.empty());
  std::vector<std::string> names;
  for (const auto& d : set->public_)
    std::visit(
        [&](const auto& def) {
          // Convert definitions are passed over at compile time. They are described by a tag and a
          // path, and with a plain if the visitor would still have to compile `def.name` for them.
          if constexpr (!std::is_same_v<std::decay_t<decltype(def)>, Definition::Convert>)
            names.push_back(def.name);
        },
        d.node);
  EXPECT_EQ(names, (std::vector<std::string>{"句点", "読点", "読点（全角）", "行頭", "行末",
                                             "非行末", "非句点", "非句点非行末", "非読点",
                                             "非読点非行末", "非読点全角", "非読点全角非行末",
                                             "並列語句", "並列名詞", "並列動詞", "動詞への並列"}));
  // Index 4 is 行末, the fifth name in the list above. It is a class on the 品詞 value EOS, so for the
  // rules the end of a line is a token that a phrase can name, not a position.
  const auto* eos = std::get_if<Definition::Class>(&set->public_[4].node);
  ASSERT_NE(eos, nullptr);
  EXPECT_EQ(eos->features, (std::map<std::string, std::string>{{"品詞", "EOS"}}));
}

TEST(ShippedRules, ConvertItemsKeepTheirTextOrderAndDuplicates) {
  std::vector<std::string> converts;
  for (const auto& item : youjiyougo_dsl::parse_str(embedded_preprocess_text())) {
    const auto* d = std::get_if<RuleItem::DefinitionItem>(&item.node);
    if (!d) continue;
    const auto* c = std::get_if<Definition::Convert>(&d->definition.node);
    ASSERT_NE(c, nullptr);
    std::string path;
    for (const auto& p : c->pos) path += " " + p;
    converts.push_back(c->tag + ":" + path);
  }
  // Compared as a list and not as a map, because a tag may stand on several lines: JF has three
  // paths and JK two. A map keyed by tag would keep one path of each and hide a lost line.
  const std::vector<std::string> want = {"N: 名詞",
                                         "ND: 名詞 代名詞",
                                         "NF: 名詞 普通名詞",
                                         "NH ﾋﾂﾞｹ: 名詞 日付",
                                         "NH 章: 名詞 条文番号 章",
                                         "NH 節: 名詞 条文番号 節",
                                         "NH 款: 名詞 条文番号 款",
                                         "NH 条: 名詞 条文番号 条",
                                         "NH 項: 名詞 条文番号 項",
                                         "NH 号: 名詞 条文番号 号",
                                         "NH 符: 名詞 条文番号 符",
                                         "NJ: 名詞 接尾 助数詞",
                                         "NK: 名詞 固有名詞",
                                         "NKﾁﾒｲ: 名詞 固有名詞 地域",
                                         "NKﾎｳ: 名詞 法律",
                                         "NY: 名詞 接尾",
                                         "NZ: 名詞 接尾 結合",
                                         "L: 名詞 形容動詞語幹",
                                         "LZ: 名詞 形容動詞語幹 副詞化助詞",
                                         "ｽｳｼﾞ: 名詞 数",
                                         "K: 形容詞",
                                         "KZ: 形容詞 自立",
                                         "D: 動詞",
                                         "J: 助詞",
                                         "JE: 助詞 終助詞",
                                         "JF: 助詞 副助詞",
                                         "JF: 助詞 並立助詞",
                                         "JF: 助詞 副詞化",
                                         "JK: 助詞 格助詞",
                                         "JK: 助詞 連体化",
                                         "JS: 助詞 接続助詞",
                                         "Jｹ: 助詞 係助詞",
                                         "V: 助動詞",
                                         "NB: 接頭詞",
                                         "NA: 接頭詞 名詞接続",
                                         "F: 副詞",
                                         "T: 連体詞",
                                         "S: 接続詞",
                                         "ｷｺﾞｳ: 記号",
                                         "ｱｷ: 記号 空白",
                                         "ｷｺﾞｳ: フィラー",
                                         "R: その他"};
  EXPECT_EQ(converts, want);
}

// The shipped lint behind the lint framework, over the shipped dictionary.
class ShippedLint : public ::testing::Test {
 protected:
  // gtest calls this once before the first test of the suite and TearDownTestSuite once after the
  // last, so the tests share one loaded linter and must leave it as they found it.
  static void SetUpTestSuite() {
    auto ja = mecab_tokenizer::MecabTokenizer::from_path(
        mecab_tokenizer::testing::shipped_dictionary().string());
    ASSERT_TRUE(ja);
    zarvi_lint::LinterConfig config;
    config.youjiyougo = true;
    auto linter = zarvi_lint::Linter::create(
        std::move(*ja), std::make_unique<zarvi_lint_core::testing::WordTokenizer>("test::En"),
        config);
    ASSERT_TRUE(linter) << linter.error().message();
    linter_ = new zarvi_lint::Linter(std::move(*linter));
  }
  static void TearDownTestSuite() {
    delete linter_;
    linter_ = nullptr;
  }

  // The findings of each text, a text being one block.
  static std::vector<std::vector<zarvi_lint_core::Lint>> findings(
      const std::vector<std::string>& texts) {
    // One slot per text is made up front, so a text without findings keeps an empty list and
    // got[i] belongs to texts[i]. `span.block` is the index of the text in the call, and `at`
    // throws should it lie outside. After a failed check the failure is recorded and the empty
    // lists are returned, so a caller may index the result by text in either case.
    std::vector<std::vector<zarvi_lint_core::Lint>> per_text(texts.size());
    auto out = linter_->check(texts, zarvi_lint_core::Lang::Ja);
    EXPECT_TRUE(out) << out.error().message();
    if (!out || !out->youjiyougo) return per_text;
    for (const auto& l : out->youjiyougo->lints) per_text.at(l.span.block).push_back(l);
    return per_text;
  }

  static zarvi_lint::Linter* linter_;
};

zarvi_lint::Linter* ShippedLint::linter_ = nullptr;

TEST_F(ShippedLint, LineBeginningWithFullStop) {
  const auto got = findings({"。甲は乙に通知する。"});
  ASSERT_EQ(got[0].size(), 1u);
  EXPECT_EQ(got[0][0].message, "JsYy9104, 文頭に句点「。」があります。");
  EXPECT_EQ(got[0][0].name, "句点始端チェック");
  EXPECT_EQ(got[0][0].span.start, 0u);
}

// A feature name the predicate does not know has to count as a mismatch. If it were skipped
// instead, a class that tests 品詞細分類1 would match on its other values alone and its rules would
// begin to report.
TEST_F(ShippedLint, ClassesOnAnUnknownFeatureNeverMatch) {
  size_t classes = 0;
  for (const auto& item : youjiyougo_dsl::parse_str(embedded_rules_text())) {
    const auto* set = std::get_if<RuleItem::Set>(&item.node);
    if (!set) continue;
    for (const auto* defs : {&set->definitions, &set->public_}) {
      for (const auto& d : *defs) {
        const auto* c = std::get_if<Definition::Class>(&d.node);
        if (!c || !c->features.count("品詞細分類1")) continue;
        ++classes;
        // A token that holds every other tested value.
        std::vector<std::string> features(9, "*");
        std::string surface = "１";
        // Slots 0, 1 and 2 of the feature list stand for 品詞, 品詞1 and 品詞2. Once they hold the
        // values the class asks for, a false result is owed to 品詞細分類1 and not to a mismatch in one
        // of these.
        for (const auto& [name, value] : c->features) {
          if (name == "品詞") features[0] = value;
          if (name == "品詞1") features[1] = value;
          if (name == "品詞2") features[2] = value;
        }
        tokenizer::Token token;
        token.surface = tokenizer::Text::make(surface);
        token.features = tokenizer::FeatureList::make(features);
        const youjiyougo_parser::Class predicate(c->features);
        for (auto mode :
             {youjiyougo_parser::MatchMode::Exact, youjiyougo_parser::MatchMode::Partial,
              youjiyougo_parser::MatchMode::Complemental})
          EXPECT_FALSE(predicate.test(token, mode)) << c->name;
      }
    }
  }
  // Guards the loop: if no class tested that feature, the expectations above would never run and
  // the test would pass with nothing checked.
  EXPECT_GT(classes, 0u);
  // So the digit-group rule that rests on them reports nothing.
  for (const auto& lints :
       findings({"１、０００円を支払う。", "代金は１，０００，０００円とする。"}))
    for (const auto& l : lints) EXPECT_NE(l.message.substr(0, 8), "JsYy9120") << l.message;
}

// The preprocess merges as the rules see them: a probe rule per tag reports the merged tokens.
TEST_F(ShippedLint, PreprocessMergesArticleNumbersNumbersAndCompounds) {
  // Each set has its own class c on one tag and a message that consists of that tag. A finding's
  // message therefore tells which tag a token got from the preprocess, and its word tells which
  // characters were merged into it.
  const std::string probe =
      "set { class c {\"品詞\": \"NH 条\",}; message 条: c -> \"NH 条\"; }\n"
      "set { class c {\"品詞\": \"NH 項\",}; message 項: c -> \"NH 項\"; }\n"
      "set { class c {\"品詞\": \"NH 符\",}; message 符: c -> \"NH 符\"; }\n"
      "set { class c {\"品詞\": \"N\",}; message 名詞: c -> \"N\"; }\n"
      "set { class c {\"品詞\": \"ｽｳｼﾞ\",}; message 数: c -> \"ｽｳｼﾞ\"; }\n"
      "set { class c {\"品詞\": \"LZ\",}; message 形容動詞: c -> \"LZ\"; }\n"
      "set { class c {\"品詞\": \"D\",}; message 動詞: c -> \"D\"; }";
  auto ja = mecab_tokenizer::MecabTokenizer::from_path(
      mecab_tokenizer::testing::shipped_dictionary().string());
  ASSERT_TRUE(ja);
  // A linter of its own, given the probe lint through register_lint in place of the shipped rules,
  // so that the shared `linter_` is not changed. The preprocess text is still the shipped one,
  // which is what the test is about.
  zarvi_lint::Linter linter(std::move(*ja),
                            std::make_unique<zarvi_lint_core::testing::WordTokenizer>("test::En"));
  linter.register_lint(YoujiYougoLint::build(probe, embedded_preprocess_text()),
                       zarvi_lint_core::Lang::Ja);
  const std::vector<std::string> texts = {
      "第３条の２第１項第２号イに定める。", "前条及び同条第２項の規定を準用する。",
      "本契約の締結に必要な費用は、１，０００円とする。", "乙は、速やかに報告書を提出した。"};
  auto out = linter.check(texts, zarvi_lint_core::Lang::Ja);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_TRUE(out->youjiyougo);
  // One map per text, from message to the words found, in the order of the findings. Reading a tag
  // that was never reported makes an empty list, so a missing merge shows as an unequal comparison
  // and not as an exception.
  std::vector<std::map<std::string, std::vector<std::string>>> words(texts.size());
  for (const auto& l : out->youjiyougo->lints) {
    words.at(l.span.block)[std::string(l.message)].push_back(std::string(l.word));
  }
  using Words = std::vector<std::string>;
  // The first text is cut into three references: 第３条の２ keeps its branch number, 第１項 stands alone,
  // and 第２号イ takes the letter with it and is tagged NH 符 as a whole. The comparisons are of whole
  // lists, so an extra token with the same tag would fail as well.
  EXPECT_EQ(words[0]["NH 条"], Words{"第３条の２"});
  EXPECT_EQ(words[0]["NH 項"], Words{"第１項"});
  EXPECT_EQ(words[0]["NH 符"], Words{"第２号イ"});
  EXPECT_EQ(words[0]["D"], Words{"定める"});
  EXPECT_EQ(words[1]["NH 条"], Words{"同条"});
  EXPECT_EQ(words[1]["NH 項"], Words{"第２項"});
  EXPECT_EQ(words[2]["N"], (Words{"本契約", "締結", "費用"}));
  EXPECT_EQ(words[2]["ｽｳｼﾞ"], Words{"１，０００"});
  EXPECT_EQ(words[2]["LZ"], Words{"必要な"});
  EXPECT_EQ(words[3]["LZ"], Words{"速やかに"});
  EXPECT_EQ(words[3]["N"], (Words{"乙", "報告書", "提出"}));
  EXPECT_EQ(words[3]["D"], Words{"し"});  // する keeps its auxiliary apart
}

struct Case {
  const char* text;
  std::vector<std::string> messages;  // in the order of the findings
};

// The cases are checked in one call and each expectation is the full list of messages in order. An
// empty list thus means that no shipped rule at all may report, so a new or widened rule that
// touches one of these sentences fails here. Sentences that look alike, such as 契約を取り消し及び解除する。 and
// 契約の取り消し及び解除をする。, mark the border of a rule: after を the form is a verb and nothing is found,
// after の it is a noun and 「取り消し」⇒「取消し」 is reported.
TEST_F(ShippedLint, SentencesGiveTheFindingsOfTheirRules) {
  const std::vector<Case> cases = {
      // Clean contract prose.
      {"甲及び乙は、本契約に基づき、誠実に協議する。", {}},
      {"乙は、第３条第１項の規定により、速やかに甲に通知しなければならない。", {}},
      {"前項の規定にかかわらず、甲は、本契約を解除することができる。", {}},
      {"本契約の有効期間は、２０２６年４月１日から１年間とする。", {}},
      {"甲は、乙の書面による同意を得て、第三者に本件業務を委託することができる。", {}},
      {"本契約に定めのない事項については、甲乙誠実に協議の上、解決する。", {}},
      {"乙は、本件商品の引渡しを受けた後、遅滞なく検査を行うものとする。", {}},
      {"ただし、甲の責めに帰すべき事由による場合は、この限りでない。", {}},
      {"（以下「本件業務」という。）", {}},
      {"この場合において、甲は、乙に対し、損害の賠償を請求することができる。", {}},
      {"甲は、前条の手続に従い、申込みの取消しを行う。", {}},
      {"本契約は、甲乙間の取引に関する基本的な事項を定めるものとする。", {}},
      {"乙は、甲から委託を受けた業務を、善良な管理者の注意をもって遂行する。", {}},
      {"甲は、乙に対し、本件業務の対価として、別紙に定める金額を支払う。", {}},
      {"乙は、本件業務の遂行に当たり、関係法令を遵守しなければならない。", {}},
      {"甲又は乙は、相手方が次の各号のいずれかに該当したときは、何らの催告を要せず、直ちに本契約の"
       "全部又は一部を解除することができる。",
       {}},
      {"前項の場合において、解除した当事者は、相手方に対し、損害の賠償を請求することができる。",
       {}},
      {"乙は、甲の事前の書面による承諾を得ないで、本契約上の地位を第三者に譲渡してはならない。",
       {}},
      {"本契約の有効期間は、本契約締結の日から１年間とし、期間満了の３か月前までにいずれの当事者か"
       "らも申出がないときは、同一の条件で更に１年間延長されるものとし、以後も同様とする。",
       {}},
      {"甲及び乙は、本契約に関して知り得た相手方の秘密情報を、第三者に開示し、又は漏えいしてはなら"
       "ない。",
       {}},
      {"前各項の規定は、本契約終了後も、なお効力を有する。", {}},
      {"本契約に関する一切の紛争については、東京地方裁判所を第一審の専属的合意管轄裁判所とする。",
       {}},
      {"乙が支払を遅延したときは、甲は、乙に対し、年１４．６パーセントの割合による遅延損害金を請求"
       "することができる。",
       {}},
      {"甲は、必要があると認めるときは、乙に対し、報告を求めることができる。", {}},
      {"本契約の締結を証するため、本書２通を作成し、甲乙記名押印の上、各１通を保有する。", {}},
      {"乙は、引渡しの日から６か月以内に契約不適合を発見したときは、甲に対し、その旨を通知しなけれ"
       "ばならない。",
       {}},
      {"第１２条第２項第３号に掲げる事由が生じた場合は、この限りでない。", {}},
      {"甲は、本件物件を現状有姿のまま乙に引き渡すものとする。", {}},
      {"乙は、月末までに当月分の利用料を甲の指定する銀行口座に振り込む方法により支払うものとする。",
       {}},
      {"振込手数料は、乙の負担とする。", {}},
      {"甲は、やむを得ない事由がある場合には、３０日前までに乙に通知することにより、本契約を解約す"
       "ることができる。",
       {}},
      {"本契約の内容は、甲乙協議の上、書面により変更することができる。", {}},
      {"乙は、再委託先に対し、本契約に基づき乙が負う義務と同等の義務を負わせるものとする。", {}},
      {"前条第１項の規定にかかわらず、甲は、次に掲げる場合には、乙の承諾を得ることなく本件情報を開"
       "示することができる。",
       {}},
      {"個人情報の取扱いについては、別途定める個人情報保護方針による。", {}},
      {"甲が指定する期日までに、乙は必要書類を提出する。", {}},
      {"なお、本条の規定は、本契約の終了後も有効に存続する。", {}},
      {"乙は、本件製品の仕様を変更しようとするときは、あらかじめ甲の承諾を得なければならない。",
       {}},
      {"第三者から権利侵害の申立てがあったときは、乙は、自己の費用と責任においてこれを解決する。",
       {}},
      {"令和８年４月１日", {}},
      {"東京都千代田区丸の内一丁目１番１号", {}},
      {"株式会社サンプル　代表取締役　山田太郎", {}},
      {"第１条（目的）", {}},
      {"（１）本件業務の範囲", {}},
      {"「本件業務」とは、別紙記載の業務をいう。", {}},
      {"甲は、乙の請求があったときは、速やかに当該資料を返還し、又は廃棄するものとする。", {}},
      {"本契約は、日本法に準拠し、日本法に従って解釈されるものとする。", {}},
      {"甲は、乙に対して、本件商品を売り渡し、乙は、これを買い受ける。", {}},
      {"乙は、契約の申込みを取り消すことができる。", {}},
      {"本件土地の明渡しは、令和８年３月末日までに行う。", {}},
      {"乙は、甲に対し、売買代金の全額を支払うまで、本件商品の所有権を留保する。", {}},
      {"本件建物の賃料は、月額金１００，０００円（消費税別）とする。", {}},
      {"乙は、本件業務に関し、次に掲げる事項を甲に報告しなければならない。", {}},
      {"一　本件業務の進捗状況", {}},
      {"二　その他甲が必要と認める事項", {}},
      {"甲は、乙に対し、合理的な範囲で協力するものとする。", {}},
      {"甲及び乙は、反社会的勢力に該当しないことを表明し、保証する。", {}},
      {"価格は軒並み上昇した。", {}},
      {"ボタンをおし、画面を確認する。", {}},
      {"売上高は増加の一途をたどる。", {}},
      {"甲の指定する所に納入する。", {}},
      {"納入の時期は、甲乙協議の上定める。", {}},
      {"乙は、その事実を知った時から２週間以内に通知する。", {}},
      {"当該物品の所有権は、引渡しの時に移転する。", {}},
      {"甲は、乙が本契約に違反した事実を知ったときは、直ちに通知する。", {}},
      {"本件は、甲と乙との間の問題である。", {}},
      {"株式会社山田商事", {}},
      {"日本語の文章を書く。", {}},
      // Punctuation and brackets.
      {"。甲は乙に通知する。", {"JsYy9104, 文頭に句点「。」があります。"}},
      {"、甲は乙に通知する。", {"JsYy9105, 文頭に読点「、」があります。"}},
      {"甲は乙に通知する。。", {"JsYy9108, 句読点が連続しています。"}},
      {"甲は、、乙に通知する。", {"JsYy9108, 句読点が連続しています。"}},
      {"ただし甲の責めに帰すべき事由による場合は、この限りでない。",
       {"JsYy9122, 「ただし」の後に読点「、」が必要です。"}},
      {"なお本件の詳細は、別途定める。", {"JsYy9112, 「なお」の後に読点「、」が必要です。"}},
      {"この場合において甲は、乙に通知する。",
       {"JsYy9116, 「この場合において」の後に読点「、」が必要です。"}},
      // The statute phrasing: the comma comes after は or も.
      {"この場合においては、掲示を始めた日から二週間を経過したときに。", {}},
      {"この場合においても、同様とする。", {}},
      {"（以下「本件業務」という）", {"JsYy9102, 「という）」句点「。」が必要です。"}},
      {"（第５条に定めるものを除く）", {"JsYy9102, 「除く）」句点「。」が必要です。"}},
      // An article's caption is a heading, alone or before the text; a parenthesis after an
      // article number that the sentence goes on from is not.
      {"第五十九条　（設立時募集株式の申込み）", {}},
      {"第五十九条の二（設立時募集株式の払込み）　設立時募集株式の引受人は、払込みを行う。", {}},
      {"第５条（第３項に定めるものを除く）の規定を準用する。",
       {"JsYy9102, 「除く）」句点「。」が必要です。"}},
      // A caption on a line of its own ends in a noun, which a 連用形 is here.
      {"（名称の使用の申込み）", {}},
      {"　（設立時募集株式の払込金額の払込み）", {}},
      {"（株券不所持の申出）", {}},
      // An aside that stands for the predicate before it belongs to the sentence that goes on
      // after it; a bracketed sentence after a predicate, or an aside that ends the sentence,
      // still asks for its full stop.
      {"その事由が終了する（その終了の時から六箇月を経過する）までの間は、時効は、完成しない。",
       {}},
      {"その事由が終了する（確定判決によって権利が確定することなくその事由が終了した場合にあって"
       "は、その終了の時から六箇月を経過する）までの間は、時効は、完成しない。",
       {}},
      {"期間が満了する（第三条（適用除外）に規定する場合にあっては、その通知を受けた日から一年を経"
       "過する）日までに届け出る。",
       {}},
      {"通知を受けた（同項の規定により通知を受けたものとみなされる）日から起算する。", {}},
      {"甲に通知する（電子メールによる通知を含む）ものとする。",
       {"JsYy9102, 「含む）」句点「。」が必要です。"}},
      {"乙が受けた（第三項の規定により受けたものとみなされる場合を含む）とき",
       {"JsYy9102, 「含む）」句点「。」が必要です。"}},
      {"甲が指定する者（乙を除く）は、出席する。", {"JsYy9102, 「除く）」句点「。」が必要です。"}},
      {"その事由が終了する（その終了の時から六箇月を経過する）。",
       {"JsYy9102, 「する）」句点「。」が必要です。"}},
      {"その事由が終了する（その終了の時から六箇月を経過する）",
       {"JsYy9102, 「する）」句点「。」が必要です。"}},
      // The words a 読み替え quotes are the other provision's, brackets and commas included.
      {"同項ただし書中「六箇月」とあるのは「一年」とする。", {}},
      {"同条第一項中「取締役（」とあるのは「取締役（監査等委員である取締役を除く。）（」と、同項中"
       "「前項の「第一号」とあるのは、「第二項の「第三号」と読み替えるものとする。",
       {}},
      {"「取締役（」とあり、及び「取締役会（」とあるのは、それぞれ「清算人（」及び「清算人会（」と"
       "する。",
       {}},
      {"「甲（」及び「乙」は、丙をいう。",
       {"JsYy9203, 開き丸括弧”（”と閉じ丸括弧”）”の数が合っていません。"}},
      {"同項中「甲（」とあるのは「乙（」と読み替え、（丙を除く。",
       {"JsYy9203, 開き丸括弧”（”と閉じ丸括弧”）”の数が合っていません。"}},
      // A bracket that the analyser joins to the symbols before it is still counted.
      {"当社のポリシー（https://example.jp/a/）に従う。", {}},
      {"「https://example.jp/」を参照する。", {}},
      {"詳細は（A/B/）（C を参照する。",
       {"JsYy9203, 開き丸括弧”（”と閉じ丸括弧”）”の数が合っていません。"}},
      {"損害の賠償について協議する（）。", {"JsYy9201, 括弧の中が空です。"}},
      {"甲は「本件商品を乙に引き渡す。",
       {"JsYy9202, 開きカギ括弧”「”と閉じカギ括弧”」”の数が合っていません。"}},
      {"甲は本件商品（付属品を含む。を乙に引き渡す。",
       {"JsYy9203, 開き丸括弧”（”と閉じ丸括弧”）”の数が合っていません。"}},
      {"甲は「本件商品、」を引き渡す。",
       {"JsYy9117, 閉じカギ括弧「」」の前に読点「、」があります。"}},
      {"本件は終了した。　次に進む。", {"JsYy9124, 句点「。」の後に空白があります。"}},
      {"また甲は乙に通知する。", {"JsYy9113, 文頭の「また」の後に読点「、」が必要です。"}},
      {"甲は通知する。したがって乙は受領する。",
       {"JsYy9114, 文頭の「したがって」の後に読点「、」が必要です。"}},
      {"すなわち甲の責任とする。", {"JsYy9115, 文頭の「すなわち」の後に読点「、」が必要です。"}},
      {"甲は、　乙に通知する。", {"JsYy9123, 読点「、」の後に空白があります。"}},
      {"，甲は乙に通知する。", {"JsYy9106, 文頭に読点「，」があります。"}},
      {"甲は乙に通知する．", {"JsYy9101, 「．」⇒「。」 句点には「。」を使用してください。"}},
      {"甲は『本件規程を遵守する。",
       {"JsYy9204, 開き二重カギ括弧”『”と閉じ二重カギ括弧”』”の数が合っていません。"}},
      {"【重要事項", {"JsYy9205, 開き隅付き括弧”【”と閉じ隅付き括弧”】”の数が合っていません。"}},
      {"乙は再委託しない事。",
       {"JsYy9109, 文末の「こと」、「とき」はひらがなで書いてください。",
        "JsYy2101, 「事」⇒「こと」 形式名詞は、原則として仮名で書きます。"}},
      {"「甲」及び「乙」（以下「当事者」という。）【注】『別紙』", {}},
      // Characters outside the common-use kanji.
      {"費用を補塡し、権利を剝奪し、𠮟責し、遡及して禁錮に処する。", {}},  // joyo kanji of 2010
      {"事実を隠蔽したとき。", {}},
      {"乙は、瑕疵の修補を請求することができる。", {"JsYy9401,「瑕疵」は常用漢字外です。"}},
      // Words.
      {"甲は、乙の申し込みを承諾した。",
       {"JsYy3302, 「申し込み」⇒「申込み」 "
        "活用のない語で読み間違えるおそれのない語については、送り仮名を省きます。"}},
      {"甲は、本契約を取り消し、乙に通知する。", {}},
      // A noun rule's form before a list that goes on to a verb is that verb's 連用形.
      {"代価を払い渡し又は供託したときは、", {}},
      {"遺言をし、撤回し、取り消し、又は変更することを妨げた者", {}},
      {"甲は、目的物を払い渡し、又は供託する。", {}},
      {"甲は、申し込み、又は解約することができる。", {}},
      {"乙は、申し込み、かつ、支払う。", {}},
      {"物を引き渡し、若しくは登記し、又は代金を支払う。", {}},
      {"書類を受け付け、又は返却する。", {}},
      {"契約を取り消し及び解除する。", {}},
      {"契約の取り消し及び解除をする。",
       {"JsYy3302, 「取り消し」⇒「取消し」 "
        "活用のない語で読み間違えるおそれのない語については、送り仮名を省きます。"}},
      {"取り消し又は変更を求める。",
       {"JsYy3302, 「取り消し」⇒「取消し」 "
        "活用のない語で読み間違えるおそれのない語については、送り仮名を省きます。"}},
      {"申し込み又は解約の申入れをする。",
       {"JsYy3302, 「申し込み」⇒「申込み」 "
        "活用のない語で読み間違えるおそれのない語については、送り仮名を省きます。"}},
      {"受け付けは午後五時までとする。",
       {"JsYy3303, 「受け付け」⇒「受付」 慣用語ですので、送り仮名は付けません。"}},
      {"甲は、乙に対し、本件商品を引き渡し、乙は、これを受領する。", {}},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.emplace_back(c.text);
  const auto got = findings(texts);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> messages;
    for (const auto& l : got[i]) messages.push_back(l.message);
    EXPECT_EQ(messages, cases[i].messages) << cases[i].text;
  }
}

// Every sentence of the Administrative Procedure Act as the government publishes it (the text
// follows the official notation rules of its date): the rules report only what is really off.
TEST_F(ShippedLint, StatuteSentencesGiveOnlyTrueFindings) {
  const char* dir = std::getenv("TAVU_TESTDATA");
  std::ifstream in(std::string(dir ? dir : "testdata") + "/statutes/gyosei-tetsuzuki-ho-2018.xml");
  ASSERT_TRUE(in);
  std::stringstream xml;
  xml << in.rdbuf();
  const std::string law = xml.str();
  std::vector<std::string> sentences;
  // A plain search takes the place of an XML parser. The pattern has no closing bracket, so tags
  // with attributes are found too, and an end tag does not match because of its slash. For a tag
  // without attributes at offset 0 around the one character 甲, open is 9 and close is 13, and the
  // length 13 - 9 - 1 = 3 is the bytes of 甲. What stands between is taken raw, so inner markup
  // would reach the rules as text.
  for (size_t at = law.find("<Sentence"); at != std::string::npos;
       at = law.find("<Sentence", at + 1)) {
    const size_t open = law.find('>', at);
    const size_t close = law.find("</Sentence>", open);
    ASSERT_NE(close, std::string::npos);
    sentences.push_back(law.substr(open + 1, close - open - 1));
  }
  // Holds the search and the data file to a known size. With fewer sentences the test would check
  // less, and the expectation at the end might still be met.
  ASSERT_EQ(sentences.size(), 290u);
  const auto got = findings(sentences);
  std::vector<std::string> reported;
  for (size_t i = 0; i < sentences.size(); ++i) {
    for (const auto& l : got[i]) reported.push_back(l.word + " " + l.message);
  }
  // はく奪: the common-use kanji of 2010 added 剝, and the notation rules of that year write 剝奪
  // (the provision predates them).
  const std::vector<std::string> expected = {
      "はく奪 JsYy3311, 「はく奪」⇒「剝奪」 "
      "「法令における漢字使用等について」では、常用漢字表に追加された漢字を用いて書くとされています"
      "。"};
  EXPECT_EQ(reported, expected);
}

// Reads a table of tab-separated rows; empty lines and lines that begin with # are passed over. A
// file that cannot be opened is recorded as a failure and gives no rows, with EXPECT because
// ASSERT cannot return from a function that has a result. An empty field after the last tab is
// dropped by getline, so a row with an empty last column is one field shorter and its size has to
// be tested before that column is read.
std::vector<std::vector<std::string>> read_table(const std::string& name) {
  std::ifstream in(std::string(YOUJIYOUGO_TABLES_DIR) + "/" + name);
  EXPECT_TRUE(in) << name;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, '\t')) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

// A text without `from` comes back unchanged, and later occurrences stay as they are. 受け付けは with
// 受け付け and 受付 gives 受付は; the sizes are in bytes and need not be equal.
std::string replace_first(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Every word rule of the tables that the text carries reports its wrong form inside its example
// sentence, and the sentence with the preferred form instead gives no finding of that rule.
TEST_F(ShippedLint, EveryWordRuleFindsItsWrongFormAndNotTheRightOne) {
  std::map<std::string, std::string> explanation;
  // Maps a rule code to its explanation. `at` throws on a row that is too short, and further down
  // on a code with no entry here, so a broken table stops the test at once.
  for (const auto& row : read_table("codes.tsv")) explanation[row.at(0)] = row.at(1);
  struct Word {
    std::string message, wrong, example, corrected;
    bool partial;  // reported inside any token that holds the wrong form
  };
  std::vector<Word> words;
  for (const auto& row : read_table("words.tsv")) {
    // The fifth column is an optional example sentence. Where it is missing or a dash, the wrong
    // form itself is the text to check.
    const std::string example = row.size() > 4 && row[4] != "-" ? row[4] : row[1];
    // Builds the message as the rule would report it, for instance JsYy3303, 「受け付け」⇒「受付」 followed
    // by a space and the explanation of JsYy3303. This string is the only link between a table row
    // and a shipped rule, so a change to the wording of the messages has to be made here too. A %
    // in the fourth column marks a partial rule.
    words.push_back({row[0] + ", 「" + row[1] + "」⇒「" + row[2] + "」 " + explanation.at(row[0]),
                     row[1], example, replace_first(example, row[1], row[2]), row[3] == "%"});
  }
  std::set<std::string> shipped;
  const auto lint = YoujiYougoLint::create();
  for (const auto& m : lint->messages()) {
    if (m.name != "誤用語チェック") continue;
    std::string text;
    for (const auto& part : m.template_)
      if (part.kind == youjiyougo_parser::MessagePart::Kind::Literal) text += part.text;
    shipped.insert(text);
  }
  std::vector<std::string> texts;
  std::vector<const Word*> checked;
  for (const auto& w : words) {
    if (!shipped.count(w.message)) continue;  // left out by the generator
    // The example becomes text 2i and its corrected form text 2i + 1, where i is the place in
    // `checked`; the three pushes have to stay together, as the results are read by these indexes.
    // `checked` points into `words`, which therefore must not grow from here on.
    checked.push_back(&w);
    texts.push_back(w.example);
    texts.push_back(w.corrected);
  }
  ASSERT_FALSE(checked.empty());
  const auto got = findings(texts);
  std::set<std::string> verified;
  for (size_t i = 0; i < checked.size(); ++i) {
    const auto& w = *checked[i];
    // Both the message and the word have to fit. A partial rule reports the token around the wrong
    // form, so the word just has to contain it; for the others the word has to be the wrong form
    // exactly.
    const auto has = [&](const std::vector<zarvi_lint_core::Lint>& lints) {
      return std::any_of(lints.begin(), lints.end(), [&](const zarvi_lint_core::Lint& l) {
        return l.message == w.message &&
               (w.partial ? l.word.find(w.wrong) != std::string::npos : l.word == w.wrong);
      });
    };
    EXPECT_TRUE(has(got[2 * i])) << w.example << " lacks " << w.message;
    EXPECT_FALSE(has(got[2 * i + 1])) << w.corrected << " still gives " << w.message;
    // The corrected sentence must be free of findings of all word rules, not just of this one. If
    // one row turned A into B and another B into C, following the first would lead to a new
    // complaint, and the contradiction shows here.
    const auto other_word =
        std::any_of(got[2 * i + 1].begin(), got[2 * i + 1].end(),
                    [](const zarvi_lint_core::Lint& l) { return l.name == "誤用語チェック"; });
    EXPECT_FALSE(other_word) << w.corrected << " gives a word finding";
    verified.insert(w.message);
  }
  // The other direction: rows without a shipped rule were passed over above, so here each shipped
  // word message has to have had a row. Otherwise a rule missing from the table would go untested
  // unnoticed.
  for (const auto& m : shipped) EXPECT_TRUE(verified.count(m)) << "no table row for " << m;
}

}  // namespace
}  // namespace youjiyougo
