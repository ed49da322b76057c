#include "lint/law_name_lint/noun_phrase.hpp"

#include "base/utf.hpp"

namespace law_name_lint {
namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_noun_like(const PhraseWord& w) { return w.pos() == "名詞" || w.pos() == "接頭詞"; }
bool is_verb_like(const PhraseWord& w) { return w.pos() == "動詞" || w.pos() == "助動詞"; }
bool is_compound_case_particle_ru(const PhraseWord& w) {
  return w.pos() == "助詞" && w.pos1() == "格助詞" && w.pos2() == "連語" &&
         ends_with(w.surface(), "る");
}

// Scans left from the ending word k; returns the first position of the range.
size_t scan_start(const std::vector<PhraseWord>& words, size_t k) {
  enum class Step { kTake, kTakeAndStop, kStop };
  // Scanning leftwards meets a closing bracket before its opening one, so a closing bracket
  // opens a nested stretch and the opening bracket ends it. An opening bracket met outside any
  // stretch belongs to a bracket that opened before the title: the title starts after it.
  int depth = 0;
  bool clause = false;
  size_t start = k + 1;
  for (size_t j = k + 1; j-- > 0;) {
    const PhraseWord& w = words[j];
    const PhraseWord* next = j < k ? &words[j + 1] : nullptr;
    const PhraseWord* prev = j > 0 ? &words[j - 1] : nullptr;
    Step step = Step::kStop;
    if (depth > 0) {
      step = Step::kTake;
      if (w.pos() == "記号" && w.pos1() == "括弧閉") {
        ++depth;
      } else if (w.pos() == "記号" && w.pos1() == "括弧開") {
        --depth;
      } else if (is_verb_like(w) || is_compound_case_particle_ru(w)) {
        clause = true;
      }
    } else if (w.pos() == "助詞" && w.pos1() == "係助詞") {
      step = Step::kStop;
    } else if (w.pos() == "名詞" && w.pos1() == "固有名詞" && w.pos2() == "一般") {
      step = Step::kTakeAndStop;
    } else if (w.pos() == "記号" && w.pos1() == "括弧閉") {
      ++depth;
      step = Step::kTake;
    } else if (w.pos() == "記号" && w.pos1() == "括弧開") {
      step = Step::kStop;
    } else if (is_noun_like(w)) {
      const bool adverbial_suffix = w.pos1() == "接尾" && w.pos2() == "副詞可能" && next &&
                                    next->pos() == "名詞" && next->pos1() == "形容動詞語幹";
      step = adverbial_suffix ? Step::kStop : Step::kTake;
    } else if (is_verb_like(w)) {
      clause = true;
      step = Step::kTake;
    } else if (w.pos() == "フィラー" || w.pos() == "連体詞" || w.pos() == "接続詞" ||
               w.pos() == "感動詞") {
      step = Step::kTake;
    } else if (w.pos() == "助詞" && (w.surface() == "の" || w.surface() == "ノ")) {
      step = Step::kTake;
    } else if (w.pos() == "助詞" && w.pos1() == "接続助詞") {
      step = clause ? Step::kTake : Step::kStop;
    } else if (is_compound_case_particle_ru(w)) {
      clause = true;
      step = Step::kTake;
    } else if (w.pos() == "助詞" && w.pos1() == "格助詞") {
      step = clause ? Step::kTake : Step::kStop;
    } else if (w.pos() == "記号" && w.pos1() == "読点" && prev && is_noun_like(*prev) && next &&
               is_noun_like(*next)) {
      step = Step::kTake;
    }
    if (step == Step::kStop) break;
    start = j;
    if (step == Step::kTakeAndStop) break;
  }
  if (start == k + 1) return start;
  while (start < k + 1 && words[start].pos() == "記号") ++start;
  return start;
}

}  // namespace

std::vector<PhraseWord> phrase_words(std::span<const tokenizer::Token> tokens) {
  std::vector<PhraseWord> words;
  words.reserve(tokens.size());
  for (const auto& t : tokens) words.push_back({&t});
  return words;
}

size_t PhraseWord::char_len() const { return base::utf::count_code_points(surface()); }

std::string_view last_chars(std::string_view s, size_t n) {
  size_t start = s.size();
  for (size_t k = 0; k < n && start > 0; ++k) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  }
  return s.substr(start);
}

bool ends_with_title_ending(std::string_view surface, const TitleEndings& endings) {
  if (surface.empty()) return false;
  const std::string_view two = last_chars(surface, 2);
  if (two.size() < surface.size() || base::utf::count_code_points(two) == 2) {
    if (endings.two_char.count(two) > 0) return true;
  }
  return endings.one_char.count(last_chars(surface, 1)) > 0;
}

std::string slip_corrected_ending(std::string_view before, std::string_view surface,
                                  const TitleEndings& endings) {
  static constexpr std::pair<std::string_view, std::string_view> kSlips[] = {
      {"方", "法"}, {"側", "則"}, {"率", "律"}};
  if (ends_with_title_ending(surface, endings)) return {};
  for (const auto& [slip, right] : kSlips) {
    if (!ends_with(surface, slip)) continue;
    // The word before counts for a two-character ending cut in two words (法|率).
    std::string corrected(last_chars(before, 1));
    corrected += surface.substr(0, surface.size() - slip.size());
    corrected += right;
    const std::string_view two = last_chars(corrected, 2);
    if (base::utf::count_code_points(two) == 2 && endings.two_char.count(two) > 0) {
      return std::string(two);
    }
    if (endings.one_char.count(right) > 0) return std::string(right);
  }
  return {};
}

std::vector<PhraseRange> slip_phrases(const std::vector<PhraseWord>& words,
                                      const TitleEndings& endings) {
  std::vector<PhraseRange> ranges;
  for (size_t k = 0; k < words.size(); ++k) {
    const std::string_view before = k > 0 ? words[k - 1].surface() : std::string_view();
    if (!slip_corrected_ending(before, words[k].surface(), endings).empty()) {
      ranges.emplace_back(scan_start(words, k), k + 1);
    }
  }
  return ranges;
}

std::vector<PhraseRange> extract_noun_phrases(const std::vector<PhraseWord>& words,
                                              const TitleEndings& endings,
                                              const base::Regex& middle_pattern) {
  std::vector<PhraseRange> ranges;
  for (size_t k = 0; k < words.size(); ++k) {
    if (ends_with_title_ending(words[k].surface(), endings)) {
      ranges.emplace_back(scan_start(words, k), k + 1);
    }
  }
  if (ranges.size() < 2) return ranges;

  std::vector<PhraseRange> out;
  PhraseRange current = ranges.back();
  for (size_t i = ranges.size() - 1; i-- > 0;) {
    const auto [s, e] = ranges[i];
    if (s >= current.first) {
      out.push_back(ranges[i]);
    } else if (e > current.first) {
      out.push_back(current);
      current = ranges[i];
    } else if (e == current.first) {
      current.first = s;
    } else {
      std::string middle;
      for (size_t j = e; j < current.first; ++j) middle += words[j].surface();
      if (middle_pattern.contains(middle)) {
        current.first = s;
      } else {
        out.push_back(current);
        current = ranges[i];
      }
    }
  }
  out.push_back(current);
  return out;
}

}  // namespace law_name_lint
