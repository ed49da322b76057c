#include "lint/law_name_lint/title_checker.hpp"

#include <zstd.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>

#include "base/embedded.hpp"
#include "base/utf.hpp"

TAVU_EMBEDDED(law_titles_zst);
TAVU_EMBEDDED(law_one_char_endings);
TAVU_EMBEDDED(law_two_char_endings);
TAVU_EMBEDDED(law_generic_fragments);
TAVU_EMBEDDED(law_short_names);

namespace law_name_lint {
namespace {

// Far above any real corpus; a frame that claims more is refused rather than allocated.
constexpr unsigned long long kMaxCorpusBytes = 64ull << 20;

base::expected<std::string, std::string> decompress(std::string_view frame) {
  const std::string bad = "embedded corpus is valid zstd";
  if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) {
    return base::unexpected(bad);
  }
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN ||
      size > kMaxCorpusBytes) {
    return base::unexpected(bad);
  }
  std::string out(size, '\0');
  const size_t got = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(got) || got != size) return base::unexpected(bad);
  return out;
}

// Calls `f` with each line of `text`, without its line end (LF or CRLF), skipping empty lines.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) f(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
}

size_t max_distance_for(size_t chars) { return chars < 8 ? 1 : chars < 15 ? 2 : 3; }

// 日本国法, 米国法, ニューヨーク州法: a place name and the word for law name the law of that
// place (the usual governing-law wording), no title.
bool names_law_of_a_place(const PhraseWords& words, size_t first, size_t last) {
  const std::string_view law = words[last - 1].surface();
  if (last - first < 2 || (law != "法" && law != "国法" && law != "州法")) return false;
  for (size_t j = first; j + 1 < last; ++j) {
    if (words[j].pos() != "名詞" || words[j].pos1() != "固有名詞" || words[j].pos2() != "地域") {
      return false;
    }
  }
  return true;
}

bool splits_a_list(const PhraseWord& w) {
  return w.pos() == "接続詞" || (w.pos() == "記号" && w.pos1() == "読点");
}

// Where the last item of a list in [first, last) begins: the word after its last conjunction or
// comma (民法及び|会社方, 民法、|商法); `first` when it holds none.
size_t last_listed(const PhraseWords& words, size_t first, size_t last) {
  for (size_t j = last - 1; j-- > first;) {
    if (splits_a_list(words[j])) return j + 1;
  }
  return first;
}

}  // namespace

base::expected<TitleChecker, std::string> TitleChecker::create() {
  return create(TAVU_EMBEDDED_DATA(law_titles_zst));
}

base::expected<TitleChecker, std::string> TitleChecker::create(std::string_view corpus_zstd) {
  auto index = SpellingIndex::create({.max_distance = 3, .prefix_length = 7, .count_threshold = 1});
  if (!index) return base::unexpected(index.error());
  auto corpus = decompress(corpus_zstd);
  if (!corpus) return base::unexpected(corpus.error());
  if (!base::utf::valid(*corpus))
    return base::unexpected(std::string("embedded corpus is valid utf-8"));
  size_t longest_title = 0;
  for_each_line(*corpus, [&](std::string_view title) {
    index->add(title, 1);
    longest_title = std::max(longest_title, base::utf::count_code_points(title));
  });

  auto middle = base::Regex::compile("^(第[一二三四五六七八九十百千万]+[条項号])*$");
  if (!middle) return base::unexpected(std::string("valid middle regex"));
  TitleChecker checker(std::move(*index), std::move(*middle));
  // The first character of each line is a one-character ending.
  for_each_line(TAVU_EMBEDDED_DATA(law_one_char_endings), [&](std::string_view line) {
    size_t i = 0;
    base::utf::next(line, i);
    checker.endings_.one_char.emplace(line.substr(0, i));
  });
  for_each_line(TAVU_EMBEDDED_DATA(law_two_char_endings),
                [&](std::string_view line) { checker.endings_.two_char.emplace(line); });
  for (std::string_view list :
       {TAVU_EMBEDDED_DATA(law_generic_fragments), TAVU_EMBEDDED_DATA(law_short_names)}) {
    for_each_line(list, [&](std::string_view line) {
      checker.excluded_.emplace(line);
      checker.longest_ = std::max(checker.longest_, base::utf::count_code_points(line));
    });
  }
  // A lookup reaches titles at most the widest distance away, in length too.
  const size_t widest = max_distance_for(std::numeric_limits<size_t>::max());
  checker.longest_ = std::max(checker.longest_, longest_title + widest);
  return checker;
}

std::vector<TitleFinding> TitleChecker::check_line(const PhraseWords& words) const {
  struct Candidate {
    TitleFinding finding;
    size_t distance;
  };
  std::vector<Candidate> candidates;
  // A phrase of more words than the longest phrase looked up has characters is not looked up, and
  // the list items of long phrases come from the line's conjunctions and commas, found once: a
  // long run of words costs no walk over it for each of its phrases.
  constexpr size_t kManyWords = 256;
  std::optional<std::vector<uint32_t>> splits;
  const auto listed_in_many = [&](size_t first, size_t last) {
    if (!splits) {
      splits.emplace();
      for (size_t j = 0; j < words.size(); ++j) {
        if (splits_a_list(words[j])) splits->push_back(static_cast<uint32_t>(j));
      }
    }
    // The last split before the last word, within the phrase.
    const auto at = std::lower_bound(splits->begin(), splits->end(), last - 1);
    if (at == splits->begin() || *std::prev(at) < first) return first;
    return size_t{*std::prev(at)} + 1;
  };
  // `ending` is what the best title must end with. False when no title is close enough to the
  // phrase; true when one is, or when the phrase is not looked up at all.
  const auto lookup = [&](size_t first, size_t last, std::string_view ending) {
    // Too long to be excluded or to be any title's misspelling.
    if (last - first > longest_) return names_law_of_a_place(words, first, last);
    std::string phrase;
    for (size_t j = first; j < last; ++j) phrase += words[j].surface();
    const size_t phrase_chars = base::utf::count_code_points(phrase);
    if (phrase_chars < 3 || excluded_.count(phrase) || names_law_of_a_place(words, first, last)) {
      return true;
    }

    auto found = index_.closest(phrase, max_distance_for(phrase_chars));
    if (found.empty()) return false;
    const Suggestion& best =
        *std::min_element(found.begin(), found.end(), [](const Suggestion& a, const Suggestion& b) {
          return std::tie(a.distance, b.count, a.term) < std::tie(b.distance, a.count, b.term);
        });
    const std::string_view title = best.term;
    if (title.size() < ending.size() || title.substr(title.size() - ending.size()) != ending) {
      return false;
    }
    candidates.push_back(
        {{std::move(phrase), best.term, words[first].byte_start(), words[last - 1].byte_end()},
         best.distance});
    return true;
  };
  // A list of titles (民法及び会社方) names no title as a whole: its last item is looked up too.
  const auto consider = [&](size_t first, size_t last, std::string_view ending) {
    if (lookup(first, last, ending)) return;
    const size_t item =
        last - first > kManyWords ? listed_in_many(first, last) : last_listed(words, first, last);
    if (item != first) {
      lookup(item, last, ending);
    }
  };
  for (const auto& [first, last] : extract_noun_phrases(words, endings_, middle_)) {
    if (first >= last) continue;
    const std::string_view tail = words[last - 1].surface();
    std::string_view ending = last_chars(tail, 2);
    if (base::utf::count_code_points(ending) < 2 || !endings_.two_char.count(ending)) {
      ending = last_chars(tail, 1);
    }
    consider(first, last, ending);
  }
  // A title whose last character was slipped to a same-sound one (著作権方) ends in no title
  // ending; its phrase is checked against the ending it was meant to have.
  for (const auto& [first, last] : slip_phrases(words, endings_)) {
    if (first >= last) continue;
    const std::string_view before = last >= 2 ? words[last - 2].surface() : std::string_view();
    consider(first, last, slip_corrected_ending(before, words[last - 1].surface(), endings_));
  }
  std::stable_sort(
      candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.finding.start, a.distance) < std::tie(b.finding.start, b.distance);
      });

  // A candidate that names a title exactly, or only a tail of one, is no misspelling. Of the
  // misspellings that start at one token, the closest correction is the one worth proposing.
  std::vector<TitleFinding> findings;
  for (size_t i = candidates.size(); i-- > 0;) {
    Candidate& c = candidates[i];
    const std::string_view phrase = c.finding.original, title = c.finding.suggestion;
    const bool phrase_ends_with_title =
        phrase.size() >= title.size() && phrase.substr(phrase.size() - title.size()) == title;
    const bool title_ends_with_phrase =
        title.size() >= phrase.size() && title.substr(title.size() - phrase.size()) == phrase;
    if (c.distance == 0 || phrase_ends_with_title || title_ends_with_phrase) continue;
    if (!findings.empty() && findings.back().start == c.finding.start) findings.pop_back();
    findings.push_back(std::move(c.finding));
  }
  return findings;
}

}  // namespace law_name_lint
