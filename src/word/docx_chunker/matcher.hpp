// Line classifier of the chunker: fixed patterns for the layout of Japanese contracts and
// statutes (articles, chapters, supplementary provisions, annexes, signature blocks) and a few
// English conventions. Patterns are compiled once per process and shared read-only.
#pragma once

#include <string>
#include <string_view>

namespace docx_chunker {

enum class ParagraphClass {
  Caption,
  ChapterHeading,
  ArticleHeading,
  GcClause,
  NumberedClause,
  ParenNumberItem,
  CircledNumberItem,
  ParenLetterItem,
  BracketHeading,
  AppendixHeading,
  PartyLine,
  EraDate,
  AttestationClause,
  Date,
  Body,
  Blank,
  TocHeading,
};

bool is_article_heading(std::string_view line);
bool is_article_dotted(std::string_view line);
bool is_branch_article_heading(std::string_view line);
bool is_chapter_heading(std::string_view line);
bool is_dai_heading(std::string_view line);
bool is_caption(std::string_view line);
bool is_paren_number_item(std::string_view line);
bool is_circled_number_item(std::string_view line);
bool is_paren_letter_item(std::string_view line);
bool is_english_article_heading(std::string_view line);
bool is_english_section_heading(std::string_view line);
bool is_numbered_heading(std::string_view line);
bool is_bracket_heading(std::string_view line);
bool is_appendix_heading(std::string_view line);
bool is_supplementary_provisions_title(std::string_view squeezed);
bool is_toc_heading(std::string_view line);
bool is_attestation_clause(std::string_view line);
bool is_era_date(std::string_view line);
bool is_date(std::string_view line);
bool is_party_line(std::string_view line);
bool is_blank(std::string_view line);
bool never_matches(std::string_view line);
// Lines starting like «1-2», which never open a list-item chunk.
bool starts_with_hyphen_number(std::string_view line);

// Writes an arabic article heading without the spaces around its number: «　第 ３ 条» → «第３条».
std::string rewrite_article_heading(std::string_view line);

ParagraphClass classify_paragraph(std::string_view line, bool branch_articles);

}  // namespace docx_chunker
