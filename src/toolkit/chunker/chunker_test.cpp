#include "toolkit/chunker/chunker.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <tuple>

#include "base/utf.hpp"
#include "toolkit/chunker/clause.hpp"
#include "toolkit/parsers/text_parser.hpp"

namespace toolkit::chunker {
namespace {

const ChunkerConfig kConfig{350, 600, 60, 80, false};
const base::Uuid kSource = base::Uuid::parse("6f1c2a4e-0b7d-4c1e-9a53-2d8e7f6a1b90").value();

std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

size_t chars(std::string_view s) { return base::utf::count_code_points(s); }

core::ParsedBlock block(std::string text, std::vector<std::string> path = {},
                        std::optional<uint32_t> page = std::nullopt) {
  core::ParsedBlock b;
  b.text = std::move(text);
  b.heading_path = std::move(path);
  b.page = page;
  return b;
}

PiecePlace at(const std::vector<std::string>& path, std::optional<uint32_t> page = std::nullopt,
              bool prefix_allowed = false) {
  return {path, page, std::nullopt, prefix_allowed};
}

TEST(CharWindowsTest, WindowsOverlapAndEndAtTheText) {
  const std::string text = repeat("あ", 1000);
  std::vector<size_t> sizes;
  for (const auto& w : char_windows(text, 350, 60)) sizes.push_back(chars(w));
  EXPECT_EQ(sizes, (std::vector<size_t>{350, 350, 350, 130}));  // 0, 290, 580, 870
  EXPECT_TRUE(char_windows("", 350, 60).empty());
  EXPECT_EQ(char_windows("abcd", 2, 5), (std::vector<std::string>{"ab", "bc", "cd"}));
  EXPECT_EQ(char_windows("abc", 5, 1), (std::vector<std::string>{"abc"}));
}

TEST(SplitRecursiveTest, CutsAtSeparatorsAndMergesWithOverlap) {
  EXPECT_EQ(split_recursive("", 0, kConfig), (std::vector<std::string>{""}));
  const std::string short_text = repeat("あ", 600);
  EXPECT_EQ(split_recursive(short_text, 0, kConfig), (std::vector<std::string>{short_text}));

  const std::string sentences = repeat("あいうえおかきくけ。", 61);  // 610 characters
  const auto pieces = split_recursive(sentences, 0, kConfig);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(chars(pieces[0]), 350u);
  EXPECT_TRUE(pieces[0].ends_with("。"));
  const std::string overlap =
      pieces[0].substr(base::utf::byte_offset_of_code_point(pieces[0], 290));
  EXPECT_TRUE(pieces[1].starts_with(overlap));
  EXPECT_EQ(chars(pieces[1]), 60u + 260u);

  const auto windows = split_recursive(repeat("x", 1000), 0, kConfig);
  EXPECT_EQ(windows, char_windows(repeat("x", 1000), 350, 60));

  // English sentence ends are no separators: prose is cut at spaces.
  const auto words = split_recursive(repeat("word. ", 120), 0, kConfig);
  for (const auto& p : words) {
    EXPECT_LE(chars(p), 600u);
    EXPECT_TRUE(p.ends_with(" "));
  }
  const ChunkerConfig no_overlap{350, 600, 0, 80, false};
  const auto cut = split_recursive(repeat("a\n\n", 301), 0, no_overlap);
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[0] + cut[1] + cut[2], repeat("a\n\n", 301));
}

TEST(AddPieceTest, DropsMergesOrMakesAChunk) {
  std::vector<core::Chunk> chunks;
  const std::vector<std::string> a = {"A"};
  const std::vector<std::string> b = {"B"};
  // Only what carries nothing is dropped: blanks, leaders, marks and a lone page number.
  for (const char* nothing :
       {"", " \n\u3000", "……", "・・・", "- 3 -", "12", "(４)", "...... 4", "※", "3."}) {
    add_piece(chunks, nothing, at(a), kSource, kConfig);
    EXPECT_TRUE(chunks.empty()) << nothing;
  }
  add_piece(chunks, "short first", at(a, 7), kSource, kConfig);  // a first piece stands alone
  // Short pieces with a letter or a number join the chunk before under the same headings.
  for (const char* piece :
       {"  joined piece", "Fee", "2026", "1,000 yen", "¥500", "本契約", "第3条", "１２３４"}) {
    add_piece(chunks, piece, at(a), kSource, kConfig);
  }
  add_piece(chunks, "under another heading", at(b), kSource, kConfig);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].text,
            "short first\n  joined piece\nFee\n2026\n1,000 yen\n¥500\n本契約\n第3条\n１２３４");
  EXPECT_EQ(chunks[0].summary, "short first");
  EXPECT_EQ(chunks[0].page, 7u);
  EXPECT_EQ(chunks[0].source_id, kSource);
  EXPECT_EQ(chunks[1].ord, 1u);
  EXPECT_NE(chunks[0].id, chunks[1].id);
  EXPECT_EQ(chunks[0].id.text()[14], '4');

  const std::string long_line = repeat("長", 100) + "\n" + repeat("文", 10);
  add_piece(chunks, long_line, at(b), kSource, kConfig);
  EXPECT_EQ(chunks[2].summary, repeat("長", 80));
  add_piece(chunks, "\n" + repeat("改", 90), at(a), kSource, kConfig);
  EXPECT_EQ(chunks[3].summary, "");

  const ChunkerConfig prefix{350, 600, 60, 0, true};
  std::vector<core::Chunk> out;
  const std::vector<std::string> install = {"Guide", " Install "};
  const std::vector<std::string> notes = {"Guide", "Notes (old)"};
  add_piece(out, "Run the installer.", at(install, std::nullopt, true), kSource, prefix);
  add_piece(out, "Read these notes.", at(notes, std::nullopt, true), kSource, prefix);
  add_piece(out, " (Already) marked.", at(install, std::nullopt, true), kSource, prefix);
  add_piece(out, "Section text.", at(install, std::nullopt, false), kSource, prefix);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].text, "(Install)\nRun the installer.");
  EXPECT_EQ(out[0].summary, "Run the installer.");
  EXPECT_EQ(out[1].text, "Read these notes.");
  EXPECT_EQ(out[2].text, " (Already) marked.");
  EXPECT_EQ(out[3].text, "Section text.");
}

TEST(LowContentTest, Table) {
  const std::pair<std::string, bool> rows[] = {
      {"", true},
      {" \n\u3000", true},
      {repeat("a", 24), true},
      {"1. Scope of the agreement\n 2. Definitions of terms", true},
      {repeat("a", 30) + repeat(".", 15) + repeat("1", 5), true},
      {"This is a plain paragraph of ordinary prose with enough letters.", false},
      {"本契約は甲乙間の取引に関する基本的な事項を定めることを目的とするものである。", false},
      {"Item 12345678.9 here\nItem two.\nAnd plenty of letters besides these.", false},
      // Contents pages and heading lists: leaders, page numbers, a title line.
      {"Contents\n1. Scope of the agreement ........ 3\n2. Definitions of terms ....... 4", true},
      {"1. Scope of the agreement\t3\n2. Definitions of terms\t4\n- ii -", true},
      {"目次\n1. 総則・・・・・・1\n2. 委託業務の内容・・・・・・2\n3. 委託料の支払・・・・・・3",
       true},
      {"Contents\n1.1 Software\n1.2 Licensee\n2.1 Grant of licence", true},
      // Numbered clauses carry sentences.
      {"1.1 The Licensor grants the Licensee a non-exclusive licence.\n"
       "1.2 The Licensee shall not sublicense the Software.",
       false},
      {"1. 本件の納期は三十日とする。\n2. 甲は乙に対し委託料を支払う。\n3. 協議による。", false},
      // A wrapped clause: its first line reads as a heading, the next one ends the sentence.
      {"1.1 The Licensor grants the Licensee a non-exclusive\nlicence to use the Software.\n"
       "1.2 Fees",
       false},
      // Headings with their text under them.
      {"1. Definitions\nTerms have the meanings given below\n2. Term\nThe term is two years",
       false},
      {"1. Scope\n2. Limitation of liability and exclusion of consequential or indirect damages",
       false},
  };
  for (const auto& [text, low] : rows) EXPECT_EQ(is_low_content_text(text), low) << text;
}

// Short texts: a sentence of five letters or a clause with text is content; what the filter is
// for (page numbers, running headers, contents, a lone title or heading) stays low.
TEST(LowContentTest, ShortSentencesAndClausesAreContent) {
  const std::pair<std::string, bool> rows[] = {
      {"第4条（準拠法）\n本契約は日本法に準拠する。", false},
      {"第4条（準拠法） 本契約は日本法に準拠する", false},
      {"（準拠法）\n第4条 本契約は日本法に準拠する", false},
      {"第3条の2 乙は再委託しない", false},
      {"第2条　買主は代金を支払う。", false},
      {"本契約は日本法に準拠する。", false},
      {"Payment is due now.", false},
      {"3.2 Late payments bear interest.", false},
      {"Section 5 Governing Law\nJapanese law governs.", false},
      {"2. The receiving party shall keep it secret", false},
      {"2. The receiving party shall", false},
      {"Article 5\nLaws of Japan apply", false},
      // What stays low content.
      {"第4条（準拠法）", true},
      {"第5条 秘密保持", true},
      {"第1章 総則", true},
      {"- 3 -", true},
      {"Page 3 of 10", true},
      {"CONFIDENTIAL DRAFT", true},
      {"Non-Disclosure Agreement.", true},
      {"ACME Inc. Confidential", true},
      {"売買契約書", true},
      {"1. Scope\n2. Terms", true},
      {"Section 5 Governing Law", true},
      {"2. Term and Termination", true},
      {"目次\n第1条 目的 ・・・ 1", true},
      {"Contents\n1.1 Software\n1.2 Licensee", true},
      {"ab。", true},
  };
  for (const auto& [text, low] : rows) EXPECT_EQ(is_low_content_text(text), low) << text;

  // A heading path whose last entry is a clause label makes the text under it a clause.
  const std::tuple<std::string, std::vector<std::string>, bool> under_heading[] = {
      {"本契約は日本法に準拠する", {"第4条（準拠法）"}, false},
      {"（準拠法）\n本契約は日本法に準拠する", {"第4条（準拠法）"}, false},
      {"Japanese law governs", {"Article 5 Governing Law"}, false},
      {"Governing Law\nLaws of Japan", {"Section 5 Governing Law"}, false},
      {"The fee is due", {"ARTICLE 3 FEES", "3.2"}, false},
      // Label and caption alone, or too few letters beyond them, stay low.
      {"（準拠法）", {"第4条（準拠法）"}, true},
      {"準拠法", {"第4条（準拠法）"}, true},
      {"Governing Law", {"Section 5 Governing Law"}, true},
      {"第4条（準拠法）", {"第4条（準拠法）"}, true},
      {"- 3 -", {"第4条（準拠法）"}, true},
      {"甲乙", {"第2条"}, true},
      // A path that names no clause, or no path, adds nothing.
      {"本契約は日本法に準拠する", {"第1章 総則"}, true},
      {"本契約は日本法に準拠する", {"第4条（準拠法）", "目次"}, true},
      {"本契約は日本法に準拠する", {}, true},
  };
  for (const auto& [text, path, low] : under_heading) {
    EXPECT_EQ(is_low_content_text(text, path), low)
        << text << " under " << path.size() << " headings";
  }
  std::vector<core::Chunk> chunks(2);
  chunks[0].text = "本契約は日本法に準拠する";
  chunks[1].text = "本契約は日本法に準拠する";
  chunks[1].heading_path = {"第4条（準拠法）"};
  EXPECT_EQ(searchable_chunk_count(chunks), 1u);
}

// Clause labels and the clauses a question names, however the number is written.
TEST(ClauseTest, LabelsAndReferences) {
  const std::pair<std::string, std::optional<std::string>> labels[] = {
      {"第5条 甲は", "第5条"},
      {"\u3000第五条", "第5条"},
      {"第 ２ 条", "第2条"},
      {"第十二条の三", "第12条の3"},
      {"第二十三条", "第23条"},
      {"第千二条　（負担付遺贈）", "第1002条"},
      {"第一〇条", "第10条"},
      // An article number that runs on into a sentence is a reference, not a label.
      {"第3条の規定にかかわらず、乙は", std::nullopt},
      {"第2条に定める委託料は、", std::nullopt},
      {"第十一条本文に規定する", std::nullopt},
      {"第 3 条 の規定により", std::nullopt},
      {"第3条\nの", "第3条"},
      {"Article IV", "4"},
      {"ARTICLE 5 TERM", "5"},
      {"Section 3.2 Fees", "3.2"},
      {"Sec.4", "4"},
      {"\u00A7 3.2", "3.2"},
      {"3.2 The Customer", "3.2"},
      {"2. The receiving party", "2"},
      {"１．目的", std::nullopt},
      {"3 days", std::nullopt},
      {"3.5%", std::nullopt},
      {"2024年4月1日", std::nullopt},
      {"3.2.1 Notice", "3.2.1"},
      {"第1章 総則", std::nullopt},
      {"Sections 3", std::nullopt},
      {"Articles of association", std::nullopt},
  };
  for (const auto& [text, key] : labels) {
    const auto got = leading_clause_label(text);
    EXPECT_EQ(got ? std::optional<std::string>(got->key) : std::nullopt, key) << text;
  }
  using Refs = std::vector<ClauseRef>;
  const std::pair<std::string, Refs> questions[] = {
      {"第5条は何を定めていますか", {{"第5条", std::nullopt}}},
      {"第三条第二項は", {{"第3条", 2}}},
      {"第3条2項と第3条第2項", {{"第3条", 2}}},
      {"What does clause 3.2 say?", {{"3.2", std::nullopt}}},
      {"Section 3.2 and §7.1 and Article IV", {{"3.2", {}}, {"7.1", {}}, {"4", {}}}},
      {"subsection 2 and 3.2", {}},
      {"準拠法", {}},
  };
  for (const auto& [q, refs] : questions) EXPECT_EQ(clause_refs(q), refs) << q;
  EXPECT_EQ(parent_clause_key("3.2"), "3");
  EXPECT_EQ(parent_clause_key("第3条"), std::nullopt);
  EXPECT_TRUE(has_line_led_by("3. Fees\n3.1 a\n3.2 b", "3.2"));
  EXPECT_FALSE(has_line_led_by("3. Fees\nsee 3.2 below", "3.2"));
  EXPECT_FALSE(has_line_led_by("第5条（損害賠償）\n第3条の規定にかかわらず、", "第3条"));
  EXPECT_TRUE(has_paragraph_line("第3条 a\n２ 支払", 2));
  EXPECT_FALSE(has_paragraph_line("第3条 a\n20 b", 2));
}

// A short last piece joins the chunk before it with only the text that chunk lacks: not its
// overlap again.
TEST(SplitTextTest, AMergedLastPieceAddsOnlyItsNewText) {
  std::string text;
  for (int i = 10; i < 75; ++i) text += "文" + std::to_string(i) + "あいうえおか。";  // 10 each
  const core::ParsedDocument doc{{block(text)}, core::DocumentKind::Text};
  const auto chunks = split_text(doc, kSource, kConfig);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].text + chunks[1].text.substr(chunks[1].text.find("文45")),
            text.substr(0, text.find("文45")) + text.substr(text.find("文45")));
  EXPECT_TRUE(chunks[1].text.ends_with("文73あいうえおか。文74あいうえおか。"));
  EXPECT_EQ(chunks[1].text.find("文69"), chunks[1].text.rfind("文69"));
  EXPECT_EQ(chunks[1].text.find('\n'), std::string::npos);
}

// The letter count and the leader share at their bounds, in every width of UTF-8 and with a byte
// that is no UTF-8 (read as a replacement character, which is no letter).
TEST(LowContentTest, LetterAndLeaderBounds) {
  const std::pair<std::string, bool> rows[] = {
      {repeat("Z", 25), false},
      {repeat("z", 24) + "@[`{", true},
      {repeat("\u00AA", 25), false},  // ª: a letter of two bytes
      {repeat("\u00D7", 30), true},   // ×: no letter
      {repeat("\u3042", 24) + "\U0001F600", true},
      {repeat("\u3042", 24) + "\U00020000", false},  // a letter of four bytes
      {repeat("a", 24) + "\xFF", true},
      {repeat("a", 24) + "\xFF" + "b", false},
      {repeat("a", 42) + repeat("\u30FB", 17), false},
      {repeat("a", 41) + repeat("\u30FB", 18), true},
      {repeat("a", 41) + repeat("\u30FB", 17) + "\xFF", false},
      {repeat("a", 60) + repeat("\u2026", 40), false},
  };
  for (const auto& [text, low] : rows) EXPECT_EQ(is_low_content_text(text), low) << text;
}

// A long line after two headings is list text when it holds a run of three leaders, and clause
// text otherwise; the run stands at every offset around the 16-byte steps of the scan.
TEST(LowContentTest, LeaderRunsInLongLines) {
  const std::pair<std::string, bool> runs[] = {
      {"...", true},
      {"\u00B7\u00B7\u00B7", true},
      {"\u2026\u2026\u2026", true},
      {"\u2500\u2501\u2500", true},
      {"\u30FB\u30FB\u30FB", true},
      {".\u30FB\u2026", true},
      {"..x.", false},
      {"\u2025\u2025\u2025", false},
      {"\u2502\u2502\u2502", false},
      {"\u30FA\u30FA\u30FA", false},
      {"\u00B8\u00B8\u00B8", false},
      {"\u30FB\u30FB", false},
  };
  for (const auto& [run, low] : runs) {
    for (size_t before = 0; before < 24; ++before) {
      for (const std::string& filler : {std::string("x"), std::string("\u3042")}) {
        const std::string line = repeat(filler, before) + run + repeat("y", 70);
        const std::string text = "1. Scope\n2. Terms\n" + line;
        EXPECT_EQ(is_low_content_text(text), low) << text;
      }
    }
  }
  // Bytes that are no UTF-8 are read as they always were.
  EXPECT_TRUE(is_low_content_text("1. Scope\n2. Terms\n" + repeat("a\xFF", 40) + "..."));
  EXPECT_FALSE(is_low_content_text("1. Scope\n2. Terms\n" + repeat("a\xFF", 40) + ".x."));
}

core::ParsedDocument read_doc(const char* name) {
  const auto path = std::filesystem::path(std::getenv("TAVU_TESTDATA")) / "chunker" / name;
  auto blocks = parsers::parse_text_file(path);
  EXPECT_TRUE(blocks) << path;
  return {blocks.value_or(std::vector<core::ParsedBlock>{}), core::DocumentKind::Text};
}

TEST(SplitTextTest, JapaneseContractByArticleWithCaptionsAndChapters) {
  const auto chunks = RecursiveChunker(kConfig).chunk(read_doc("contract_ja.txt"), kSource);
  std::vector<std::vector<std::string>> paths;
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].ord, i);
    paths.push_back(chunks[i].heading_path);
  }
  using P = std::vector<std::string>;
  EXPECT_EQ(paths, (std::vector<P>{{},
                                   {"第1章 総則", "第1条"},
                                   {"第1章 総則", "第2条"},
                                   {"第2章 業務の遂行", "第3条"},
                                   {"第2章 業務の遂行", "第4条"},
                                   {"第2章 業務の遂行", "第3条の2"}}));
  EXPECT_TRUE(chunks[1].text.starts_with("（目的）\n第1条"));
  EXPECT_EQ(chunks[2].text.find("第1条"), std::string::npos);
  EXPECT_EQ(chunks[2].text.find("第3条"), std::string::npos);
  EXPECT_TRUE(chunks[2].text.starts_with("（定義）"));
}

// A Word file whose numbering names its clauses (the heading paths the Word parser gives) is cut
// clause by clause: a numbered list inside a clause is not read as clauses again. The same blocks
// without those paths are cut at their numbered headings.
TEST(SplitTextTest, WordClausesFromTheNumberingAreNotReadAgain) {
  const std::vector<std::string> one = {"1. Definitions"};
  const std::vector<std::string> two = {"2. Licence"};
  core::ParsedDocument doc{{{"LICENCE AGREEMENT", {}, std::nullopt, std::nullopt},
                            {"1. Definitions", one, std::nullopt, std::nullopt},
                            {"Terms have their meanings.", one, std::nullopt, std::nullopt},
                            {"2. Licence", two, std::nullopt, std::nullopt},
                            {"1. The Licensee may install it.", two, std::nullopt, std::nullopt},
                            {"2. The Licensee may copy it.", two, std::nullopt, std::nullopt}},
                           core::DocumentKind::Docx};
  auto paths = [&] {
    std::vector<std::vector<std::string>> out;
    for (const core::Chunk& c : split_text(doc, kSource, kConfig)) out.push_back(c.heading_path);
    return out;
  };
  EXPECT_EQ(paths(), (std::vector<std::vector<std::string>>{{}, one, two}));
  // A clause's blocks are cut as one text: its heading stands with its first text however long.
  doc.blocks[2].text = repeat("Terms have their meanings. ", 8);
  const auto chunks = split_text(doc, kSource, kConfig);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[1].text, "1. Definitions\n\n" + doc.blocks[2].text);
  for (core::ParsedBlock& b : doc.blocks) b.heading_path.clear();
  EXPECT_EQ(paths().size(), 5u);  // the title and each numbered line
}

TEST(SplitTextTest, EnglishAgreementByArticleAndSection) {
  const auto chunks = split_text(read_doc("agreement_en.txt"), kSource, kConfig);
  std::vector<std::string> labels;
  for (const auto& c : chunks)
    labels.push_back(c.heading_path.empty() ? "" : c.heading_path.back());
  EXPECT_EQ(labels,
            (std::vector<std::string>{"", "ARTICLE 1", "ARTICLE 2", "Section 2.1", "ARTICLE 3"}));
}

TEST(SplitTextTest, ASectionTakesThePageWhereItsHeadingStands) {
  core::ParsedDocument doc;
  doc.blocks = {block("第1条 甲は乙に対し、本件業務を委託する。", {}, 4),
                block("第2条 乙はこれを受託する。\n第3条 報酬は別に定めるところによる。", {}, 5),
                block("  第4条 この契約の有効期間は一年とする。", {"h"}, 6)};
  const auto chunks = split_text(doc, kSource, kConfig);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].page, 4u);
  EXPECT_EQ(chunks[1].page, 5u);
  EXPECT_EQ(chunks[2].page, 5u);
  EXPECT_EQ(chunks[3].page, 6u);
  EXPECT_EQ(chunks[3].heading_path, (std::vector<std::string>{"h", "第4条"}));
}

// A paragraph that opens with a reference to another article stays in the article it stands in,
// as a Word file's paragraphs or a text file's lines give it.
TEST(SplitTextTest, AParagraphOpeningWithAReferenceStaysInItsArticle) {
  core::ParsedDocument doc;
  doc.blocks = {block("第4条（委託料）"),
                block("甲は、乙に対し、委託料を支払う。"),
                block("第5条（損害賠償）"),
                block("甲又は乙は、相手方に与えた損害を賠償する。賠償額は委託料の額を上限とする。"),
                block("第3条の規定にかかわらず、乙の故意による損害については上限を設けない。"),
                block("第2条に定める委託料は、損害の額から差し引かない。"),
                block("第一条の規定にかかわらず、甲は、本件業務を中止することができる。"),
                block("第 3 条 の規定により届け出た事項は、この限りでない。"),
                block("第6条（秘密保持）"),
                block("甲及び乙は、相手方の秘密を第三者に開示しない。")};
  const auto chunks = split_text(doc, kSource, kConfig);
  std::vector<std::string> labels;
  for (const auto& c : chunks)
    labels.push_back(c.heading_path.empty() ? "" : c.heading_path.back());
  EXPECT_EQ(labels, (std::vector<std::string>{"第4条", "第5条", "第6条"}));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_NE(chunks[1].text.find("第3条の規定にかかわらず"), std::string::npos);
  EXPECT_NE(chunks[1].text.find("第 3 条 の規定により"), std::string::npos);
}

TEST(SplitTextTest, FallsBackToChaptersAndKeepsMarkdownHeadings) {
  EXPECT_TRUE(split_text({}, kSource, kConfig).empty());
  EXPECT_TRUE(split_text({{block("  \n ")}, core::DocumentKind::Pdf}, kSource, kConfig).empty());

  core::ParsedDocument two;  // two article sections are not enough
  two.blocks = {block("第1条 甲は乙に業務を委託する。\n第2条 乙はこれを受託する。"),
                block("前文の続き\n第2章 雑則\n雑則の本文をここに置く。")};
  const auto chunks = split_text(two, kSource, kConfig);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_TRUE(chunks[0].heading_path.empty());
  EXPECT_EQ(chunks[1].heading_path,
            (std::vector<std::string>{"第2章 雑則 雑則の本文をここに置く。"}));
  EXPECT_TRUE(chunks[0].text.ends_with("前文の続き"));  // short, so merged after a line feed

  const std::string prose = repeat("Plain prose sentence here. ", 15);  // 405 characters
  core::ParsedDocument md;
  md.kind = core::DocumentKind::Markdown;
  md.blocks = {block(prose, {"Guide"}), block(repeat("x", 50), {"Guide"}),
               block("第1条 見出しではない本文の行です。", {"Other"}),
               block(repeat("y", 50), {"Guide"})};
  const auto md_chunks = split_text(md, kSource, kConfig);
  ASSERT_EQ(md_chunks.size(), 3u);
  EXPECT_EQ(md_chunks[0].text, prose + "\n" + repeat("x", 50));
  EXPECT_EQ(md_chunks[1].heading_path, (std::vector<std::string>{"Other"}));
  EXPECT_EQ(md_chunks[2].text, repeat("y", 50));
}

}  // namespace
}  // namespace toolkit::chunker
