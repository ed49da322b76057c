/*
 * Turns the English expression texts into shared Pattern objects. An accessor compiles its text on
 * the first call, and the Pattern constructor then resolves the group names to numbers, so
 * matching code needs no lookup by name. Most texts are literals, while OF_THE_DOCUMENT is
 * assembled from dictionary terms, which must be escaped before they join the expression.
 */
#include "legal/numbering_matcher/en/regex.hpp"

#include <string>

#include "legal/numbering_matcher/dictionary.hpp"

namespace numbering_matcher::en::regex {
namespace {

// The sign is tested before the cast because size_t cannot hold a negative index; a name the
// expression lacks becomes kNone instead of a bogus group number.
size_t group(const base::Regex& re, std::string_view name) {
  const int i = re.group_index(name);
  return i < 0 ? Pattern::kNone : static_cast<size_t>(i);
}

// Parenthesised pieces that may stand between a hit and the words after it.
constexpr std::string_view kAfterHit = R"re((?i)^(?:\s*\([^)]*\))*\s*)re";

// Puts a backslash before ASCII punctuation, so "Non-Compete" becomes "Non\-Compete". Letters and
// digits must stay bare, since \b or \d would take on a special meaning.
std::string escaped(std::string_view term) {
  std::string out;
  for (const char c : term) {
    // Bytes from 0x80 up belong to UTF-8 sequences, and a backslash between them would split a
    // character. The cast is needed because plain char may be signed, which would make these bytes
    // compare as negative.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       static_cast<unsigned char>(c) >= 0x80 || c == ' ';
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

// Joins the terms into one captured alternation: "Side Letter" and "Non-Compete" give (Side
// Letter|Non\-Compete) between word boundaries. Up to 80 characters may stand between "the" and
// the term, but no period, comma or semicolon, which keeps the match inside one clause.
std::string of_the_document_text() {
  std::string text = std::string(kAfterHit) + R"re(of\s+the\s+[^\.,;]{0,80}\b()re";
  const auto terms = dictionary::load_terms(dictionary::kEnTerms, "en.external_document", "terms");
  for (size_t i = 0; i < terms.size(); ++i) {
    // The bar goes before each term except the first; a leading bar would add an empty alternative
    // that matches without any term.
    if (i > 0) text += '|';
    text += escaped(terms[i]);
  }
  return text + R"re()\b)re";
}

}  // namespace

// Members are initialised in declaration order, so re must stay declared before the group numbers,
// which are read from it.
Pattern::Pattern(std::string_view text)
    : re(base::Regex::must(text)),
      kind(group(re, "kind")),
      num(group(re, "num")),
      sub1(group(re, "sub1")),
      sub2(group(re, "sub2")),
      roman(group(re, "roman")),
      lead(group(re, "lead")),
      clause(group(re, "clause")),
      label(group(re, "label")),
      letter(group(re, "letter")),
      inline_sub(group(re, "inline_sub")) {}

// The text argument is evaluated only when the static is initialised, so OF_THE_DOCUMENT loads its
// terms once.
#define EN_PATTERN(name, text)          \
  const Pattern& name() {               \
    static const Pattern pattern(text); \
    return pattern;                     \
  }

// The number is one to four dotted parts or one to six Roman letters in either case. The closing
// \b keeps "Section Index" from being read as Roman I.
EN_PATTERN(
    EN_HEADING,
    R"re((?i)^(?P<kind>Article|Section|Chapter|Paragraph|Clause)\s*(?P<num>\d+(?:\.\d+){0,3}|[IVXLCDM]{1,6})\b)re")
EN_PATTERN(
    EN_LIST_NUMBER,
    R"re(^(?P<num>\d+(?:\.\d+){1,3}\.?|\d+\.)[ \t]+(?:\((?P<inline_sub>[a-zA-Z]+)\)[ \t]+)?[A-Z])re")
EN_PATTERN(EN_LETTER_LABEL, R"re(^\((?P<letter>[a-zA-Z]+)\)[ \t]+[(A-Z])re")

EN_PATTERN(
    EN_KIND_NUMBER,
    R"re((?i)\b(?P<kind>Articles?|Sections?|Chapters?|Paragraphs?|Clauses?|Sec\.|Art\.)\s*(?P<num>\d+(?:\.\d+){0,3})\b(?P<sub1>\([a-zA-Z]+\))?(?P<sub2>\([a-zA-Z]+\))?)re")
EN_PATTERN(
    EN_KIND_ROMAN,
    R"re((?i)\b(?P<kind>Articles?|Sections?|Chapters?|Paragraphs?|Clauses?|Sec\.|Art\.)\s*(?P<roman>[IVXLCDM]{1,6})\b(?P<sub1>\([a-zA-Z]+\))?(?P<sub2>\([a-zA-Z]+\))?)re")
EN_PATTERN(
    EN_MORE_NUMBERS,
    R"re((?i)^(?P<lead>\s*(?:,|;|and|or|through|thru|to|-|–|—)\s*)(?P<num>\d+(?:\.\d+){0,3})\b(?P<sub1>\([a-zA-Z]+\))?(?P<sub2>\([a-zA-Z]+\))?)re")
EN_PATTERN(
    EN_MORE_ROMANS,
    R"re((?i)^(?P<lead>\s*(?:,|;|and|or|through|thru|to|-|–|—)\s*)(?P<roman>[IVXLCDM]{1,6})\b(?P<sub1>\([a-zA-Z]+\))?(?P<sub2>\([a-zA-Z]+\))?)re")
EN_PATTERN(
    EN_CLAUSE_OF_SECTION,
    R"re((?i)\b(?P<clause>clause\s+(?P<sub1>\([a-zA-Z]+\))(?P<sub2>\([a-zA-Z]+\))?)\s+of\s+(?P<kind>Sections?|Sec\.)\s*(?P<num>\d+(?:\.\d+){0,3})\b)re")
EN_PATTERN(
    EN_EXHIBIT,
    R"re((?i)\b(?P<kind>Exhibit|Schedule|Annex|Appendix)\s+(?P<label>[A-Z]+|[IVXLCDM]{1,6}|\d+(?:\.\d+){0,3})\b)re")
EN_PATTERN(
    EN_SECTION_SIGN,
    R"re((?P<kind>§§?)\s*(?P<num>\d+(?:\.\d+){0,3})\b(?P<sub1>\([a-zA-Z]+\))?(?P<sub2>\([a-zA-Z]+\))?)re")
EN_PATTERN(EN_THIS, R"re((?i)\bthis\s+(?P<kind>Article|Section|Chapter|Paragraph|Clause)\b)re")
EN_PATTERN(
    EN_PRECEDING,
    R"re((?i)\b(?:the\s+)?(?:preceding|foregoing|previous)\s+(?P<kind>Article|Section|Chapter|Paragraph|Clause)\b)re")
EN_PATTERN(
    EN_FOLLOWING,
    R"re((?i)\b(?:the\s+)?(?:following|next|succeeding)\s+(?P<kind>Article|Section|Chapter|Paragraph|Clause)\b)re")
EN_PATTERN(EN_THE_SAME,
           R"re((?i)\bthe\s+same\s+(?P<kind>Article|Section|Chapter|Paragraph|Clause)\b)re")

EN_PATTERN(ATTACHMENT_TAIL,
           R"re((?i)(?:Exhibit|Schedule|Annex|Appendix)\s+[A-Z0-9]+(?:\s*-\s*[A-Z0-9]+)?\s*$)re")
EN_PATTERN(
    ATTACHMENT_OF,
    R"re((?i)^(?:\s*\([^)]*\))*\s+of\s+(?:the\s+)?(?:(?:Exhibit|Schedule|Annex|Appendix)\s+[A-Z0-9IVX][A-Z0-9IVX.\-]*|[A-Z][A-Za-z0-9 \-]{0,60}\s+Disclosure\s+Letter)\b)re")
EN_PATTERN(
    OF_THE_LAW,
    R"re((?i)^(?:\s*\([^)]*\))*\s*of\s+the\s+[^\.,;]{0,80}\b(Act|Law|Code|Statute|Rules|Regulation|Indenture|Plan|Order|Constitution|Treaty|Directive|Convention)\b)re")
EN_PATTERN(OF_THE_ACRONYM, R"re(^(?:\s*\([^)]*\))*\s*of\s+the\s+[A-Z]{2,8}\b)re")
EN_PATTERN(
    SELF_REFERENCE,
    R"re((?i)^(?:\s*\([^)]*\))*\s*(?:of\s+this\s+Agreement\b|hereof\b|herein\b|hereunder\b))re")
EN_PATTERN(OF_THE_AGREEMENT, std::string(kAfterHit) + R"re(of\s+the\s+Agreement\b)re")
EN_PATTERN(OF_THE_DOCUMENT, of_the_document_text())

#undef EN_PATTERN

}  // namespace numbering_matcher::en::regex
