/*
 * Works out two things from flat input, without the document tree. scope_heading decides from one
 * paragraph's text whether it opens a supplementary or appendix part, testing the length, the
 * first two characters and then the rest through allowed_tail. build_indent_groups makes one pass
 * over the numbered paragraphs to count indentations per heading type, then goes over the counts
 * to pick one for each reported type. Neither keeps state between calls.
 */
#include "word/ooxml_parser/passes.hpp"

#include <algorithm>

#include "base/utf.hpp"
#include "word/ooxml_parser/properties.hpp"

namespace ooxml_parser {

namespace {

// Admits ASCII and full-width letters and digits, kanji from U+4E00 to U+9FAF, spaces, brackets,
// dashes and 第. Kana are refused apart from the long-vowel mark, so running prose soon fails the
// test.
bool allowed_tail(char32_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if ((c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) ||
      (c >= 0xFF41 && c <= 0xFF5A)) {
    return true;
  }
  if (c >= 0x4E00 && c <= 0x9FAF) return true;
  return std::u32string_view(U"\t\n\f\r \u3000()（）-－―ー第").find(c) != std::u32string_view::npos;
}

}  // namespace

std::optional<ScopeHeading> scope_heading(std::string_view text) {
  std::string cleaned;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  const std::string title(trim_unicode_space(cleaned));
  if (title.empty() || base::utf::count_code_points(title) > 64) return std::nullopt;
  std::u32string squeezed;
  for (char32_t c : base::utf::to_u32(title)) {
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ' && c != 0x3000) {
      squeezed.push_back(c);
    }
  }
  if (squeezed.size() < 2) return std::nullopt;
  const std::u32string_view word(squeezed.data(), 2);
  std::string kind;
  if (word == U"附則" || word == U"付則") {
    kind = "supplementary";
  } else if (word == U"別紙" || word == U"別表" || word == U"別記" || word == U"様式" ||
             word == U"別添") {
    kind = "appendix";
  } else {
    return std::nullopt;
  }
  const std::u32string_view tail = std::u32string_view(squeezed).substr(2);
  if (!tail.empty()) {
    // A particle right after the word means a sentence, as in 別紙のとおり, not a heading. 別表第一 goes on
    // to the next test and passes, since 第 and 一 are both allowed.
    if (std::u32string_view(U"がでとにのはへを").find(tail.front()) != std::u32string_view::npos) {
      return std::nullopt;
    }
    if (!std::all_of(tail.begin(), tail.end(), allowed_tail)) return std::nullopt;
  }
  return ScopeHeading{kind, title};
}

std::vector<IndentGroup> build_indent_groups(const std::vector<OoxmlParagraph>& paragraphs) {
  using T = NumberingType;
  struct Counted {
    Indentation indent;
    size_t count;
    size_t first;
  };
  struct CountedSpecial {
    std::optional<SpecialIndent> special;
    size_t count;
    size_t first;
  };
  struct Group {
    T type;
    std::vector<Counted> indents;
    std::vector<CountedSpecial> specials;
  };
  std::vector<Group> groups;
  size_t ordinal = 0;
  for (const OoxmlParagraph& p : paragraphs) {
    if (!p.numbering_detection) continue;
    T type = p.numbering_detection->numbering_type;
    // Branch articles count with their parent type, so both share one group.
    if (type == T::JouBranch) type = T::Jou;
    if (type == T::JouKanjiBranch) type = T::JouKanji;
    auto g =
        std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.type == type; });
    if (g == groups.end()) {
      groups.push_back({type, {}, {}});
      // push_back may reallocate, so the iterator is taken afresh.
      g = groups.end() - 1;
    }
    Indentation ind;
    if (p.indent) {
      ind = *p.indent;
    } else {
      // A paragraph without indentation counts together with one whose only value is a start of 0.
      ind.start = 0;
    }
    auto i = std::find_if(g->indents.begin(), g->indents.end(),
                          [&](const Counted& c) { return c.indent == ind; });
    if (i == g->indents.end()) {
      g->indents.push_back({ind, 1, ordinal});
    } else {
      ++i->count;
    }
    auto s = std::find_if(g->specials.begin(), g->specials.end(),
                          [&](const CountedSpecial& c) { return c.special == ind.special; });
    if (s == g->specials.end()) {
      g->specials.push_back({ind.special, 1, ordinal});
    } else {
      ++s->count;
    }
    // Numbers the numbered paragraphs only; an entry's first holds this value to settle ties
    // later.
    ++ordinal;
  }
  static constexpr T kReported[] = {T::EnglishArticleDecimal,
                                    T::EnglishArticleRoman,
                                    T::EnglishChapterDecimal,
                                    T::EnglishChapterRoman,
                                    T::EnglishSectionDecimal,
                                    T::EnglishSectionRoman,
                                    T::Jou,
                                    T::Shou,
                                    T::Setu,
                                    T::Kou,
                                    T::Moku,
                                    T::JouNoSuffix,
                                    T::JouKanji,
                                    T::ShouKanji,
                                    T::SetuKanji,
                                    T::KouKanji,
                                    T::MokuKanji,
                                    T::JouKanjiNoSuffix,
                                    T::NoNumberingFirstParagraph};
  std::vector<IndentGroup> out;
  for (const Group& g : groups) {
    if (std::find(std::begin(kReported), std::end(kReported), g.type) == std::end(kReported))
      continue;
    // A group is created along with its first entry, so front() exists. The strict comparison
    // below leaves a tie with the special indent seen first.
    const CountedSpecial* winner = &g.specials.front();
    for (const CountedSpecial& s : g.specials) {
      if (s.count > winner->count) winner = &s;
    }
    // Distinct indentations grouped by their start value, groups in order of first appearance.
    std::vector<const Counted*> ordered;
    std::vector<std::optional<int32_t>> starts;
    for (const Counted& c : g.indents) {
      if (std::find(starts.begin(), starts.end(), c.indent.start) == starts.end()) {
        starts.push_back(c.indent.start);
      }
    }
    for (const auto& start : starts) {
      for (const Counted& c : g.indents) {
        if (c.indent.start == start) ordered.push_back(&c);
      }
    }
    const Counted* choice = ordered.front();
    for (const Counted* c : ordered) {
      if (c->indent.special != winner->special) continue;
      // ordered follows the start groups, not first appearance, so equal counts are settled by
      // first. An entry first seen at ordinal 1 beats an equally frequent one seen at 2 that
      // stands earlier in the list because it shares the leading start.
      if (c->count > choice->count || (c->count == choice->count && c->first < choice->first)) {
        choice = c;
      }
    }
    out.push_back({g.type, choice->indent});
  }
  return out;
}

}  // namespace ooxml_parser
