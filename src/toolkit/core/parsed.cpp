/*
 * Decides the kind of a document from the text after the last dot of its path, lower-cased and
 * compared with a fixed table. An ASCII ending is handled in a small buffer, any other by
 * lower-casing the whole path.
 */
#include "toolkit/core/parsed.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace toolkit::core {

std::optional<DocumentKind> DocumentKind::from_path(std::string_view path) {
  struct Suffix {
    std::string_view text;
    DocumentKind::Value kind;
  };
  // The entries must be in lower case, and none may be longer than kLongest, or an ASCII path
  // could not match it.
  static constexpr Suffix kSuffixes[] = {
      {".pdf", DocumentKind::Pdf},           {".png", DocumentKind::Image},
      {".jpg", DocumentKind::Image},         {".jpeg", DocumentKind::Image},
      {".webp", DocumentKind::Image},        {".tif", DocumentKind::Image},
      {".tiff", DocumentKind::Image},        {".bmp", DocumentKind::Image},
      {".docx", DocumentKind::Docx},         {".xlsx", DocumentKind::Xlsx},
      {".pptx", DocumentKind::Pptx},         {".md", DocumentKind::Markdown},
      {".markdown", DocumentKind::Markdown}, {".txt", DocumentKind::Text},
      {".wav", DocumentKind::Audio},         {".mp3", DocumentKind::Audio},
      {".m4a", DocumentKind::Audio},         {".flac", DocumentKind::Audio},
      {".ogg", DocumentKind::Audio},
  };
  // Only the ending counts, and every ending holds one dot, its first character: the text from
  // the last dot decides. An ASCII tail as long as the longest ending lower-cases by itself.
  constexpr size_t kLongest = 9;  // ".markdown"
  // The min keeps the start at 0 for a path shorter than nine bytes.
  const std::string_view tail = path.substr(path.size() - std::min(path.size(), kLongest));
  char ascii[kLongest];
  std::string lower;
  std::string_view text;
  // The cut may fall inside a multi-byte character, but the bytes left of it have the high bit
  // set, so such a path takes the other branch.
  if (std::all_of(tail.begin(), tail.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::transform(tail.begin(), tail.end(), ascii, [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    text = std::string_view(ascii, tail.size());
  } else {
    lower = base::unicode::to_lower(path);
    text = lower;
  }
  // "notes.txt.bak" gives ".bak", which is in no row, so the earlier ".txt" does not count.
  const size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ending = text.substr(dot);
  for (const Suffix& s : kSuffixes) {
    if (ending == s.text) return s.kind;
  }
  return std::nullopt;
}

}  // namespace toolkit::core
