// The functions of PDFium's C interface that the parser calls, declared from its documented types:
// handles are opaque pointers, the file-access record is read by PDFium through its callback.
// Shared by the loader and the tests' stand-in library.
#pragma once

namespace toolkit::parser_pdf::pdfium {

extern "C" {

struct fpdf_document_t;
struct fpdf_page_t;
struct fpdf_textpage_t;
using FPDF_DOCUMENT = fpdf_document_t*;
using FPDF_PAGE = fpdf_page_t*;
using FPDF_TEXTPAGE = fpdf_textpage_t*;
using FPDF_BYTESTRING = const char*;

// PDFium asks for `size` bytes at `position` into `buffer`; the callback answers non-zero when
// it delivered them.
struct FPDF_FILEACCESS {
  unsigned long m_FileLen;
  int (*m_GetBlock)(void* param, unsigned long position, unsigned char* buffer, unsigned long size);
  void* m_Param;
};

using InitLibraryFn = void (*)();
using DestroyLibraryFn = void (*)();
using LoadCustomDocumentFn = FPDF_DOCUMENT (*)(FPDF_FILEACCESS* file, FPDF_BYTESTRING password);
using GetLastErrorFn = unsigned long (*)();
using GetPageCountFn = int (*)(FPDF_DOCUMENT document);
using LoadPageFn = FPDF_PAGE (*)(FPDF_DOCUMENT document, int index);
using TextLoadPageFn = FPDF_TEXTPAGE (*)(FPDF_PAGE page);
using GetPageWidthFFn = float (*)(FPDF_PAGE page);
using GetPageHeightFFn = float (*)(FPDF_PAGE page);
// The text inside the rectangle as UTF-16LE units; with no buffer, the number of units.
using TextGetBoundedTextFn = int (*)(FPDF_TEXTPAGE text_page, double left, double top, double right,
                                     double bottom, unsigned short* buffer, int buffer_length);
using TextClosePageFn = void (*)(FPDF_TEXTPAGE text_page);
using ClosePageFn = void (*)(FPDF_PAGE page);
using CloseDocumentFn = void (*)(FPDF_DOCUMENT document);

}  // extern "C"

// What FPDF_GetLastError answers.
enum LastError : unsigned long {
  kErrSuccess = 0,
  kErrUnknown = 1,
  kErrFile = 2,
  kErrFormat = 3,
  kErrPassword = 4,
  kErrSecurity = 5,
  kErrPage = 6,
};

}  // namespace toolkit::parser_pdf::pdfium
