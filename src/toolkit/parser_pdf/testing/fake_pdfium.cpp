// A stand-in PDFium for the tests, built as a loadable library that exports the functions the
// parser binds. It reads documents of a small text format of its own, only through the
// file-access callback and in several ranges:
//   FAKEPDF            first line
//   error <code>       loading fails with FPDF_GetLastError = <code>
//   page <text>        a page; the text takes \n \r \t \f \\ and \uXXXX (one UTF-16 unit)
//   unloadable         a page that FPDF_LoadPage refuses
//   no-text            a page without a text layer
// It counts initialisations and documents opened, and every call that overlaps another.
// Built with FAKE_PDFIUM_INCOMPLETE it lacks FPDFText_ClosePage.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/parser_pdf/pdfium_api.hpp"

struct FakePage {
  enum Kind { Text, Unloadable, NoText } kind = Text;
  std::u16string text;
};

namespace toolkit::parser_pdf::pdfium {
struct fpdf_document_t {
  std::vector<FakePage> pages;
};
struct fpdf_page_t {
  const FakePage* page;
};
struct fpdf_textpage_t {
  const FakePage* page;
};
}  // namespace toolkit::parser_pdf::pdfium

using namespace toolkit::parser_pdf::pdfium;

namespace {

constexpr float kWidth = 612;
constexpr float kHeight = 792;
constexpr unsigned long kReadPiece = 7;

std::atomic<int> initialisations{0};
std::atomic<int> documents_opened{0};
std::atomic<int> overlaps{0};
std::atomic<int> busy{0};
std::atomic<unsigned long> last_error{0};

// Marks a call in progress; a second one at the same time counts as an overlap.
struct Call {
  Call() {
    if (busy.fetch_add(1) != 0) overlaps.fetch_add(1);
  }
  ~Call() { busy.fetch_sub(1); }
};

void append_utf8_as_utf16(std::u16string& out, const std::string& s, size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
  for (int k = 0; k < extra && i + 1 < s.size(); ++k) cp = (cp << 6) | (s[++i] & 0x3F);
  if (cp >= 0x10000) {
    out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

std::u16string unescape(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      append_utf8_as_utf16(out, s, i);
      continue;
    }
    const char e = s[++i];
    if (e == 'n')
      out += u'\n';
    else if (e == 'r')
      out += u'\r';
    else if (e == 't')
      out += u'\t';
    else if (e == 'f')
      out += u'\f';
    else if (e == 'u' && i + 4 < s.size()) {
      out += static_cast<char16_t>(std::stoul(s.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else {
      out += static_cast<char16_t>(e);
    }
  }
  return out;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void fake_pdfium_counts(int* inits, int* opened,
                                                               int* overlapping) {
  *inits = initialisations.load();
  *opened = documents_opened.load();
  *overlapping = overlaps.load();
}

__attribute__((visibility("default"))) void fake_pdfium_reset() {
  initialisations = 0;
  documents_opened = 0;
  overlaps = 0;
}

__attribute__((visibility("default"))) void FPDF_InitLibrary() {
  Call call;
  initialisations.fetch_add(1);
}

__attribute__((visibility("default"))) void FPDF_DestroyLibrary() { Call call; }

__attribute__((visibility("default"))) unsigned long FPDF_GetLastError() {
  Call call;
  return last_error.load();
}

__attribute__((visibility("default"))) FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* file,
                                                                             FPDF_BYTESTRING) {
  Call call;
  // Long enough that a second thread calling in meanwhile would be seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::string bytes;
  for (unsigned long at = 0; at < file->m_FileLen; at += kReadPiece) {
    const unsigned long n = std::min(kReadPiece, file->m_FileLen - at);
    unsigned char piece[kReadPiece];
    if (!file->m_GetBlock(file->m_Param, at, piece, n)) {
      last_error = kErrFile;
      return nullptr;
    }
    bytes.append(reinterpret_cast<const char*>(piece), n);
  }
  std::vector<std::string> lines;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty() || lines[0] != "FAKEPDF") {
    last_error = kErrFormat;
    return nullptr;
  }
  auto* doc = new fpdf_document_t;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("error ", 0) == 0) {
      delete doc;
      last_error = std::stoul(line.substr(6));
      return nullptr;
    }
    if (line == "unloadable")
      doc->pages.push_back({FakePage::Unloadable, {}});
    else if (line == "no-text")
      doc->pages.push_back({FakePage::NoText, {}});
    else if (line.rfind("page", 0) == 0)
      doc->pages.push_back({FakePage::Text, unescape(line.size() > 5 ? line.substr(5) : "")});
  }
  documents_opened.fetch_add(1);
  last_error = kErrSuccess;
  return doc;
}

__attribute__((visibility("default"))) int FPDF_GetPageCount(FPDF_DOCUMENT doc) {
  Call call;
  return static_cast<int>(doc->pages.size());
}

__attribute__((visibility("default"))) FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT doc, int index) {
  Call call;
  if (index < 0 || static_cast<size_t>(index) >= doc->pages.size() ||
      doc->pages[index].kind == FakePage::Unloadable) {
    last_error = kErrPage;
    return nullptr;
  }
  return new fpdf_page_t{&doc->pages[index]};
}

__attribute__((visibility("default"))) FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page) {
  Call call;
  if (page->page->kind == FakePage::NoText) {
    last_error = kErrUnknown;
    return nullptr;
  }
  return new fpdf_textpage_t{page->page};
}

__attribute__((visibility("default"))) float FPDF_GetPageWidthF(FPDF_PAGE) {
  Call call;
  return kWidth;
}

__attribute__((visibility("default"))) float FPDF_GetPageHeightF(FPDF_PAGE) {
  Call call;
  return kHeight;
}

// Only the whole page box, given as left, top, right, bottom, holds the text.
__attribute__((visibility("default"))) int FPDFText_GetBoundedText(FPDF_TEXTPAGE text, double left,
                                                                   double top, double right,
                                                                   double bottom,
                                                                   unsigned short* buffer,
                                                                   int length) {
  Call call;
  if (left != 0 || top != kHeight || right != kWidth || bottom != 0) return 0;
  const std::u16string& units = text->page->text;
  if (!buffer) return static_cast<int>(units.size());
  const size_t n = std::min(units.size(), static_cast<size_t>(length < 0 ? 0 : length));
  for (size_t i = 0; i < n; ++i) buffer[i] = units[i];
  return static_cast<int>(n);
}

#ifndef FAKE_PDFIUM_INCOMPLETE
__attribute__((visibility("default"))) void FPDFText_ClosePage(FPDF_TEXTPAGE text) {
  Call call;
  delete text;
}
#endif

__attribute__((visibility("default"))) void FPDF_ClosePage(FPDF_PAGE page) {
  Call call;
  delete page;
}

__attribute__((visibility("default"))) void FPDF_CloseDocument(FPDF_DOCUMENT doc) {
  Call call;
  delete doc;
}

}  // extern "C"
