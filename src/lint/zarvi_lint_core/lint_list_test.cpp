/*
 * Checks the packed list against plain vectors of Lint values: whatever goes in, by single
 * additions, appending or moving, must come out the same through iteration, indexing and
 * conversion. A shared generator makes findings chosen to reach the awkward encodings, such as
 * backward jumps, wide offsets and changing blocks. Counts and text lengths are picked around the
 * list's internal limits, so changing those constants may leave some branches untested.
 */
#include "lint/zarvi_lint_core/lint_list.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace zarvi_lint_core {

// A failure shows the findings, not the list's bytes.
void PrintTo(const LintList& list, std::ostream* os) {
  for (const LintList::View& v : list) {
    *os << "\n  " << v.name << " | " << v.message << " | " << v.word << " | " << v.span.block << ":"
        << v.span.start << "-" << v.span.end << " | " << level_name(v.level);
  }
}

namespace {

// Has bits set above the low 32, so an offset cut to 32 bits would come back different.
constexpr size_t kPast32Bits = size_t{5} << 32;

// Findings that repeat texts, change blocks back and forth, reach past 32-bit offsets, hold an
// empty word, a zero byte and a name that is also another finding's word, over several pieces.
std::vector<Lint> sample(size_t count) {
  // The explicit length keeps the zero byte, which a plain literal would end at.
  const std::vector<std::string> words = {"（", "。。", "", std::string("a\0b", 3), "括弧"};
  std::vector<Lint> out;
  for (size_t i = 0; i < count; ++i) {
    // The block changes every 700 findings and returns to 0 at 2100, giving a second run for a
    // block already seen. Lengths go from 1 to 4.
    Span span{i / 700 % 3, i * 3, i * 3 + 1 + i % 4};
    // A lone finding far away makes the stored start difference large and positive, then large and
    // negative for the finding after it.
    if (i % 997 == 5) span = {i % 2, kPast32Bits + i, kPast32Bits + i + 2};
    // A small start with a huge end exercises a long length; at i = 7 the start also steps back.
    if (i % 1201 == 7) span = {2, 4, UINT32_MAX};
    out.push_back({i % 5 == 0 ? "括弧" : "丸括弧チェック", "JsYy" + std::to_string(i % 3),
                   words[i % words.size()], span, static_cast<Level>(i % 3)});
  }
  return out;
}

TEST(LintList, ReadsBackWhatWasAdded) {
  // The 1025th finding has index 1024, a multiple of the mark interval, so that list ends right on
  // a mark, while the one of 1024 ends just before it.
  for (size_t count : {size_t{0}, size_t{1}, size_t{1024}, size_t{1025}, size_t{5000}}) {
    const std::vector<Lint> lints = sample(count);
    const LintList list(lints);
    ASSERT_EQ(list.size(), count);
    EXPECT_EQ(list.empty(), count == 0);
    EXPECT_EQ(list.to_vector(), lints) << count;
    size_t i = 0;
    for (const LintList::View& v : list) {
      ASSERT_LT(i, count);
      EXPECT_EQ(v.lint(), lints[i]) << i;
      ++i;
    }
    EXPECT_EQ(i, count);
    // The step of 97 shares no factor with the 64 findings between marks, so the lookups fall at
    // varying distances from a mark.
    for (size_t k = 0; k < count; k += 97) EXPECT_EQ(Lint(list[k]), lints[k]) << k;
  }
}

// A list moved from, by construction or assignment, is empty and takes findings again.
TEST(LintList, MovedFromIsEmptyAndTakesFindings) {
  const std::vector<Lint> lints = sample(3000);
  for (bool assign : {false, true}) {
    LintList from(lints);
    LintList to;
    if (assign) {
      // Gives the target contents of its own first, which the move must replace entirely.
      to = LintList(sample(10));
      to = std::move(from);
    } else {
      to = LintList(std::move(from));
    }
    EXPECT_EQ(to.to_vector(), lints);
    EXPECT_TRUE(from.empty());  // NOLINT(bugprone-use-after-move): what is tested
    // Leftover ids, marks or a stale last start in the emptied list would spoil these findings.
    for (const Lint& lint : sample(200)) from.push_back(lint);
    EXPECT_EQ(from.to_vector(), sample(200)) << assign;
  }
}

// Many distinct words of every length, some far longer than the others and one longer than a
// piece of texts, mixed with short repeated ones; a span that ends before it starts.
TEST(LintList, KeepsManyWordsOfEveryLength) {
  std::vector<Lint> lints;
  for (size_t i = 0; i < 9000; ++i) {
    std::string word = "語" + std::to_string(i);
    // 70,000 bytes exceed a whole text piece and 17,000 exceed a quarter of one, so both sizes
    // take the path of a separate piece, with short words stored before and after them.
    if (i % 1000 == 3) word.append(i % 3 == 0 ? 70'000 : 17'000, static_cast<char>('a' + i % 26));
    if (i % 7 == 0) word = "（";
    // Starts fall by one from finding to finding, giving negative differences. Finding 40 has a
    // length of -10.
    const Span span = i == 40 ? Span{0, 90, 80} : Span{i / 3000, 1000 - i % 1000, 1000};
    lints.push_back({"丸括弧チェック", "JsYy9203", word, span, Level::Warning});
  }
  const LintList list(lints);
  EXPECT_EQ(list.to_vector(), lints);
  for (size_t k = 0; k < lints.size(); k += 211) EXPECT_EQ(Lint(list[k]), lints[k]) << k;
  LintList copy;
  // Findings from three blocks all land in block 7, so runs that were separate in the source merge
  // into one.
  copy.append_rebased(list, 7, 3);
  ASSERT_EQ(copy.size(), lints.size());
  for (size_t k = 0; k < lints.size(); k += 53) {
    EXPECT_EQ(copy[k].word, lints[k].word) << k;
    EXPECT_EQ(copy[k].span, (Span{7, lints[k].span.start + 3, lints[k].span.end + 3})) << k;
  }
}

TEST(LintList, AppendsAsItIsAndRebased) {
  const std::vector<Lint> head = sample(1500);
  // The first finding repeats a kind and word already in `head`; the other two bring new texts and
  // share a name and message but differ in level, so they need two kinds.
  const std::vector<Lint> tail = {
      {"丸括弧チェック", "JsYy1", "（", {0, 1, 3}, Level::Warning},
      {"新しい", "別", "。。", {1, 0, 2}, Level::Info},
      {"新しい", "別", "w", {0, UINT32_MAX - 1, kPast32Bits}, Level::Error}};
  struct Case {
    const char* name;
    bool rebase;
    size_t block;
    size_t offset;
  };
  for (const Case& c : {Case{"as it is", false, 0, 0}, Case{"rebased", true, 4, 10},
                        Case{"rebased past 32 bits", true, 9, kPast32Bits}}) {
    LintList list(head);
    const LintList more(tail);
    if (c.rebase) {
      list.append_rebased(more, c.block, c.offset);
    } else {
      list.append(more);
    }
    std::vector<Lint> expected = head;
    for (Lint lint : tail) {
      if (c.rebase) lint.span = {c.block, lint.span.start + c.offset, lint.span.end + c.offset};
      expected.push_back(lint);
    }
    EXPECT_EQ(list.to_vector(), expected) << c.name;
    // The source list must be unchanged by the append.
    EXPECT_EQ(more.to_vector(), tail) << c.name;
  }
  // Appending a list to itself must add its findings once and stop, not chase its own growing end.
  LintList twice(tail);
  twice.append(twice);
  std::vector<Lint> doubled = tail;
  doubled.insert(doubled.end(), tail.begin(), tail.end());
  EXPECT_EQ(twice.to_vector(), doubled);
}

TEST(LintList, ComparesFindingByFinding) {
  const std::vector<Lint> lints = sample(40);
  // The same findings, made by another road.
  LintList same;
  // This half comes from a list that numbered its texts starting at finding 20, so its ids have to
  // be translated on each append.
  same.append(LintList(std::vector<Lint>(lints.begin() + 20, lints.end())));
  LintList first(std::vector<Lint>(lints.begin(), lints.begin() + 20));
  first.append(same);
  EXPECT_EQ(LintList(lints), first);
  std::vector<Lint> changed;
  // Each function alters one field. The unary plus turns the lambdas into plain function pointers,
  // giving the braced list a single element type.
  for (auto change :
       {+[](Lint& l) { l.level = l.level == Level::Info ? Level::Error : Level::Info; },
        +[](Lint& l) { l.word += "!"; }, +[](Lint& l) { l.name += "!"; },
        +[](Lint& l) { l.message += "!"; }, +[](Lint& l) { l.span.end += 1; },
        +[](Lint& l) { l.span.block += 1; }}) {
    changed = lints;
    change(changed[17]);
    EXPECT_NE(LintList(changed), LintList(lints));
  }
  changed = lints;
  // A list that is a prefix of the other must differ as well, which the size comparison decides.
  changed.pop_back();
  EXPECT_NE(LintList(changed), LintList(lints));
}

}  // namespace
}  // namespace zarvi_lint_core
