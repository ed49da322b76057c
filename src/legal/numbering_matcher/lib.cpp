/*
 * Routes legal text to a Japanese or an English matcher and collects the numbering a paragraph
 * carries and the references inside it. Text is made well-formed UTF-8 first; then the locale
 * picks the language, or the script of the text does when the locale is automatic. A batch goes
 * over its paragraphs twice: the first pass gathers headings into an article order, the second
 * finds references and consults that order for neighbouring articles. The heading list must be
 * complete before the second pass and stay unchanged during it, since the order points into it.
 * Parallel tasks share only read-only data and write to their own slots.
 */
#include "legal/numbering_matcher/lib.hpp"

#include <algorithm>
#include <functional>
#include <span>
#include <string>

#include "base/regex.hpp"
#include "base/runtime.hpp"
#include "base/utf.hpp"
#include "legal/numbering_matcher/converter.hpp"
#include "legal/numbering_matcher/en/matcher.hpp"
#include "legal/numbering_matcher/ja/matcher.hpp"
#include "legal/numbering_matcher/offset.hpp"

namespace numbering_matcher {
namespace {

// Needs well-formed UTF-8, so callers pass the view of a WellFormed. Range bounds are inclusive at
// both ends, and empty text gives false.
template <typename Range>
bool any_code_point_in(std::string_view text, const Range& ranges) {
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = base::utf::next(text, i);
    for (const auto& [low, high] : ranges) {
      if (cp >= low && cp <= high) return true;
    }
  }
  return false;
}

// Wider than kana and kanji: 0x3000 starts at the ideographic space and punctuation, and 0xFF00
// covers full-width forms, so a paragraph holding only a full-width digit already counts as
// Japanese.
constexpr std::pair<char32_t, char32_t> kJapaneseScript[] = {
    {0x3000, 0x30FF}, {0x4E00, 0x9FFF}, {0xFF00, 0xFFEF}};
// Leaves out the punctuation below 0x3040 and the full-width forms, so those alone don't make a
// paragraph's list label Japanese.
constexpr std::pair<char32_t, char32_t> kKanaOrKanji[] = {
    {0x3040, 0x30FF}, {0x3400, 0x9FFF}, {0xF900, 0xFAFF}};

// An explicit locale wins whatever the text holds. Under kAuto, one code point in the ranges is
// enough, and pure ASCII skips the decoding loop.
bool is_japanese(std::string_view text, Locale locale) {
  if (locale != Locale::kAuto) return locale == Locale::kJa;
  return !is_ascii(text) && any_code_point_in(text, kJapaneseScript);
}

// The patterns read UTF-8 without re-checking it, so ill-formed input is repaired first (each bad
// byte becomes U+FFFD, as a lenient reader of the text would show it), and the text is checked
// once for all the searches over it.
class WellFormed {
 public:
  // The initializers run in the order the members are declared, and each reads the one before it.
  // An empty repaired_ means the input was valid, because repairing a bad byte leaves at least
  // U+FFFD behind.
  explicit WellFormed(std::string_view text)
      : repaired_(base::utf::valid(text) ? std::string() : base::utf::sanitize(text)),
        view_(repaired_.empty() ? text : std::string_view(repaired_)),
        checked_(view_) {}
  std::string_view get() const { return view_; }

 private:
  // Filled only when a repair was needed. Otherwise view_ borrows the caller's text, which must
  // then outlive this object; after a repair it points into this string, so the object should stay
  // where it was built.
  std::string repaired_;
  std::string_view view_;
  base::CheckedUtf8Scope checked_;
};

en::exclude::SelfTerms self_terms(const std::optional<DocumentContext>& document_context) {
  if (!document_context) return {};
  return document_context->self_reference_terms;
}

// Below level 2 the label is an article heading numbered by the list's own value. Deeper labels
// count as one only if they are dotted: "2.1." loses its last dot, parses to 2 and 1, and gives
// number 2 with branch 1, ignoring `value`. "(a)" has no dot and keeps `value` without being an
// article. The label text is kept unstripped in the number.
NumberingBranch english_list_label(std::string_view label, int32_t level, int32_t value) {
  NumberingBranch plain{{std::string(label), value}, std::nullopt, false};
  if (level < 2) {
    plain.is_jou = true;
    return plain;
  }
  std::string_view s = label;
  if (s.ends_with(".")) s.remove_suffix(1);
  // Checked after the trailing dot is gone, so "3." counts as a plain label and not as a dotted
  // number.
  if (s.find('.') == std::string_view::npos) return plain;
  const auto values = converter::parse_dotted_number(s);
  if (!values) return plain;
  NumberingBranch result{{std::string(label), (*values)[0]}, std::nullopt, true};
  // A third part and beyond survive only in the label text: "2.1.3" also gives number 2 and branch
  // 1.
  if (values->size() >= 2) {
    result.branch = NumberingElement{std::to_string((*values)[1]), (*values)[1]};
  }
  return result;
}

}  // namespace

std::optional<NumberingBranch> detect_numbering(std::string_view text, Locale locale) {
  const WellFormed t(text);
  if (is_japanese(t.get(), locale)) return ja::matcher::detect_numbering(t.get());
  return en::matcher::detect_heading_en(t.get());
}

std::optional<NumberingBranch> detect_list_label_numbering(std::string_view label, int32_t level,
                                                           int32_t value, Locale locale) {
  const WellFormed l(label);
  if (is_japanese(l.get(), locale)) return ja::matcher::classify_list_label(l.get(), level, value);
  return english_list_label(l.get(), level, value);
}

std::vector<ReferenceHit> find_references(std::string_view text, Locale locale,
                                          const std::optional<Numbering>& context,
                                          ResolutionPolicy policy,
                                          const std::optional<DocumentContext>& document_context,
                                          const AdjacentArticles* adjacent) {
  // Handed over before WellFormed is built, so the text is checked only once. The document context
  // plays no part under this policy.
  if (policy == ResolutionPolicy::kLegacy) {
    return find_references_core(text, locale, context, adjacent);
  }
  const WellFormed t(text);
  if (is_japanese(t.get(), locale)) {
    return ja::matcher::find_references_strict(t.get(), context, document_context, adjacent);
  }
  return en::matcher::find_references_en(t.get(), context, self_terms(document_context));
}

std::vector<ReferenceHit> find_references_core(std::string_view text, Locale locale,
                                               const std::optional<Numbering>& context,
                                               const AdjacentArticles* adjacent) {
  const WellFormed t(text);
  if (is_japanese(t.get(), locale)) {
    return ja::matcher::find_references(t.get(), context, {}, adjacent);
  }
  return en::matcher::match_references_en(t.get(), context);
}

std::vector<ClassifiedReferenceHit> find_classified_references(
    std::string_view text, Locale locale, const std::optional<Numbering>& context,
    const std::optional<DocumentContext>& document_context, const AdjacentArticles* adjacent) {
  const WellFormed t(text);
  if (is_japanese(t.get(), locale)) {
    return ja::matcher::find_classified_references(t.get(), context, document_context, adjacent);
  }
  return en::matcher::find_references_with_anchor_info_en(t.get(), context,
                                                          self_terms(document_context));
}

namespace {

std::optional<NumberingBranch> paragraph_branch(const FindNumberingsRequest& request,
                                                const ParagraphRequest& paragraph) {
  if (!paragraph.parse_branch) return std::nullopt;
  // A non-empty list label decides alone: if it yields no numbering, the paragraph's text is not
  // tried instead.
  if (paragraph.list_label && !paragraph.list_label->empty()) {
    Locale label_locale = request.locale;
    // A label such as "1." is ASCII and says nothing about the language, so kana or kanji in the
    // paragraph's text decides. Without them the locale stays kAuto and the label's own script is
    // looked at.
    if (label_locale == Locale::kAuto &&
        any_code_point_in(WellFormed(paragraph.text).get(), kKanaOrKanji)) {
      label_locale = Locale::kJa;
    }
    // A missing level counts as 1, which the English path treats as an article.
    return detect_list_label_numbering(*paragraph.list_label, paragraph.list_level.value_or(1),
                                       paragraph.list_value.value_or(1), label_locale);
  }
  return detect_numbering(paragraph.text, request.locale);
}

void fill_hits(const FindNumberingsRequest& request, const ParagraphRequest& paragraph,
               const AdjacentArticles* adjacent, ParagraphNumberingResult& result) {
  const std::optional<Numbering>& context = paragraph.context.optional();
  const WellFormed t(paragraph.text);
  if (is_japanese(t.get(), request.locale)) {
    // One call yields both the plain and the classified hits here, while the English path below
    // runs a separate search for each. Only this path uses `adjacent`.
    auto found = ja::matcher::find_paragraph_references(t.get(), context, request.resolution_policy,
                                                        request.document_context,
                                                        request.include_classifications, adjacent);
    result.hits = std::move(found.hits);
    result.classified_hits = std::move(found.classified);
    return;
  }
  const auto terms = self_terms(request.document_context);
  if (request.resolution_policy == ResolutionPolicy::kLegacy) {
    result.hits = en::matcher::match_references_en(t.get(), context);
  } else {
    result.hits = en::matcher::find_references_en(t.get(), context, terms);
  }
  if (request.include_classifications) {
    result.classified_hits =
        en::matcher::find_references_with_anchor_info_en(t.get(), context, terms);
  }
}

// A paragraph's heading, as the first pass over a request finds it.
struct Heading {
  size_t paragraph;
  NumberingBranch branch;
};

// The article headings that a request's paragraphs carry, in document order: they tell which
// article stands before and after another, branch articles included.
class ArticleOrder {
 public:
  explicit ArticleOrder(const std::vector<Heading>& headings) {
    for (const Heading& h : headings) {
      if (!h.branch.is_jou) continue;
      const Key key = key_of(h.branch);
      // Only neighbouring repeats collapse, keeping the first paragraph. In the sequence 1, 2, 1
      // both entries for article 1 stay, as numbering may restart within a document.
      if (!entries_.empty() && entries_.back().key == key) continue;  // a repeated heading
      entries_.push_back({key, h.paragraph, &h.branch});
    }
    by_key_.resize(entries_.size());
    for (size_t e = 0; e < entries_.size(); ++e) by_key_[e] = e;
    // Sorts positions, not entries, so entries_ keeps document order for finding neighbours. The
    // sort must be stable: around() relies on equal keys staying in order of paragraph.
    std::stable_sort(by_key_.begin(), by_key_.end(),
                     [&](size_t a, size_t b) { return entries_[a].key < entries_[b].key; });
  }

  bool empty() const { return entries_.empty(); }

  // Around the heading of `article` nearest before paragraph `at` (else the first after it).
  std::optional<AdjacentArticles> around(size_t at, const NumberingBranch& article) const {
    const Key key = key_of(article);
    const auto [first, last] =
        std::equal_range(by_key_.begin(), by_key_.end(), key, KeyOrder{&entries_});
    if (first == last) return std::nullopt;
    auto chosen = first;
    // With article 1 at paragraphs 0 and 10, `at` = 4 picks the one at 0 and `at` = 11 the one at
    // 10. If every match comes later than `at`, the first match stays chosen.
    for (auto it = first; it != last && entries_[*it].paragraph <= at; ++it) chosen = it;
    const size_t e = *chosen;
    AdjacentArticles out;
    // Neighbours come from document order and not from arithmetic on the number, so a branch
    // article can be the next one. At either end of the document that side is left unset.
    if (e > 0) out.previous = *entries_[e - 1].heading;
    if (e + 1 < entries_.size()) out.next = *entries_[e + 1].heading;
    return out;
  }

 private:
  using Key = std::pair<int32_t, int32_t>;
  struct Entry {
    Key key;
    size_t paragraph;
    // Points into the vector given to the constructor, which must outlive this object and not be
    // changed.
    const NumberingBranch* heading;
  };
  struct KeyOrder {
    const std::vector<Entry>* entries;
    // equal_range compares in both directions, entry with key and key with entry, hence two
    // overloads.
    bool operator()(size_t e, const Key& k) const { return (*entries)[e].key < k; }
    bool operator()(const Key& k, size_t e) const { return k < (*entries)[e].key; }
  };
  static Key key_of(const NumberingBranch& b) {
    // An article without a branch gets 0, so article 3 is (3, 0) and sorts before its branch 2,
    // (3, 2).
    return {b.number.num, b.branch ? b.branch->num : 0};
  }
  std::vector<Entry> entries_;
  std::vector<size_t> by_key_;
};

// Paragraphs a run of the work holds results for at once: enough that the pool's threads seldom
// wait for each other at its end, few enough that a request of very many short paragraphs holds
// little besides its answer (a few MB).
constexpr size_t kRun = 16384;
// Paragraphs a thread takes at a time when the headings are looked for.
constexpr size_t kPiece = 256;

// The headings of all paragraphs, in order: only those that have one are kept.
std::vector<Heading> find_headings(const FindNumberingsRequest& request) {
  const auto& paragraphs = request.paragraphs;
  // Rounds up: 600 paragraphs make 3 pieces, the last covering 512 to 599. An empty request makes
  // none.
  const size_t pieces = (paragraphs.size() + kPiece - 1) / kPiece;
  std::vector<std::vector<Heading>> found(pieces);
  base::parallel_for(pieces, [&](size_t piece) {
    const size_t end = std::min(paragraphs.size(), (piece + 1) * kPiece);
    for (size_t i = piece * kPiece; i < end; ++i) {
      if (auto branch = paragraph_branch(request, paragraphs[i])) {
        // Each task appends only to its own piece's vector, so no lock is needed.
        found[piece].push_back({i, std::move(*branch)});
      }
    }
  });
  size_t count = 0;
  for (const auto& f : found) count += f.size();
  std::vector<Heading> headings;
  headings.reserve(count);
  // Joining the pieces by index restores ascending paragraph order, which ArticleOrder and the
  // heading cursor in find_numberings both depend on.
  for (auto& f : found) {
    for (Heading& h : f) headings.push_back(std::move(h));
    // Frees each piece's storage as soon as it is merged; clear() would keep the capacity.
    std::vector<Heading>().swap(f);
  }
  return headings;
}

// A cheap test that spares paragraphs without either word the lookup in the article order.
bool names_adjacent_article(std::string_view text) {
  return text.find("前条") != std::string_view::npos || text.find("次条") != std::string_view::npos;
}

}  // namespace

ParagraphNumberingResult find_paragraph_numberings(const FindNumberingsRequest& request,
                                                   const ParagraphRequest& paragraph) {
  ParagraphNumberingResult result;
  result.id = paragraph.id;
  fill_hits(request, paragraph, nullptr, result);
  result.branch = paragraph_branch(request, paragraph);
  return result;
}

// The headings are read first, so that 前条 and 次条 can follow the document's own article order.
void find_numberings(const FindNumberingsRequest& request,
                     const std::function<void(std::span<ParagraphNumberingResult>)>& take) {
  const auto& paragraphs = request.paragraphs;
  const std::vector<Heading> headings = find_headings(request);
  const ArticleOrder order(headings);
  std::vector<ParagraphNumberingResult> results;
  // Carried across runs, so each heading is visited once and its paragraph is never below `from`.
  size_t next_heading = 0;
  for (size_t from = 0; from < paragraphs.size(); from += kRun) {
    const size_t n = std::min(kRun, paragraphs.size() - from);
    // Clearing before the resize gives every slot a fresh value; otherwise leftovers of the
    // previous run, or what `take` moved from, would remain.
    results.clear();
    results.resize(n);
    for (; next_heading < headings.size() && headings[next_heading].paragraph < from + n;
         ++next_heading) {
      // Copied rather than moved, because the article order still points at this heading. In the
      // second run, `from` is 16384, so a heading at paragraph 16390 lands in slot 6.
      results[headings[next_heading].paragraph - from].branch = headings[next_heading].branch;
    }
    base::parallel_for(n, [&](size_t k) {
      const size_t i = from + k;
      const ParagraphRequest& p = paragraphs[i];
      results[k].id = p.id;
      std::optional<AdjacentArticles> adjacent;
      // Neighbours are looked up only when the paragraph's context names its article. Otherwise,
      // or when no heading has that number, the matcher gets a null pointer, as it does for a
      // paragraph read alone.
      if (!order.empty() && p.context && p.context->jou && names_adjacent_article(p.text)) {
        adjacent = order.around(i, *p.context->jou);
      }
      fill_hits(request, p, adjacent ? &*adjacent : nullptr, results[k]);
    });
    // The span is good only during this call, since the next run reuses the vector. An empty
    // request never reaches it.
    take(results);
  }
}

std::vector<ParagraphNumberingResult> find_numberings(const FindNumberingsRequest& request) {
  std::vector<ParagraphNumberingResult> results;
  results.reserve(request.paragraphs.size());
  find_numberings(request, [&](std::span<ParagraphNumberingResult> run) {
    for (ParagraphNumberingResult& r : run) results.push_back(std::move(r));
  });
  return results;
}

}  // namespace numbering_matcher
