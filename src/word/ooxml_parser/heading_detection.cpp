/*
 * Finds the heading or list marker at the start of a paragraph and turns it into a type, a number
 * and a normalised marker text. Detection walks one ordered table of patterns; a row must pass a
 * first-character test, the regex and a check against the caller's context, and text that reads as
 * a sentence is refused. The context remembers letters and kana already seen, so paragraphs have
 * to come in document order with the same context. Two later passes work on the whole list of
 * results: one settles kana that fit two orders, the other marks unnumbered first paragraphs.
 */
#include "word/ooxml_parser/heading_detection.hpp"

#include <mutex>

#include "base/article_heading.hpp"
#include "base/kanji_numeral.hpp"
#include "base/regex.hpp"
#include "base/utf.hpp"
#include "word/ooxml_parser/fixed_regex.hpp"
#include "word/ooxml_parser/properties.hpp"

namespace ooxml_parser {

namespace {

using T = NumberingType;

// How the number is taken from a match. Group1 is the trimmed first group; Branch joins it with
// its の parts and needs at least one; Range joins a start and an end with a tilde, as in "1~3-2".
enum class Extractor { Group1, Branch, Range };

// The pattern uses the dialect of fixed_regex.hpp, not PCRE2's own. The extractor fixes which
// group numbers the pattern must have, so the two have to be changed together.
struct PatternRow {
  const char* pattern;
  Extractor extractor;
  NumberingType type;
};

// In order: the first row that matches and passes its checks decides. A part (第一編) is the
// division above the chapter.
// clang-format off
constexpr PatternRow
    kRows
        [] =
            {
                {R"(^[\s\u{00A0}\u{3000}\t]*第[\s\u{00A0}\u{3000}]{0,3}([0-9０-９]+)((?:の[0-9０-９]+)*)[\s\u{00A0}\u{3000}]{0,3}条(?:(?:から|ないし)[\s\u{00A0}\u{3000}]{0,3}第[\s\u{00A0}\u{3000}]{0,3}([0-9０-９]+)((?:の[0-9０-９]+)*)[\s\u{00A0}\u{3000}]{0,3}条(?:[\s\u{00A0}\u{3000}]{0,3}まで)?|[〜～―－-][\s\u{00A0}\u{3000}]{0,3}第?[\s\u{00A0}\u{3000}]{0,3}([0-9０-９]+)((?:の[0-9０-９]+)*)[\s\u{00A0}\u{3000}]{0,3}条?|(?:(?:[\s\u{00A0}\u{3000}]*[、，,]|[\s\u{00A0}\u{3000}]*(?:及び|および|並びに|ならびに))[\s\u{00A0}\u{3000}]*第?[\s\u{00A0}\u{3000}]{0,3}([0-9０-９]+)((?:の[0-9０-９]+)*)[\s\u{00A0}\u{3000}]{0,3}条)+))",
                 Extractor::Range, T::Jou},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*第[\s\u{00A0}\u{3000}]{0,3}([0-9０-９]+)[\s\u{00A0}\u{3000}]{0,3}条((?:の[0-9０-９]+)+)([\s\u{00A0}\u{3000}\t])?)",
                 Extractor::Branch, T::JouBranch},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*第([0-9０-９]{1,4})条)", Extractor::Group1,
                 T::Jou},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*第([0-9０-９]{1,3})[章編])", Extractor::Group1,
                 T::Shou},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*第([0-9０-９]{1,3})節)", Extractor::Group1,
                 T::Setu},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*第([0-9０-９]{1,3})款)", Extractor::Group1,
                 T::Kou},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*第([0-9０-９]{1,3})目)", Extractor::Group1,
                 T::Moku},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*第[\s\u{00A0}\u{3000}]{0,3}([0-9０-９]+)([\s\u{00A0}\u{3000}\t])?)",
                 Extractor::Group1, T::JouNoSuffix},
                {R"(^[\s\u{00A0}\u{3000}\t]*第[\s\u{00A0}\u{3000}]{0,3}([一二三四五六七八九十百千〇]+)((?:の[一二三四五六七八九十百千〇]+)*)[\s\u{00A0}\u{3000}]{0,3}条(?:(?:から|ないし)[\s\u{00A0}\u{3000}]{0,3}第[\s\u{00A0}\u{3000}]{0,3}([一二三四五六七八九十百千〇]+)((?:の[一二三四五六七八九十百千〇]+)*)[\s\u{00A0}\u{3000}]{0,3}条(?:[\s\u{00A0}\u{3000}]{0,3}まで)?|[〜～―－-][\s\u{00A0}\u{3000}]{0,3}第?[\s\u{00A0}\u{3000}]{0,3}([一二三四五六七八九十百千〇]+)((?:の[一二三四五六七八九十百千〇]+)*)[\s\u{00A0}\u{3000}]{0,3}条?|(?:(?:[\s\u{00A0}\u{3000}]*[、，,]|[\s\u{00A0}\u{3000}]*(?:及び|および|並びに|ならびに))[\s\u{00A0}\u{3000}]*第?[\s\u{00A0}\u{3000}]{0,3}([一二三四五六七八九十百千〇]+)((?:の[一二三四五六七八九十百千〇]+)*)[\s\u{00A0}\u{3000}]{0,3}条)+))",
                 Extractor::Range, T::JouKanji},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*第[\s\u{00A0}\u{3000}]{0,3}([一二三四五六七八九十百千〇]+)[\s\u{00A0}\u{3000}]{0,3}条((?:の[一二三四五六七八九十百千〇]+)+)([\s\u{00A0}\u{3000}\t])?)",
                 Extractor::Branch, T::JouKanjiBranch},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*第[\s\u{00A0}\u{3000}]{0,3}([一二三四五六七八九十百千〇]+)[\s\u{00A0}\u{3000}]{0,3}条([\s\u{00A0}\u{3000}\t])?)",
                 Extractor::Group1, T::JouKanji},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*第[\s\u{00A0}\u{3000}]{0,3}([一二三四五六七八九十百千〇]+)[\s\u{00A0}\u{3000}]{0,3}[章編]([\s\u{00A0}\u{3000}\t])?)",
                 Extractor::Group1, T::ShouKanji},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*第[\s\u{00A0}\u{3000}]{0,3}([一二三四五六七八九十百千〇]+)[\s\u{00A0}\u{3000}]{0,3}節([\s\u{00A0}\u{3000}\t])?)",
                 Extractor::Group1, T::SetuKanji},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*第[\s\u{00A0}\u{3000}]{0,3}([一二三四五六七八九十百千〇]+)[\s\u{00A0}\u{3000}]{0,3}款([\s\u{00A0}\u{3000}\t])?)",
                 Extractor::Group1, T::KouKanji},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*第[\s\u{00A0}\u{3000}]{0,3}([一二三四五六七八九十百千〇]+)[\s\u{00A0}\u{3000}]{0,3}目([\s\u{00A0}\u{3000}\t])?)",
                 Extractor::Group1, T::MokuKanji},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*第[\s\u{00A0}\u{3000}]{0,3}([一二三四五六七八九十百千〇]+)([\s\u{00A0}\u{3000}\t])?)",
                 Extractor::Group1, T::JouKanjiNoSuffix},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([一二三四五六七八九十百]+)([\.．,，]?)([\s\u{00A0}\u{3000}\t])?)",
                 Extractor::Group1, T::JapaneseKanjiNumber},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*(?:Article|ARTICLE)[\s\u{00A0}\u{3000}\t\u{00A0}]?([0-9０-９]{1,3})([\.．,，|:]?)([ |\u{3000}|\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::EnglishArticleDecimal},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*(?:Article|ARTICLE)[\s\u{00A0}\u{3000}\t\u{00A0}]?([IVXＩＶＸ]{1,7})([\.．,，|:]?)([ |\u{3000}|\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::EnglishArticleRoman},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*(?:Chapter|CHAPTER)[\s\u{00A0}\u{3000}\t\u{00A0}]?([0-9０-９]{1,3})([\.．,，|:]?)([ |\u{3000}|\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::EnglishChapterDecimal},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*(?:Chapter|CHAPTER)[\s\u{00A0}\u{3000}\t\u{00A0}]?([IVXＩＶＸ]{1,7})([\.．,，|:]?)([ |\u{3000}|\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::EnglishChapterRoman},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*(?:Section|SECTION)[\s\u{00A0}\u{3000}\t\u{00A0}]?([0-9０-９]{1,3})([\.．,，|:]?)([ |\u{3000}|\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::EnglishSectionDecimal},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*(?:Section|SECTION)[\s\u{00A0}\u{3000}\t\u{00A0}]?([IVXＩＶＸ]{1,7})([\.．,，|:]?)([ |\u{3000}|\t\u{200B}\u{00A0}])?)", Extractor::Group1,
                 T::EnglishSectionRoman},
                {R"(^[\s\u{00A0}\u{3000}\t]*(([0-9０-９]{1,3}[\.．]){7}[0-9０-９]{1,3})[\.．,，\s\u{00A0}\u{3000}\t]*)",
                 Extractor::Group1, T::ParagraphLevel7},
                {R"(^[\s\u{00A0}\u{3000}\t]*(([0-9０-９]{1,3}[\.．]){6}[0-9０-９]{1,3})[\.．,，\s\u{00A0}\u{3000}\t]*)",
                 Extractor::Group1, T::ParagraphLevel6},
                {R"(^[\s\u{00A0}\u{3000}\t]*(([0-9０-９]{1,3}[\.．]){5}[0-9０-９]{1,3})[\.．,，\s\u{00A0}\u{3000}\t]*)",
                 Extractor::Group1, T::ParagraphLevel5},
                {R"(^[\s\u{00A0}\u{3000}\t]*(([0-9０-９]{1,3}[\.．]){4}[0-9０-９]{1,3})[\.．,，\s\u{00A0}\u{3000}\t]*)",
                 Extractor::Group1, T::ParagraphLevel4},
                {R"(^[\s\u{00A0}\u{3000}\t]*(([0-9０-９]{1,3}[\.．]){3}[0-9０-９]{1,3})[\.．,，\s\u{00A0}\u{3000}\t]*)",
                 Extractor::Group1, T::ParagraphLevel3},
                {R"(^[\s\u{00A0}\u{3000}\t]*(([0-9０-９]{1,3}[\.．]){2}[0-9０-９]{1,3})[\.．,，\s\u{00A0}\u{3000}\t]*)",
                 Extractor::Group1, T::ParagraphLevel2},
                {R"(^[\s\u{00A0}\u{3000}\t]*([0-9０-９]{1,3}[\.．][0-9０-９]{1,3})[\.．,，\s\u{00A0}\u{3000}\t]*)",
                 Extractor::Group1, T::ParagraphLevel1},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([0-9０-９]{1,3})([\.．,，]?)([\s\u{00A0}\u{3000}|\t])?)",
                 Extractor::Group1, T::ParagraphDecimal},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*[(（]([0-9０-９]+)[)）]([\.．,，]?)([\s\u{00A0}\u{3000}\t])?)",
                 Extractor::Group1, T::ParenDecimal},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([①②③④⑤⑥⑦⑧⑨⑩⑪⑫⑬⑭⑮⑯⑰⑱⑲⑳㉑㉒㉓㉔㉕㉖㉗㉘㉙㉚㉛㉜㉝㉞㉟㊱㊲㊳㊴㊵㊶㊷㊸㊹㊺㊻㊼㊽㊾㊿])([\.．,，]?)([\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::CircledNumber},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*[(（]([ixvｉｖｘ]{1,7})[)）]([\.．,，]?)([\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::ParenLowerRoman},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*[(（]([ア-ンｱ-ﾝヲｦ]{1})[)）]([\.．,，]?)([\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::ParenAiueo},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*[(（]([ア-ンｱ-ﾝヲｦヰヱ]{1})[)）]([\.．,，]?)([\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::ParenIroha},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*[(（]([IVXＩＶＸ]{1,7})[)）]([\.．,，]?)([\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::ParenUpperRoman},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*[(（]([a-zａ-ｚ])\1{0,2}[)）]([\.．,，]?)([\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::ParenRepeatedLowerLetter},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*[(（]([A-ZＡ-Ｚ])\1{0,2}[)）]([\.．,，]?)([\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::ParenRepeatedUpperLetter},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([ixvｉｖｘ]{1,7})[)）]([\.．,，]?)([\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::ParenLowerRomanTrailing},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([ア-ンｱ-ﾝヲｦ]{1})[)）]([\.．,，]?)([\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::ParenAiueoTrailing},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([ア-ンｱ-ﾝヲｦヰヱ]{1})[)）]([\.．,，]?)([\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::ParenIrohaTrailing},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([a-zａ-ｚ])\1{0,2}[)）]([\.．,，]?)([\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::ParenLowerLetterTrailing},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([IVXＩＶＸ]{1,7})[)）]([\.．,，]?)([\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::ParenUpperRomanTrailing},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([A-ZＡ-Ｚ])\1{0,2}[)）]([\.．,，]?)([\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::ParenUpperLetterTrailing},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([0-9０-９]{1,3})[)）]([\.．,，]?)([\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?)",
                 Extractor::Group1, T::ParenDecimalTrailing},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([ixvｉｖｘ]{1,7})(?:[\.．,，](?:[\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?|[\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}]|$))",
                 Extractor::Group1, T::BareLowerRoman},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([IVXＩＶＸ]{1,7})(?:[\.．,，](?:[\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?|[\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}]|$))",
                 Extractor::Group1, T::BareUpperRoman},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([ア-ンｱ-ﾝヲｦ]{1})(?:[\.．,，]|[\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}]|$))",
                 Extractor::Group1, T::BareAiueo},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([ア-ンｱ-ﾝヲｦヰヱ]{1})(?:[\.．,，]|[\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}]|$))",
                 Extractor::Group1, T::BareIroha},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([a-zａ-ｚ])\1{0,2}(?:[\.．,，](?:[\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?|[\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}]))",
                 Extractor::Group1, T::BareLowerLetter},
                {R"(^[\s\u{00A0}\u{3000}\t\u{00A0}]*([A-ZＡ-Ｚ])\1{0,2}(?:[\.．,，](?:[\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}])?|[\s\u{00A0}\u{3000}\t\u{200B}\u{00A0}]))",
                 Extractor::Group1, T::BareUpperLetter},
};
// clang-format on

constexpr const char* kMeasurement =
    R"(^[\s\u{00A0}\u{3000}\t]*[0-9０-９]{1,3}[\.．][0-9０-９]{1,3}(?:m|㎡|㎥|g|mg|kg)?[\s\u{00A0}\u{3000}\t]*$)";

// Backtracking budget of one match attempt; exceeding it counts as no match.
constexpr uint32_t kMatchLimit = 1'000'000;

// The compiled form of the table, kept index for index with kRows, and the pattern for a paragraph
// that is nothing but a decimal figure such as 12.5㎡.
struct Compiled {
  std::vector<base::Regex> rows;
  base::Regex measurement;
};

// Compiles everything on the first call. The initialisation of a local static runs once even with
// several threads, and the object is never deleted, so the returned reference stays valid until
// the process ends.
const Compiled& compiled() {
  static const Compiled* c = [] {
    auto* out = new Compiled{
        {}, compile_fixed(kMeasurement, "invalid paragraph measurement regex", kMatchLimit)};
    // The order of pushing matters: detection uses one index for both the row and its regex.
    for (const PatternRow& row : kRows) {
      out->rows.push_back(compile_fixed(row.pattern, "invalid numbering regex", kMatchLimit));
    }
    return out;
  }();
  return *c;
}

// A kana's number is its position in this string, counted from 0. Voiced and small kana are not in
// it and therefore have no number.
constexpr std::u32string_view kGojuon =
    U"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲン";
// The same idea for the iroha order. It has ヰ and ヱ, which the string above lacks, and it has no
// ン.
constexpr std::u32string_view kIroha =
    U"イロハニホヘトチリヌルヲワカヨタレソツネナラムウヰノオクヤマケフコエテアサキユメミシヱヒモセ"
    U"ス";
// Must stay aligned with the start of kGojuon, because a position found here is used as an index
// there. It stops at ﾜ; ｦ and ﾝ are mapped separately.
constexpr std::u32string_view kHalfKana = U"ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜ";

// Gives 0 for empty text, a value that none of the character ranges in this file include.
char32_t first_char(std::string_view s) {
  if (s.empty()) return 0;
  size_t i = 0;
  return base::utf::next(s, i);
}

// Adds two invisible characters, U+FEFF and U+200B, to the Unicode blanks. The leading class of
// the patterns does not list them, so they have to be skipped before matching.
bool is_skippable_space(char32_t c) { return is_unicode_space(c) || c == 0xFEFF || c == 0x200B; }

// Both bounds are part of the range.
bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }
bool is_digit_char(char32_t c) { return in(c, '0', '9') || in(c, 0xFF10, 0xFF19); }
bool is_open_paren(char32_t c) { return c == '(' || c == 0xFF08; }

bool is_kana_type(T t) {
  return t == T::ParenAiueo || t == T::ParenIroha || t == T::ParenAiueoTrailing ||
         t == T::ParenIrohaTrailing || t == T::BareAiueo || t == T::BareIroha;
}
bool is_aiueo_type(T t) {
  return t == T::ParenAiueo || t == T::ParenAiueoTrailing || t == T::BareAiueo;
}

bool is_article_type(T t) {
  return t == T::Jou || t == T::JouBranch || t == T::JouKanji || t == T::JouKanjiBranch;
}

// Parts written with 編 are covered too, since their rows use the chapter types.
bool is_division_type(T t) {
  return t == T::Shou || t == T::Setu || t == T::Kou || t == T::Moku || t == T::ShouKanji ||
         t == T::SetuKanji || t == T::KouKanji || t == T::MokuKanji;
}

// 第 and a number with no unit in the match, such as 第二, whatever unit may follow in the text.
bool is_bare_dai_type(T t) { return t == T::JouNoSuffix || t == T::JouKanjiNoSuffix; }

// Whether the paragraph goes on with a sentence after a numbered provision (第十九条の規定により,
// 第二編第一章（…）の規定は, 第二項の規定により) or with a word (第三者): it begins with a
// reference or a word, not with a heading. `end` is where the match of a row of type `t` ends.
bool begins_sentence(T t, std::string_view text, size_t end) {
  // Only the 第 forms can be the start of a reference. Markers such as 1. or (a) are never refused
  // here.
  if (!is_article_type(t) && !is_division_type(t) && !is_bare_dai_type(t)) return false;
  // The rule reads the blanks the match took after the number.
  while (end > 0) {
    size_t start = 0;
    if (!is_skippable_space(base::utf::previous(text, end, start))) break;
    end = start;
  }
  // Since the end was moved back, this begins with any blank the match had taken, and the check in
  // base can tell 条 directly followed by a particle from 条 followed by a gap.
  std::string_view rest = text.substr(end);
  if (is_bare_dai_type(t)) {
    // 第二 of 第二編 or 第二項: the unit is not part of the match.
    size_t next = 0;
    const char32_t unit = rest.empty() ? 0 : base::utf::next(rest, next);
    // In 第二項の規定により the match covers 第二 only. Dropping 項 lets the final check see の規定により, just as
    // it would after an article. Without a known unit the rest may be part of a word, as in 第三者.
    if (std::u32string_view(U"条項号編章節款目").find(unit) != std::u32string_view::npos) {
      rest.remove_prefix(next);
    } else if (base::begins_word_after_number(rest)) {
      return true;
    }
  }
  return base::continues_sentence_after_article(rest);
}

// A cheap test on the first character after the leading blanks, done before the regex runs. A row
// refused here is not tried at all, so a new numbering type needs a case here as well as a row in
// the table; a type that has none is taken for a 第 form.
bool passes_prefilter(T t, char32_t c, std::string_view text) {
  switch (t) {
    case T::ParagraphDecimal:
    case T::ParenDecimal:
    case T::ParenDecimalTrailing:
    case T::ParagraphLevel1:
    case T::ParagraphLevel2:
    case T::ParagraphLevel3:
    case T::ParagraphLevel4:
    case T::ParagraphLevel5:
    case T::ParagraphLevel6:
    case T::ParagraphLevel7:
      return is_digit_char(c) || is_open_paren(c);
    case T::CircledNumber:
      return in(c, 0x2460, 0x2473) || in(c, 0x3251, 0x325F) || in(c, 0x32B1, 0x32BF);
    case T::ParenRepeatedLowerLetter:
    case T::ParenLowerLetterTrailing:
    case T::BareLowerLetter:
      return is_open_paren(c) || in(c, 'a', 'z') || in(c, 0xFF41, 0xFF5A);
    case T::ParenRepeatedUpperLetter:
    case T::ParenUpperLetterTrailing:
    case T::BareUpperLetter:
      return is_open_paren(c) || in(c, 'A', 'Z') || in(c, 0xFF21, 0xFF3A);
    case T::ParenLowerRoman:
    case T::ParenLowerRomanTrailing:
    case T::BareLowerRoman:
      // Wider than the letters i, v and x that the pattern takes. The test only has to spare
      // useless searches, and the regex makes the decision.
      return is_open_paren(c) || in(c, 'i', 'x') || in(c, 0xFF49, 0xFF58);
    case T::ParenUpperRoman:
    case T::ParenUpperRomanTrailing:
    case T::BareUpperRoman:
      return is_open_paren(c) || in(c, 'I', 'X') || in(c, 0xFF29, 0xFF38);
    case T::ParenAiueo:
    case T::ParenIroha:
    case T::ParenAiueoTrailing:
    case T::ParenIrohaTrailing:
    case T::BareAiueo:
    case T::BareIroha:
      // From ア to ン in full width and from ｱ to ﾝ in half width. Small and voiced kana inside the
      // first range are left to the later checks.
      return is_open_paren(c) || in(c, 0x30A2, 0x30F3) || in(c, 0xFF71, 0xFF9D);
    case T::EnglishArticleDecimal:
    case T::EnglishArticleRoman:
      // Compares case exactly, as the patterns do: article in lower case is not a heading.
      return text.starts_with("Article") || text.starts_with("ARTICLE");
    case T::EnglishChapterDecimal:
    case T::EnglishChapterRoman:
      return text.starts_with("Chapter") || text.starts_with("CHAPTER");
    case T::EnglishSectionDecimal:
    case T::EnglishSectionRoman:
      return text.starts_with("Section") || text.starts_with("SECTION");
    case T::JapaneseKanjiNumber:
      return base::kanji_digit_value(c) > 0 || base::kanji_unit_value(c) > 0;
    // This type has no pattern. It is given only by infer_first_paragraphs.
    case T::NoNumberingFirstParagraph:
      return false;
    default:
      return c == U'第';
  }
}

// Reads ASCII and full-width digits, mixed if need be, so "１2" is 12. Empty text, any other
// character or a value above 65535 gives no result.
std::optional<uint16_t> decimal_reading(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < s.size();) {
    const char32_t c = base::utf::next(s, i);
    uint32_t d;
    if (in(c, '0', '9')) {
      d = c - '0';
    } else if (in(c, 0xFF10, 0xFF19)) {
      d = c - 0xFF10;
    } else {
      return std::nullopt;
    }
    v = v * 10 + d;
    // Testing after each digit also keeps the arithmetic in range: at most 65535 enters the next
    // turn, and ten times that plus 9 fits easily in 32 bits.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

// Reads from right to left, adding a letter that is at least as large as the largest so far and
// subtracting a smaller one. XIV goes 5, then 4, then 14. The form is not checked, so IIX is read
// as 8.
std::optional<uint16_t> roman_reading(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::u32string u = base::utf::to_u32(s);
  int64_t total = 0;
  int64_t largest = 0;
  for (auto it = u.rbegin(); it != u.rend(); ++it) {
    char32_t c = *it;
    // Folds in steps: wide capitals and wide small letters become ASCII, then small letters become
    // capitals, so the switch needs one case per numeral.
    if (in(c, 0xFF21, 0xFF3A)) c = c - 0xFF21 + 'A';
    if (in(c, 0xFF41, 0xFF5A)) c = c - 0xFF41 + 'a';
    if (in(c, 'a', 'z')) c = c - 'a' + 'A';
    int64_t v = 0;
    switch (c) {
      case 'I':
        v = 1;
        break;
      case 'V':
        v = 5;
        break;
      case 'X':
        v = 10;
        break;
      case 'L':
        v = 50;
        break;
      case 'C':
        v = 100;
        break;
      case 'D':
        v = 500;
        break;
      case 'M':
        v = 1000;
        break;
      default:
        return std::nullopt;
    }
    if (v >= largest) {
      total += v;
      largest = v;
    } else {
      total -= v;
    }
    if (total > 65535) return std::nullopt;
  }
  // Possible because the patterns accept up to seven letters in any order: IIIIIIV adds 5 and
  // subtracts 6.
  if (total < 0) return std::nullopt;
  return static_cast<uint16_t>(total);
}

// Counts from 1, so 0 is free to mean that the character is not a letter.
uint16_t letter_index(char32_t c) {
  if (in(c, 'a', 'z')) return static_cast<uint16_t>(c - 'a' + 1);
  if (in(c, 'A', 'Z')) return static_cast<uint16_t>(c - 'A' + 1);
  if (in(c, 0xFF41, 0xFF5A)) return static_cast<uint16_t>(c - 0xFF41 + 1);
  if (in(c, 0xFF21, 0xFF3A)) return static_cast<uint16_t>(c - 0xFF21 + 1);
  return 0;
}

// The circled numbers lie in three separate Unicode ranges, for 1 to 20, 21 to 35 and 36 to 50;
// the added offsets join them into one sequence.
uint16_t circled_value(char32_t c) {
  if (in(c, 0x2460, 0x2473)) return static_cast<uint16_t>(c - 0x2460 + 1);
  if (in(c, 0x3251, 0x325F)) return static_cast<uint16_t>(c - 0x3251 + 21);
  if (in(c, 0x32B1, 0x32BF)) return static_cast<uint16_t>(c - 0x32B1 + 36);
  return 0;
}

// Works on bytes, so the stops have to be ASCII; a byte of a multi-byte character can never equal
// one. With the stops "-~", "3-2~5" gives "3".
std::string_view before_any(std::string_view s, std::string_view stops) {
  const size_t p = s.find_first_of(stops);
  return p == std::string_view::npos ? s : s.substr(0, p);
}

// Keeps empty pieces, so "の2の3" gives an empty piece, 2 and 3, and text without the separator
// comes back as a single piece. The pieces are views into s and live no longer than its text. The
// separator must not be empty, or the search would not advance.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t from = 0;
  while (true) {
    const size_t p = s.find(sep, from);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(from));
      return out;
    }
    out.push_back(s.substr(from, p - from));
    from = p + sep.size();
  }
}

// "3" and "の2の3" give "3-2-3"; the main number must not be empty.
std::optional<std::string> branch_form(const base::RegexMatch& m, size_t main, size_t branch,
                                       bool require_branch) {
  const std::string_view head = trim_unicode_space(m.group(main));
  if (!m.has_group(main) || head.empty()) return std::nullopt;
  const std::string_view tail = m.has_group(branch) ? m.group(branch) : std::string_view();
  // Without this the Branch rows would also take a plain article and give it the branch type.
  if (require_branch && trim_unicode_space(tail).empty()) return std::nullopt;
  std::string out(head);
  for (std::string_view piece : split(tail, "の")) {
    piece = trim_unicode_space(piece);
    if (!piece.empty()) out += "-" + std::string(piece);
  }
  return out;
}

// No result here sends the caller on to the next row; it does not end detection.
std::optional<std::string> extract(Extractor e, const base::RegexMatch& m) {
  switch (e) {
    case Extractor::Group1: {
      const std::string_view g = trim_unicode_space(m.group(1));
      if (!m.has_group(1) || g.empty()) return std::nullopt;
      return std::string(g);
    }
    case Extractor::Branch:
      return branch_form(m, 1, 2, true);
    case Extractor::Range: {
      auto start = branch_form(m, 1, 2, false);
      if (!start) return std::nullopt;
      // The range patterns have three alternatives with their own pair of groups: 3 and 4 for から
      // or ないし, 5 and 6 for a dash, 7 and 8 for a list. A repeated group keeps its last turn, so
      // 第1条、第2条及び第3条 becomes "1~3" and the middle article is not recorded.
      for (size_t first : {3, 5, 7}) {
        if (!m.has_group(first) || trim_unicode_space(m.group(first)).empty()) continue;
        auto end = branch_form(m, first, first + 1, false);
        if (!end) return std::nullopt;
        return *start + "~" + *end;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Also true when nothing at all follows.
bool only_space_after(std::string_view s, size_t from) {
  for (size_t i = from; i < s.size();) {
    if (!is_skippable_space(base::utf::next(s, i))) return false;
  }
  return true;
}

// Turns "3-2" into 3 and 2. Types that are not articles give an empty list, and a piece that
// cannot be read is left out, so the list can be shorter than the text suggests.
std::vector<uint16_t> article_parts(T t, std::string_view number_text) {
  std::vector<uint16_t> out;
  const bool arabic = t == T::Jou || t == T::JouBranch;
  const bool kanji = t == T::JouKanji || t == T::JouKanjiBranch;
  if (!arabic && !kanji) return out;
  for (std::string_view piece : split(number_text, "-")) {
    auto v = arabic ? decimal_reading(piece) : parse_kanji_number(piece);
    if (v) out.push_back(*v);
  }
  return out;
}

// Decides between readings that the text alone leaves open, using what came before. A refusal only
// passes the paragraph on to the rows further down.
bool context_allows(T t, const base::RegexMatch& m, const DetectionContext& ctx) {
  const std::string_view g1 = m.group(1);
  switch (t) {
    case T::ParenLowerRoman:
      // After (h), the eighth letter, (i) is the ninth letter and not roman one. The roman row
      // comes first in the table, so it has to step back for the letter row to be reached.
      return !(ctx.last_lower_letter == 8 && (g1 == "i" || g1 == "ｉ"));
    case T::ParenAiueo:
    case T::ParenAiueoTrailing:
    case T::BareAiueo: {
      if (g1.empty()) return true;
      const char32_t k = full_width_kana(first_char(g1));
      // Kana without a place in the order, such as ガ, cannot be a label. Until ア has been seen the
      // others are refused as well, which leaves them to the iroha row that follows.
      if (!gojuon_index(k)) return false;
      return ctx.aiueo_started || k == U'ア';
    }
    case T::ParenIroha:
    case T::ParenIrohaTrailing:
    case T::BareIroha: {
      const char32_t k = first_char(g1);
      // Once ア has been seen, イ is the second label of that series and does not start an iroha
      // list.
      return !((k == U'イ' || k == U'ｲ') && ctx.aiueo_started);
    }
    case T::BareLowerLetter:
    // A letter without a bracket is weak evidence, so it counts only as the first letter or as the
    // direct successor of the last one seen. For example, "c." needs a remembered 2. That may come
    // from "(b)" as well as from "b.", since both are remembered in the same place.
    case T::BareUpperLetter: {
      const std::string_view g = trim_unicode_space(g1);
      const uint16_t index = letter_index(first_char(g));
      if (index == 0) return false;
      if (index == 1) return true;
      const auto& last = t == T::BareLowerLetter ? ctx.last_lower_letter : ctx.last_upper_letter;
      return last && *last == index - 1;
    }
    default:
      return true;
  }
}

}  // namespace

// Converts half-width kana only; any other character comes back unchanged. ｦ and ﾝ come first
// because the lookup string does not contain them.
char32_t full_width_kana(char32_t c) {
  if (c == U'ｦ') return U'ヲ';
  if (c == U'ﾝ') return U'ン';
  const size_t p = kHalfKana.find(c);
  return p == std::u32string_view::npos ? c : kGojuon[p];
}

// Counted from 0, so ア is 0 and ン is 45. Callers must tell that 0 from the missing result for kana
// outside the order.
std::optional<uint16_t> gojuon_index(char32_t c) {
  const size_t p = kGojuon.find(c);
  if (p == std::u32string_view::npos) return std::nullopt;
  return static_cast<uint16_t>(p);
}

// Expects full-width kana. ン has no place here, so it gives no result.
std::optional<uint16_t> iroha_index(char32_t c) {
  const size_t p = kIroha.find(c);
  if (p == std::u32string_view::npos) return std::nullopt;
  return static_cast<uint16_t>(p);
}

// A numeral above 65535 is treated like one that cannot be read, because numbers are stored in 16
// bits.
std::optional<uint16_t> parse_kanji_number(std::string_view text) {
  const auto value = base::kanji_numeral_value(text);
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

// Gives the one number used to compare a marker with its neighbours. Letters and numerals count
// from 1 but kana from 0, and text that cannot be read also gives 0, so a 0 has a meaning only
// together with the type.
uint16_t numbering_value(NumberingType t, std::string_view n) {
  switch (t) {
    case T::ParagraphDecimal:
    case T::ParenDecimal:
    case T::ParenDecimalTrailing:
    case T::EnglishArticleDecimal:
    case T::EnglishChapterDecimal:
    case T::EnglishSectionDecimal:
    case T::Shou:
    case T::Setu:
    case T::Kou:
    case T::Moku:
    case T::JouNoSuffix:
      return decimal_reading(n).value_or(0);
    case T::CircledNumber:
      return circled_value(first_char(n));
    case T::ParenRepeatedLowerLetter:
    case T::ParenLowerLetterTrailing:
    case T::BareLowerLetter:
    case T::ParenRepeatedUpperLetter:
    case T::ParenUpperLetterTrailing:
    case T::BareUpperLetter:
      return letter_index(first_char(n));
    case T::ParenLowerRoman:
    case T::ParenUpperRoman:
    case T::ParenLowerRomanTrailing:
    case T::ParenUpperRomanTrailing:
    case T::BareLowerRoman:
    case T::BareUpperRoman:
    case T::EnglishArticleRoman:
    case T::EnglishChapterRoman:
    case T::EnglishSectionRoman:
      return roman_reading(n).value_or(0);
    case T::ParenAiueo:
    case T::ParenAiueoTrailing:
    case T::BareAiueo:
      return gojuon_index(full_width_kana(first_char(n))).value_or(0);
    case T::ParenIroha:
    case T::ParenIrohaTrailing:
    case T::BareIroha:
      return iroha_index(full_width_kana(first_char(n))).value_or(0);
    case T::Jou:
    case T::JouBranch:
      // A branch or a range counts by its main article: "3-2" and "3~5" are both 3.
      return decimal_reading(before_any(n, "-~")).value_or(0);
    case T::JouKanji:
    case T::JouKanjiBranch:
      return parse_kanji_number(before_any(n, "-~")).value_or(0);
    case T::ShouKanji:
    case T::SetuKanji:
    case T::KouKanji:
    case T::MokuKanji:
    case T::JouKanjiNoSuffix:
    case T::JapaneseKanjiNumber:
      return parse_kanji_number(n).value_or(0);
    case T::ParagraphLevel1:
    case T::ParagraphLevel2:
    case T::ParagraphLevel3:
    case T::ParagraphLevel4:
    case T::ParagraphLevel5:
    case T::ParagraphLevel6:
    case T::ParagraphLevel7: {
      // Only the last component counts, so 1.2.3 is 3. Both kinds of full stop may be mixed; the
      // later one wins, and the wide one is three bytes long in UTF-8. In "1.2．3" the cuts are 2
      // and 6, and the text from 6 on is "3".
      size_t cut = 0;
      const size_t ascii = n.rfind('.');
      const size_t wide = n.rfind("．");
      if (ascii != std::string_view::npos) cut = ascii + 1;
      if (wide != std::string_view::npos && wide + 3 > cut) cut = wide + 3;
      return decimal_reading(n.substr(cut)).value_or(0);
    }
    case T::NoNumberingFirstParagraph:
      return 1;
  }
  return 0;
}

// Writes the marker in one normal form whatever was typed: wide brackets become ASCII ones and
// inner blanks disappear. The letter patterns capture a single letter, so "(aa)" has the text "a"
// and comes out as "(a)".
std::string format_marker_text(NumberingType t, std::string_view n) {
  const std::string s(n);
  switch (t) {
    case T::ParenDecimal:
    case T::ParenRepeatedLowerLetter:
    case T::ParenRepeatedUpperLetter:
    case T::ParenLowerRoman:
    case T::ParenUpperRoman:
    case T::ParenAiueo:
    case T::ParenIroha:
      return "(" + s + ")";
    case T::ParenLowerRomanTrailing:
    case T::ParenUpperRomanTrailing:
    case T::ParenAiueoTrailing:
    case T::ParenIrohaTrailing:
    case T::ParenLowerLetterTrailing:
    case T::ParenUpperLetterTrailing:
    case T::ParenDecimalTrailing:
      return s + ")";
    case T::EnglishArticleDecimal:
    case T::EnglishArticleRoman:
      return "Article " + s;
    case T::EnglishChapterDecimal:
    case T::EnglishChapterRoman:
      return "Chapter " + s;
    case T::EnglishSectionDecimal:
    case T::EnglishSectionRoman:
      return "Section " + s;
    case T::Jou:
    case T::JouKanji:
      return "第" + s + "条";
    case T::Shou:
    case T::ShouKanji:
      return "第" + s + "章";
    case T::Setu:
    case T::SetuKanji:
      return "第" + s + "節";
    case T::Kou:
    case T::KouKanji:
      return "第" + s + "款";
    case T::Moku:
    case T::MokuKanji:
      return "第" + s + "目";
    case T::JouNoSuffix:
    case T::JouKanjiNoSuffix:
      return "第" + s;
    case T::JouBranch:
    case T::JouKanjiBranch: {
      // Undoes the joining done on extraction: "3-2-3" becomes 第3条の2の3. Text with no main number
      // gives an empty marker instead of a 第条 without a number.
      if (s.empty() || s.front() == '-') return "";
      const auto pieces = split(s, "-");
      std::string out = "第" + std::string(pieces[0]) + "条";
      for (size_t i = 1; i < pieces.size(); ++i) {
        if (!pieces[i].empty()) out += "の" + std::string(pieces[i]);
      }
      return out;
    }
    // Decimal levels, circled numbers, kanji numerals and bare letters are their own marker.
    default:
      return s;
  }
}

// The context changes only when a detection is returned, so a refused paragraph leaves no trace in
// it. With label_mode on, a lone number or a decimal is accepted, as a list label often consists
// of nothing else; in body text, "3" on its own or "3.5kg" is no heading.
std::optional<NumberingDetection> detect_paragraph_numbering(std::string_view text,
                                                             DetectionContext& ctx,
                                                             bool label_mode) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!is_skippable_space(base::utf::next(text, next))) break;
    begin = next;
  }
  const std::string_view t = text.substr(begin);
  if (t.empty()) return std::nullopt;
  const char32_t first = first_char(t);
  const Compiled& c = compiled();
  // The rows run from narrow to loose, and the order carries meaning: 1.2.3 must meet the
  // three-part row before the two-part row, and 第3条の2 the branch row before the plain article.
  for (size_t r = 0; r < std::size(kRows); ++r) {
    const PatternRow& row = kRows[r];
    if (!passes_prefilter(row.type, first, t)) continue;
    auto m = c.rows[r].search(t);
    if (!m || !context_allows(row.type, *m, ctx)) continue;
    // Ends the whole search instead of trying the next row, because a looser row could still match
    // the same words: 第19条 also begins with 第19, which the row without a unit accepts.
    if (begins_sentence(row.type, t, m->end())) return std::nullopt;
    auto number = extract(row.extractor, *m);
    if (!number) continue;
    // For 3.5kg this row would read the heading 3.5. The plain decimal row further down would then
    // take "3." and so has to repeat the test.
    if (row.type == T::ParagraphLevel1 && !label_mode && matches(c.measurement, t)) continue;
    if (row.type == T::ParagraphDecimal) {
      const size_t e = m->end();
      const char32_t after = e < t.size() ? first_char(t.substr(e)) : 0;
      // For "1)" this row matches the digit alone and stands before the row for a closing bracket.
      // Stepping back lets that row take the marker whole.
      if (after == ')' || after == U'）') continue;
      if (!label_mode && (matches(c.measurement, t) || only_space_after(t, e))) continue;
    }
    NumberingDetection d;
    d.numbering_type = row.type;
    d.text = *number;
    const size_t tilde = number->find('~');
    // Without a tilde the length is npos, so the whole text is used. 第1条から第3条の2 has the text
    // "1~3-2" and gives 1 as its start and 3, 2 as its end.
    d.article_number_parts = article_parts(row.type, std::string_view(*number).substr(0, tilde));
    if (tilde != std::string::npos) {
      d.article_range_end_parts =
          article_parts(row.type, std::string_view(*number).substr(tilde + 1));
    }
    if (!d.article_range_end_parts.empty()) {
      // A range keeps the wording of the document, since から, a dash and a list all share one
      // normalised text.
      d.marker_text = std::string(trim_unicode_space(m->str()));
    } else if (row.type == T::ParagraphDecimal) {
      const std::string_view g2 = m->group(2);
      // Only a full stop is kept with the number: "1." stays "1." but "1," becomes "1".
      d.marker_text = *number + (g2 == "." || g2 == "．" ? std::string(g2) : std::string());
    } else if (is_division_type(row.type) && trim_unicode_space(m->str()).ends_with("編")) {
      d.marker_text = "第" + *number + "編";
    } else {
      d.marker_text = format_marker_text(row.type, *number);
    }
    d.number = numbering_value(row.type, *number);
    // Remembers what later paragraphs depend on. Only ア itself starts the series, and nothing here
    // resets it. Of the letter types, the fully bracketed and the bare ones are remembered; "a)"
    // leaves the memory as it was.
    if (is_aiueo_type(row.type)) {
      const char32_t k = first_char(*number);
      if (k == U'ア' || k == U'ｱ') ctx.aiueo_started = true;
    } else if (row.type == T::ParenRepeatedLowerLetter || row.type == T::BareLowerLetter) {
      ctx.last_lower_letter = d.number;
    } else if (row.type == T::ParenRepeatedUpperLetter || row.type == T::BareUpperLetter) {
      ctx.last_upper_letter = d.number;
    }
    return d;
  }
  return std::nullopt;
}

namespace {

// The shape of a kana label: （ア）, ア） or ア alone. Labels are compared only with others of the same
// shape.
enum class Bracket { Paren, Trailing, Bare };

// Meant for kana types only; any other type would come out as Bare.
Bracket bracket_of(T t) {
  if (t == T::ParenAiueo || t == T::ParenIroha) return Bracket::Paren;
  if (t == T::ParenAiueoTrailing || t == T::ParenIrohaTrailing) return Bracket::Trailing;
  return Bracket::Bare;
}

// Goes back from a shape and an order to the type, so that changing the order leaves the shape
// alone.
T kana_type(Bracket b, bool aiueo) {
  switch (b) {
    case Bracket::Paren:
      return aiueo ? T::ParenAiueo : T::ParenIroha;
    case Bracket::Trailing:
      return aiueo ? T::ParenAiueoTrailing : T::ParenIrohaTrailing;
    case Bracket::Bare:
      break;
  }
  return aiueo ? T::BareAiueo : T::BareIroha;
}

// Takes full-width kana only, which is what the candidates below hold.
std::optional<uint16_t> aiueo_position(char32_t c) {
  if (!in(c, 0x30A2, 0x30F3)) return std::nullopt;
  return gojuon_index(c);
}

}  // namespace

// Reconsiders kana labels once the whole document is known, since イ fits both orders and detection
// saw only what came before it. Each label is compared with the nearest one of the same shape on
// either side. The comparison uses the kana and not the types, so changing one label does not
// affect how the next is judged. The detection pointers must not be null.
void retype_kana_labels(std::vector<DetectionView>& records) {
  struct Candidate {
    size_t record;
    char32_t kana;
    Bracket bracket;
  };
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& d = *records[i].detection;
    if (!d || !is_kana_type(d->numbering_type) || d->text.empty()) continue;
    candidates.push_back({i, full_width_kana(first_char(d->text)), bracket_of(d->numbering_type)});
  }
  for (size_t ci = 0; ci < candidates.size(); ++ci) {
    const Candidate& c = candidates[ci];
    const auto a = aiueo_position(c.kana);
    const auto b = iroha_index(c.kana);
    // ン, ヰ and ヱ exist in one order only, so there is nothing to decide. This also guarantees that
    // both positions hold a value when the scores are worked out.
    if (!a || !b) continue;
    const Candidate* prev = nullptr;
    const Candidate* next = nullptr;
    // Counts down with an unsigned index: the test comes before the decrement, so the loop ends
    // after 0 without wrapping round.
    for (size_t k = ci; k-- > 0;) {
      if (candidates[k].bracket == c.bracket) {
        prev = &candidates[k];
        break;
      }
    }
    for (size_t k = ci + 1; k < candidates.size(); ++k) {
      if (candidates[k].bracket == c.bracket) {
        next = &candidates[k];
        break;
      }
    }
    // With no neighbour of its shape the label keeps the type it got from detection.
    if (!prev && !next) continue;
    // Gives 2 points for a neighbour directly next in the order, 1 for the same kana and 0
    // otherwise, so both sides together give at most 4. For ロ between イ and ハ the iroha score is 4
    // and the other 0.
    auto score = [](std::optional<uint16_t> own, const Candidate* p, const Candidate* n,
                    auto position) {
      int s = 0;
      if (p) {
        if (auto pp = position(p->kana)) s += *pp + 1 == *own ? 2 : *pp == *own ? 1 : 0;
      }
      if (n) {
        if (auto np = position(n->kana)) s += *np == *own + 1 ? 2 : *np == *own ? 1 : 0;
      }
      return s;
    };
    // ア gets 3 points for opening its order. That beats one fitting iroha neighbour at 2 but not
    // two at 4, so ア between テ and サ still becomes iroha.
    const int aiueo = (c.kana == U'ア' ? 3 : 0) + score(a, prev, next, aiueo_position);
    const int iroha = score(b, prev, next, iroha_index);
    // A tie is no evidence, so the type stays.
    if (aiueo == iroha) continue;
    auto& d = **records[c.record].detection;
    const bool want_aiueo = aiueo > iroha;
    if (want_aiueo == is_aiueo_type(d.numbering_type)) continue;
    d.numbering_type = kana_type(c.bracket, want_aiueo);
    // The number has to follow the type: イ is 1 in one order and 0 in the other. Text and marker
    // stay valid, as neither the kana nor its brackets change.
    d.number = numbering_value(d.numbering_type, d.text);
  }
}

// Finds unnumbered text right after an article heading and marks it as paragraph 1 when the
// paragraphs around it support that. It first collects candidates, then looks for evidence across
// the document, then judges each one. It reads detections that must already be in place.
void infer_first_paragraphs(std::vector<DetectionView>& records) {
  const size_t n = records.size();
  // Looks at the text after tracked changes, so a paragraph whose content is deleted counts as
  // blank.
  auto blank = [&](size_t i) {
    return trim_unicode_space(*records[i].revision_applied_text).empty();
  };
  auto article = [&](size_t i) {
    const auto& d = *records[i].detection;
    return d && is_article_heading(d->numbering_type);
  };
  auto paragraph_number = [&](size_t i, uint16_t number) {
    const auto& d = *records[i].detection;
    return d && is_paragraph_number(d->numbering_type) && d->number == number;
  };
  // The follower is the next paragraph with text, however many blank ones lie between; it is
  // missing when nothing but blanks remains.
  struct Candidate {
    size_t index;
    std::optional<size_t> follower;
  };
  std::vector<Candidate> candidates;
  // Starts at 1 because each candidate is judged by the record before it. That record must be the
  // heading itself: a blank paragraph in between rules the candidate out.
  for (size_t i = 1; i < n; ++i) {
    if (*records[i].detection || blank(i)) continue;
    // A paragraph with a list label in either view already has a number, even if detection did not
    // recognise it.
    if (!trim_unicode_space(*records[i].accepted_numbering_text).empty() ||
        !trim_unicode_space(*records[i].numbering_text).empty() || !article(i - 1)) {
      continue;
    }
    std::optional<size_t> follower;
    for (size_t k = i + 1; k < n; ++k) {
      if (!blank(k)) {
        follower = k;
        break;
      }
    }
    candidates.push_back({i, follower});
  }
  bool pattern = false;
  // One candidate followed by a paragraph 2 shows that this document leaves its first paragraphs
  // unnumbered. That takes a heading, the candidate and the follower, so fewer than three records
  // cannot show it; the test also keeps n - 2 from wrapping.
  if (n >= 3) {
    for (const Candidate& c : candidates) {
      if (c.index >= 1 && c.index <= n - 2 && c.follower && paragraph_number(*c.follower, 2)) {
        pattern = true;
      }
    }
  }
  std::vector<size_t> qualifying;
  for (const Candidate& c : candidates) {
    bool q = false;
    if (c.follower) {
      // A following 1 or 2 is enough by itself. When the next article follows at once, or the
      // document ends, the text counts only if the habit was seen elsewhere: after 第1条, text and
      // 2, the single paragraph between 第2条 and 第3条 is marked as well.
      q = paragraph_number(*c.follower, 1) || paragraph_number(*c.follower, 2) ||
          (pattern && article(*c.follower));
    } else {
      q = pattern;
    }
    if (q) qualifying.push_back(c.index);
  }
  // Written only after all candidates have been judged, so no decision rests on a detection made
  // here.
  for (size_t i : qualifying) {
    // Text and marker are not set, since the document shows no marker for this paragraph; the
    // number 1 makes a following 2 continue from it.
    NumberingDetection d;
    d.numbering_type = T::NoNumberingFirstParagraph;
    d.number = 1;
    *records[i].detection = d;
  }
}

}  // namespace ooxml_parser
