/*
 * Feeds small documents through the parser and compares the position key, and at times the caption
 * offset, of each resulting paragraph with literal values. The local classify helper builds a
 * fresh parser for each call, so the state a parser keeps across paragraphs comes only from
 * earlier lines of the same text. Line order in the inputs therefore matters: a line is often
 * there only to change how the next one is read.
 */
#include "legal/kirto_core/paragraph_parser.hpp"

#include <gtest/gtest.h>

#include "legal/kirto_core/input_util.hpp"

namespace kirto_core {
namespace {

Config config() {
  Config c;
  c.jtt_cd = "000";
  Jititai j;
  j.jtt_cd = "000";
  j.hou_sbt_list = {{"法律", "00100"}, {"政令", "00200"}};
  c.jititai_list.push_back(j);
  return c;
}

struct Result {
  std::string poskey;
  uint64_t offset;
  bool operator==(const Result&) const = default;
};
// gtest finds this operator by argument-dependent lookup and uses it to print a failed comparison
// readably.
std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << r.poskey << " @" << r.offset;
}

// Works for plain text only: std::get throws if a paragraph holds a table.
std::vector<Result> classify(std::string text, uint8_t style = 0) {
  auto parser = ParagraphParser::create(config(), style);
  EXPECT_TRUE(parser);
  std::vector<Paragraph> ps = split_lines(text);
  parser->parse_paragraphs(ps);
  std::vector<Result> out;
  for (const auto& p : ps) {
    const auto& t = std::get<TextParagraph>(p);
    out.push_back({t.poskey, t.offset});
  }
  return out;
}

TEST(ParagraphParser, FrontMatter) {
  EXPECT_EQ(
      classify("法律の題名\n○第一号\n〔前文〕\n〔二〕\n〔三〕"),
      (std::vector<Result>{
          {"", 0}, {"h:zA10:::0::1:", 0}, {"h:zB20:::0::1:", 0}, {"h:zB20:::0::1:", 0}, {"", 0}}));
  EXPECT_EQ(classify("〔平成十年三月一日法律第百号〕")[0].poskey, "h:zB10:::0::1:");
}

TEST(ParagraphParser, ArticlesParagraphsAndItems) {
  auto r = classify(
      "（目的）\n第一条　この法律は\n２　前項の\n一　次の\n三号の規定による\n第二条の二　定義");
  ASSERT_EQ(r.size(), 6u);
  // The caption line carries article 1, a number that stands only in the line after it, while its
  // paragraph number stays 0.
  EXPECT_EQ(r[0].poskey, "h:hL10:::2:1.0.0.0-0.0-0.0.0-0-0-0-0:1");
  EXPECT_EQ(r[1], (Result{"h:hL20:::2:1.0.0.0-1.0-0.0.0-0-0-0-0:1", 3}));
  EXPECT_EQ(r[2].poskey, "h:hL30:::2:1.0.0.0-2.0-0.0.0-0-0-0-0:1");
  EXPECT_EQ(r[3].poskey, "h:hL30:::2:1.0.0.0-2.0-1.0.0-0-0-0-0:1");
  // Starts with a numeral yet is not read as item 3: it keeps the key of item 1 and only the
  // trailing counter rises to 2.
  EXPECT_EQ(r[4].poskey, "h:hL30:::2:1.0.0.0-2.0-1.0.0-0-0-0-0:2");
  // The branch number fills the second place of the article group, and the offset 5 is the length
  // of 第二条の二 in characters.
  EXPECT_EQ(r[5], (Result{"h:hL20:::2:2.2.0.0-1.0-0.0.0-0-0-0-0:1", 5}));
}

TEST(ParagraphParser, ContentsAndHistory) {
  auto r = classify("目次\n第一章　総則\n第二章　雑則\n附　則\n附則\n第一条　目的");
  EXPECT_EQ(r[0].poskey, "h:dH10:::0::1:");
  EXPECT_EQ(r[1].poskey, "h:dH30:::0::1:");
  EXPECT_EQ(r[3].poskey, "h:dH30:::0::3:");
  EXPECT_EQ(r[4].poskey, "h:dH30:::0::4:");
  // An article line ends the contents, so it gets a main-provision key although no blank line or
  // marker precedes it.
  EXPECT_EQ(r[5].poskey, "h:hL20:::2:1.0.0.0-1.0-0.0.0-0-0-0-0:1");

  auto h = classify("第一条　目的\n沿革\n平成十年改正\n令和二年改正\n第一章　総則");
  EXPECT_EQ(h[1].poskey, "h:hD10:::2::1");
  EXPECT_EQ(h[2].poskey, "h:hD20:::2::1");
  EXPECT_EQ(h[3].poskey, "h:hD20:::2::2");
  EXPECT_EQ(h[4].poskey, "h:hK20:::1:0.0.0-1.0.0-0.0.0-0.0-0.0:1");
}

TEST(ParagraphParser, SupplementaryProvisionsAndAppendices) {
  auto r = classify(
      "第五条　目的\n附　則\n第一条　施行期日\n附　則（平成十年三月一日法律第百号）\n第一条　施行\n"
      "別表第一（第五条関係）\n様式第一\n別表第二\n一　項目");
  EXPECT_EQ(r[1].poskey, "h:sO10:::0::1:");
  EXPECT_EQ(r[2].poskey, "h:sL20:::2:1.0.0.0-1.0-0.0.0-0-0-0-0:1");
  ASSERT_TRUE(r[3].poskey.starts_with("h:kO10:H"));
  ASSERT_TRUE(r[3].poskey.ends_with(":s:0::1:"));
  // Cuts the act's code out of the key: 7 characters of "h:kO10:" in front and 8 of ":s:0::1:"
  // behind.
  std::string code = r[3].poskey.substr(7, r[3].poskey.size() - 7 - 8);
  EXPECT_EQ(r[4].poskey, "h:kL20:" + code + ":h:2:1.0.0.0-1.0-0.0.0-0-0-0-0:1");
  EXPECT_EQ(r[5].poskey, "h:bS10:::3:別表第一:1");
  EXPECT_EQ(r[6].poskey, "h:yT10:::3:様式第一:1");
  EXPECT_EQ(r[7].poskey, "h:bS10:::3:別表第二:1");
  // Class b was seen before: the captions keep the form's part kind.
  EXPECT_TRUE(r[8].poskey.starts_with("h:yL30:" + code + ":h:2:")) << r[8].poskey;

  auto unread = classify("附　則（抄）\n第一条　施行");
  // Brackets without a law number still give part kind k, but the code piece stays empty.
  EXPECT_EQ(unread[0].poskey, "h:kO10::s:0::1:");
}

TEST(ParagraphParser, CaptionsOfLabelsAndTables) {
  auto r = classify("第三条　目的\n①　前\nの　後\nイ　細目");
  EXPECT_EQ(r[1].poskey, "h:hL30:::2:3.0.0.0-1.0-0.0.0-0-0-0-0:1");
  EXPECT_EQ(r[2].poskey, "h:hL30:::2:3.0.0.0-1.0-0.0.0-0-0-0-0:2");
  // イ becomes 1 in the first subdivision group although no item is open, so the item group stays
  // 0.0.0.
  EXPECT_EQ(r[3].poskey, "h:hL30:::2:3.0.0.0-1.0-0.0.0-1-0-0-0:1");

  auto parser = ParagraphParser::create(config(), 0);
  std::vector<Paragraph> ps = split_lines("（目的）\nx\n第一条　目的\n本文");
  ps.insert(ps.begin() + 1, CellGroup{});
  // The inserted table pushed the line x to index 2; removing it leaves the table directly between
  // caption and article, and the caption then gets no key.
  ps.erase(ps.begin() + 2);
  parser->parse_paragraphs(ps);
  EXPECT_EQ(std::get<TextParagraph>(ps[0]).poskey, "");
  EXPECT_EQ(std::get<TextParagraph>(ps[2]).poskey, "h:hL20:::2:1.0.0.0-1.0-0.0.0-0-0-0-0:1");
  EXPECT_EQ(std::get<TextParagraph>(ps[3]).poskey, "");

  TextParagraph empty;
  std::vector<Paragraph> one = {empty};
  parser->parse_paragraphs(one);
  EXPECT_EQ(std::get<TextParagraph>(one[0]).poskey, "");
  EXPECT_EQ(cut_before_separator("一・二"), "一");
  EXPECT_EQ(cut_before_separator("一及び二"), "一");
}

TEST(ParagraphParser, MissingOwnJurisdiction) {
  Config c = config();
  c.jtt_cd = "999";
  EXPECT_FALSE(ParagraphParser::create(c, 0));
}

}  // namespace
}  // namespace kirto_core
