// PDFium bound at run time: the library file is found (PDFIUM_LIB_PATH, the platform's library
// beside the executable, else the provisioned copy), loaded, its functions resolved by name and
// the library initialised. Not thread-safe: PDFium allows one caller at a time, so every call
// here and on a bound library is made under the process's PDFium lock (parser_pdf.cpp).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/expected.hpp"
#include "platform/dynamic_library.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/parser_pdf/pdfium_api.hpp"

namespace toolkit::parser_pdf {

// A loaded and initialised PDFium with its functions; destroying it calls FPDF_DestroyLibrary
// and unloads the library.
class Pdfium {
 public:
  // Loads `path`, resolves every function and calls FPDF_InitLibrary. The error reads
  // "Failed to bind PDFium from '<path>': " and the loader's text, which names a missing function.
  static base::expected<std::unique_ptr<Pdfium>, std::string> bind(
      const std::filesystem::path& path);
  ~Pdfium();
  Pdfium(const Pdfium&) = delete;
  Pdfium& operator=(const Pdfium&) = delete;

  pdfium::LoadCustomDocumentFn load_custom_document = nullptr;
  pdfium::GetLastErrorFn get_last_error = nullptr;
  pdfium::GetPageCountFn get_page_count = nullptr;
  pdfium::LoadPageFn load_page = nullptr;
  pdfium::TextLoadPageFn text_load_page = nullptr;
  pdfium::GetPageWidthFFn get_page_width = nullptr;
  pdfium::GetPageHeightFFn get_page_height = nullptr;
  pdfium::TextGetBoundedTextFn text_get_bounded_text = nullptr;
  pdfium::TextClosePageFn text_close_page = nullptr;
  pdfium::ClosePageFn close_page = nullptr;
  pdfium::CloseDocumentFn close_document = nullptr;

  // The text of FPDF_GetLastError's answer.
  std::string last_error_text() const;

 private:
  explicit Pdfium(platform::DynamicLibrary library) : library_(std::move(library)) {}

  platform::DynamicLibrary library_;
  pdfium::InitLibraryFn init_library_ = nullptr;
  pdfium::DestroyLibraryFn destroy_library_ = nullptr;
};

// Finds and binds PDFium, provisioning a copy when no library is at hand. Every call searches
// anew. Errors are Error::Parse: "pdfium unavailable (bundled <path>): …" for a library the user
// placed, "pdfium ensure: …" when provisioning fails, "pdfium unavailable: …" when the
// provisioned file does not bind.
base::expected<std::unique_ptr<Pdfium>, core::Error> bind_pdfium();

}  // namespace toolkit::parser_pdf
