// A linter that checks one document after another, edit by edit, answers each check with the
// bytes a linter that never saw the document before answers: the lints that keep what they
// found per block reuse only what still holds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lint/english_tokenizer/english_tokenizer.hpp"
#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"
#include "lint/mecab_tokenizer/test_cache.hpp"
#include "lint/zarvi_lint/linter.hpp"
#include "server/api_types/lint_results.hpp"

namespace api_types {
namespace {

// Definitions and their uses, words written two ways, spelling groups in both languages,
// mixed and multi-line texts.
const std::vector<std::string> kPool = {
    "株式会社ABC（以下「甲」という。）は、甲の製品を販売する。",
    "山田商事株式会社（以下「乙」という。）と甲は、本契約を締結する。",
    "甲及び乙は、本件業務委託契約に基づき協議する。",
    "甲および乙は、上記の事項を確認する。",
    "乙は、前記の通知を受けたときは、速やかに甲に報告する。",
    "本契約において「秘密情報」とは、開示された一切の情報をいう。",
    "秘密情報の取扱いは、別紙に定める。甲は秘密情報を管理する。",
    "価格は$100又は＄200とする。",
    "次に掲げる用語は、それぞれ次に定義する意味を有する。\n「対象製品」\n甲が製造する製品",
    "当社は、本サービスを提供する。当社及び甲は協力する。",
    "The colour of the by-product shall be grey.",
    "The color of the byproduct is gray, and the Licensee shall pay $5.",
    "第1条（目的）\n本契約は、甲乙間の取引について定める。",
    "丙は、甲乙の承諾を得て、業務を行う。",
    "当事者は、誠実に協議するものとする。",
    "この契約書は2通作成し、甲乙各1通を保有する。",
    "支払期日は、毎月末日とする。",
    "支払いは、銀行振込により行う。",
    "甲 shall pay the fee（以下「本件料金」という。）to 乙.",
    "",
    "甲は乙に対して通知する\r\n乙は甲に対して報告する",
    "X社（以下「甲」という。）は、乙に対し、本件料金を支払う。",
    "変更は書面にてご連絡ください。",
    "疑義は乙にご連絡下さい。",
};

class LintEditTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = mecab_tokenizer::MecabTokenizer::from_path(
        mecab_tokenizer::testing::shipped_dictionary().string());
    ASSERT_TRUE(made);
    base_ = std::move(*made).release();
  }

  // A linter of the server's main lints.
  static zarvi_lint::Linter linter() {
    zarvi_lint::LinterConfig config;
    config.ng_word = config.unamiously = config.oversight_ja = config.oversight_en = true;
    config.reference_resolver_ja = config.reference_resolver_en = true;
    auto ja = base_->share();
    EXPECT_TRUE(ja);
    auto made = zarvi_lint::Linter::create(
        std::move(*ja), std::make_unique<english_tokenizer::EnglishTokenizer>(false, true), config);
    EXPECT_TRUE(made);
    return std::move(*made);
  }

  static std::string answer(zarvi_lint::Linter& linter, const std::vector<std::string>& texts) {
    auto out = linter.check(texts, std::nullopt);
    EXPECT_TRUE(out);
    return out ? check_response(*out) : std::string();
  }

  static inline mecab_tokenizer::MecabTokenizer* base_ = nullptr;
};

TEST_F(LintEditTest, EveryEditAnswersAsAFreshCheck) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers look for memory faults, which the first edits of each kind already reach.
  constexpr int kEdits = 60;
#else
  constexpr int kEdits = 200;
#endif
  std::mt19937 random(20261218);
  const auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  // A pool text, most often with a mark that makes it a text of its own.
  const auto text = [&] {
    std::string t = kPool[pick(kPool.size())];
    if (pick(4) != 0) t += "（" + std::to_string(pick(1000)) + "）";
    return t;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back(text());
  zarvi_lint::Linter kept = linter();
  zarvi_lint::Linter first = linter();
  EXPECT_EQ(answer(kept, texts), answer(first, texts));
  for (int edit = 0; edit < kEdits; ++edit) {
    const size_t kind = texts.empty() ? 1 : pick(6);
    if (kind == 0 || kind == 4) {
      texts[pick(texts.size())] = text();
    } else if (kind == 5) {  // two neighbours change places: still found near where they were
      const size_t at = pick(texts.size());
      std::swap(texts[at], texts[at + 1 < texts.size() ? at + 1 : 0]);
    } else if (kind == 1) {
      texts.insert(texts.begin() + static_cast<long>(pick(texts.size() + 1)), text());
    } else if (kind == 2) {
      texts.erase(texts.begin() + static_cast<long>(pick(texts.size())));
    } else {  // a text moved far away
      const size_t from = pick(texts.size());
      std::string moved = std::move(texts[from]);
      texts.erase(texts.begin() + static_cast<long>(from));
      texts.insert(texts.begin() + static_cast<long>(pick(texts.size() + 1)), std::move(moved));
    }
    zarvi_lint::Linter fresh = linter();
    ASSERT_EQ(answer(kept, texts), answer(fresh, texts)) << "edit " << edit;
  }
}

// The same terms defined in the same order, one definition moved within its text: the checks
// after it that do not scan that text again still answer its new place.
TEST_F(LintEditTest, AMovedDefinitionKeepsItsNewPlace) {
  std::vector<std::string> texts;
  for (int i = 0; i < 20; ++i) texts.push_back(kPool[i % 8] + "（" + std::to_string(i) + "）");
  const std::string defining = kPool[0];  // 株式会社ABC（以下「甲」という。）…
  texts[3] = defining;
  zarvi_lint::Linter kept = linter();
  answer(kept, texts);
  const std::vector<std::vector<std::pair<size_t, std::string>>> edits = {
      {{3, "前文を置く。\n" + defining}},  // the definition moves on in its text
      {{15, "乙は甲に通知する。（改）"}},  // another text: the moved one is not scanned
      {{12, "甲は乙に報告する。（改）"}, {3, "前文。\n前文を置く。\n" + defining}},
      {{10, kPool[2] + "（改）"}},
  };
  for (size_t e = 0; e < edits.size(); ++e) {
    for (const auto& [at, text] : edits[e]) texts[at] = text;
    zarvi_lint::Linter fresh = linter();
    ASSERT_EQ(answer(kept, texts), answer(fresh, texts)) << "edit " << e;
  }
}

}  // namespace
}  // namespace api_types
