#include "lint/law_name_lint/noun_phrase.hpp"

#include <algorithm>
#include <optional>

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

bool is_open(const PhraseWord& w) { return w.pos() == "記号" && w.pos1() == "括弧開"; }
bool is_close(const PhraseWord& w) { return w.pos() == "記号" && w.pos1() == "括弧閉"; }

// What the scans of a line share once one of them has walked far, so that they stay linear in a
// long run of words:
// - Where they ended. Below its ending word, a scan's step at a word depends only on the word, its
//   neighbours and the scan's state, so a scan that reaches a word outside any bracket in a state
//   an earlier scan passed it in ends where that one did. Kept at every kStride-th word.
// - The brackets: a scan takes the words from a closing bracket to its opening one whole, or all
//   the words before it when it has none, and meets a clause there when one of them is a verb.
struct ScanMemo {
  static constexpr size_t kFarWalk = 256;
  static constexpr size_t kStride = 8;
  explicit ScanMemo(const PhraseWords& words) : words(words) {}
  void start() {
    on = true;
    ends[0].resize(words.size() / kStride + 1);
    ends[1].resize(words.size() / kStride + 1);
  }
  // Made when a scan first meets a closing bracket.
  void find_brackets() {
    found_brackets = true;
    std::vector<uint32_t> open;
    for (size_t j = 0; j < words.size(); ++j) {
      const PhraseWord w = words[j];
      if (is_verb_like(w) || is_compound_case_particle_ru(w)) {
        clauses.push_back(static_cast<uint32_t>(j));
      } else if (is_open(w)) {
        open.push_back(static_cast<uint32_t>(j));
      } else if (is_close(w) && !open.empty()) {
        closes.emplace_back(static_cast<uint32_t>(j), open.back());
        open.pop_back();
      }
    }
  }
  // The opening bracket of the closing one at j, if it has one.
  std::optional<uint32_t> open_of(size_t j) {
    if (!found_brackets) find_brackets();
    const auto at = std::lower_bound(closes.begin(), closes.end(),
                                     std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(j), 0));
    if (at == closes.end() || at->first != j) return std::nullopt;
    return at->second;
  }
  // Whether a verb or the like lies strictly between o and j.
  bool clause_between(size_t o, size_t j) const {
    const auto at = std::upper_bound(clauses.begin(), clauses.end(), static_cast<uint32_t>(o));
    return at != clauses.end() && *at < j;
  }
  const PhraseWords& words;
  bool on = false;
  bool found_brackets = false;
  // By whether a clause was met, by word / kStride: the first position of the range plus 1, 0 for
  // none.
  std::vector<uint32_t> ends[2];
  std::vector<std::pair<uint32_t, bool>> passed;      // the scan under way's, outside brackets
  std::vector<std::pair<uint32_t, uint32_t>> closes;  // closing brackets and their opening ones
  std::vector<uint32_t> clauses;                      // verbs and the like
};

// Scans left from the ending word k; returns the first position of the range.
size_t scan_start(const PhraseWords& words, size_t k, ScanMemo& memo) {
  enum class Step { kTake, kTakeAndStop, kStop };
  // Scanning leftwards meets a closing bracket before its opening one, so a closing bracket
  // opens a nested stretch and the opening bracket ends it. An opening bracket met outside any
  // stretch belongs to a bracket that opened before the title: the title starts after it.
  int depth = 0;
  bool clause = false;
  size_t start = k + 1;
  size_t walked = 0;
  for (size_t j = k + 1; j-- > 0;) {
    if (!memo.on && ++walked > ScanMemo::kFarWalk) memo.start();
    if (memo.on && j < k && depth == 0 && j % ScanMemo::kStride == 0) {
      if (const uint32_t end = memo.ends[clause][j / ScanMemo::kStride]; end != 0) {
        start = end - 1;
        break;
      }
      memo.passed.emplace_back(static_cast<uint32_t>(j), clause);
    }
    const PhraseWord w = words[j];
    bool opened = false;
    const std::optional<PhraseWord> next =
        j < k ? std::optional<PhraseWord>(words[j + 1]) : std::nullopt;
    const std::optional<PhraseWord> prev =
        j > 0 ? std::optional<PhraseWord>(words[j - 1]) : std::nullopt;
    Step step = Step::kStop;
    if (depth > 0) {
      step = Step::kTake;
      if (is_close(w)) {
        ++depth;
      } else if (is_open(w)) {
        --depth;
      } else if (is_verb_like(w) || is_compound_case_particle_ru(w)) {
        clause = true;
      }
    } else if (w.pos() == "助詞" && w.pos1() == "係助詞") {
      step = Step::kStop;
    } else if (w.pos() == "名詞" && w.pos1() == "固有名詞" && w.pos2() == "一般") {
      step = Step::kTakeAndStop;
    } else if (is_close(w)) {
      ++depth;
      step = Step::kTake;
      opened = true;
    } else if (is_open(w)) {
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
    if (opened && memo.on) {
      const std::optional<uint32_t> open = memo.open_of(j);
      if (!open) {
        start = 0;
        break;
      }
      const uint32_t o = *open;
      clause = clause || memo.clause_between(o, j);
      depth = 0;
      start = o;
      j = o;
    }
  }
  for (const auto& [j, in_clause] : memo.passed) {
    memo.ends[in_clause][j / ScanMemo::kStride] = static_cast<uint32_t>(start + 1);
  }
  memo.passed.clear();
  if (start == k + 1) return start;
  while (start < k + 1 && words[start].pos() == "記号") ++start;
  return start;
}

}  // namespace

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

std::vector<PhraseRange> slip_phrases(const PhraseWords& words, const TitleEndings& endings) {
  std::vector<PhraseRange> ranges;
  ScanMemo memo(words);
  for (size_t k = 0; k < words.size(); ++k) {
    const std::string_view before = k > 0 ? words[k - 1].surface() : std::string_view();
    if (!slip_corrected_ending(before, words[k].surface(), endings).empty()) {
      ranges.emplace_back(scan_start(words, k, memo), k + 1);
    }
  }
  return ranges;
}

std::vector<PhraseRange> extract_noun_phrases(const PhraseWords& words, const TitleEndings& endings,
                                              const base::Regex& middle_pattern) {
  std::vector<PhraseRange> ranges;
  ScanMemo memo(words);
  for (size_t k = 0; k < words.size(); ++k) {
    if (ends_with_title_ending(words[k].surface(), endings)) {
      ranges.emplace_back(scan_start(words, k, memo), k + 1);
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
