/*
 * Checks the mapping from path to document kind with one table of paths, both recognised and not.
 */
#include "toolkit/core/parsed.hpp"

#include <gtest/gtest.h>

namespace toolkit::core {
namespace {

TEST(DocumentKindTest, FromPathLooksOnlyAtTheEndInAnyCase) {
  using K = DocumentKind;
  // The rows reach both branches of from_path: a non-ASCII byte among the last nine, even the
  // invalid "\xFF", forces the Unicode one. "x.MARKDOWNX" leaves a nine-byte tail without a dot,
  // and "pdf" has no dot at all.
  const std::pair<const char*, std::optional<K>> rows[] = {
      {"C:\\Docs\\Report.PDF", K::Pdf},
      {"notes.MARKDOWN", K::Markdown},
      {"scan.TIFF", K::Image},
      {"photo.JpEg", K::Image},
      {"memo.txt", K::Text},
      {"archive.tar.md", K::Markdown},
      {".txt", K::Text},
      {"deck.pptx", K::Pptx},
      {"book.xlsx", K::Xlsx},
      {"letter.docx", K::Docx},
      {"voice.m4a", K::Audio},
      {"/x/\u00C9T\u00C9.BMP", K::Image},
      {"/\u5951\u7D04/\u5951\u7D04\u66F8.DOCX", K::Docx},
      {"\xFF.PDF", K::Pdf},
      {"scan.T\u0130F", std::nullopt},  // the dotted capital I lower-cases to two code points
      {"x.MARKDOWNX", std::nullopt},
      {"data.csv", std::nullopt},
      {"report.doc", std::nullopt},
      {"notes.txt.bak", std::nullopt},
      {"README", std::nullopt},
      {"pdf", std::nullopt},
      {"C:\\old.pdf\\readme", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, kind] : rows) EXPECT_EQ(DocumentKind::from_path(path), kind) << path;
}

}  // namespace
}  // namespace toolkit::core
