/*
 * Runs the reader over fixture packages and small XML strings and checks labels, texts, offsets,
 * tracked changes and error messages. Some expectations are written out here, others come from
 * plain text produced by pandoc and LibreOffice, which small helpers bring into the same shape as
 * the parsed paragraphs. The fixtures are found through TAVU_TESTDATA. One test also starts
 * LibreOffice and is skipped where that is not installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "word/ooxml_parser/test_support.hpp"

namespace ooxml_parser {
namespace {

// Without the environment variable the path is relative to the working directory, so the tests
// must then be started beside testdata.
std::string fixture(const char* name) {
  const char* dir = std::getenv("TAVU_TESTDATA");
  return std::string(dir ? dir : "testdata") + "/word/" + name;
}

// A file that cannot be opened gives an empty string and no failure, so callers must check
// something that an empty text would not pass.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the first paragraph whose accepted text begins so, or nullptr. The pointer leads into
// `doc`, which must outlive it.
const OoxmlParagraph* find(const OoxmlDocument& doc, std::string_view text_start) {
  for (const OoxmlParagraph& p : doc.paragraphs) {
    if (p.revision_applied_text.starts_with(text_start)) return &p;
  }
  return nullptr;
}

TEST(ParseDocx, ContractWrittenByPythonDocx) {
  auto doc = parse_docx(fixture("contract.docx"));
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  const OoxmlParagraph* first = find(*doc, "第一項");
  ASSERT_NE(first, nullptr);
  // The label includes the tab that follows the number, here and for the second item.
  EXPECT_EQ(first->numbering_text, "1.\t");
  const OoxmlParagraph* second = find(*doc, "第二項");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->numbering_text, "2.\t");
  EXPECT_EQ(second->list_value, 2u);
  const OoxmlParagraph* article = find(*doc, "第1条");
  ASSERT_NE(article, nullptr);
  ASSERT_TRUE(article->numbering_detection);
  EXPECT_EQ(article->numbering_detection->numbering_type, NumberingType::Jou);
  const OoxmlParagraph* link = find(*doc, "リンク");
  ASSERT_NE(link, nullptr);
  // «HYPERLINK "https://example.com/" \h» plus begin and separator are hidden before the text.
  ASSERT_FALSE(link->hidden_ranges.empty());
  EXPECT_EQ(link->hidden_ranges[0], (TextRange{0, 38}));
  const OoxmlParagraph* kept = find(*doc, "残す");
  ASSERT_NE(kept, nullptr);
  // `text` keeps the deleted 消す and the paragraph mark, while the accepted text has neither.
  EXPECT_EQ(kept->text, "残す消す\r");
  EXPECT_EQ(kept->revision_applied_text, "残す");
  // The end of a table row is a paragraph of its own holding just "\r\x07", so a single row gives
  // a count of 1.
  size_t row_ends = 0;
  for (const OoxmlParagraph& p : doc->paragraphs) row_ends += p.text == "\r\x07";
  EXPECT_EQ(row_ends, 1u);
}

// Both fixtures hold the same contract, so paragraphs are compared by index; the sizes are
// asserted first to keep the indexes in range.
TEST(ParseDocx, FlatOpcReadsLikeThePackage) {
  auto docx = parse_docx(fixture("contract.docx"));
  auto flat = parse_flat_opc(slurp(fixture("contract_flat.xml")));
  ASSERT_TRUE(docx.has_value());
  ASSERT_TRUE(flat.has_value()) << flat.error().display();
  ASSERT_EQ(docx->paragraphs.size(), flat->paragraphs.size());
  for (size_t i = 0; i < docx->paragraphs.size(); ++i) {
    EXPECT_EQ(docx->paragraphs[i].text, flat->paragraphs[i].text);
    EXPECT_EQ(docx->paragraphs[i].numbering_text, flat->paragraphs[i].numbering_text);
    EXPECT_EQ(docx->paragraphs[i].hidden_ranges, flat->paragraphs[i].hidden_ranges);
  }
}

// The number 12 in many formats: L is the twelfth letter, C is hexadecimal, ヲ is the twelfth kana
// in iroha order. 乙 is the second of ten stems, which start again after the tenth, and §§§ is the
// fourth of four signs in its third round. The label that is a lone space shows no number.
TEST(ParseDocx, NumberFormatsFromThePackage) {
  auto doc = parse_docx(fixture("formats.docx"));
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  const std::vector<std::string> expected = {
      "12 ",   "12 ",     "１２ ",    "⑫ ",  "XII ", "xii ",  "L ",  "l ",
      "12th ", "Twelve ", "Twelfth ", "C ",  "§§§ ", "一二 ", "乙 ", "十二 ",
      "十二 ", "壱拾弐 ", "ｼ ",       "シ ", "ｦ ",   "ヲ ",   " ",   "12 "};
  ASSERT_EQ(doc->paragraphs.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(doc->paragraphs[i].numbering_text, expected[i]) << i;
  }
}

// The prefix tells at which stage reading failed: file, archive, missing document, entry or a
// part's XML. The detail after it is not pinned.
TEST(ParseDocx, DamagedPackages) {
  struct Case {
    const char* file;
    const char* prefix;
  };
  const Case cases[] = {
      {"missing.docx", "I/O error: "},
      {"not_a_zip.docx", "zip error: "},
      {"no_document.docx", "word/document.xml not found"},
      {"invalid_utf8.docx", "zip entry read error: "},
      {"bad_styles.docx", "styles.xml の解析に失敗しました: "},
  };
  for (const Case& c : cases) {
    auto doc = parse_docx(fixture(c.file));
    ASSERT_FALSE(doc.has_value()) << c.file;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(doc.error().message.rfind(c.prefix, 0), 0u) << c.file << ": " << doc.error().message;
    // display() puts the same words before every message, even one about a missing file.
    EXPECT_EQ(doc.error().display().rfind("XML parse error: ", 0), 0u);
  }
}

TEST(ParseFlatOpc, Forms) {
  const std::string body = testing::document(testing::para(testing::run("本文")));
  // Single quotes exercise the other quote character of the text scan. The XML declaration is cut
  // from the body, because it may not stand inside another element.
  const std::string apostrophes =
      "<pkg:package xmlns:pkg='http://schemas.microsoft.com/office/2006/xmlPackage'>"
      "<pkg:part pkg:name='/word/document.xml'><pkg:xmlData>" +
      body.substr(body.find("?>") + 2) + "</pkg:xmlData></pkg:part></pkg:package>";
  auto a = parse_flat_opc(apostrophes);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->paragraphs.size(), 1u);

  // Another prefix for the package namespace is found through the tree.
  std::string other = apostrophes;
  // Replaces one occurrence at a time until none is left. The namespace declaration reads "pkg="
  // and not "pkg:", so it needs the second loop.
  for (size_t p; (p = other.find("pkg:")) != std::string::npos;) other.replace(p, 4, "x:");
  for (size_t p; (p = other.find("xmlns:pkg")) != std::string::npos;)
    other.replace(p, 9, "xmlns:x");
  // The comment supplies the literal without which the text would be taken as bare document XML.
  // As "<pkg:package" is still absent, the scan is passed over and the tree has to find the part.
  other.insert(0, "<!-- pkg:package -->");
  auto b = parse_flat_opc(other);
  ASSERT_TRUE(b.has_value()) << b.error().display();
  EXPECT_EQ(b->paragraphs.size(), 1u);

  auto bare = parse_flat_opc(body);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->paragraphs.size(), 1u);

  // The scan finds no part here, and the tree parser then rejects the unclosed tags.
  auto malformed = parse_flat_opc("<pkg:package><oops>");
  ASSERT_FALSE(malformed.has_value());
  EXPECT_FALSE(parse_flat_opc("<w:document><w:body>").has_value());
}

}  // namespace
}  // namespace ooxml_parser

namespace ooxml_parser {
namespace {

// pandoc's plain text of a package: blocks between blank lines, tables left out, list items
// split into their label and text.
struct PandocBlock {
  // Keeps the dot, as in "1.", and is empty for a paragraph outside a list.
  std::string label;
  std::string text;
};
// Expects one line per block. Lines indented by two spaces belong to tables and are left out.
std::vector<PandocBlock> pandoc_blocks(const std::string& plain) {
  std::vector<PandocBlock> out;
  std::stringstream in(plain);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with("  ")) continue;
    const size_t dot = line.find(".  ");
    // True only if digits alone stand before the dot. "12.  Text" has its dot at 2 and splits into
    // "12." and "Text"; a sentence with a dot and two spaces stays whole.
    if (dot != std::string::npos && dot > 0 && line.find_first_not_of("0123456789") == dot) {
      out.push_back({line.substr(0, dot + 1), line.substr(dot + 3)});
    } else {
      out.push_back({"", line});
    }
  }
  return out;
}

TEST(CrossCheck, PandocAgreesOnTextsAndLabels) {
  auto doc = parse_docx(fixture("contract.docx"));
  ASSERT_TRUE(doc.has_value());
  // Table paragraphs and row ends are dropped because pandoc_blocks has none, so both lists can be
  // paired by index.
  std::vector<const OoxmlParagraph*> body;
  for (const OoxmlParagraph& p : doc->paragraphs) {
    if (!p.with_in_table && p.text.find('\x07') == std::string::npos) body.push_back(&p);
  }
  const auto accepted = pandoc_blocks(slurp(fixture("contract.pandoc-accept.txt")));
  const auto rejected = pandoc_blocks(slurp(fixture("contract.pandoc-reject.txt")));
  ASSERT_EQ(accepted.size(), body.size());
  ASSERT_EQ(rejected.size(), body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    std::string label = body[i]->numbering_text;
    // pandoc writes spaces after the number where the reader gives a tab.
    if (!label.empty() && label.back() == '\t') label.pop_back();
    EXPECT_EQ(label, accepted[i].label) << i;
    EXPECT_EQ(body[i]->revision_applied_text, accepted[i].text) << i;
    // Without tracked insertions, the full character stream is what rejecting shows.
    std::string all = body[i]->text;
    if (!all.empty() && all.back() == '\r') all.pop_back();
    EXPECT_EQ(all, rejected[i].text) << i;
  }
}

}  // namespace
}  // namespace ooxml_parser

namespace ooxml_parser {
namespace {

// LibreOffice's plain text of east_asian_lists.docx: one paragraph a line, the label, a space
// and the text.
TEST(CrossCheck, LibreOfficeAgreesOnEastAsianLabels) {
  auto doc = parse_docx(fixture("east_asian_lists.docx"));
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  std::stringstream lines(slurp(fixture("east_asian_lists.soffice.txt")));
  size_t checked = 0;
  for (std::string line; std::getline(lines, line);) {
    // A byte order mark would otherwise count as part of the first label.
    if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    line.erase(0, line.find_first_not_of(' '));
    const size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    // Paragraphs are matched by text and not by position, so each text in the fixture must tell
    // its paragraph from those before it.
    const OoxmlParagraph* p = find(*doc, line.substr(space + 1));
    ASSERT_NE(p, nullptr) << line;
    std::string label = p->numbering_text;
    while (!label.empty() && (label.back() == '\t' || label.back() == ' ')) label.pop_back();
    EXPECT_EQ(label, line.substr(0, space)) << line;
    ++checked;
  }
  // Without this count an empty or missing text file would let the test pass with nothing
  // compared.
  EXPECT_EQ(checked, 60u);
}

// The counting form's labels read as headings the way Japanese counting labels do: 二、 as a
// kanji number, where its decimal reading took it for a paragraph number before.
TEST(ParseDocx, ChineseCountingLabelsReadAsKanjiNumbers) {
  auto doc = parse_docx(fixture("east_asian_lists.docx"));
  ASSERT_TRUE(doc.has_value());
  const OoxmlParagraph* second = find(*doc, "本文0-1-1");
  ASSERT_NE(second, nullptr);
  // Each of the two characters takes three bytes in UTF-8, hence 6.
  EXPECT_EQ(second->accepted_numbering_text.substr(0, 6), "二、");
  ASSERT_TRUE(second->numbering_detection);
  EXPECT_EQ(second->numbering_detection->numbering_type, NumberingType::JapaneseKanjiNumber);
  EXPECT_EQ(second->numbering_detection->number, 2);
}

// python-docx's template holds Word's default bullet lists: Symbol with U+F0B7 at every depth.
TEST(ParseDocx, DefaultBulletsOfWord) {
  auto doc = parse_docx(fixture("bullets.docx"));
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  ASSERT_EQ(doc->paragraphs.size(), 3u);
  // U+F0B7 is a private-use code that shows a bullet only in the Symbol font, so the label has to
  // be the ordinary bullet U+2022 to be readable as plain text.
  for (const OoxmlParagraph& p : doc->paragraphs) EXPECT_EQ(p.numbering_text, "\u2022") << p.text;
}

// The paragraphs of the accepted view, one line each as LibreOffice writes them: the accepted
// label and a space before the text.
std::vector<std::string> accepted_lines(const OoxmlDocument& doc) {
  std::vector<std::string> out;
  for (const OoxmlParagraph& p : doc.paragraphs) {
    // A paragraph deleted whole has no accepted text and gives no line; neither does one that was
    // empty from the start.
    if (p.revision_applied_text.empty()) continue;
    // Uses the accepted label, which does not count deleted paragraphs; numbering_text does count
    // them.
    std::string label = p.accepted_numbering_text;
    while (!label.empty() && (label.back() == '\t' || label.back() == ' ')) label.pop_back();
    out.push_back(label.empty() ? p.revision_applied_text : label + " " + p.revision_applied_text);
  }
  return out;
}

// A reviewed contract: "Beta", the heading "Scope" and two 第N条 articles are deleted whole, a
// sentence and a whole paragraph are moved. The same package in Strict Open XML reads alike.
TEST(ParseDocx, RedlinesReadAsAcceptAllShowsThem) {
  // The numbers close up over what was deleted: Gamma is 2 because Beta no longer counts, and the
  // three remaining articles run from 第1条 to 第3条.
  const std::vector<std::string> expected = {"1. Alpha",
                                             "2. Gamma",
                                             "3. Delta",
                                             "1. Term",
                                             "2. Fees",
                                             "第1条 目的",
                                             "第2条 報酬",
                                             "第3条 解除",
                                             "Kept here. ",
                                             "Arrives here. The sentence moves.",
                                             "The whole paragraph moves.",
                                             "The end."};
  for (const char* name : {"redlines.docx", "redlines_strict.docx"}) {
    auto doc = parse_docx(fixture(name));
    ASSERT_TRUE(doc.has_value()) << name << " " << doc.error().display();
    EXPECT_EQ(accepted_lines(*doc), expected) << name;
    // `text`, the offsets and the counting of every paragraph keep what was deleted or moved.
    const auto& ps = doc->paragraphs;
    ASSERT_EQ(ps.size(), 17u) << name;
    EXPECT_EQ(ps[1].text, "Beta\r");
    // Offsets count from the start of the paragraph, and the range of 4 characters leaves out the
    // paragraph mark.
    EXPECT_EQ(ps[1].deleted_texts, (std::vector<DeletedText>{{{0, 4}, "Beta"}}));
    // Beta still counts in this label, so Gamma is 3 here but 2 in the accepted view above.
    EXPECT_EQ(ps[2].numbering_text, "3.\t");
    // Positions run on without a gap, deleted paragraphs included.
    EXPECT_EQ(ps[2].start, ps[1].end);
    EXPECT_EQ(ps[13].text, "Kept here. The sentence moves.\r");
    // "Kept here. " is 11 characters long and the moved sentence 19, so the range is 11 to 30. At
    // the place it left, a moved sentence is recorded as a deletion.
    EXPECT_EQ(ps[13].deleted_texts, (std::vector<DeletedText>{{{11, 30}, "The sentence moves."}}));
  }
}

// LibreOffice's Accept All of the same files, when LibreOffice is installed.
TEST(CrossCheck, LibreOfficeAcceptAllAgrees) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "no soffice";
  // mkdtemp overwrites the six X in place, so this must be a writable string of its own.
  std::string dir = (std::filesystem::temp_directory_path() / "tavu-accept-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const char* names[] = {"redlines.docx", "redlines_strict.docx"};
  // The helper takes the output directory first and then the files, and its results are read back
  // below as <name>.accepted.txt.
  std::string command = fixture("soffice_accept_all") + " " + dir;
  for (const char* name : names) command += " " + fixture(name);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* name : names) {
    std::vector<std::string> lines;
    std::stringstream in(slurp(dir + "/" + name + ".accepted.txt"));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
      line.erase(0, line.find_first_not_of(' '));
      // Blank lines are dropped because accepted_lines leaves out empty paragraphs as well.
      if (!line.empty()) lines.push_back(line);
    }
    auto doc = parse_docx(fixture(name));
    ASSERT_TRUE(doc.has_value()) << name;
    EXPECT_EQ(accepted_lines(*doc), lines) << name;
  }
  // Reached only when no ASSERT has ended the test; otherwise the directory and its output stay
  // behind.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ooxml_parser
