#include "lint/zarvi_lint_core/store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lint/zarvi_lint_core/block_memo.hpp"
#include "lint/zarvi_lint_core/test_tokenizer.hpp"

namespace zarvi_lint_core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Log = std::vector<std::string>;

// Records every hook call with the context's position in a shared log.
class RecordingLint : public LintHooks {
 public:
  struct Options {
    std::string name = "rec";
    std::vector<std::string> hooks;   // hooks taken: "document", "line", "token_end", …
    std::string fail_on;              // the hook that fails, if any
    base::CancelFlag cancel_on_line;  // set during the first line hook
  };
  RecordingLint(Options o, std::shared_ptr<Log> log) : o_(std::move(o)), log_(std::move(log)) {}

  std::string_view name() const override { return o_.name; }
  void reset() override { log_->push_back(o_.name + ":reset"); }
  bool wants_document() const override { return takes("document"); }
  bool wants_document_end() const override { return takes("document_end"); }
  bool wants_text_block() const override { return takes("text_block"); }
  bool wants_text_block_end() const override { return takes("text_block_end"); }
  bool wants_line() const override { return takes("line"); }
  bool wants_line_end() const override { return takes("line_end"); }
  bool wants_token() const override { return takes("token"); }
  bool wants_token_end() const override { return takes("token_end"); }

  HookResult check_document(LintContext& c, const Blocks& b) override {
    return record("document", c, std::to_string(b.size()));
  }
  HookResult check_document_end(LintContext& c) override {
    c.outputs.get_or_create<int>(o_.name) += 1;
    return record("document_end", c);
  }
  HookResult check_text_block(LintContext& c, const Block&) override {
    return record("text_block", c);
  }
  HookResult check_text_block_end(LintContext& c) override { return record("text_block_end", c); }
  HookResult check_line(LintContext& c, const Line& l) override {
    o_.cancel_on_line.cancel();
    return record("line", c, std::string(l.text()) + "@" + std::to_string(c.char_offset));
  }
  HookResult check_line_end(LintContext& c) override { return record("line_end", c); }
  HookResult check_token(LintContext& c, const Token& t) override {
    return record("token", c, std::string(t.surface_text()));
  }
  HookResult check_token_end(LintContext& c) override { return record("token_end", c); }

 private:
  bool takes(std::string_view hook) const {
    return std::find(o_.hooks.begin(), o_.hooks.end(), hook) != o_.hooks.end();
  }
  HookResult record(std::string_view hook, LintContext& c, std::string detail = "") {
    std::string entry = o_.name + ":" + std::string(hook) + " b" + std::to_string(c.block_index) +
                        " l" + std::to_string(c.line_index);
    if (!detail.empty()) entry += " " + detail;
    log_->push_back(entry);
    if (hook == o_.fail_on) return base::unexpected(LintError::check(o_.name + " failed"));
    return {};
  }
  Options o_;
  std::shared_ptr<Log> log_;
};

struct StoreFixture : ::testing::Test {
  std::shared_ptr<Log> log = std::make_shared<Log>();
  LintStore store{std::make_unique<testing::WordTokenizer>(), Lang::Ja, false};

  void add(std::string name, std::vector<std::string> hooks, std::string fail_on = "",
           base::CancelFlag cancel_on_line = {}) {
    store.insert(std::make_unique<RecordingLint>(
        RecordingLint::Options{std::move(name), std::move(hooks), std::move(fail_on),
                               std::move(cancel_on_line)},
        log));
  }
  base::expected<StoreResult, LintError> check(std::vector<std::string> texts,
                                               std::vector<LangMask> masks, bool filter = false,
                                               base::CancelFlag cancel = {}) {
    return store.check(texts, masks, filter, cancel);
  }
};

TEST_F(StoreFixture, HookOrderAndPositions) {
  add("a", {"document", "text_block", "line", "token", "token_end", "line_end", "text_block_end",
            "document_end"});
  add("b", {"line", "token_end"});
  auto r = check({"x y\r\nz", "w"}, {1, 1});
  ASSERT_TRUE(r);
  EXPECT_THAT(
      *log,
      ElementsAre("a:reset", "b:reset", "a:document b0 l0 2", "a:text_block b0 l0",
                  "a:line b0 l0 x y@0", "b:line b0 l0 x y@0", "a:token b0 l0 x",
                  "a:token_end b0 l0", "b:token_end b0 l0", "a:token b0 l0 y", "a:token_end b0 l0",
                  "b:token_end b0 l0", "a:line_end b0 l0", "a:line b0 l1 z@4", "b:line b0 l1 z@4",
                  "a:token b0 l1 z", "a:token_end b0 l1", "b:token_end b0 l1", "a:line_end b0 l1",
                  "a:text_block_end b0 l2", "a:text_block b1 l2", "a:line b1 l2 w@0",
                  "b:line b1 l2 w@0", "a:token b1 l2 w", "a:token_end b1 l2", "b:token_end b1 l2",
                  "a:line_end b1 l2", "a:text_block_end b1 l3", "a:document_end b2 l3"));
  EXPECT_EQ(*r->outputs.get<int>("a"), 1);
  EXPECT_FALSE(r->document.has_value());
}

TEST_F(StoreFixture, NoTextsStillRunsDocumentHooks) {
  add("a", {"document", "line", "document_end"});
  auto r = check({}, {});
  ASSERT_TRUE(r);
  EXPECT_THAT(*log, ElementsAre("a:reset", "a:document b0 l0 0", "a:document_end b0 l0"));
}

TEST_F(StoreFixture, FilteringSkipsForeignBlocksButCountsTheirLines) {
  add("a", {"document", "text_block", "line", "document_end"});
  auto r = check({"one\ntwo", "en a\nen b\nen c", "three"}, {1, 2, 3}, true);
  ASSERT_TRUE(r);
  EXPECT_THAT(
      *log, ElementsAre("a:reset", "a:text_block b0 l0", "a:line b0 l0 one@0", "a:line b0 l1 two@4",
                        "a:text_block b2 l5", "a:line b2 l5 three@0", "a:document_end b3 l6"));
}

TEST_F(StoreFixture, AllForeignBlocksRunOnlyDocumentEnd) {
  add("a", {"document", "text_block", "line", "token", "document_end"});
  auto r = check({"foreign a", "foreign b\nc"}, {2, 2}, true);
  ASSERT_TRUE(r);
  EXPECT_THAT(*log, ElementsAre("a:reset", "a:document_end b2 l3"));
}

TEST_F(StoreFixture, FirstFailureStopsEverything) {
  add("a", {"line", "token", "document_end"}, "line");
  add("b", {"line", "document_end"});
  auto r = check({"p q", "r"}, {1, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Check failed: a failed");
  EXPECT_THAT(*log, ElementsAre("a:reset", "b:reset", "a:line b0 l0 p q@0"));
}

TEST_F(StoreFixture, TokenizerFailureComesBeforeAnyHook) {
  add("a", {"document", "document_end"});
  auto r = check({"FAIL"}, {1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LintError::Kind::Tokenizer);
  EXPECT_THAT(*log, ElementsAre("a:reset"));
}

TEST_F(StoreFixture, CancellationBeforeAnyHookAndBetweenLines) {
  auto flag = base::CancelFlag::make(true);
  add("a", {"document", "line", "document_end"});
  auto r = check({"pre cancelled"}, {1}, false, flag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LintError::Kind::Cancelled);
  EXPECT_THAT(*log, ElementsAre("a:reset"));

  // Set during the first line: its tokens still run, the next line does not.
  log->clear();
  flag = base::CancelFlag::make();
  add("a", {"line", "token", "document_end"}, "", flag);
  r = check({"u v\nnext line"}, {1}, false, flag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Lint was cancelled by caller");
  EXPECT_THAT(*log,
              ElementsAre("a:reset", "a:line b0 l0 u v@0", "a:token b0 l0 u", "a:token b0 l0 v"));
}

// A check that fails after its parse leaves the store nothing of the last parse to reuse: the
// next check of the same texts walks their own tokens.
TEST_F(StoreFixture, FailedCheckLeavesNoBlocksOfAnEarlierParse) {
  add("rec", {"token"});
  ASSERT_TRUE(check({"one two"}, {1}));
  add("rec", {"token", "document_end"}, "document_end");
  ASSERT_FALSE(check({"three four"}, {1}));
  add("rec", {"token"});
  log->clear();
  ASSERT_TRUE(check({"three four"}, {1}));
  EXPECT_THAT(*log, ElementsAre("rec:reset", "rec:token b0 l0 three", "rec:token b0 l0 four"));
}

TEST_F(StoreFixture, ReplacingALintKeepsResetOrderAndMovesItsHooksLast) {
  add("a", {"line"});
  add("b", {"line"});
  add("a", {"line", "document_end"});
  add("a", {"line", "document_end"});
  EXPECT_EQ(store.size(), 2u);
  auto r = check({"s"}, {1});
  ASSERT_TRUE(r);
  EXPECT_THAT(*log, ElementsAre("a:reset", "b:reset", "b:line b0 l0 s@0", "a:line b0 l0 s@0",
                                "a:document_end b1 l1"));
}

TEST(LintStore, EmptyStoreParsesAndReturnsTheDocument) {
  auto calls = std::make_shared<int>(0);
  LintStore store(std::make_unique<testing::WordTokenizer>("test::EmptyStore", calls), Lang::En,
                  true);
  std::vector<std::string> texts = {"empty store text", "skipped"};
  std::vector<LangMask> masks = {2, 1};
  auto r = store.check(texts, masks, true, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->outputs.empty());
  ASSERT_TRUE(r->document);
  ASSERT_EQ(r->document->blocks.size(), 2u);
  EXPECT_EQ(r->document->blocks[0].lines[0].tokens.size(), 3u);
  EXPECT_THAT(r->document->blocks[1].lines[0].tokens, IsEmpty());
  EXPECT_EQ(*calls, 1);
}

// Counts the tokens of each block through a memo of the last check, and keeps weak handles to
// the blocks it saw.
class MemoLint : public LintHooks {
 public:
  std::string_view name() const override { return "memo"; }
  void reset() override { memo_.start(); }
  bool wants_whole_block() const override { return true; }
  bool wants_document_end() const override { return true; }
  HookResult check_whole_block(LintContext& c, const BlockRef& block) override {
    seen.push_back(block);
    if (const size_t* kept = memo_.find(block)) {
      memo_.keep_found();
      c.outputs.get_or_create<size_t>("memo") += *kept;
      return {};
    }
    ++scans;
    size_t n = 0;
    for (const Line& line : block->lines) n += line.tokens().size();
    memo_.keep(block, std::make_shared<const size_t>(n));
    c.outputs.get_or_create<size_t>("memo") += n;
    return {};
  }
  HookResult check_document_end(LintContext&) override {
    memo_.finish();
    return {};
  }
  // Whether the memo still has every result of the last check, and how many it has.
  bool whole() const { return memo_.whole(); }
  size_t results() const {
    size_t n = 0;
    memo_.for_each_left([&n](size_t) { ++n; });
    return n;
  }
  int scans = 0;
  std::vector<std::weak_ptr<const Block>> seen;

 private:
  BlockMemo<size_t> memo_;
};

// Neither the memo of a lint nor the store's last parse keeps a block alive: one that the block
// cache keeps is found again, one too large for it goes with its check and is parsed and scanned
// again next time, with the same result; the memo drops that block's result at the check's end
// and says that it no longer has them all.
TEST(LintStore, LastCheckDoesNotHoldBlocksTheCacheDropped) {
  LintStore store(std::make_unique<testing::WordTokenizer>("test::MemoHold"), Lang::Ja, false);
  auto owned = std::make_unique<MemoLint>();
  MemoLint& lint = *owned;
  store.insert(std::move(owned));
  const std::vector<std::string> small = {"kept by the cache"};
  std::vector<std::string> huge = {std::string(70'000'000, 'x') + " y"};
  const std::vector<LangMask> mask = {1};
  for (int round = 0; round < 2; ++round) {
    auto r = store.check(small, mask, false, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->outputs.get<size_t>("memo"), 4u);
    EXPECT_FALSE(lint.seen.back().expired());
    EXPECT_TRUE(lint.whole());
    EXPECT_EQ(lint.results(), 1u);
  }
  EXPECT_EQ(lint.scans, 1);
  for (int round = 0; round < 2; ++round) {
    auto r = store.check(huge, mask, false, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->outputs.get<size_t>("memo"), 2u);
    EXPECT_TRUE(lint.seen.back().expired());
    EXPECT_FALSE(lint.whole());
    EXPECT_EQ(lint.results(), 0u);
  }
  EXPECT_EQ(lint.scans, 3);
}

// A check of more texts than are kept makes blocks that the cache does not take: the next check
// of the same texts parses and scans each again, and nothing of them is held in between.
TEST(LintStore, ACheckOfVeryManyTextsKeepsNothingOfThem) {
  LintStore store(std::make_unique<testing::WordTokenizer>("test::ManyTexts"), Lang::Ja, false);
  auto owned = std::make_unique<MemoLint>();
  MemoLint& lint = *owned;
  store.insert(std::move(owned));
  std::vector<std::string> texts;
  for (size_t i = 0; i <= kMostKeptTexts; ++i) texts.push_back("t" + std::to_string(i));
  const std::vector<LangMask> masks(texts.size(), 1);
  for (int round = 1; round <= 2; ++round) {
    auto r = store.check(texts, masks, false, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->outputs.get<size_t>("memo"), texts.size());
    EXPECT_EQ(lint.scans, round * static_cast<int>(texts.size()));
    EXPECT_TRUE(lint.seen.back().expired());
    EXPECT_EQ(lint.results(), 0u);
    EXPECT_EQ(store.held_blocks(), 0u);
  }
  // One text fewer is a document whose blocks are kept.
  texts.pop_back();
  ASSERT_TRUE(store.check(texts, masks, false, {}));
  ASSERT_TRUE(store.check(texts, masks, false, {}));
  EXPECT_EQ(lint.scans, 3 * static_cast<int>(texts.size()) + 2);
  EXPECT_EQ(lint.results(), texts.size());
}

// A check of very many texts whose lints read only lines walks each block as the parse makes it:
// the hooks see what a walk of the listed blocks shows them, with the other language's texts
// passed over and copies of a text, and a failure ends it.
TEST(LintStore, VeryManyTextsWalkedAsParsedSeeTheListedWalk) {
  std::vector<std::string> texts;
  std::vector<LangMask> masks;
  const LangMask ja = lang_bit(Lang::Ja), en = lang_bit(Lang::En);
  for (size_t i = 0; i <= kMostKeptTexts; ++i) {
    texts.push_back(i % 5 == 0 ? "same text" : "t " + std::to_string(i) + "\nsecond line");
    masks.push_back(i % 7 == 0 ? en : i % 11 == 0 ? 0 : ja);
  }
  const auto walk = [&](bool filter, bool listed, std::string fail_on) {
    auto log = std::make_shared<Log>();
    LintStore store(std::make_unique<testing::WordTokenizer>("test::Streamed"), Lang::Ja, false);
    store.insert(std::make_unique<RecordingLint>(
        RecordingLint::Options{
            "a", {"text_block", "line", "token", "text_block_end", "document_end"}, fail_on, {}},
        log));
    // A lint that reads the whole document makes the walk list the blocks first.
    if (listed) {
      store.insert(std::make_unique<RecordingLint>(
          RecordingLint::Options{"whole", {"document"}, "", {}}, log));
    }
    auto r = store.check(texts, masks, filter, {});
    std::erase_if(*log, [](const std::string& e) { return e.rfind("a:", 0) != 0; });
    if (!r) log->push_back(r.error().message());
    return *log;
  };
  for (const bool filter : {false, true}) {
    const Log listed = walk(filter, true, "");
    EXPECT_GT(listed.size(), 4 * texts.size());
    EXPECT_EQ(walk(filter, false, ""), listed) << filter;
  }
  const Log failed = walk(true, false, "text_block_end");
  EXPECT_EQ(failed, walk(true, true, "text_block_end"));
  EXPECT_THAT(failed.back(), ::testing::HasSubstr("a failed"));
}

// Between checks a store holds the blocks of a small document only: a large one's stay only as
// long as the block cache keeps them.
TEST(LintStore, HoldsTheLastBlocksOfSmallDocumentsOnly) {
  LintStore store(std::make_unique<testing::WordTokenizer>("test::HeldBlocks"), Lang::Ja, false);
  store.insert(std::make_unique<MemoLint>());
  const std::vector<std::string> small = {"first text", "second text", "third text"};
  const std::vector<std::string> large(5, std::string(LintStore::kHeldTextBytes / 4, 'x'));
  const std::vector<LangMask> masks(5, 1);
  for (const auto& [texts, held] : {std::pair{&small, size_t{3}}, {&large, 0}, {&small, 3}}) {
    ASSERT_TRUE(store.check(*texts, masks, false, {}));
    EXPECT_EQ(store.held_blocks(), held) << texts->size() << " texts";
  }
}

TEST(OutputMap, GetOrCreatePutAndTypedLookup) {
  OutputMap m;
  m.get_or_create<std::vector<int>>("x").push_back(1);
  m.get_or_create<std::vector<int>>("x").push_back(2);
  m.put("y", std::string("s"));
  m.put("y", std::string("t"));
  EXPECT_EQ(m.size(), 2u);
  EXPECT_THAT(*m.get<std::vector<int>>("x"), ElementsAre(1, 2));
  EXPECT_EQ(*m.get<std::string>("y"), "t");
  EXPECT_EQ(m.get<int>("y"), nullptr);
  EXPECT_EQ(m.get<int>("z"), nullptr);
  EXPECT_THROW(m.get_or_create<int>("y"), std::logic_error);
}

}  // namespace
}  // namespace zarvi_lint_core
