#include "lint/shared/matcher.hpp"

#include <cassert>

#include "base/utf.hpp"

namespace shared {
namespace {

// Leading white space: Unicode white space, the ideographic space, the no-break space, tab.
constexpr std::string_view kLead = R"(^[\s\x{3000}\x{00A0}\t]*)";
// What must follow a 第… label: white space, an opening parenthesis or bracket, or the end.
constexpr std::string_view kFollow = R"(([\s\x{3000}\x{00A0}\t\(（\[［【]+|\z))";

// Each letter of a..z then of the full-width ａ..ｚ (or the upper-case forms), repeated one to
// three times, as one alternation.
std::string letters(char ascii_first, char32_t wide_first) {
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

std::vector<std::string> build_patterns() {
  const std::string lead(kLead);
  const std::string follow(kFollow);
  const std::string lower = letters('a', U'ａ');
  const std::string upper = letters('A', U'Ａ');
  const std::string both = lower + "|" + upper;
  const std::string ws = R"([\s\x{3000}\x{00A0}]{0,3})";
  const std::string digits = "[0-9０-９]";
  const std::string kanji = "[一二三四五六七八九十百]";
  const std::string trail = R"([\s\x{3000}\x{00A0}\t]*)";
  const std::string stop = R"([\.．,，\s\x{3000}\x{00A0}\t])";
  const std::string dotted_tail = R"([\.．,，\s\x{3000}\x{00A0}\t]*)";
  const std::string kata = "[ア-ンｱ-ﾝヲｦ]{1}";
  const std::string kata2 = "[ア-ンｱ-ﾝヲｦヰヱ]{1}";
  const std::string article_stop = R"([\.．,，:\s\x{3000}\x{00A0}\t])";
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
      lead + "(" + kanji + R"(+[\.．,，]?)(?:[\s\x{3000}\x{00A0}\t\(（\[［【]+|\z))",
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
      lead + R"(((Article|ARTICLE)[\s\x{3000}\x{00A0}\t]?)" + digits + "{1,3}" + article_stop + ")",
      lead + R"(((Article|ARTICLE)[\s\x{3000}\x{00A0}\t]?)" + roman_upper + article_stop + ")",
      lead + R"(((Section|SECTION)[\s\x{3000}\x{00A0}\t]?)" + digits + "{1,3}" + article_stop + ")",
      lead + R"(((Section|SECTION)[\s\x{3000}\x{00A0}\t]?)" + roman_upper + article_stop + ")",
  };
  assert(p.size() == kHeadingPatternCount);
  return p;
}

// The pattern set: one alternation of all patterns answers in one pass whether any matches,
// which is the common "no heading" case; only then are the single patterns tried.
struct Matcher {
  std::vector<base::Regex> expressions;
  base::Regex any;

  Matcher() : any(base::Regex::must(alternation())) {
    for (const auto& p : heading_patterns()) expressions.push_back(base::Regex::must(p));
  }

  static std::string alternation() {
    std::string out;
    for (const auto& p : heading_patterns()) {
      if (!out.empty()) out += '|';
      out += "(?:" + p + ")";
    }
    return out;
  }
};

const Matcher& matcher() {
  static const Matcher m;
  return m;
}

}  // namespace

const std::vector<std::string>& heading_patterns() {
  static const std::vector<std::string> patterns = build_patterns();
  return patterns;
}

std::vector<size_t> HeadingMatcher::matching_patterns(std::string_view text) {
  const Matcher& m = matcher();
  std::vector<size_t> out;
  if (!m.any.contains(text)) return out;
  for (size_t i = 0; i < m.expressions.size(); ++i) {
    if (m.expressions[i].contains(text)) out.push_back(i);
  }
  return out;
}

const base::Regex& HeadingMatcher::expression(size_t position) {
  assert(position < kHeadingPatternCount);
  return matcher().expressions[position];
}

std::optional<std::pair<size_t, size_t>> find_heading(std::string_view line) {
  const auto positions = HeadingMatcher::matching_patterns(line);
  if (positions.empty()) return std::nullopt;
  const auto match = HeadingMatcher::expression(positions.front()).search(line);
  if (!match || !match->has_group(1)) return std::nullopt;
  return match->span(1);
}

}  // namespace shared
