/*
 * Judges a reference candidate by the text that touches it, using expressions anchored at its
 * start or end and lists of terms. One path asks whether a statute, address or similar context
 * precedes it; the other looks for attachment, supplementary-provision and external-document
 * terms, and feeds both the classification and the strict exclusion. Names the document uses for
 * itself are tested before the external signals, because such a name can end in an external term.
 * Backward searches run in bounded windows.
 */
#include "legal/numbering_matcher/ja/exclude.hpp"

#include <algorithm>

#include "base/regex.hpp"
#include "legal/numbering_matcher/dictionary.hpp"
#include "legal/numbering_matcher/ja/regex.hpp"
#include "legal/numbering_matcher/text.hpp"

namespace numbering_matcher::ja::exclude {

const std::vector<std::string_view> ATTACHMENT_TERMS = {"別紙", "別表", "様式", "別添", "付録"};
const std::vector<std::string_view> SUPPLEMENTARY_PROVISION_TERMS = {"附則", "付則"};

namespace {

constexpr std::string_view kNo = "の";

// A law title with its remarks, and the law number that names it, are looked for in at most this
// many bytes before a reference, so that a paragraph with many references stays linear.
constexpr size_t kTitleWindow = 1024;
// Wider than the title window because JA_LAW_NUMBER is not anchored at the reference: the number
// may stand well before the title.
constexpr size_t kLawNumberWindow = 8192;

// Matches when the text before a reference ends with one of the alternatives. The last two make a
// bare numeral enough, so the 第2条 in 5第2条 counts as external.
const base::Regex& JA_EXCLUDE_PRECEDING() {
  static const base::Regex re = [] {
    const std::string k(regex::kKanjiNumeral);
    const std::string alternatives[] = {
        "法律第?",
        "法第?",
        "規程第?",
        "規約第?",
        "規則第?",
        "条例第?",
        "令第?",
        "契約書第?",
        "別紙第?",
        "細則第?",
        "前第?",
        "旧第?",
        "[市区町村]第?",
        "[北南西東][1-9][0-9]*丁目第?",
        "[北南西東][\\x{FF11}-\\x{FF19}][\\x{FF10}-\\x{FF19}]*丁目第?",
        "[北南西東]" + k + "+丁目第?",
        "[1-9][0-9]*丁目第?",
        "[\\x{FF11}-\\x{FF19}][\\x{FF10}-\\x{FF19}]*丁目第?",
        k + "+丁目第?",
        "\\d",
        k,
    };
    std::string pattern = "(?:";
    for (const std::string& a : alternatives) {
      // Three is the length of the opening "(?:", so the first alternative gets no bar before it.
      if (pattern.size() > 3) pattern += "|";
      pattern += a;
    }
    return base::Regex::must(pattern + ")\\z");
  }();
  return re;
}

// Applied to the text that starts at the hit's end. In 北１条西２丁目 the rest after 条 is 西２丁目, which the
// 丁目 alternative takes. Up to 32 characters may precede 市, 区, 町 or 村, but no hiragana, so ordinary
// sentence text seldom reaches them.
const base::Regex& JA_EXCLUDE_FOLLOWING() {
  static const base::Regex re = base::Regex::must("^(?:例|件|[^ぁ-ん]{0,32}[市区町村]|[北南西東]?" +
                                                  std::string(regex::kNumber) + "丁目)");
  return re;
}

// Accepts any remark in the brackets, even 民法（注）, so the caller also requires a law number before
// it trusts the match.
const base::Regex& JA_LAW_TITLE_WITH_PARENTHESES() {
  static const base::Regex re =
      base::Regex::must("[一-龯々ぁ-んァ-ヴー・]+法(?:(?:（[^）]*）|\\([^)]*\\)))+\\z");
  return re;
}

const base::Regex& JA_LAW_NUMBER() {
  static const base::Regex re = base::Regex::must(
      "(?:法律|政令|内閣府令|省令|府令|規則|条例)第?[1-9０-９一二三四五六七八九十百千]+号");
  return re;
}

// The law number in brackets that follows a law's title of any form (皇室典範（昭和二十二年法律
// 第三号）).
const base::Regex& JA_BRACKETED_LAW_NUMBER() {
  static const base::Regex re = base::Regex::must(
      "[（(][^（）()]*(?:法律|政令|内閣府令|省令|府令|規則|条例)第?[1-9０-"
      "９一二三四五六七八九十百千]+"
      "号[）)]\\z");
  return re;
}

// A definition in brackets (（以下「労基法」という。）, also after a law number): the reference
// after it continues the name before it.
const base::Regex& JA_DEFINITION_ASIDE() {
  static const base::Regex re = base::Regex::must(
      "[（(][^（）()]*以下[^（）()「」『』]*[「『][^（）()」』]+[」』][^（）()]*[）)]\\z");
  return re;
}

// Whether `re` (anchored at its end) matches the text before p, trying starts from `from` on.
bool matches_before(const base::Regex& re, std::string_view text, size_t p, size_t from) {
  // The view is cut at p so that \z falls there; p is clamped to the end of the text.
  return re.search(text.substr(0, std::min(p, text.size())), from).has_value();
}

// Steps back over UTF-8 continuation bytes so that the search starts on a character. With p at
// 2000 and a window of 1024 it begins at 976, or slightly earlier if that byte lies inside a
// character.
size_t window_start(std::string_view text, size_t p, size_t window) {
  size_t from = p > window ? p - window : 0;
  while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
  return from;
}

// The earliest start of a JA_EXCLUDE_PRECEDING match that ends at p: every alternative is at most
// four characters around an optional 第, 丁目 and a run of numerals.
size_t preceding_context_start(std::string_view text, size_t p) {
  // For 東3丁目第2号, p is 10, and q goes to 4 past 丁目, to 3 past the digit and to 0 past 東. Too early
  // a start only costs time, while too late a one would lose matches, so a longer alternative
  // needs a larger limit here.
  size_t q = p;
  if (text::ends_with_at(text, q, "第")) q -= std::string_view("第").size();
  if (text::ends_with_at(text, q, "丁目")) q -= std::string_view("丁目").size();
  for (int fixed = 0; q > 0;) {
    size_t start = 0;
    // Numerals do not use up the allowance, so a run of any length is crossed. The fifth other
    // character ends the walk before q moves over it.
    if (!regex::is_numeral(text::previous(text, q, start)) && ++fixed > 4) break;
    q = start;
  }
  return q;
}

}  // namespace

std::optional<size_t> ends_with_term(std::string_view text, size_t p,
                                     std::span<const std::string_view> terms) {
  for (const std::string_view term : terms) {
    // An empty term would match at every position and report p itself.
    if (term.empty()) continue;
    if (text::ends_with_at(text, p, term)) return p - term.size();
    // With 別紙の第1条 and p at 9, taking off の leaves 6, where 別紙 ends, and the result is 0. The
    // subtraction cannot wrap because の has just been found before p.
    if (text::ends_with_at(text, p, kNo) && text::ends_with_at(text, p - kNo.size(), term)) {
      return p - kNo.size() - term.size();
    }
  }
  return std::nullopt;
}

bool ends_with_self_reference_term(std::string_view text, size_t p) {
  return ends_with_term(text, p, dictionary::JA_SELF_REFERENCE_TERMS()).has_value();
}

bool ends_with_document_self_reference_term(std::string_view text, size_t p, SelfTerms terms) {
  for (const std::string& term : terms) {
    // The trimmed view is passed as a span of one element, so request terms follow the same rule
    // for a trailing の as the fixed lists.
    const std::string_view trimmed = text::trim_space(term);
    if (!trimmed.empty() && ends_with_term(text, p, {&trimmed, 1})) return true;
  }
  return false;
}

// The operands are tested for holding a value, so a term found at offset 0 counts.
bool is_preceded_by_attachment_term(std::string_view text, size_t p) {
  return ends_with_term(text, p, ATTACHMENT_TERMS) ||
         ends_with_term(text, p, SUPPLEMENTARY_PROVISION_TERMS);
}

bool is_followed_by_non_reference_text(std::string_view text, size_t end) {
  // Nothing follows a hit at the end of the text, and substr would throw for a position beyond it.
  if (end >= text.size()) return false;
  return JA_EXCLUDE_FOLLOWING().contains(text.substr(end));
}

bool is_preceded_by_law_title_with_number(std::string_view text, size_t p) {
  // The title pattern ends with a closing parenthesis; most references are not preceded by one.
  if (!text::ends_with_at(text, p, ")") && !text::ends_with_at(text, p, "）")) return false;
  // Handles a number inside the last bracket, as in 民法（明治二十九年法律第八十九号）. If another remark follows,
  // as in 民法（明治二十九年法律第八十九号）（注）, this test fails and the title test below takes over.
  if (matches_before(JA_BRACKETED_LAW_NUMBER(), text, p, window_start(text, p, kTitleWindow))) {
    return true;
  }
  return matches_before(JA_LAW_TITLE_WITH_PARENTHESES(), text, p,
                        window_start(text, p, kTitleWindow)) &&
         JA_LAW_NUMBER()
             .search(text.substr(0, p), window_start(text, p, kLawNumberWindow))
             .has_value();
}

// Where the definition aside that ends at p begins.
std::optional<size_t> definition_aside_start(std::string_view text, size_t p) {
  if (!text::ends_with_at(text, p, ")") && !text::ends_with_at(text, p, "）")) return std::nullopt;
  // The window start is given as a search offset rather than cut off, so begin() counts from the
  // start of the text and can serve as a new p.
  const auto m =
      JA_DEFINITION_ASIDE().search(text.substr(0, p), window_start(text, p, kTitleWindow));
  if (!m) return std::nullopt;
  return m->begin();
}

bool is_preceded_by_external_context(std::string_view text, size_t p) {
  if (ends_with_self_reference_term(text, p)) return false;
  if (matches_before(JA_EXCLUDE_PRECEDING(), text, p, preceding_context_start(text, p)) ||
      is_preceded_by_law_title_with_number(text, p)) {
    return true;
  }
  const auto named = definition_aside_start(text, p);
  // In 労働基準法（以下「労基法」という。）第3条 the aside begins at byte 15, and the second call sees 法 right before
  // it. The recursion ends because each aside moves p to the left.
  return named && is_preceded_by_external_context(text, *named);
}

bool is_preceded_by_external_context_with_terms(std::string_view text, size_t p, SelfTerms terms) {
  if (ends_with_document_self_reference_term(text, p, terms)) return false;
  // The request's names are unknown to is_preceded_by_external_context, so the name before an
  // aside must be checked here, before that call looks past the aside.
  if (const auto named = definition_aside_start(text, p)) {
    if (ends_with_document_self_reference_term(text, *named, terms)) return false;
  }
  return is_preceded_by_external_context(text, p);
}

std::optional<size_t> is_preceded_by_external_document_term(std::string_view text, size_t p,
                                                            SelfTerms terms) {
  if (ends_with_self_reference_term(text, p) ||
      ends_with_document_self_reference_term(text, p, terms)) {
    return std::nullopt;
  }
  for (const std::string_view term : dictionary::JA_EXTERNAL_DOCUMENT_TERMS()) {
    // Unlike ends_with_term, this accepts no の after the term: 覚書第2条 gives a position, 覚書の第2条 does
    // not.
    if (text::ends_with_at(text, p, term)) return p - term.size();
  }
  return std::nullopt;
}

// The first matching test decides, so attachment and supplementary terms win over
// external-document terms and are not subject to the self-reference check. Evidence runs from the
// term to the hit and includes a の between them: 別紙の第2条 gives bytes 0 to 9. Without a signal, the
// hit's own range is returned.
ReferenceClassification classify_ja_reference(std::string_view text, const TextSpan& range,
                                              SelfTerms terms) {
  const size_t p = range.start;
  if (auto start = ends_with_term(text, p, ATTACHMENT_TERMS)) {
    return {ReferenceKind::kFormOrAttachment,
            ReferenceConfidence::kHigh,
            "form_or_attachment_reference",
            {*start, p}};
  }
  if (auto start = ends_with_term(text, p, SUPPLEMENTARY_PROVISION_TERMS)) {
    return {ReferenceKind::kScheduleScoped,
            ReferenceConfidence::kHigh,
            "supplementary_provision_reference",
            {*start, p}};
  }
  if (auto start = is_preceded_by_external_document_term(text, p, terms)) {
    return {ReferenceKind::kAmbiguous,
            ReferenceConfidence::kMedium,
            "ambiguous_external_document_term",
            {*start, p}};
  }
  return {ReferenceKind::kInternalReference, ReferenceConfidence::kHigh,
          "no_external_reference_signal", range};
}

// Uses the same three tests as classify_ja_reference, so it is true exactly when that function
// would not answer kInternalReference. A change to one must be made in the other.
bool is_excluded_reference(std::string_view text, size_t p, SelfTerms terms) {
  return is_preceded_by_external_document_term(text, p, terms).has_value() ||
         ends_with_term(text, p, ATTACHMENT_TERMS).has_value() ||
         ends_with_term(text, p, SUPPLEMENTARY_PROVISION_TERMS).has_value();
}

}  // namespace numbering_matcher::ja::exclude
