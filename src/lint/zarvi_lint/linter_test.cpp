/*
 * Drives Linter with small probe lints to see which stores a list of texts reaches, when the memo
 * answers, and how cancellation and errors come back. The stores own their lints, so each probe
 * lint writes into a struct shared with the test, where the count of resets tells a real run from
 * a memo answer. Other tests create a Linter with built-in lints switched on and look for their
 * findings in the right member. The FoldOutputs tests build store results by hand and need no
 * tokenizer.
 */
#include "lint/zarvi_lint/linter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "lint/testing/ipadic_replay.hpp"
#include "lint/zarvi_lint_core/test_tokenizer.hpp"

namespace zarvi_lint {
namespace {

namespace core = zarvi_lint_core;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Language detection takes the first two as Japanese alone and the third as English alone, which
// the tests of store selection rest on.
const std::string kJa = "甲は乙に対して通知する";
const std::string kJa2 = "乙は甲に対して報告する";
const std::string kEn = "the parties agree";

// `resets` grows by one per run of the store, while `lines` and `filters` grow by one per line, so
// the length of `filters` also tells how many lines the lint was given.
struct Probe {
  int resets = 0;
  int lines = 0;
  std::vector<bool> filters;
};

// Reports one finding per line whose text contains `needle` (every line when empty), into an
// output of type Out under its name; records what it saw in a shared probe.
template <class Out>
class FindingLint : public LintHooks {
 public:
  // The probe is shared rather than owned, because the test must still read it after the lint has
  // moved into the store.
  FindingLint(std::string name, std::shared_ptr<Probe> probe, std::string needle = "")
      : name_(std::move(name)), probe_(std::move(probe)), needle_(std::move(needle)) {}
  std::string_view name() const override { return name_; }
  void reset() override { ++probe_->resets; }
  bool wants_line() const override { return true; }
  bool wants_document_end() const override { return true; }
  core::HookResult check_line(core::LintContext& ctx, const core::Line& line) override {
    ++probe_->lines;
    probe_->filters.push_back(ctx.filter_by_lang);
    // Searching for an empty needle succeeds at position 0, so the default reports every line.
    if (line.text().find(needle_) == std::string::npos) return {};
    // The line's text becomes the word, so tests can tell from the findings which lines were seen
    // and in what order. The span covers the first character of the line: {block, 0, 1} at offset
    // 0.
    core::Lint lint{name_,
                    "found",
                    std::string(line.text()),
                    {ctx.block_index, ctx.char_offset, ctx.char_offset + 1},
                    core::Level::Warning};
    // Works for output types with a `lints` member, here NgWordOutput and VoiceLintOutput.
    ctx.outputs.get_or_create<Out>(name_).lints.push_back(std::move(lint));
    return {};
  }
  core::HookResult check_document_end(core::LintContext& ctx) override {
    ctx.outputs.get_or_create<Out>(name_);  // an empty output when nothing was found
    return {};
  }

 private:
  std::string name_;
  std::shared_ptr<Probe> probe_;
  std::string needle_;
};

// Puts a fixed value under a name at document end.
template <class Value>
class FixedLint : public LintHooks {
 public:
  FixedLint(std::string name, Value value) : name_(std::move(name)), value_(std::move(value)) {}
  std::string_view name() const override { return name_; }
  bool wants_document_end() const override { return true; }
  core::HookResult check_document_end(core::LintContext& ctx) override {
    ctx.outputs.put(name_, value_);
    return {};
  }

 private:
  std::string name_;
  Value value_;
};

// Sets a flag in its document-end hook.
class CancellingLint : public LintHooks {
 public:
  // The flag is taken by value; the test relies on copies sharing one state, so that cancelling
  // this copy cancels the check.
  explicit CancellingLint(base::CancelFlag flag) : flag_(std::move(flag)) {}
  std::string_view name() const override { return "canceller"; }
  bool wants_document_end() const override { return true; }
  core::HookResult check_document_end(core::LintContext&) override {
    // Set at document end, when the Japanese lines have been seen, so that the English store is
    // the next thing to be stopped.
    flag_.cancel();
    return {};
  }

 private:
  base::CancelFlag flag_;
};

// One probe per store, so a test can tell which of the two ran.
struct LinterFixture : ::testing::Test {
  std::shared_ptr<int> ja_calls = std::make_shared<int>(0);
  std::shared_ptr<Probe> ja_probe = std::make_shared<Probe>();
  std::shared_ptr<Probe> en_probe = std::make_shared<Probe>();

  // Leaves the lint switches off, so the stores start without lints and each test registers what
  // it needs.
  Linter make(bool output_document = false) {
    LinterConfig config;
    config.output_document = output_document;
    auto linter =
        Linter::create(std::make_unique<core::testing::WordTokenizer>("test::LinterJa", ja_calls),
                       std::make_unique<core::testing::WordTokenizer>("test::LinterEn"), config);
    // EXPECT and not ASSERT, because ASSERT returns without a value, which a function returning a
    // Linter cannot do.
    EXPECT_TRUE(linter);
    return std::move(*linter);
  }
  // The same name in both stores, so both outputs fold into the one ng_word member while each lint
  // reports to its own probe.
  void add_ng_word_lints(Linter& l) {
    l.register_lint(std::make_unique<FindingLint<core::NgWordOutput>>("ng_word", ja_probe),
                    Lang::Ja);
    l.register_lint(std::make_unique<FindingLint<core::NgWordOutput>>("ng_word", en_probe),
                    Lang::En);
  }
};

TEST_F(LinterFixture, EmptyListWithoutLanguageRunsNoStore) {
  Linter l = make(true);
  add_ng_word_lints(l);
  // Without texts no language bit is set, so neither store is chosen and the output stays at its
  // default, even with the document switched on.
  auto r = l.check_shared_with_cancel({}, std::nullopt, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(**r, CheckOutput{});
  EXPECT_EQ(ja_probe->resets + en_probe->resets, 0);
  auto again = l.check_shared_with_cancel({}, std::nullopt, {});
  // Compares the pointers, not the contents: a second run would have made a new object.
  EXPECT_EQ(*again, *r);  // the memo
}

TEST_F(LinterFixture, EmptyListWithJapaneseGivesAnEmptyDocument) {
  Linter l = make(true);
  // The given language runs its store whatever the texts are, so there is a document, though
  // without blocks.
  auto r = l.check({}, Lang::Ja);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->document);
  EXPECT_THAT(r->document->blocks, IsEmpty());
}

TEST_F(LinterFixture, JapaneseOnlyRunsTheJapaneseStoreUnfiltered) {
  Linter l = make(true);
  add_ng_word_lints(l);
  std::vector<std::string> texts = {kJa, kJa2};
  auto r = l.check(texts, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(en_probe->resets, 0);
  // One entry for each of the two single-line texts, false because the English store does not run
  // beside it.
  EXPECT_THAT(ja_probe->filters, ElementsAre(false, false));
  ASSERT_TRUE(r->ng_word);
  EXPECT_EQ(r->ng_word->lints.size(), 2u);
  ASSERT_TRUE(r->document);
  EXPECT_EQ(r->document->blocks.size(), 2u);
}

TEST_F(LinterFixture, MixedTextsRunBothStoresFilteredJapaneseFirst) {
  Linter l = make();
  add_ng_word_lints(l);
  std::vector<std::string> texts = {kEn, kJa};
  auto r = l.check(texts, std::nullopt);
  ASSERT_TRUE(r);
  // A single entry each: with the filter on, a store passes its lint just the text of its own
  // language.
  EXPECT_THAT(ja_probe->filters, ElementsAre(true));
  EXPECT_THAT(en_probe->filters, ElementsAre(true));
  ASSERT_TRUE(r->ng_word);
  ASSERT_EQ(r->ng_word->lints.size(), 2u);
  // The order follows the stores, not the texts: the Japanese text is second in the list but its
  // finding comes first, and its span keeps block 1.
  EXPECT_EQ(r->ng_word->lints[0].word, kJa);
  EXPECT_EQ(r->ng_word->lints[0].span.block, 1u);
  EXPECT_EQ(r->ng_word->lints[1].word, kEn);
  EXPECT_FALSE(r->document);
}

TEST_F(LinterFixture, ATextOfBothLanguagesRunsBothStores) {
  Linter l = make();
  add_ng_word_lints(l);
  std::vector<std::string> texts = {"Agreement"};  // a single English word: mask 3
  ASSERT_TRUE(l.check(texts, std::nullopt));
  // The filter is on, yet both lints see the line because the text's mask contains both languages.
  EXPECT_THAT(ja_probe->filters, ElementsAre(true));
  EXPECT_THAT(en_probe->filters, ElementsAre(true));
}

TEST_F(LinterFixture, GivenTextsAnswerLikeLentOnes) {
  // Long enough to live outside the string object, so that a taken text hands its buffer over.
  std::string long_ja, long_en;
  for (int i = 0; i < 3; ++i) {
    long_ja += "丙は丁に対して" + std::to_string(i) + "を通知する ";
    long_en += "the lessee shall give notice " + std::to_string(i) + " ";
  }
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::string> words;  // of the findings: the Japanese store's, then the English
  };
  const std::vector<Case> cases = {
      {{long_ja}, {long_ja}},
      {{long_ja + "\n" + kJa2, kJa}, {long_ja, kJa2, kJa}},  // a text of lines is copied
      {{long_en, long_ja}, {long_ja, long_en}},              // both stores read the texts
      {{"Agreement"}, {"Agreement", "Agreement"}},           // one text of both languages
  };
  for (const Case& c : cases) {
    Linter l = make(true);
    add_ng_word_lints(l);
    std::vector<std::string> given = c.texts;
    // Moves a copy, as c.texts is needed again below for the lent check.
    auto r = l.check_with_cancel(std::move(given), std::nullopt, {});
    ASSERT_TRUE(r);
    std::vector<std::string> words;
    if (r->ng_word) {
      for (const auto& lint : r->ng_word->lints) words.emplace_back(lint.word);
    }
    // The words are the lines that the lints saw, so this checks the text content after the
    // strings were taken as well as the store order.
    EXPECT_EQ(words, c.words) << c.texts[0].substr(0, 30);
    // The same answer as a check of texts it only reads, which the block cache may serve.
    auto lent = l.check(c.texts, std::nullopt);
    ASSERT_TRUE(lent);
    // The document is on, so its blocks are compared too. The lent check has the keys and language
    // of the one before it and can be answered from the memo, which works because the keys were
    // computed before the strings were given up.
    EXPECT_EQ(*lent, *r);
  }
  // Very many texts given are held packed, their blocks pointing into them.
  std::vector<std::string> many;
  // The <= makes one text more than the limit, the smallest count treated as very many.
  for (size_t i = 0; i <= core::kMostKeptTexts; ++i) {
    // Mixes both languages, short texts that differ by their number, empty texts and texts ending
    // in a newline, so the packed form meets each of these kinds.
    const std::string kinds[] = {long_ja, long_en, kJa + std::to_string(i), "", long_ja + "\n"};
    many.push_back(kinds[i % 5]);
  }
  Linter l = make(true);
  add_ng_word_lints(l);
  std::vector<std::string> given = many;
  auto r = l.check_with_cancel(std::move(given), std::nullopt, {});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->ng_word);
  EXPECT_FALSE(r->ng_word->lints.empty());
  // Above the limit nothing is remembered, so this runs the stores again on the lent list and
  // compares two separate results.
  auto lent = l.check(many, std::nullopt);
  ASSERT_TRUE(lent);
  EXPECT_EQ(*lent, *r);
}

TEST_F(LinterFixture, MemoAnswersTheSameTextsAndLanguage) {
  Linter l = make();
  add_ng_word_lints(l);
  std::vector<std::string> texts = {kJa, kJa2};
  auto first = l.check_shared_with_cancel(texts, std::nullopt, {});
  auto second = l.check_shared_with_cancel(texts, std::nullopt, {});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // Two checks but one reset, so the second never reached the store.
  EXPECT_EQ(ja_probe->resets, 1);
  // Another language, order or text runs again.
  ASSERT_TRUE(l.check(texts, Lang::Ja));
  // The texts are the same and the same store runs, but the memo compares the language as given,
  // and an absent one differs from Lang::Ja.
  EXPECT_EQ(ja_probe->resets, 2);
  std::vector<std::string> reversed = {kJa2, kJa};
  ASSERT_TRUE(l.check(reversed, Lang::Ja));
  // The keys are compared in order, so the same texts reversed count as another list.
  EXPECT_EQ(ja_probe->resets, 3);
  std::vector<std::string> changed = {kJa2, kJa + "。"};
  ASSERT_TRUE(l.check(changed, Lang::Ja));
  EXPECT_EQ(ja_probe->resets, 4);
  // check_with_cancel hands out a copy equal to the memo.
  auto copy = l.check_with_cancel(changed, Lang::Ja, {});
  ASSERT_TRUE(copy);
  // Still 4: the copying call goes through the same memo as the shared one.
  EXPECT_EQ(ja_probe->resets, 4);
  EXPECT_EQ(copy->ng_word->lints.size(), 2u);
  // A check of very many texts is not kept: it answers neither the same texts nor none.
  const std::vector<std::string> many(core::kMostKeptTexts + 1, kJa);
  ASSERT_TRUE(l.check(many, Lang::Ja));
  ASSERT_TRUE(l.check(many, Lang::Ja));
  // Up by two from 4, so the second of the equal checks ran the store again.
  EXPECT_EQ(ja_probe->resets, 6);
  // A wrong answer from the check before would carry ng_word findings; a true run over no lines
  // yields an empty output, which the fold drops.
  auto none = l.check({}, Lang::Ja);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->ng_word);
}

TEST_F(LinterFixture, PreCancelledCheckKeepsThePreviousMemo) {
  Linter l = make();
  add_ng_word_lints(l);
  std::vector<std::string> texts = {kJa};
  auto first = l.check_shared_with_cancel(texts, std::nullopt, {});
  ASSERT_TRUE(first);
  // This flag is set from the start, so the check ends before it compares keys or drops the memo.
  auto flag = base::CancelFlag::make(true);
  std::vector<std::string> other = {kJa2};
  auto cancelled = l.check_shared_with_cancel(other, std::nullopt, flag);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), LintError::Kind::Cancelled);
  auto again = l.check_shared_with_cancel(texts, std::nullopt, {});
  // The same object as the first answer: the cancelled check of other texts has not replaced it.
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(ja_probe->resets, 1);
}

TEST_F(LinterFixture, CancelledBetweenTheStores) {
  Linter l = make();
  add_ng_word_lints(l);
  auto flag = base::CancelFlag::make();
  // The lint holds a copy of the flag that is given to the check below, so the check is cancelled
  // from within its own Japanese store.
  l.register_lint(std::make_unique<CancellingLint>(flag), Lang::Ja);
  std::vector<std::string> texts = {kJa, kEn};
  auto r = l.check_with_cancel(texts, std::nullopt, flag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Lint was cancelled by caller");
  // The Japanese store ran once and the English one was never started, although the text list
  // needs both.
  EXPECT_EQ(ja_probe->resets, 1);
  EXPECT_EQ(en_probe->resets, 0);
}

TEST_F(LinterFixture, StoreErrorsPassThroughUnchanged) {
  Linter l = make();
  add_ng_word_lints(l);
  std::vector<std::string> texts = {"FAIL 甲は乙に"};
  // Giving the language makes sure that the Japanese store gets the text, whatever detection would
  // say of it.
  auto r = l.check(texts, Lang::Ja);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Tokenize error: cannot tokenize");
  // A store without lints and without the document output does not tokenise at all.
  Linter bare = make();
  auto nothing = bare.check(texts, Lang::Ja);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, CheckOutput{});
  // Still no lints, but the document output needs tokens, so the same text now fails.
  auto document = make(true).check(texts, Lang::Ja);
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().message(), "Tokenize error: cannot tokenize");
}

TEST_F(LinterFixture, LintsThatFindNothingLeaveTheirMemberAbsent) {
  Linter l = make();
  // The needle does not occur in the text, so the lint leaves an output without findings, and the
  // fold must not turn that into a present member.
  l.register_lint(
      std::make_unique<FindingLint<core::VoiceLintOutput>>("passive_voice", ja_probe, "none"),
      Lang::Ja);
  l.register_lint(std::make_unique<FindingLint<core::VoiceLintOutput>>("active_voice", ja_probe),
                  Lang::Ja);
  std::vector<std::string> texts = {kJa};
  auto r = l.check(texts, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->passive_voice);
  ASSERT_TRUE(r->active_voice);
  EXPECT_EQ(r->active_voice->lints.size(), 1u);
}

TEST_F(LinterFixture, NotationRulesSwapAtRunTimeAndAFailedSwapKeepsTheOldOnes) {
  LinterConfig config;
  config.notation_unify_ja = true;
  config.notation_unify_rules_ja = {{"r", "甲", "A", "m"}};
  auto made =
      Linter::create(std::make_unique<core::testing::WordTokenizer>("test::NotationJa"),
                     std::make_unique<core::testing::WordTokenizer>("test::NotationEn"), config);
  ASSERT_TRUE(made);
  Linter& l = *made;
  std::vector<std::string> texts = {"甲 は 乙"};
  // Checks the same texts on each call, so a change in the answer shows that both the lint and the
  // memo were replaced.
  auto froms = [&] {
    std::vector<std::string> out;
    auto r = l.check(texts, Lang::Ja);
    EXPECT_TRUE(r);
    if (r && r->notation_unify) {
      for (const auto& m : r->notation_unify->matches) out.push_back(m.from);
    }
    return out;
  };
  EXPECT_THAT(froms(), ElementsAre("甲"));
  ASSERT_TRUE(l.set_notation_unify_rules({{std::nullopt, "乙", "B", "m"}}));
  EXPECT_THAT(froms(), ElementsAre("乙"));  // the memo of the same texts is gone
  // An empty `from` is refused when the lint is built, which is before the old lint is replaced.
  auto failed = l.set_notation_unify_rules({{std::nullopt, "", "B", "m"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Check failed: pattern 0 is empty");
  // The rule of the last successful swap is still in force, not the one from the configuration.
  EXPECT_THAT(froms(), ElementsAre("乙"));

  // The Japanese rules are still the valid ones from above, so the failure comes from the English
  // set and must be returned by create although the Japanese lint was built.
  config.notation_unify_en = true;
  config.notation_unify_rules_en = {{std::nullopt, "", "x", "m"}};
  auto broken =
      Linter::create(std::make_unique<core::testing::WordTokenizer>("test::NotationJa"),
                     std::make_unique<core::testing::WordTokenizer>("test::NotationEn"), config);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "Check failed: pattern 0 is empty");
}

TEST_F(LinterFixture, OversightOfEachLanguageReachesTheOversightMember) {
  LinterConfig config;
  config.oversight_ja = true;
  config.oversight_en = true;
  auto l =
      Linter::create(std::make_unique<core::testing::WordTokenizer>("test::OversightJa"),
                     std::make_unique<core::testing::WordTokenizer>("test::OversightEn"), config);
  ASSERT_TRUE(l) << l.error().message();
  // Returns the group keys, or nothing when the member is absent, so a check without findings
  // compares as empty.
  auto keys = [&](std::vector<std::string> texts, Lang lang) {
    std::vector<std::string> out;
    auto r = l->check(texts, lang);
    EXPECT_TRUE(r);
    if (r && r->oversight) {
      for (const auto& g : r->oversight->inconsisitencies) out.push_back(g.key);
    }
    return out;
  };
  EXPECT_THAT(keys({"＄ と $"}, Lang::Ja), ElementsAre("$/＄"));
  // The two spellings stand in different texts, so the lint has to compare across the whole list
  // and not within one text.
  EXPECT_THAT(keys({"Colour and", "color"}, Lang::En), ElementsAre("colour"));
  // One spelling alone is no inconsistency.
  EXPECT_THAT(keys({"colour only"}, Lang::En), IsEmpty());
}

TEST_F(LinterFixture, ReadingPairsReachTheUnamiouslyMember) {
  lint_testing::ReplayTokenizer replay;
  // Each entry is a surface form, a tab and its comma-separated features. The two words differ in
  // spelling but share the reading オヨビ, which is what pairs them; the returned strings are used as
  // the texts to check.
  const std::string kanji = replay.add("及び\t接続詞,*,*,*,*,*,及び,オヨビ,オヨビ\n");
  const std::string kana = replay.add("および\t助詞,接続助詞,*,*,*,*,および,オヨビ,オヨビ\n");
  LinterConfig config;
  config.unamiously = true;
  // The tokenizer is copied after both entries were added, so the Linter's copy knows both texts.
  auto l =
      Linter::create(std::make_unique<lint_testing::ReplayTokenizer>(replay),
                     std::make_unique<core::testing::WordTokenizer>("test::UnamiouslyEn"), config);
  ASSERT_TRUE(l) << l.error().message();
  std::vector<std::string> texts = {kanji, kana};
  auto r = l->check(texts, Lang::Ja);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->unamiously);
  ASSERT_EQ(r->unamiously->inconsisitencies.size(), 1u);
  // The group is keyed by the shared reading, with one item for each of the two spellings.
  EXPECT_EQ(r->unamiously->inconsisitencies[0].key, "オヨビ");
  EXPECT_EQ(r->unamiously->inconsisitencies[0].items.size(), 2u);
}

// Builds a group with a single item that holds all the spans, its count being their number.
core::Inconsistency group(std::string key, std::vector<core::Span> spans) {
  return {std::move(key), {{"item", spans, spans.size()}}};
}

TEST(FoldOutputs, MergesByNameInStoreOrder) {
  core::StoreResult ja, en;
  // This side brings just an undefined referrer and the English side just a definition, so the
  // merged member has to hold one of each.
  ja.outputs.put("reference_resolver", core::ReferenceResolverOutput{{}, {{"甲", {0, 0, 1}}}});
  ja.outputs.put("law_name", core::LawNameOutput{});  // empty: dropped
  // One block here and none in the English document, so the block count tells below which of the
  // two was kept.
  ja.document = core::Document{{{}}};
  en.outputs.put(
      "reference_resolver",
      core::ReferenceResolverOutput{{core::Definition{{"Buyer", {1, 0, 5}}, {}, {}, {}}}, {}});
  // The sole output meant for ng_word here, so the member is present only if this other name leads
  // to it.
  en.outputs.put("ngword_en",
                 core::NgWordOutput{core::LintList({{"ngword_en", "m", "w", {1, 0, 1}, {}}})});
  en.outputs.put("notation_unify", core::NotationUnifyOutput{{{"id", {1, 2, 3}, "a", "b", "c"}}});
  en.document = core::Document{};
  std::vector<std::pair<Lang, StoreResult>> results;
  results.emplace_back(Lang::Ja, std::move(ja));
  results.emplace_back(Lang::En, std::move(en));
  const CheckOutput out = fold_outputs(std::move(results));
  ASSERT_TRUE(out.reference_resolver);
  EXPECT_EQ(out.reference_resolver->undefined_referrers.size(), 1u);
  EXPECT_EQ(out.reference_resolver->definitions.size(), 1u);
  EXPECT_FALSE(out.law_name);
  ASSERT_TRUE(out.ng_word);
  ASSERT_TRUE(out.notation_unify);
  ASSERT_TRUE(out.document);
  EXPECT_EQ(out.document->blocks.size(), 1u);  // the Japanese store's copy
}

TEST(FoldOutputs, OverlapFilterDropsCoveredReadingPairs) {
  core::StoreResult ja;
  ja.outputs.put("oversight", core::InconsistencyOutput{{group("o", {{0, 5, 10}, {2, 0, 4}})}});
  // Spans are block, start, end. "inside" goes because its second span {0, 6, 9} lies in {0, 5,
  // 10}, though block 1 has no covering span. "outside" stays, as it starts at 4, before 5. "edge"
  // equals {2, 0, 4} and so counts as covered.
  ja.outputs.put("unamiously", core::InconsistencyOutput{{group("inside", {{1, 0, 1}, {0, 6, 9}}),
                                                          group("outside", {{0, 4, 6}}),
                                                          group("edge", {{2, 0, 4}})}});
  std::vector<std::pair<Lang, StoreResult>> results;
  results.emplace_back(Lang::Ja, std::move(ja));
  const CheckOutput out = fold_outputs(std::move(results));
  ASSERT_TRUE(out.unamiously);
  ASSERT_EQ(out.unamiously->inconsisitencies.size(), 1u);
  EXPECT_EQ(out.unamiously->inconsisitencies[0].key, "outside");

  core::StoreResult all;
  all.outputs.put("oversight", core::InconsistencyOutput{{group("o", {{0, 0, 10}})}});
  all.outputs.put("unamiously", core::InconsistencyOutput{{group("u", {{0, 1, 2}})}});
  results.clear();
  results.emplace_back(Lang::Ja, std::move(all));
  const CheckOutput emptied = fold_outputs(std::move(results));
  // The filter erases groups after the merge, so the member remains with an empty list instead of
  // becoming absent.
  ASSERT_TRUE(emptied.unamiously);
  EXPECT_THAT(emptied.unamiously->inconsisitencies, IsEmpty());
}

TEST(FoldOutputs, BrokenInvariantsThrow) {
  // Folds a single Japanese result with one entry; the value is generic so that a test can pair a
  // name with any type.
  const auto fold_one = [](std::string name, auto value) {
    core::StoreResult r;
    r.outputs.put(name, std::move(value));
    std::vector<std::pair<Lang, StoreResult>> results;
    results.emplace_back(Lang::Ja, std::move(r));
    return fold_outputs(std::move(results));
  };
  try {
    // A known name with another lint's output type: the message is the one given for that name.
    fold_one("ng_word", core::VoiceLintOutput{});
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "ng_word output type");
  }
  try {
    // The name is looked at before the value, so the int does not matter and the error names the
    // lint.
    fold_one("PrhLint", 1);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Unknown lint result: PrhLint");
  }
}

}  // namespace
}  // namespace zarvi_lint
