#include "toolkit/core/parsed.hpp"

#include "base/unicode.hpp"

namespace toolkit::core {

std::optional<DocumentKind> DocumentKind::from_path(std::string_view path) {
  struct Suffix {
    std::string_view text;
    DocumentKind::Value kind;
  };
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
  const std::string lower = base::unicode::to_lower(path);
  for (const Suffix& s : kSuffixes) {
    if (std::string_view(lower).ends_with(s.text)) return s.kind;
  }
  return std::nullopt;
}

}  // namespace toolkit::core
