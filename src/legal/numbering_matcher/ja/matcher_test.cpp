/*
 * Checks how Japanese headings, list labels and references are read, by running short texts
 * through the matcher and comparing the results with expected strings. The describe overloads turn
 * a numbering or a hit into one line of text, and context builds the numbering of the paragraph
 * that a text is supposed to stand in. Tables of cases then go through detect_numbering,
 * classify_list_label and find_references, followed by the strict and the classified search. The
 * last test goes the other way and renders found references back into text, which must come out as
 * it was written.
 */
#include "legal/numbering_matcher/ja/matcher.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/utf.hpp"
#include "legal/numbering_matcher/converter.hpp"
#include "legal/numbering_matcher/renumber.hpp"

namespace numbering_matcher::ja::matcher {
namespace {

// Written as text=number, then the branch in the same form, then " jou" when the is_jou flag is
// set: 第十二条の二 as a heading gives "第十二条=12 の二=2 jou".
std::string describe(const NumberingBranch& b) {
  std::string out = b.number.text + "=" + std::to_string(b.number.num);
  if (b.branch) out += " " + b.branch->text + "=" + std::to_string(b.branch->num);
  if (b.is_jou) out += " jou";
  return out;
}

// An absent numbering becomes "none", so a table can hold accepted and rejected texts in one
// column of strings.
std::string describe(const std::optional<NumberingBranch>& b) { return b ? describe(*b) : "none"; }

// Prints the levels that are set, joined by " | ", and then the range, whose end is exclusive. The
// word in front is the level, while a "jou" at the end of a level is the is_jou flag. A hit that
// takes its article straight from the context keeps that flag, so 第一項 inside article 15 prints
// "jou 第15条=15 jou | kou 第一項=1", whereas an article read from the text prints without it.
std::string describe(const ReferenceHit& hit) {
  std::string out;
  const auto level = [&](const char* name, const std::optional<NumberingBranch>& b) {
    // The separator depends on what has been written so far and not on the level, so a hit without
    // an article or a paragraph gets no stray " | ".
    if (b) out += std::string(out.empty() ? "" : " | ") + name + " " + describe(*b);
  };
  level("jou", hit.numbering.jou);
  level("kou", hit.numbering.kou);
  level("gou", hit.numbering.gou);
  return out + " @" + std::to_string(hit.range.start) + "-" + std::to_string(hit.range.end);
}

std::vector<std::string> describe(const std::vector<ReferenceHit>& hits) {
  std::vector<std::string> out;
  for (const ReferenceHit& hit : hits) out.push_back(describe(hit));
  return out;
}

// The numbering of the paragraph that the text is taken from. Its levels are spelled in half-width
// digits with 第, which makes them easy to tell from cited ones: a hit in context(15, 3) shows 第15条
// where the text itself would say 第十五条. A level left out stays empty, and a reference that needs
// it, such as 前項 in context(3), then gives no hit.
Numbering context(int32_t jou, std::optional<int32_t> kou = std::nullopt,
                  std::optional<int32_t> gou = std::nullopt) {
  Numbering n;
  // Only the article carries the is_jou flag; paragraph and item leave it false.
  n.jou = NumberingBranch{{"第" + std::to_string(jou) + "条", jou}, std::nullopt, true};
  if (kou) n.kou = NumberingBranch{{"第" + std::to_string(*kou) + "項", *kou}, std::nullopt, false};
  if (gou) n.gou = NumberingBranch{{"第" + std::to_string(*gou) + "号", *gou}, std::nullopt, false};
  return n;
}

const std::vector<std::string> kNoTerms;

TEST(JaHeadingTest, DetectNumbering) {
  // Many rows come in near pairs that differ in what follows the number: 第3条本契約は is a heading, but
  // 第3条例に基づき is not, because 条例 is a word of its own. After a caption, 本契約において leaves 第5条 a
  // heading, while 第3項 makes 第6条 a reference. (v) reads as the Roman five. The row with eleven
  // digits, more than a 32-bit integer holds, must give none and not a wrapped number.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"第３条（目的）", "第３条=3 jou"},
      {"第十二条の二　定義", "第十二条=12 の二=2 jou"},
      {"第 3 条 本文", "第 3 条=3 jou"},
      {"第3条本契約は", "第3条=3 jou"},
      {" 第3条本契約は", "none"},
      {"第3条例に基づき", "none"},
      {"１条東２丁目", "none"},
      {"1 はじめに", "1=1"},
      {"２の３ 本文", "２=2 の３=3"},
      {"1.2 範囲", "none"},
      {"１．目的", "１=1"},
      {"（２）　対象", "（２）=2"},
      {"イ　事項", "イ=1"},
      {"（イ）　事項", "（イ）=1"},
      {"（ア）　事項", "（ア）=1"},  // an aiueo list starts at ア
      {"a) text", "a)=1"},
      {"(v) text", "(v)=5"},
      {"［３］ 本文", "［３］=3"},
      {"三　事項", "三=3"},
      {"十　外国人の出入国に関する処分", "十=10"},
      // Paragraphs that begin with a reference, not with a heading.
      {"第十九条の規定により聴聞を主宰する者は、", "none"},
      {"第十五条第三項の規定は、", "none"},
      {"第三条の二の規定は、", "none"},
      {"第十二条、第十三条及び前条の規定", "none"},
      {"第四十五条　第三十九条第一項の規定による公示は", "第四十五条=45 jou"},
      {"第二十七条各号及び前条各号に掲げる事項のほか、株式会社は", "none"},
      {"第三百三十二条（第四項及び第五項を除く。次項において同じ。）の規定は", "none"},
      {"第6条（禁止事項）第3項の規定は、存続する。", "none"},
      {"第四百四十九条、第六百二十七条の規定", "none"},
      // 本文, ただし書, 前段 and 後段 name a part of the article, as 各号 its items.
      {"第十一条本文に規定する原因が消滅したときは", "none"},
      {"第五条ただし書に規定する場合には", "none"},
      {"第九条前段の場合において", "none"},
      {"第10条後段の規定", "none"},
      {"第３条および第４条の規定", "none"},
      {"第3条 の規定により", "none"},
      {"第 3 条 本文", "第 3 条=3 jou"},
      {"第1条　はじめに", "第1条=1 jou"},
      {"第千二条　（負担付遺贈）", "第千二条=1002 jou"},
      {"第5条（定義）　本契約において", "第5条=5 jou"},
      {"第5条（定義）本契約において", "第5条=5 jou"},
      {"第十条（第三者への委託）", "第十条=10 jou"},
      {"条", "none"},
      {"本契約は", "none"},
      {"", "none"},
      {"99999999999 本文", "none"},
  };
  // The text is added to the failure message since the expected string alone, often "none", would
  // not tell which row failed.
  for (const auto& [text, want] : cases) EXPECT_EQ(describe(detect_numbering(text)), want) << text;
}

TEST(JaHeadingTest, ClassifyListLabel) {
  // The value is what the list itself counts for the label. It differs from the number written in
  // the label wherever that can be read, so the result shows which of the two was used.
  struct Case {
    std::string_view label;
    int32_t level, value;
    std::string_view want;
  };
  // 第５条 with value 3 appears at levels 0, 1 and 2: the first two give 5 as an article, the last
  // keeps 3. 第X条 has no number to read and falls back to its value 7, and the blanks around 第１条 do
  // not end up in the text.
  const Case cases[] = {
      {"第５条", 1, 3, "第５条=5 jou"},     {"第５条", 2, 3, "第５条=3"},
      {"第５条", 0, 3, "第５条=5 jou"},     {"第三条の二", 1, 1, "第三条=3 の二=2 jou"},
      {"　第１条　", 1, 1, "第１条=1 jou"}, {"（１）", 1, 4, "（１）=4"},
      {"第X条", 1, 7, "第X条=7"},           {"3条", 1, 9, "3条=3 jou"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(classify_list_label(c.label, c.level, c.value)), c.want) << c.label;
  }
}

// One text, the numbering of its paragraph, and one string for each expected hit in text order. An
// empty list means that nothing may be found.
struct ReferenceCase {
  std::string_view text;
  std::optional<Numbering> context;
  std::vector<std::string> want;
};

// A level that a reference leaves out can come from the reference before it, joined by a connector
// or by a word such as 同条, or from the context. The rows keep these sources apart by giving the
// context other numbers than the cited articles. In 第十五条第一項及び第三項 under context(20), the second hit
// has to say 15; with 20 the list would have been lost.
TEST(JaReferencesTest, FindReferences) {
  // Ranges count UTF-16 units. In 第２条第１項及び第３項 the first reference takes six units and 及び two, so
  // the second hit is 8-11. The emoji before 第1条 is a surrogate pair and counts as two, which
  // moves that hit to 2-5.
  const ReferenceCase cases[] = {
      {"本文のみ", std::nullopt, {}},
      {"第３条の２第１項第二号",
       std::nullopt,
       {"jou 第３条=3 の２=2 | kou 第１項=1 | gou 第二号=2 @0-11"}},
      {"別紙第２条", std::nullopt, {}},
      {"前条", std::nullopt, {}},
      {"前条", context(1), {}},  // article 1 has no preceding article
      {"前条第２項", context(5), {"jou 第4条=4 | kou 第２項=2 @0-5"}},
      {"次条及び本条", context(5), {"jou 第6条=6 @0-2", "jou 第5条=5 @4-6"}},
      {"第８条の規定により同条第３項",
       context(2),
       {"jou 第８条=8 @0-3", "jou 第8条=8 | kou 第３項=3 @9-14"}},
      {"前項", context(3, 1), {}},  // paragraph 1 has no preceding paragraph
      {"前項第二号", context(3, 3), {"jou 第3条=3 jou | kou 第2項=2 | gou 第二号=2 @0-5"}},
      {"次項", context(3, 3), {"jou 第3条=3 jou | kou 第4項=4 @0-2"}},
      {"前項", context(3), {}},
      {"第2条第4項の規定、同項",
       context(3),
       {"jou 第2条=2 | kou 第4項=4 @0-6", "jou 第2条=2 | kou 第4項=4 @10-12"}},
      {"第２条第１項及び第３項",
       std::nullopt,
       {"jou 第２条=2 | kou 第１項=1 @0-6", "jou 第２条=2 | kou 第３項=3 @8-11"}},
      {"第２条第１項から第３項まで",
       std::nullopt,
       {"jou 第２条=2 | kou 第１項=1 @0-6", "jou 第２条=2 | kou 第３項=3 @8-11"}},
      {"第５条第１項第一号、第二号及び第三号",
       std::nullopt,
       {"jou 第５条=5 | kou 第１項=1 | gou 第一号=1 @0-9",
        "jou 第５条=5 | kou 第１項=1 | gou 第二号=2 @10-13",
        "jou 第５条=5 | kou 第１項=1 | gou 第三号=3 @15-18"}},
      {"第１条及び第２項", std::nullopt, {"jou 第１条=1 @0-3"}},
      {"\U0001F600第1条", std::nullopt, {"jou 第1条=1 @2-5"}},
      {"第3.2条に従う", std::nullopt, {}},  // not article 2
      {"第３．２条及び第5条", std::nullopt, {"jou 第5条=5 @7-10"}},
      {"北１条西２丁目", std::nullopt, {}},
      {"第2条、本条件及び同条例", context(4), {"jou 第2条=2 @0-3"}},
      {"法第3条及び民法第5条", std::nullopt, {}},
      // Bare paragraphs and items read in the paragraph's own place.
      {"３　第一項の規定による通知は、前号に規定する事項及び第二号に掲げる事項を記載する。",
       context(15, 3, 3),
       {"jou 第15条=15 jou | kou 第一項=1 @2-5",
        "jou 第15条=15 jou | kou 第3項=3 | gou 第2号=2 @15-17",
        "jou 第15条=15 jou | kou 第3項=3 | gou 第二号=2 @26-29"}},
      {"第二項第一号及び第三号",
       context(4, 1),
       {"jou 第4条=4 jou | kou 第二項=2 | gou 第一号=1 @0-6",
        "jou 第4条=4 | kou 第二項=2 | gou 第三号=3 @8-11"}},
      {"第十五条第一項及び第三項",
       context(20),
       {"jou 第十五条=15 | kou 第一項=1 @0-7", "jou 第十五条=15 | kou 第三項=3 @9-12"}},
      {"前号", context(15, 3), {}},                             // no item in the context
      {"様式第3号に記載のとおり", context(3), {}},              // a form, not an item
      {"第2号市道の区域", context(3, 1), {}},                   // a road's name, not an item
      {"第2項　本条の定め", context(7), {"jou 第7条=7 @4-6"}},  // the paragraph's own label
      {"平成五年法律第八十八号", context(1, 1), {}},
      // Another law's references, and those listed after them.
      {"皇室典範（昭和二十二年法律第三号）第二十六条の規定", context(3, 1), {}},
      {"内閣府設置法第三十七条若しくは第五十四条", context(3, 1), {}},
      {"内閣府設置法第四十九条第一項若しくは第二項の機関、同項", context(3, 1), {}},
      {"民法第五条及び第六条、この法律第七条", context(3, 1), {"jou 第七条=7 @15-18"}},
      // Relative references are antecedents too.
      {"前条第一項の通知を受けた者（同条第三項後段の規定により",
       context(16),
       {"jou 第15条=15 | kou 第一項=1 @0-5", "jou 第15条=15 | kou 第三項=3 @14-19"}},
      {"前条第二項から第四項までの規定は、前項の代理人について準用する。この場合において、同条第二"
       "項"
       "及び第四項中",
       context(17, 3),
       {"jou 第16条=16 | kou 第二項=2 @0-5", "jou 第16条=16 | kou 第四項=4 @7-10",
        "jou 第17条=17 jou | kou 第2項=2 @17-19", "jou 第16条=16 | kou 第二項=2 @41-46",
        "jou 第16条=16 | kou 第四項=4 @48-51"}},
      {"前条第一項第二号中「公示の日」とあるのは「実施した日」と、同項第四号中",
       context(44),
       {"jou 第43条=43 | kou 第一項=1 | gou 第二号=2 @0-8",
        "jou 第43条=43 | kou 第1項=1 | gou 第四号=4 @29-34"}},
      {"前号", context(13, 1, 2), {"jou 第13条=13 jou | kou 第1項=1 | gou 第1号=1 @0-2"}},
      {"第二号に掲げる者及び同号",
       context(13, 1),
       {"jou 第13条=13 jou | kou 第1項=1 | gou 第二号=2 @0-3",
        "jou 第13条=13 jou | kou 第1項=1 | gou 第2号=2 @10-12"}},
      // A number joined by any connector of a list continues the reference before it, also past
      // 本文, ただし書, まで, a sub-item letter or a bracketed aside.
      {"第三十三条第七項若しくは第九項又は第三十七条第一項若しくは第二項の規定による",
       context(30, 1),
       {"jou 第三十三条=33 | kou 第七項=7 @0-8", "jou 第三十三条=33 | kou 第九項=9 @12-15",
        "jou 第三十七条=37 | kou 第一項=1 @17-25", "jou 第三十七条=37 | kou 第二項=2 @29-32"}},
      {"第二十二条第二項本文並びに第三項及び第四項の規定",
       context(28, 1),
       {"jou 第二十二条=22 | kou 第二項=2 @0-8", "jou 第二十二条=22 | kou 第三項=3 @13-16",
        "jou 第二十二条=22 | kou 第四項=4 @18-21"}},
      {"第四十三条第一項（前条において準用する場合を含む。）、第四項及び第五項",
       context(45, 1),
       {"jou 第四十三条=43 | kou 第一項=1 @0-8", "jou 第44条=44 @9-11",
        "jou 第四十三条=43 | kou 第四項=4 @27-30", "jou 第四十三条=43 | kou 第五項=5 @32-35"}},
      {"第２条第１項若しくは３項",
       std::nullopt,
       {"jou 第２条=2 | kou 第１項=1 @0-6", "jou 第２条=2 | kou ３項=3 @10-12"}},
      {"第八条第一項から第三項まで又は第五項",
       context(9, 1),
       {"jou 第八条=8 | kou 第一項=1 @0-6", "jou 第八条=8 | kou 第三項=3 @8-11",
        "jou 第八条=8 | kou 第五項=5 @15-18"}},
      {"第十三条第一項第一号イ若しくは第二号",
       context(20, 1),
       {"jou 第十三条=13 | kou 第一項=1 | gou 第一号=1 @0-10",
        "jou 第十三条=13 | kou 第一項=1 | gou 第二号=2 @15-18"}},
      // Without a connector a bare number names a paragraph of the current article.
      {"３　第七十二条第一項の規定にかかわらず、第一項の規定による請求があった場合には",
       context(89, 3),
       {"jou 第七十二条=72 | kou 第一項=1 @2-10", "jou 第89条=89 jou | kou 第一項=1 @20-23"}},
      {"前各項の規定は、第百四十二条第一項の申立てについて準用する。この場合において、第一項中",
       context(143, 4),
       {"jou 第百四十二条=142 | kou 第一項=1 @8-17", "jou 第143条=143 jou | kou 第一項=1 @39-42"}},
      {"第五条第一項の規定及び第二項",
       context(6, 1),
       {"jou 第五条=5 | kou 第一項=1 @0-6", "jou 第6条=6 jou | kou 第二項=2 @11-14"}},
      // 同号 after a continued list repeats the list's last item.
      {"一　第三十三条第十項第一号又は第二号に掲げる場合における現物出資財産等（同号に掲げる場合に"
       "あ"
       "っては、同号の有価証券に限る。）",
       context(46, 1, 1),
       {"jou 第三十三条=33 | kou 第十項=10 | gou 第一号=1 @2-13",
        "jou 第三十三条=33 | kou 第十項=10 | gou 第二号=2 @15-18",
        "jou 第三十三条=33 | kou 第十項=10 | gou 第2号=2 @36-38",
        "jou 第三十三条=33 | kou 第十項=10 | gou 第2号=2 @50-52"}},
      // Another law's list ends at the first word that is no connector nor a level of it.
      {"４　民法第四百二十四条第一項ただし書及び第四百二十五条の規定は、第一項及び前項本文の場合に"
       "つ"
       "いて準用する。",
       context(865, 4),
       {"jou 第865条=865 jou | kou 第一項=1 @32-35", "jou 第865条=865 jou | kou 第3項=3 @37-39"}},
      {"５　民法第九十三条ただし書及び第九十四条第一項の規定は、適用しない。", context(12, 5), {}},
      // 各本条 names each of the articles cited before it.
      {"その法人又は人に対しても、各本条の罰金刑を科する。", context(975, 1), {}},
      // A caption between the article and its paragraph stays inside the reference.
      {"第6条（禁止事項）第3項の規定は、存続する。",
       context(12),
       {"jou 第6条=6 | kou 第3項=3 @0-12"}},
      {"第10条（反社会的勢力の排除）第3項及び第4項",
       context(12),
       {"jou 第10条=10 | kou 第3項=3 @0-18", "jou 第10条=10 | kou 第4項=4 @20-23"}},
      {"第6条（第3号関係）第2項",
       context(12),
       {"jou 第6条=6 @0-3", "jou 第12条=12 jou | gou 第3号=3 @4-7",
        "jou 第12条=12 jou | kou 第2項=2 @10-13"}},
      {"第三百三十二条（第四項及び第五項を除く。）第一項",
       context(12),
       {"jou 第三百三十二条=332 @0-7", "jou 第三百三十二条=332 | kou 第四項=4 @8-11",
        "jou 第三百三十二条=332 | kou 第五項=5 @13-16", "jou 第12条=12 jou | kou 第一項=1 @21-24"}},
      // A の-number that begins a word is no branch.
      {"前項の一つ", context(3, 2), {"jou 第3条=3 jou | kou 第1項=1 @0-2"}},
      {"第五条の一部及び前条の二以上", context(7), {"jou 第五条=5 @0-3", "jou 第6条=6 @8-10"}},
      {"第五条の二の規定", context(7), {"jou 第五条=5 の二=2 @0-5"}},
      {"第十二条の三から第十五条まで",
       std::nullopt,
       {"jou 第十二条=12 の三=3 @0-6", "jou 第十五条=15 @8-12"}},
  };
  // The adjacent articles are left out of the call, so 前条 and 次条 are worked out by counting: in
  // article 5 they give 4 and 6, and in article 1 前条 gives no hit.
  for (const ReferenceCase& c : cases) {
    // The whole list is compared, so a surplus hit, a missing one or a changed order fails as much
    // as a wrong number.
    EXPECT_EQ(describe(find_references(c.text, c.context, kNoTerms)), c.want) << c.text;
  }
}

// A bare number that opens an aside right after a reference names a part of that reference when
// the aside excludes or restricts it, and takes its law.
TEST(JaReferencesTest, AsideNamesPartsOfTheReferenceBeforeIt) {
  // In the first row the article takes units 0-7 and the bracket one, so 第四項 is 8-11 and belongs
  // to article 332, not to article 335 of the context. The wording of the aside decides: 除く and 限る
  // tie the numbers to the reference, while 準用する場合を含む leaves 第二項 with the paragraph's own article.
  // The row with 第二十八条各号に掲げる事項 ends in 除く as well, yet its 第二項 still means article 33.
  const ReferenceCase cases[] = {
      {"第三百三十二条（第四項及び第五項を除く。）の規定は、監査役について準用する。",
       context(335, 1),
       {"jou 第三百三十二条=332 @0-7", "jou 第三百三十二条=332 | kou 第四項=4 @8-11",
        "jou 第三百三十二条=332 | kou 第五項=5 @13-16"}},
      {"第七百七十七条（第二号に係る部分に限る。）又は前条（第二号に係る部分に限る。）",
       context(779, 1),
       {"jou 第七百七十七条=777 @0-7", "jou 第七百七十七条=777 | gou 第二号=2 @8-11",
        "jou 第778条=778 @23-25", "jou 第778条=778 | gou 第二号=2 @26-29"}},
      {"第6条（第3項を除く。）の規定",
       context(9, 1),
       {"jou 第6条=6 @0-3", "jou 第6条=6 | kou 第3項=3 @4-7"}},
      {"第七百八十九条（第一項第三号及び第二項第三号を除き、第七百九十三条第二項において準用する場"
       "合"
       "を含む。）",
       context(750, 6),
       {"jou 第七百八十九条=789 @0-7", "jou 第七百八十九条=789 | kou 第一項=1 | gou 第三号=3 @8-14",
        "jou 第七百八十九条=789 | kou 第二項=2 | gou 第三号=3 @16-22",
        "jou 第七百九十三条=793 | kou 第二項=2 @26-36"}},
      {"第八百十条第二項（第三号を除き、第八百十三条第二項において準用する場合を含む。）",
       context(764, 2),
       {"jou 第八百十条=810 | kou 第二項=2 @0-8",
        "jou 第八百十条=810 | kou 第二項=2 | gou 第三号=3 @9-12",
        "jou 第八百十三条=813 | kou 第二項=2 @16-25"}},
      {"第三百六十六条（第一項本文を除く。）",
       context(373, 4),
       {"jou 第三百六十六条=366 @0-7", "jou 第三百六十六条=366 | kou 第一項=1 @8-11"}},
      {"第三百五十三条から第三百五十七条（第三項を除く。）まで",
       context(482, 4),
       {"jou 第三百五十三条=353 @0-7", "jou 第三百五十七条=357 @9-16",
        "jou 第三百五十七条=357 | kou 第三項=3 @17-20"}},
      // The verbs people write, in brackets of either width.
      {"第5条（第2項を除く）", context(9), {"jou 第5条=5 @0-3", "jou 第5条=5 | kou 第2項=2 @4-7"}},
      {"第5条(第2項を除いて)", context(9), {"jou 第5条=5 @0-3", "jou 第5条=5 | kou 第2項=2 @4-7"}},
      {"第5条（第2項に限る。）",
       context(9),
       {"jou 第5条=5 @0-3", "jou 第5条=5 | kou 第2項=2 @4-7"}},
      {"第5条（第2項に限り、）",
       context(9),
       {"jou 第5条=5 @0-3", "jou 第5条=5 | kou 第2項=2 @4-7"}},
      {"第5条（第2号に関する部分に限る。）",
       context(9),
       {"jou 第5条=5 @0-3", "jou 第5条=5 | gou 第2号=2 @4-7"}},
      {"第5条（第2項の規定を除く。）",
       context(9),
       {"jou 第5条=5 @0-3", "jou 第5条=5 | kou 第2項=2 @4-7"}},
      {"第5条（第2項ただし書を除く。）",
       context(9),
       {"jou 第5条=5 @0-3", "jou 第5条=5 | kou 第2項=2 @4-7"}},
      {"第5条（第1項から第3項までを除く。）",
       context(9),
       {"jou 第5条=5 @0-3", "jou 第5条=5 | kou 第1項=1 @4-7", "jou 第5条=5 | kou 第3項=3 @9-12"}},
      {"第５条（第２項および第３項を除く。）",
       context(9),
       {"jou 第５条=5 @0-3", "jou 第５条=5 | kou 第２項=2 @4-7",
        "jou 第５条=5 | kou 第３項=3 @10-13"}},
      {"第5条各号（第3号を除く。）に掲げる事項",
       context(9),
       {"jou 第5条=5 @0-3", "jou 第5条=5 | gou 第3号=3 @6-9"}},
      {"第5条第2項ただし書（第1号に係る部分に限る。）",
       context(9),
       {"jou 第5条=5 | kou 第2項=2 @0-6", "jou 第5条=5 | kou 第2項=2 | gou 第1号=1 @11-14"}},
      // Another law's parts stay another law's.
      {"新酒税法第十条（第七号に係る部分に限る。）の規定", context(35, 4), {}},
      // An aside that does not name parts of the reference: its numbers are the paragraph's own.
      {"第6条（第3号関係）第2項",
       context(12),
       {"jou 第6条=6 @0-3", "jou 第12条=12 jou | gou 第3号=3 @4-7",
        "jou 第12条=12 jou | kou 第2項=2 @10-13"}},
      {"第十条（第二項において準用する場合を含む。）",
       context(12, 1),
       {"jou 第十条=10 @0-3", "jou 第12条=12 jou | kou 第二項=2 @4-7"}},
      {"第二十八条各号に掲げる事項（第二項の検査役の調査を経ていないものを除く。）",
       context(33, 1),
       {"jou 第二十八条=28 @0-5", "jou 第33条=33 jou | kou 第二項=2 @14-17"}},
  };
  // In each row the context has another article number than the reference before the bracket, so a
  // number tied to the wrong one shows up in the string.
  for (const ReferenceCase& c : cases) {
    EXPECT_EQ(describe(find_references(c.text, c.context, kNoTerms)), c.want) << c.text;
  }
}

// Each connector joins the next number to the reference before it in each of its spellings, also
// past a sentence number or a word such as 本文 between them.
TEST(JaReferencesTest, ConnectorsInEverySpellingJoin) {
  // The last two entries look alike but are different characters, and both have to join.
  const std::string_view connectors[] = {"及び",     "および",   "及ビ",     "又は",   "または",
                                         "又ハ",     "若しくは", "もしくは", "若クハ", "並びに",
                                         "ならびに", "並ニ",     "、",       "，",     ",",
                                         "から",     "ないし",   "乃至",     "～",     "〜"};
  // The empty entry puts the connector right after the reference. The entries with 文 hold a number
  // of their own, which must neither become a hit nor break the list.
  const std::string_view between[] = {"",       "本文",     "ただし書", "ただし書き", "但書",
                                      "但し書", "但し書き", "前段",     "後段",       "第2文",
                                      "第２文", "第二文",   "第 2 文"};
  for (const std::string_view c : connectors) {
    for (const std::string_view b : between) {
      // With 本文 and 及び this gives 第２条第１項第１号本文及び第２号. The context is article 8, paragraph 2, so an
      // item that failed to join would show those numbers and not article 2, paragraph 1.
      const std::string items = "第２条第１項第１号" + std::string(b) + std::string(c) + "第２号";
      auto hits = find_references(items, context(8, 2), kNoTerms);
      // This has to stop the test, since the next check reads hits[1].
      ASSERT_EQ(hits.size(), 2u) << items;
      // Only the start of the string is compared because the range moves with the lengths of the
      // connector and of the word before it.
      EXPECT_TRUE(describe(hits[1]).starts_with("jou 第２条=2 | kou 第１項=1 | gou 第２号=2"))
          << items;
      // Adds a caption between article and paragraph, so the listed 第4項 must reach back past both
      // the caption and the word in between to article 10. The context says 12.
      const std::string paragraphs =
          "第10条（反社会的勢力の排除）第3項" + std::string(b) + std::string(c) + "第4項";
      hits = find_references(paragraphs, context(12), kNoTerms);
      ASSERT_EQ(hits.size(), 2u) << paragraphs;
      EXPECT_EQ(hits[1].numbering.jou->number.num, 10) << paragraphs;
      EXPECT_EQ(hits[1].numbering.kou->number.num, 4) << paragraphs;
      // Without the 第 of the listed number.
      const std::string bare = "第2条第1項" + std::string(b) + std::string(c) + "3項";
      // A listed number without 第 keeps its spelling, hence 3項 and not 第3項 in the expected string.
      hits = find_references(bare, context(12), kNoTerms);
      ASSERT_EQ(hits.size(), 2u) << bare;
      EXPECT_TRUE(describe(hits[1]).starts_with("jou 第2条=2 | kou 3項=3 @")) << bare;
    }
  }
}

// Blanks between 第, the number and its unit belong to the reference.
TEST(JaReferencesTest, BlanksInsideALevel) {
  // A blank within a level is bridged, whether a normal, an ideographic or a no-break space, but a
  // blank or tab between two levels ends the reference. 第 4 条第 2 項第 3 号 is therefore one hit of 15
  // units. With blanks between its levels it becomes three hits, and the last two fall back to
  // article 1 of the context.
  const ReferenceCase cases[] = {
      {"ユーザーが 第 4 条 に指定する行為", context(1), {"jou 第 4 条=4 @6-11"}},
      {"第　４　条（禁止事項）第 2 項", context(1), {"jou 第　４　条=4 | kou 第 2 項=2 @0-16"}},
      {"第 4 条（禁止事項）第　２　項", context(1), {"jou 第 4 条=4 | kou 第　２　項=2 @0-16"}},
      {"第\u00A04\u00A0条\t第2項",
       context(1),
       {"jou 第\u00A04\u00A0条=4 @0-5", "jou 第1条=1 jou | kou 第2項=2 @6-9"}},
      {"第 4 条 第 2 項 第 3 号",
       context(1),
       {"jou 第 4 条=4 @0-5", "jou 第1条=1 jou | kou 第 2 項=2 @6-11",
        "jou 第1条=1 jou | gou 第 3 号=3 @12-17"}},
      {"第 4 条第 2 項第 3 号",
       context(1),
       {"jou 第 4 条=4 | kou 第 2 項=2 | gou 第 3 号=3 @0-15"}},
      {"第 4 条の 2", context(1), {"jou 第 4 条=4 の 2=2 @0-8"}},
      {"第４条第１項および第 ２ 項",
       context(1),
       {"jou 第４条=4 | kou 第１項=1 @0-6", "jou 第４条=4 | kou 第 ２ 項=2 @9-14"}},
      {"前条第 2 項", context(5), {"jou 第4条=4 | kou 第 2 項=2 @0-7"}},
      {"同条第 2 項", std::nullopt, {}},
      {"前項第 2 号", context(5, 3), {"jou 第5条=5 jou | kou 第2項=2 | gou 第 2 号=2 @0-7"}},
      {"4 条に定める", context(1), {"jou 4 条=4 @0-3"}},
      // A blank before 第 or after the unit is not part of it.
      {"は 第 4 条 の規定", context(1), {"jou 第 4 条=4 @2-7"}},
  };
  for (const ReferenceCase& c : cases) {
    EXPECT_EQ(describe(find_references(c.text, c.context, kNoTerms)), c.want) << c.text;
  }
  // The blanks are no part of the prefix the reference is rewritten with.
  const auto hits = find_references("第　４　条第 2 項及び第　3　項", std::nullopt, kNoTerms);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].info.jou->prefix, "第");
  EXPECT_EQ(hits[0].info.kou->prefix, "第");
  EXPECT_EQ(hits[1].info.kou->prefix, "第");
  // The text of the number keeps the blanks as written although the prefix drops them, so the two
  // fields must not be derived from each other.
  EXPECT_EQ(hits[1].numbering.kou->number.text, "第　3　項");
}

// A law named with a definition aside is still the law that the number after it belongs to.
TEST(JaReferencesTest, LawWithDefinitionAside) {
  // The number is the count of hits. It is 0 where the words before the aside name another law,
  // whose articles do not belong to this document, and 1 where they name this document or, as with
  // 乙, a party and no law at all.
  const std::pair<std::string_view, size_t> cases[] = {
      {"この規則は、労働基準法（以下「労基法」という。）第89条に基づき定める。", 0},
      {"労働基準法（以下、「労基法」という。）第89条", 0},
      {"労働基準法（以下単に「法」という。）第89条", 0},
      {"労働基準法(以下「労基法」といいます。)第89条", 0},
      {"労働基準法（昭和22年法律第49号。以下「労基法」という。）第89条", 0},
      {"労働基準法施行規則（以下「規則」という。）第5条", 0},
      {"労基法第89条", 0},
      // This document's own name, defined so, is no other law.
      {"本規程（以下「規程」という。）第5条", 1},
      {"この法律（以下「法」という。）第5条", 1},
      {"甲は、乙（以下「受託者」という。）第5条", 1},
  };
  const DocumentContext own{{"本就業規則"}};
  // The plain search and both strict ones must agree, with and without a title of the document's
  // own: that title occurs in none of these texts and so must not change a count.
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(find_references(text, context(3), kNoTerms).size(), want) << text;
    EXPECT_EQ(find_references_strict(text, context(3), std::nullopt).size(), want) << text;
    EXPECT_EQ(find_references_strict(text, context(3), own).size(), want) << text;
  }
  // Here the title itself stands before the aside. Given as an own term, it keeps 第5条 in the
  // result even though the aside separates the two.
  EXPECT_EQ(
      find_references_strict("本就業規則（以下「規則」という。）第5条", context(3), own).size(),
      1u);
}

// A relative reference before の and a noun names the article or paragraph; only a number after
// の that does not begin a word is a branch.
TEST(JaReferencesTest, RelativeReferenceBeforeNoun) {
  // The range ends before の in each relative reference here: 前条の区別 gives 0-2 and article 162, one
  // less than the context. In 前条の二以上 the 二 belongs to the word 二以上 and must not turn the hit into
  // a branch 2. The 本条例 at the end of the last row is a word and gives no hit.
  const ReferenceCase cases[] = {
      {"前条の区別に従い、又は前条の例により",
       context(163, 1),
       {"jou 第162条=162 @0-2", "jou 第162条=162 @11-13"}},
      {"前項の区別", context(163, 2), {"jou 第163条=163 jou | kou 第1項=1 @0-2"}},
      {"第5条の規定、同条の例による", context(163, 2), {"jou 第5条=5 @0-3", "jou 第5条=5 @7-9"}},
      {"第5条第2項、同項の例",
       context(163, 2),
       {"jou 第5条=5 | kou 第2項=2 @0-6", "jou 第5条=5 | kou 第2項=2 @7-9"}},
      {"次条の例", context(163, 2), {"jou 第164条=164 @0-2"}},
      {"前条の区域", context(163, 2), {"jou 第162条=162 @0-2"}},
      {"本条の市町村", context(163, 2), {"jou 第163条=163 @0-2"}},

      {"前条の二以上", context(163, 2), {"jou 第162条=162 @0-2"}},
      {"前条の条件、本条例", context(163, 2), {"jou 第162条=162 @0-2"}},
  };
  for (const ReferenceCase& c : cases) {
    EXPECT_EQ(describe(find_references(c.text, c.context, kNoTerms)), c.want) << c.text;
  }
}

TEST(JaReferencesTest, WritingStyle) {
  const auto hits = find_references("第３条の２第１項第二号", std::nullopt, kNoTerms);
  ASSERT_EQ(hits.size(), 1u);
  const AnchorTextInformation& info = hits[0].info;
  // The element holds the prefix, the digit style of the number and that of its branch. Article
  // ３の２ has full-width digits in both places.
  EXPECT_EQ(info.jou,
            (AnchorTextInformationElement{"第", NumType::kZenkakuNum, NumType::kZenkakuNum}));
  // Without a branch the last style is kHankakuNum, whatever digits the number itself uses, as the
  // full-width paragraph and the kanji item show.
  EXPECT_EQ(info.kou,
            (AnchorTextInformationElement{"第", NumType::kZenkakuNum, NumType::kHankakuNum}));
  EXPECT_EQ(info.gou, (AnchorTextInformationElement{"第", NumType::kKanji, NumType::kHankakuNum}));

  const auto relative = find_references("前条第2項", context(3), kNoTerms);
  ASSERT_EQ(relative.size(), 1u);
  // A relative word has no number to replace, so the prefix holds the entire word.
  EXPECT_EQ(relative[0].info.jou->prefix, "前条");
  // A relative article is rewritten in the digits of its own other levels, else in those of the
  // paragraph.
  const std::pair<std::string_view, NumType> styles[] = {
      {"前条第三項", NumType::kKanji},
      {"第四十条及び前条", NumType::kKanji},
      {"第５条及び前条", NumType::kZenkakuNum},
      {"前条", NumType::kHankakuNum},
  };
  for (const auto& [text, want] : styles) {
    const auto hits = find_references(text, context(42), kNoTerms);
    ASSERT_FALSE(hits.empty()) << text;
    // The relative article is the last hit in each text: the second one in 第四十条及び前条, and the only
    // one in 前条第三項. The row with 前条 alone has no other digits, which leaves the half-width style
    // of the context.
    EXPECT_EQ(hits.back().info.jou->num_type, want) << text;
  }
  const auto same = find_references("第1条第2項、同項", context(3), kNoTerms);
  ASSERT_EQ(same.size(), 2u);
  // The numbering of 同項 still has its article, but the word does not write one, so the style
  // information has no article element and the paragraph carries the whole word as its prefix.
  EXPECT_FALSE(same[1].info.jou);
  EXPECT_EQ(same[1].info.kou->prefix, "同項");
}

TEST(JaReferencesTest, StrictFilter) {
  const DocumentContext own{{"業務提携合意書"}};
  // The two numbers are the counts expected from the plain and from the strict search. 覚書第２条
  // passes the first only, while 本覚書 names this document and passes both. 業務提携合意書 passes the
  // strict search only when it is given as the document's own title. In the row with the emoji
  // just 第1条, right after 別表, is dropped; units and bytes differ there, so a mix-up of offsets
  // would test the wrong place.
  const std::tuple<std::string_view, std::optional<DocumentContext>, size_t, size_t> cases[] = {
      {"別表第１条", std::nullopt, 1, 0},   {"附則第３条", std::nullopt, 1, 0},
      {"附則の第３条", std::nullopt, 1, 0}, {"覚書第２条", std::nullopt, 1, 0},
      {"本覚書第２条", std::nullopt, 1, 1}, {"業務提携合意書第2条", std::nullopt, 1, 0},
      {"業務提携合意書第2条", own, 1, 1},   {"\U0001F600別表第1条と第2条", std::nullopt, 2, 1},
  };
  for (const auto& [text, document, legacy, strict] : cases) {
    // Both searches must work from the same own titles; without a document context the plain one
    // gets an empty set.
    const exclude::SelfTerms terms =
        document ? exclude::SelfTerms(document->self_reference_terms) : exclude::SelfTerms{};
    EXPECT_EQ(find_references(text, std::nullopt, terms).size(), legacy) << text;
    EXPECT_EQ(find_references_strict(text, std::nullopt, document).size(), strict) << text;
  }
}

TEST(JaReferencesTest, ClassifiedReferences) {
  // The plain search gives no hit for 別紙第２条, so this also checks that the classified search adds
  // such references itself. The hit covers 第２条 at 2-5, and the evidence is the term before it at
  // 0-2.
  auto classified = find_classified_references("別紙第２条の規定", std::nullopt, std::nullopt);
  ASSERT_EQ(classified.size(), 1u);
  EXPECT_EQ(describe(classified[0].hit), "jou 第２条=2 @2-5");
  EXPECT_EQ(classified[0].classification.kind, ReferenceKind::kFormOrAttachment);
  EXPECT_EQ(classified[0].classification.evidence_range, (TextSpan{0, 2}));

  classified = find_classified_references("附則第３条", std::nullopt, std::nullopt);
  ASSERT_EQ(classified.size(), 1u);
  EXPECT_EQ(classified[0].classification.kind, ReferenceKind::kScheduleScoped);

  classified =
      find_classified_references("第２条第1項及び第３項、覚書第4条", std::nullopt, std::nullopt);
  // The three ranges follow from the lengths: 第２条第1項 is 0-6, 第３項 after 及び is 8-11, and 覚書 after
  // the comma is 12-14. The term affects only the reference right behind it and leaves the first
  // two unmarked.
  ASSERT_EQ(classified.size(), 3u);
  EXPECT_EQ(classified[0].hit.range, (TextSpan{0, 6}));
  EXPECT_EQ(classified[1].hit.range, (TextSpan{8, 11}));
  EXPECT_EQ(classified[2].classification.kind, ReferenceKind::kAmbiguous);
  EXPECT_EQ(classified[2].classification.confidence, ReferenceConfidence::kMedium);
  EXPECT_EQ(classified[2].classification.evidence_range, (TextSpan{12, 14}));
  EXPECT_EQ(classified[0].classification.reason, "no_external_reference_signal");
  // A hit without any outside term has nothing else to point at, so its evidence is its own range.
  EXPECT_EQ(classified[0].classification.evidence_range, classified[0].hit.range);
}

// Rendering a reference for its own, unchanged numbering gives back the text as written.
TEST(JaReferencesTest, RenderingUnchangedNumberingGivesTheText) {
  // The fixed seed makes a failure repeatable with the same build. Another standard library or
  // compiler may produce other texts, as neither the distribution's algorithm nor the order in
  // which the operands of + are evaluated is fixed by the language.
  std::mt19937 random(7);
  const auto number = [&](NumType style) {
    // The result is dereferenced without a check, so format_number has to give a value in each
    // style for 1 to 9999.
    const int32_t n = std::uniform_int_distribution<int32_t>(1, 9999)(random);
    return *converter::format_number(n, style);
  };
  // Takes for granted that the styles have the values 0 to 2; a new style would not be drawn until
  // this number is raised.
  const auto style = [&] { return static_cast<NumType>(random() % 3); };
  for (int round = 0; round < 2000; ++round) {
    // The article is there in each round, while its 第, the branches, the paragraph and the item
    // are drawn separately. An item can thus follow the article directly, and each number has its
    // own digit style, as in 3条の二第４号.
    std::string text = (random() % 2 ? "第" : "") + number(style()) + "条";
    if (random() % 2) text += "の" + number(style());
    if (random() % 2) {
      text += "第" + number(style()) + "項";
      if (random() % 2) text += "の" + number(style());
    }
    if (random() % 2) {
      text += "第" + number(style()) + "号";
      if (random() % 2) text += "の" + number(style());
    }
    const auto hits = find_references(text, std::nullopt, kNoTerms);
    // The text must come back as a single reference that reaches its end. Were the levels split
    // into several hits, the comparison below would cover only the first.
    ASSERT_EQ(hits.size(), 1u) << text;
    ASSERT_EQ(hits[0].range.end, base::utf::count_utf16_units(text)) << text;
    // Holds only if each level keeps its own prefix and digit style, for the number and for the
    // branch; one style for the whole reference would fail on mixed texts.
    EXPECT_EQ(render_reference(text, hits[0].info, hits[0].numbering), text);
  }
  for (const char* text : {"前条第２項第三号", "本条第二号", "同条第1項"}) {
    // The leading 第9条、 gives 同条 something to refer to and is itself hits[0], so the reference
    // under test is hits[1]. Only that reference's text is passed to the rendering, without the
    // lead.
    const auto hits = find_references(std::string("第9条、") + text, context(4), kNoTerms);
    ASSERT_EQ(hits.size(), 2u) << text;
    EXPECT_EQ(render_reference(text, hits[1].info, hits[1].numbering), text);
  }
}

}  // namespace
}  // namespace numbering_matcher::ja::matcher
