/*
 * Finds a PDFium library, loads it and fills a table of function pointers that the parser calls
 * through. bind_pdfium() takes a library placed by the user if there is one and otherwise asks
 * ensure_pdfium() for a file; either goes to Pdfium::bind(). That opens the file, resolves the
 * functions and only then initialises the library, so a Pdfium handed to a caller is complete. Its
 * destructor undoes the initialisation before the library is unloaded.
 */
#include "toolkit/parser_pdf/pdfium_library.hpp"

#include <system_error>

#include "platform/platform.hpp"
#include "toolkit/parser_pdf/provision.hpp"

namespace toolkit::parser_pdf {

namespace fs = std::filesystem;

namespace {

// `Fn` is taken from the member passed as `out`, so name and member must belong together: the cast
// accepts any address and checks no signature.
template <class Fn>
base::expected<void, std::string> resolve(const platform::DynamicLibrary& library, const char* name,
                                          Fn& out) {
  auto address = library.symbol(name);
  if (!address) return base::unexpected(std::move(address).error());
  out = reinterpret_cast<Fn>(*address);
  return {};
}

// The user's own library: PDFIUM_LIB_PATH naming a file, else the one beside the executable.
std::optional<fs::path> placed_library() {
  std::error_code ec;
  if (auto named = places().library) {
    const fs::path path(*named);
    // A named path that is missing or is a directory is no error; the search goes on beside the
    // executable. The `ec` overloads answer false instead of throwing when the path cannot be
    // examined.
    if (fs::exists(path, ec) && !fs::is_directory(path, ec)) return path;
  }
  if (auto exe = platform::executable_path()) {
    const fs::path beside = exe->parent_path() / kPlatformFiles.library;
    if (fs::exists(beside, ec)) return beside;
  }
  return std::nullopt;
}

}  // namespace

base::expected<std::unique_ptr<Pdfium>, std::string> Pdfium::bind(const fs::path& path) {
  const auto fail = [&](const std::string& loader_text) {
    return base::unexpected("Failed to bind PDFium from '" + path.string() + "': " + loader_text);
  };
  auto library = platform::DynamicLibrary::open(path);
  if (!library) return fail(library.error());
  // The constructor is private, out of reach of make_unique, hence the plain new. From here on the
  // object owns the library, so an early return unloads it.
  std::unique_ptr<Pdfium> p(new Pdfium(std::move(*library)));
  const platform::DynamicLibrary& lib = p->library_;
  // The whole list is built before the loop begins, so every lookup is made and the first failure
  // in this order is the one reported.
  for (auto resolved : {
           resolve(lib, "FPDF_InitLibrary", p->init_library_),
           resolve(lib, "FPDF_DestroyLibrary", p->destroy_library_),
           resolve(lib, "FPDF_LoadCustomDocument", p->load_custom_document),
           resolve(lib, "FPDF_GetLastError", p->get_last_error),
           resolve(lib, "FPDF_GetPageCount", p->get_page_count),
           resolve(lib, "FPDF_LoadPage", p->load_page),
           resolve(lib, "FPDFText_LoadPage", p->text_load_page),
           resolve(lib, "FPDF_GetPageWidthF", p->get_page_width),
           resolve(lib, "FPDF_GetPageHeightF", p->get_page_height),
           resolve(lib, "FPDFText_GetBoundedText", p->text_get_bounded_text),
           resolve(lib, "FPDFText_ClosePage", p->text_close_page),
           resolve(lib, "FPDF_ClosePage", p->close_page),
           resolve(lib, "FPDF_CloseDocument", p->close_document),
       }) {
    if (!resolved) {
      // FPDF_DestroyLibrary may have been resolved although a later function is missing, and the
      // destructor would then call it when `p` goes out of scope.
      p->destroy_library_ = nullptr;  // never initialised
      return fail(resolved.error());
    }
  }
  p->init_library_();
  return p;
}

// Members are destroyed after this body, so the library is still loaded while its function runs.
Pdfium::~Pdfium() {
  if (destroy_library_) destroy_library_();
}

// To be asked directly after the failed call, before another PDFium call can change the code.
// Callers ask only after a failure, so a success code is also worded as an unknown error.
std::string Pdfium::last_error_text() const {
  const unsigned long code = get_last_error();
  switch (code) {
    case pdfium::kErrSuccess:
    case pdfium::kErrUnknown:
      return "unknown error";
    case pdfium::kErrFile:
      return "file not found or could not be opened";
    case pdfium::kErrFormat:
      return "file not in PDF format or corrupted";
    case pdfium::kErrPassword:
      return "password required or incorrect password";
    case pdfium::kErrSecurity:
      return "unsupported security scheme";
    case pdfium::kErrPage:
      return "page not found or content error";
    default:
      return "error code " + std::to_string(code);
  }
}

base::expected<std::unique_ptr<Pdfium>, core::Error> bind_pdfium() {
  if (auto placed = placed_library()) {
    auto bound = Pdfium::bind(*placed);
    // A placed library that fails to bind ends the search here; falling through to provisioning
    // would hide the broken file from the user.
    if (!bound) {
      return base::unexpected(core::Error::parse("pdfium unavailable (bundled " + placed->string() +
                                                 "): " + bound.error()));
    }
    return std::move(*bound);
  }
  auto provisioned = ensure_pdfium();
  if (!provisioned) {
    return base::unexpected(core::Error::parse("pdfium ensure: " + provisioned.error()));
  }
  auto bound = Pdfium::bind(*provisioned);
  if (!bound) return base::unexpected(core::Error::parse("pdfium unavailable: " + bound.error()));
  return std::move(*bound);
}

}  // namespace toolkit::parser_pdf
