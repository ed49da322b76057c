/*
 * Builds an ordered list of heading expressions and finds the label that begins a line. A combined
 * RE2 set first tells which positions match, then the single expression at the lowest position is
 * run again to obtain capture group 1, since the set reports only indices. List position ties
 * everything together: it is the set index, the slot of the lazily compiled expression and the
 * priority in find_heading. Both the set and the expressions live in one function-local static, so
 * references to them stay valid between calls.
 */
#include "lint/shared/matcher.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <array>
#include <cassert>
#include <memory>
#include <mutex>

#include "base/utf.hpp"

namespace shared {
namespace {

// Each letter of a..z then of the full-width ａ..ｚ (or the upper-case forms), repeated one to
// three times, as one alternation.
std::string letters(char ascii_first, char32_t wide_first) {
  // The result is a bare alternation such as a{1,3}|b{1,3}|…, so callers must wrap it in a group.
  // Each branch repeats one letter: "aa" fits, "ab" does not.
  std::string out;
  for (int i = 0; i < 26; ++i) {
    if (!out.empty()) out += '|';
    out += static_cast<char>(ascii_first + i);
    out += "{1,3}";
  }
  for (int i = 0; i < 26; ++i) {
    out += '|';
    base::utf::append(out, wide_first + i);
    out += "{1,3}";
  }
  return out;
}

// Order is behaviour here: find_heading takes the label of the first pattern that matches, so
// moving an entry can change the label a line gets. `sp` is only the inside of a character class
// and must stand between brackets.
std::vector<std::string> build_patterns() {
  // Unicode white space (the White_Space property), which the patterns write as \s.
  const std::string sp =
      R"(\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
  const std::string lead = "^[" + sp + R"(\x{3000}\x{00A0}\t]*)";
  // Demands white space, an opening bracket or the end of the line after the label, in a capture
  // group of its own, so that none of it enters group 1.
  const std::string follow = "([" + sp + R"(\x{3000}\x{00A0}\t\(（\[［【]+|$))";
  const std::string lower = letters('a', U'ａ');
  const std::string upper = letters('A', U'Ａ');
  const std::string both = lower + "|" + upper;
  const std::string ws = "[" + sp + R"(\x{3000}\x{00A0}]{0,3})";
  const std::string digits = "[0-9０-９]";
  const std::string kanji = "[一二三四五六七八九十百]";
  const std::string trail = "[" + sp + R"(\x{3000}\x{00A0}\t]*)";
  // Exactly one of these characters is required, and the patterns place it inside group 1, so the
  // label keeps it: "1. 目的" gives "1.".
  const std::string stop = R"([\.．,，)" + sp + R"(\x{3000}\x{00A0}\t])";
  // Optional and outside group 1, unlike `stop`: "1.2.3." yields the label "1.2.3".
  const std::string dotted_tail = R"([\.．,，)" + sp + R"(\x{3000}\x{00A0}\t]*)";
  const std::string kata = "[ア-ンｱ-ﾝヲｦ]{1}";
  const std::string kata2 = "[ア-ンｱ-ﾝヲｦヰヱ]{1}";
  const std::string article_stop = R"([\.．,，:)" + sp + R"(\x{3000}\x{00A0}\t])";
  // Checks characters, not numeral order, so "IIX" fits as well as "XII".
  const std::string roman_upper = "[IXVＩＸＶ]{1,7}";
  const std::string roman_lower = "[ixvｉｘｖ]{1,7}";
  auto dotted = [&](int levels) {
    return lead + "((" + digits + R"({1,3}[\.|．]){)" + std::to_string(levels) + "}" + digits +
           "{1,3})" + dotted_tail;
  };
  std::vector<std::string> p = {
      lead + "(第" + ws + digits + "+" + ws + "条)" + follow,
      lead + "(第" + ws + digits + "+" + ws + "条の" + digits + "+)" + follow,
      lead + "(第" + ws + digits + "+)" + follow,
      lead + "(第" + ws + kanji + "+" + ws + "条)" + follow,
      lead + "(第" + ws + kanji + "+" + ws + "条の" + kanji + "+)" + ws + follow,
      lead + "(第" + ws + kanji + "+)" + follow,
      lead + "(" + kanji + R"(+[\.．,，]?)(?:[)" + sp + R"(\x{3000}\x{00A0}\t\(（\[［【]+|$))",
      lead + "(" + digits + "{1,3}" + stop + ")",
      lead + "(" + digits + R"({1,3}[\.|．])" + digits + "{1,3})" + dotted_tail,
      dotted(2),
      dotted(3),
      dotted(4),
      dotted(5),
      dotted(6),
      dotted(7),
      lead + "([(（]" + digits + "+[)）])(" + trail + ")",
      lead +
          "([①②③④⑤⑥⑦⑧⑨⑩⑪⑫⑬⑭⑮⑯⑰⑱⑲⑳㉑㉒㉓㉔㉕㉖㉗㉘㉙㉚㉛㉜㉝㉞㉟㊱㊲㊳㊴㊵㊶㊷㊸㊹㊺㊻㊼㊽㊾㊿])(" +
          trail + ")",
      lead + "([(（](?:" + both + ")[)）])(" + trail + ")",
      lead + "([(（](?:" + lower + ")[)）])(" + trail + ")",
      lead + "([(（](?:" + upper + ")[)）])(" + trail + ")",
      lead + "([(（]" + roman_lower + "[)）])(" + trail + ")",
      lead + "([(（]" + roman_upper + "[)）])(" + trail + ")",
      lead + "([(（]" + kata + "[)）])(" + trail + ")",
      lead + "([(（]" + kata2 + "[)）])(" + trail + ")",
      lead + "((?:" + lower + ")[)）])(" + trail + ")",
      lead + "((?:" + upper + ")[)）])(" + trail + ")",
      lead + "(" + roman_lower + "[)）])(" + trail + ")",
      lead + "(" + roman_upper + "[)）])(" + trail + ")",
      lead + "(" + kata + "[)）])(" + trail + ")",
      lead + "(" + kata2 + "[)）])(" + trail + ")",
      lead + "(" + digits + "{1,3}[)）])(" + trail + ")",
      lead + "((?:" + lower + ")" + stop + ")",
      lead + "((?:" + upper + ")" + stop + ")",
      lead + "(" + roman_lower + stop + ")",
      lead + "(" + roman_upper + stop + ")",
      lead + "(" + kata + stop + ")",
      lead + "(" + kata2 + stop + ")",
      lead + R"(((Article|ARTICLE)[)" + sp + R"(\x{3000}\x{00A0}\t]?)" + digits + "{1,3}" +
          article_stop + ")",
      lead + R"(((Article|ARTICLE)[)" + sp + R"(\x{3000}\x{00A0}\t]?)" + roman_upper +
          article_stop + ")",
      lead + R"(((Section|SECTION)[)" + sp + R"(\x{3000}\x{00A0}\t]?)" + digits + "{1,3}" +
          article_stop + ")",
      lead + R"(((Section|SECTION)[)" + sp + R"(\x{3000}\x{00A0}\t]?)" + roman_upper +
          article_stop + ")",
  };
  // The header's constant sizes the arrays in Matcher, so it must change together with this list.
  assert(p.size() == kHeadingPatternCount);
  return p;
}

// The pattern set tells in one pass which patterns match; the single expressions, from which
// the label is taken, are compiled one by one on first request.
struct Matcher {
  re2::RE2::Set set{re2::RE2::Options(), re2::RE2::ANCHOR_START};
  std::array<std::once_flag, kHeadingPatternCount> once;
  std::array<std::unique_ptr<re2::RE2>, kHeadingPatternCount> expressions;

  Matcher() {
    // Add hands out indices in order of insertion, which makes a set index equal to a list
    // position. All patterns must be added before Compile, and the set can match only after it.
    for (const auto& p : heading_patterns()) {
      [[maybe_unused]] const int index = set.Add(p, nullptr);
      assert(index >= 0);
    }
    [[maybe_unused]] const bool compiled = set.Compile();
    assert(compiled);
  }
};

Matcher& matcher() {
  // Initialization of a local static is thread-safe; the first caller pays for compiling the set.
  static Matcher m;
  return m;
}

}  // namespace

const std::vector<std::string>& heading_patterns() {
  static const std::vector<std::string> patterns = build_patterns();
  return patterns;
}

std::vector<size_t> HeadingMatcher::matching_patterns(std::string_view text) {
  std::vector<int> hits;
  re2::RE2::Set::ErrorInfo error{};
  std::vector<size_t> out;
  // Match returns false both for no match and for a failed search; only `error` tells them apart.
  if (matcher().set.Match(re2::StringPiece(text.data(), text.size()), &hits, &error)) {
    // RE2 does not promise sorted indices, while find_heading relies on the lowest being first.
    std::sort(hits.begin(), hits.end());
    out.assign(hits.begin(), hits.end());
  } else if (error.kind != re2::RE2::Set::kNoError) {
    // The set's automaton ran out of memory: ask every pattern on its own.
    for (size_t i = 0; i < kHeadingPatternCount; ++i) {
      // PartialMatch may start anywhere, but every pattern opens with ^, so the result agrees with
      // the anchored set. Counting upwards keeps the positions ascending.
      if (re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), expression(i))) {
        out.push_back(i);
      }
    }
  }
  return out;
}

const re2::RE2& HeadingMatcher::expression(size_t position) {
  assert(position < kHeadingPatternCount);
  Matcher& m = matcher();
  // One flag per position lets threads compile different patterns at the same time, while those
  // asking for the same one wait until its pointer is set.
  std::call_once(m.once[position], [&] {
    m.expressions[position] = std::make_unique<re2::RE2>(heading_patterns()[position]);
  });
  return *m.expressions[position];
}

std::optional<std::pair<size_t, size_t>> find_heading(std::string_view line) {
  const auto positions = HeadingMatcher::matching_patterns(line);
  if (positions.empty()) return std::nullopt;
  // Slot 0 receives the whole match, leading white space included; slot 1 receives the label.
  re2::StringPiece groups[2];
  const re2::StringPiece subject(line.data(), line.size());
  if (!HeadingMatcher::expression(positions.front())
           .Match(subject, 0, subject.size(), re2::RE2::ANCHOR_START, groups, 2) ||
      groups[1].data() == nullptr) {
    return std::nullopt;
  }
  // The group points into the buffer of `line`, so the pointer difference is a byte offset, not a
  // character count.
  const size_t begin = static_cast<size_t>(groups[1].data() - line.data());
  return std::make_pair(begin, begin + groups[1].size());
}

}  // namespace shared
