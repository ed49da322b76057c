/*
 * Decides what kind of paragraph a single line is by matching it against a table of fixed regexes
 * and, for numbered headings, by scanning what follows the number. The table is built on the first
 * call and indexed by the enum P, so the enum and the list of sources have to stay in the same
 * order. Small predicates combine the patterns, and classify_paragraph asks them in a fixed order
 * where the first yes wins, so that order settles lines which fit several patterns.
 */
#include "word/docx_chunker/matcher.hpp"

#include <string>
#include <vector>

#include "base/article_heading.hpp"
#include "base/kanji_numeral.hpp"
#include "base/utf.hpp"
#include "word/ooxml_parser/fixed_regex.hpp"
#include "word/ooxml_parser/properties.hpp"

namespace docx_chunker {

namespace {

// Inside a character class the bar is a plain character, so | counts as a gap here just as a space
// does. After 条 the line has to end or go on with a space or an opening bracket; this keeps
// «第5条の2» out and leaves it to the branch pattern below.
constexpr const char* kArticleArabic =
    R"(^[\u{00A0}\u{3000}|\t|\s]*第[\u{00A0}\u{3000}\s|\t]{0,3}([0-9０-９]+)[\u{00A0}\u{3000}\s|\t]{0,3}条([\u{00A0}\u{3000}\s\t\(（\[［【〔(（❲〔]+|$))";
// The kanji form also lets 、 or a colon follow 条, so «第十二条、» matches. The number is a run of one
// to eight numerals whose order is not checked, which admits both «第千二条» and «第一〇条».
constexpr const char* kArticleKanji =
    R"(^[\u{00A0}\u{3000}\s\t]*第[\u{00A0}\u{3000}\s|\t]{0,3}[一二三四五六七八九十百千〇]{1,8}[\u{00A0}\u{3000}\s|\t]{0,3}条([\u{00A0}\u{3000}\s\t\(（\[［、:：]+|$))";
constexpr const char* kArticleDotted =
    R"(^[\u{00A0}\u{3000}|\t|\s]*第[\u{00A0}\u{3000}\s|\t]{0,3}([0-9０-９]+)[\u{00A0}\u{3000}\s|\t]{0,3}[\.．]([0-9０-９]+)[\u{00A0}\u{3000}\s|\t]{0,3}条([\u{00A0}\u{3000}\s\t\(（\[［【〔(（❲〔]+|$))";
constexpr const char* kBranchArticleArabic =
    R"(^[\u{00A0}\u{3000}|\t|\s]*第[\u{00A0}\u{3000}\s|\t]{0,3}([0-9０-９]+)[\u{00A0}\u{3000}\s|\t]{0,3}条[の][0-9０-９]+([\u{00A0}\u{3000}\s\t\(（\[［【〔(（❲〔]+|$))";
constexpr const char* kBranchArticleKanji =
    R"(^[\u{00A0}\u{3000}\s\t]*第[\u{00A0}\u{3000}\s|\t]{0,3}[一二三四五六七八九十百千〇]{1,8}[\u{00A0}\u{3000}\s|\t]{0,3}条[のノ][一二三四五六七八九十百千〇]{1,8}([\u{00A0}\u{3000}\s\t\(（\[［、:：]+|$))";
constexpr const char* kChapterArabic =
    R"(^[\u{00A0}\u{3000}\s\t]*第[\u{00A0}\u{3000}\s|\t]?([0-9０-９]+)[\s\u{00A0}\u{3000}\s|\t| ]?[章|款|編|節|目]([\s\u{00A0}\u{3000}\s|\t| ])?)";
constexpr const char* kChapterKanji =
    R"(^[\u{00A0}\u{3000}\s\t]*第[\u{00A0}\u{3000}\s|\t]?([一二三四五六七八九十百千〇]{1,8})[\s\u{00A0}\u{3000}\s|\t| ]?[章|款|編|節|目]([\s\u{00A0}\u{3000}\s|\t| ])?)";
constexpr const char* kDaiArabic =
    R"(^[\u{00A0}\u{3000}\s\t]*第[\u{00A0}\u{3000}\s|\t]{0,3}([0-9０-９]+)[\u{00A0}\u{3000}\s|\t]{0,3}([\u{00A0}\u{3000}\s\t\(（\[［【〔(（❲〔]+|$))";
constexpr const char* kDaiKanji =
    R"(^[\u{00A0}\u{3000}\s\t]*第[\u{00A0}\u{3000}\s|\t]{0,3}[一二三四五六七八九十百千〇]{1,8}[\u{00A0}\u{3000}\s|\t]{0,3}([\u{00A0}\u{3000}\s\t\(（\[［、:：]+|$))";
// One or two bracketed groups must fill the whole line. Numbers and letters in brackets satisfy
// this too, so is_caption has to exclude them itself.
constexpr const char* kBracketedLine =
    R"(^[\s\u{00A0}\u{3000}\s|\t]*([(|（|❲|〔|［].+[)|）|❳|〕|］][\u{00A0}\u{3000}\s|\t]?){1,2}$)";
constexpr const char* kParenNumber =
    R"(^[\s\u{3000}\u{00A0}\t]*[(（]([0-9０-９]+)[)）]([\s\u{3000}\u{00A0}\t]*))";
constexpr const char* kCircledNumber =
    R"(^[\s\u{3000}\u{00A0}\t]*([①②③④⑤⑥⑦⑧⑨⑩⑪⑫⑬⑭⑮⑯⑰⑱⑲⑳㉑㉒㉓㉔㉕㉖㉗㉘㉙㉚㉛㉜㉝㉞㉟㊱㊲㊳㊴㊵㊶㊷㊸㊹㊺㊻㊼㊽㊾㊿])([\s\u{3000}\u{00A0}\t]*))";
// The backreference lets the same letter stand up to three times: «(a)» and «(aa)» match, «(ab)»
// does not and is left to the caption pattern.
constexpr const char* kParenLetter =
    R"(^[\s\u{3000}\u{00A0}\t]*[(（]([a-zA-Zａ-ｚＡ-Ｚ])\1{0,2}[)）]([\s\u{3000}\u{00A0}\t]*))";
constexpr const char* kGcClause =
    R"(^[\u{00A0}\u{3000}\s\t]*GC[\u{00A0}\u{3000}\s|\t]?([0-9０-９]{1,3})[\.\．][^0-9０-９]+)";
// One separator and then a non-digit must follow the number, so «1. 目的» matches but «1.1» does
// not: after its first dot comes another digit.
constexpr const char* kNumberedArabic =
    R"(^[\u{00A0}\u{3000}\s\t]*([0-9０-９]+)[\u{00A0}\u{3000}\s\.\．|、][^0-9０-９]+)";
constexpr const char* kNumberedKanji =
    R"(^[\u{00A0}\u{3000}\s\t\u{00a0}]*([一二三四五六七八九十百]{1,4})([\u{00A0}\u{3000}\s|\t\u{200b}\u{00a0}|\.|．|、]+))";
constexpr const char* kEnglishArticle =
    R"((?i)^[\s|\u{00A0}\u{3000}\s]*ARTICLE[\s|\u{00A0}\u{3000}\s]?[I|V|X|0-9]{1,4}.*)";
constexpr const char* kEnglishSection =
    R"((?i)^[\s|\u{00A0}\u{3000}\s]*SECTION[\s|\u{00A0}\u{3000}\s]?[I|V|X|0-9]{1,4}.*)";
// Not anchored, so it finds a digit or roman numeral on both sides of a dot anywhere in the line.
// The English heading predicates use it to turn down «ARTICLE 1.1».
constexpr const char* kDecimalSubnumber = R"((?i)[I|V|X|0-9]\.[I|V|X|0-9])";
constexpr const char* kBracketHeading = R"(^[\u{00A0}\u{3000}\s\t]*【.*】[\u{00A0}\u{3000}\s\t]*$)";
// The end anchor lets only digits, or a closing bracket and what comes after it, follow the label.
// «別紙１» passes and «附則第一条» fails.
constexpr const char* kAnnexTitle =
    R"(^[\u{00A0}\u{3000}\s\t]*（?\(?(様[\u{00A0}\u{3000}\s\t]*式|別[\u{00A0}\u{3000}\s\t]*紙|別[\u{00A0}\u{3000}\s\t]*表|付[\u{00A0}\u{3000}\s\t]*表|付[\u{00A0}\u{3000}\s\t]*則|附[\u{00A0}\u{3000}\s\t]*則)[\u{00A0}\u{3000}\s\t]*[0-9０-９]*([）\)].*)?$)";
constexpr const char* kEnglishAnnexTitle =
    R"(^[\u{00A0}\u{3000}\s\t]*(ADDENDUM|ANNEX|APPENDIX|ATTACHMENT|EXHIBIT|RIDER|SCHEDULE|Addendum|Annex|Appendix|Attachment|Exhibit|Rider|Schedule)[\u{00A0}\u{3000}\s\t]*[1-9０-９]*[a-zA-Z]{0,1}[\u{00A0}\u{3000}\s\t]*$)";
constexpr const char* kDashLine = R"(^[\u{00A0}\u{3000}\s\t]*[-−ー]+[\u{00A0}\u{3000}\s\t]*$)";
constexpr const char* kSupplementaryParenTsuke = R"(^付則[\(（][^)]+[\)）])";
constexpr const char* kSupplementaryParenFu = R"(^附則[\(（][^)]+[\)）])";
// The 。 exclusions keep 証, the number of copies and the verb of keeping within one sentence; the
// noun before 証 must be in that sentence as well.
constexpr const char* kAttestationJa =
    R"(^.*(契約|覚書|合意)[^。]*証[^。]*[0-9０-９](通|部)[^。]*(保有|保管|保持).*)";
constexpr const char* kAttestationEn =
    R"((?i)^[\u{00A0}\u{3000}\s\t]*(IN WITNESS WHEREOF|In witness whereof).*)";
constexpr const char* kEraDate =
    R"(^[\s|\u{00A0}\u{3000}\s]*(令和|平成|昭和|大正|明治)[\s|\u{00A0}\u{3000}\s|\t]*([0-9０-９○●]{1,2}|元)?年[\s|\u{00A0}\u{3000}\s|\t]*([0-9０-９○●]{1,2})?月[\s|\u{00A0}\u{3000}\s|\t]*([0-9０-９○●]{1,2})?日[\s|\u{00A0}\u{3000}\s|\t]*$)";
// A slash can replace 年 and 月, but 日 is required at the end, so «2024/01/01» does not match.
constexpr const char* kDateLine =
    R"(^[\s|\u{00A0}\u{3000}\s]*[0-9０-９○●]{2,4}(年|/|／)[\s|\u{00A0}\u{3000}\s|\t]*[0-9０-９○●]{1,2}(月|/|／)[\s|\u{00A0}\u{3000}\s|\t]*[0-9０-９○●]{1,2}日[\s|\u{00A0}\u{3000}\s|\t]*$)";
// A space, bar or line break must follow 甲; this tells a signature line from a sentence such as
// «甲は乙に».
constexpr const char* kPartyKou = R"(^[\s|\u{00A0}\u{3000}\s]*甲[\s|\u{00A0}\u{3000}\s|\n])";
constexpr const char* kBlankLine = R"(^[\s|\u{3000}|\t]*$)";
constexpr const char* kArticleRewrite =
    R"(^[\s|　]*第[ \u{3000}]{0,3}([0-9０-９]+)[ \u{3000}]{0,3}条)";
constexpr const char* kHyphenNumber = R"(^[\s　]*[0-9０-９]+-[0-9０-９]+)";

constexpr uint32_t kMatchLimit = 1'000'000;

// Indexes into the compiled table. A new pattern needs an entry here and one at the same place in
// kSources: two swapped entries still compile and make predicates run the wrong regex.
// kPatternCount stays last because it sizes that array.
enum P {
  ArticleArabic,
  ArticleKanji,
  ArticleDotted,
  BranchArticleArabic,
  BranchArticleKanji,
  ChapterArabic,
  ChapterKanji,
  DaiArabic,
  DaiKanji,
  BracketedLine,
  ParenNumber,
  CircledNumber,
  ParenLetter,
  GcClause,
  NumberedArabic,
  NumberedKanji,
  EnglishArticle,
  EnglishSection,
  DecimalSubnumber,
  BracketHeading,
  AnnexTitle,
  EnglishAnnexTitle,
  DashLine,
  SupplementaryParenTsuke,
  SupplementaryParenFu,
  AttestationJa,
  AttestationEn,
  EraDate,
  DateLine,
  PartyKou,
  BlankLine,
  HyphenNumber,
  kPatternCount
};

// The function-local static makes the first caller compile the whole table, and the language
// guarantees that concurrent first callers wait for it. Later calls return the same vector.
const std::vector<base::Regex>& patterns() {
  static const std::vector<base::Regex>* compiled = [] {
    static constexpr const char* kSources[kPatternCount] = {kArticleArabic,
                                                            kArticleKanji,
                                                            kArticleDotted,
                                                            kBranchArticleArabic,
                                                            kBranchArticleKanji,
                                                            kChapterArabic,
                                                            kChapterKanji,
                                                            kDaiArabic,
                                                            kDaiKanji,
                                                            kBracketedLine,
                                                            kParenNumber,
                                                            kCircledNumber,
                                                            kParenLetter,
                                                            kGcClause,
                                                            kNumberedArabic,
                                                            kNumberedKanji,
                                                            kEnglishArticle,
                                                            kEnglishSection,
                                                            kDecimalSubnumber,
                                                            kBracketHeading,
                                                            kAnnexTitle,
                                                            kEnglishAnnexTitle,
                                                            kDashLine,
                                                            kSupplementaryParenTsuke,
                                                            kSupplementaryParenFu,
                                                            kAttestationJa,
                                                            kAttestationEn,
                                                            kEraDate,
                                                            kDateLine,
                                                            kPartyKou,
                                                            kBlankLine,
                                                            kHyphenNumber};
    // The vector is never deleted, so the returned reference stays valid even while other statics
    // are being destroyed at exit.
    auto* out = new std::vector<base::Regex>;
    for (const char* s : kSources) {
      out->push_back(ooxml_parser::compile_fixed(s, "invalid chunker regex", kMatchLimit));
    }
    return out;
  }();
  return *compiled;
}

bool m(P p, std::string_view line) { return ooxml_parser::matches(patterns()[p], line); }

std::string without_space(std::string_view line, bool drop_bar) {
  std::string out;
  for (size_t i = 0; i < line.size();) {
    const size_t start = i;
    const char32_t c = base::utf::next(line, i);
    if (ooxml_parser::is_unicode_space(c) || (drop_bar && c == '|')) continue;
    out.append(line.substr(start, i - start));
  }
  return out;
}

// Whether a line that opens with 第, a number and a unit (条, 章, 編 …) goes on with a sentence
// after them (第三百三十二条（…）の規定は, 第二編第一章（…）の規定は): then it begins with a
// reference, not with a heading. A delimiter that ends the line continues nothing («第十二条、»).
bool goes_on_as_sentence(std::string_view line) {
  size_t i = 0;
  // Decodes into a separate index and moves i only once the character is accepted, so i is left on
  // the first character that does not fit, or at the end of the line.
  const auto skip = [&](auto pred, size_t most) {
    for (size_t n = 0; n < most && i < line.size(); ++n) {
      size_t next = i;
      if (!pred(base::utf::next(line, next))) break;
      i = next;
    }
  };
  const auto space = [](char32_t c) { return ooxml_parser::is_unicode_space(c) || c == '|'; };
  const auto numeral = [](char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19) || base::is_kanji_numeral(c);
  };
  skip(space, line.size());
  if (!line.substr(i).starts_with("第")) return false;
  i += std::string_view("第").size();
  // The limit of three matches the {0,3} gaps of the article patterns.
  skip(space, 3);
  skip(numeral, line.size());
  skip(space, 3);
  if (i >= line.size()) return false;
  size_t next = i;
  const char32_t unit = base::utf::next(line, next);
  if (std::u32string_view(U"条章編節款目").find(unit) == std::u32string_view::npos) return false;
  i = next;
  // A の with a numeral behind it belongs to the article number; otherwise it is the start of the
  // sentence. In «第5条の2» i ends after the 2, while in «第二百三十四条の規定» no numeral follows, so i goes
  // back and rest begins with の. Both の and ノ take three bytes in UTF-8, so one length serves for
  // either.
  if (unit == U'条' && (line.substr(i).starts_with("の") || line.substr(i).starts_with("ノ"))) {
    const size_t before = i;
    i += std::string_view("の").size();
    const size_t digits = i;
    skip(numeral, line.size());
    if (i == digits) i = before;
  }
  const std::string_view rest = line.substr(i);
  size_t first = 0;
  if (!rest.empty()) base::utf::next(rest, first);
  // The first character of rest is left out of this test, whatever it is. For «第十二条、» nothing
  // follows the 、 and the line stays a heading; for «第十二条、第十三条の規定» more text follows, and the
  // decision passes to continues_sentence_after_article.
  bool only_space_after = true;
  for (size_t j = first; j < rest.size();) {
    if (!space(base::utf::next(rest, j))) only_space_after = false;
  }
  if (only_space_after) return false;
  return base::continues_sentence_after_article(rest);
}

}  // namespace

// The match runs from the start of the line through 条, so leading spaces go with it, while the
// text behind 条 is kept as it is: «第 5 条の2» gives «第5条の2». Digits keep their width. A line without
// a match, such as one with a kanji number, is returned as a copy.
std::string rewrite_article_heading(std::string_view line) {
  static const base::Regex* re = new base::Regex(
      ooxml_parser::compile_fixed(kArticleRewrite, "invalid chunker regex", kMatchLimit));
  auto found = re->search(line);
  if (!found) return std::string(line);
  return std::string(line.substr(0, found->begin())) + "第" + std::string(found->group(1)) + "条" +
         std::string(line.substr(found->end()));
}

// The regex alone would accept «第3条 の規定により», since a space follows 条; the sentence scan rejects
// it.
bool is_article_heading(std::string_view l) {
  return (m(ArticleArabic, l) || m(ArticleKanji, l)) && !goes_on_as_sentence(l);
}
bool is_article_dotted(std::string_view l) { return m(ArticleDotted, l); }
bool is_branch_article_heading(std::string_view l) {
  return (m(BranchArticleArabic, l) || m(BranchArticleKanji, l)) && !goes_on_as_sentence(l);
}
bool is_chapter_heading(std::string_view l) {
  return (m(ChapterArabic, l) || m(ChapterKanji, l)) && !goes_on_as_sentence(l);
}
bool is_dai_heading(std::string_view l) { return m(DaiArabic, l) || m(DaiKanji, l); }
// classify_paragraph asks for captions before list items, so without these exclusions «（1）» would
// come back as a Caption.
bool is_caption(std::string_view l) {
  return m(BracketedLine, l) && !m(ParenNumber, l) && !m(CircledNumber, l) && !m(ParenLetter, l);
}
bool is_paren_number_item(std::string_view l) { return m(ParenNumber, l); }
bool is_circled_number_item(std::string_view l) { return m(CircledNumber, l); }
bool is_paren_letter_item(std::string_view l) { return m(ParenLetter, l); }
bool is_english_article_heading(std::string_view l) {
  return m(EnglishArticle, l) && !m(DecimalSubnumber, l);
}
bool is_english_section_heading(std::string_view l) {
  return m(EnglishSection, l) && !m(DecimalSubnumber, l);
}
// Wider than the NumberedClause class: it also takes kanji numerals and English headings, for
// which classify_paragraph has no test of their own.
bool is_numbered_heading(std::string_view l) {
  return m(NumberedArabic, l) || m(NumberedKanji, l) || is_english_article_heading(l) ||
         is_english_section_heading(l) || m(GcClause, l);
}
bool is_bracket_heading(std::string_view l) { return m(BracketHeading, l); }
// Expects text whose spaces are already gone, as is_appendix_heading passes it. The two spellings
// differ: 付則 may be followed by anything, but 附則 must stand alone, be followed by brackets or end
// in 抄. So «付則第一条» is a title and «附則第一条» is not.
bool is_supplementary_provisions_title(std::string_view s) {
  if (m(SupplementaryParenTsuke, s) || m(SupplementaryParenFu, s)) return true;
  if (s == "付則" || s == "附則" || s.starts_with("付則")) return true;
  return s.starts_with("附則") && s.ends_with("抄");
}
bool is_appendix_heading(std::string_view l) {
  const std::string s = without_space(l, true);
  return is_supplementary_provisions_title(s) || m(AnnexTitle, s) || m(EnglishAnnexTitle, s) ||
         m(DashLine, s);
}
// Bars are kept here, unlike in is_appendix_heading, so «目 次» matches and «|目次» does not.
bool is_toc_heading(std::string_view l) { return without_space(l, false) == "目次"; }
bool is_attestation_clause(std::string_view l) {
  return m(AttestationJa, l) || m(AttestationEn, l);
}
bool is_era_date(std::string_view l) { return m(EraDate, l); }
bool is_date(std::string_view l) { return m(DateLine, l); }
bool is_party_line(std::string_view l) { return m(PartyKou, l); }
bool is_blank(std::string_view l) { return m(BlankLine, l); }
bool never_matches(std::string_view) { return false; }
bool starts_with_hyphen_number(std::string_view l) { return m(HyphenNumber, l); }

// The order carries meaning. Numbering comes before the attestation test, so an attestation
// sentence that opens with «1. » is a NumberedClause. Moving a test up can change the class of
// lines that a later test used to receive.
ParagraphClass classify_paragraph(std::string_view l, bool branch_articles) {
  using C = ParagraphClass;
  if (is_appendix_heading(l)) return C::AppendixHeading;
  if (is_caption(l)) return C::Caption;
  if (is_chapter_heading(l)) return C::ChapterHeading;
  if (is_article_heading(l) || is_article_dotted(l)) return C::ArticleHeading;
  // With the flag off, a line such as «第5条の2» falls through the remaining tests and ends as Body.
  if (branch_articles && is_branch_article_heading(l)) return C::ArticleHeading;
  if (m(GcClause, l)) return C::GcClause;
  if (m(NumberedArabic, l)) return C::NumberedClause;
  if (is_paren_number_item(l)) return C::ParenNumberItem;
  if (is_circled_number_item(l)) return C::CircledNumberItem;
  if (is_paren_letter_item(l)) return C::ParenLetterItem;
  if (is_attestation_clause(l)) return C::AttestationClause;
  if (is_toc_heading(l)) return C::TocHeading;
  if (is_bracket_heading(l)) return C::BracketHeading;
  if (is_party_line(l)) return C::PartyLine;
  if (is_era_date(l)) return C::EraDate;
  if (is_date(l)) return C::Date;
  // Text that no pattern claimed is Body. An empty line, or one of spaces and bars such as «|», is
  // Blank.
  if (!l.empty() && !is_blank(l)) return C::Body;
  return C::Blank;
}

}  // namespace docx_chunker
