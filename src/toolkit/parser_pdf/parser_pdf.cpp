/*
 * Turns a PDF into text blocks by trying PDFium first and, when that returns an error, reading the
 * whole file into memory for poppler. Under the state's mutex, pdfium_blocks() binds the library
 * if none is held, opens or reuses the cached document, and takes each page's text through
 * bounded_text() to page_blocks(). Poppler's text goes through text_blocks(), which cuts it into
 * pages for the same page_blocks(), so both roads split paragraphs alike. The cached document has
 * to be closed before the library goes, because the closing function belongs to that library.
 */
#include "toolkit/parser_pdf/parser_pdf.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "platform/file_info.hpp"
#include "toolkit/parser_pdf/pdfium_library.hpp"
#include "toolkit/parser_pdf/poppler_text.hpp"
#include "toolkit/parsers/read_whole.hpp"

namespace toolkit::parser_pdf {

namespace fs = std::filesystem;
using Blocks = std::vector<core::ParsedBlock>;

namespace {

constexpr std::string_view kTarget = "quorvel_parser_pdf";

struct DocumentKey {
  std::string path;  // as the caller gave it, compared byte for byte
  uint64_t modified = 0;
  uint64_t size = 0;
  friend bool operator==(const DocumentKey&, const DocumentKey&) = default;
};

// An open document and the file PDFium reads it from, in ranges, through the access record.
struct OpenDocument {
  DocumentKey key;
  std::ifstream file;
  pdfium::FPDF_FILEACCESS access{};
  pdfium::FPDF_DOCUMENT document = nullptr;
};

// PDFium calls this whenever it needs bytes; `param` is the stream that open_document() stored in
// the access record. A short read counts as failure: asked for 1024 bytes with 1000 left, it
// answers 0.
int read_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
  auto& file = *static_cast<std::ifstream*>(param);
  // A read past the end leaves the stream failed, and on a failed stream the next seek and read
  // would do nothing.
  file.clear();
  file.seekg(static_cast<std::streamoff>(position));
  file.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
  return file.gcount() == static_cast<std::streamsize>(size) ? 1 : 0;
}

// The process's one bound library and one document cache, used only under `mutex` for the
// length of one parse. Never destroyed: a bound library stays until release_pdfium() or the
// end of the process.
struct PdfiumState {
  std::mutex mutex;
  std::unique_ptr<Pdfium> library;
  std::unique_ptr<OpenDocument> open;

  // The document is closed while its stream and access record still exist, since PDFium may use
  // both for as long as the document is open. Needs `library` to be set whenever `open` is.
  void close_document() {
    if (open) library->close_document(open->document);
    open.reset();
  }
};

PdfiumState& pdfium_state() {
  static auto* state = new PdfiumState;
  return *state;
}

// Leaves the state open on the document of `path`.
base::expected<void, core::Error> open_document(PdfiumState& state, const fs::path& path) {
  // The stamp is taken before the file is opened. If the file changes in between, the key holds
  // the older stamp, so the next parse sees a difference and opens it again.
  auto stamp = platform::file_stamp(path);
  if (!stamp)
    return base::unexpected(core::Error::parse("stat " + path.string() + ": " + stamp.error()));
  DocumentKey key{path.string(), stamp->mtime_ns, stamp->size};
  if (state.open && state.open->key == key) return {};
  // The old document goes before the new one is tried, so a failed open leaves the cache empty and
  // the next call starts afresh.
  state.close_document();

  auto open = std::make_unique<OpenDocument>();
  open->key = std::move(key);
  open->file.open(path, std::ios::binary);
  if (!open->file) {
    return base::unexpected(
        core::Error::parse("pdfium load: " + path.string() + " cannot be opened for reading"));
  }
  open->file.seekg(0, std::ios::end);
  const std::streamoff length = open->file ? static_cast<std::streamoff>(open->file.tellg()) : 0;
  // tellg() answers -1 on failure; that becomes length 0 here instead of wrapping to a huge
  // unsigned value.
  open->access.m_FileLen = length > 0 ? static_cast<unsigned long>(length) : 0;
  open->access.m_GetBlock = read_block;
  // PDFium keeps using this address after the load, so the OpenDocument lives on the heap and only
  // the pointer to it is moved into the state.
  open->access.m_Param = &open->file;
  open->document = state.library->load_custom_document(&open->access, nullptr);
  if (!open->document) {
    return base::unexpected(core::Error::parse("pdfium load: " + state.library->last_error_text()));
  }
  state.open = std::move(open);
  return {};
}

// The UTF-8 form of PDFium's UTF-16LE units without trailing nulls; empty when they hold an
// unpaired surrogate.
std::string page_text(std::u16string units) {
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // A valid pair such as D83D DE00 is stepped over as one. D800 followed by a space matches only
    // the next branch and empties the whole page's text.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return {};
    }
  }
  return base::utf::from_u16(units);
}

// The text inside the page's box, fetched with one pair of calls.
std::string bounded_text(const Pdfium& pdfium, pdfium::FPDF_PAGE page, pdfium::FPDF_TEXTPAGE text) {
  const double width = pdfium.get_page_width(page);
  const double height = pdfium.get_page_height(page);
  // Page coordinates start at the bottom left, so the top edge is the height and the bottom is 0:
  // a 612 by 792 page asks for left 0, top 792, right 612, bottom 0. This first call has no buffer
  // and only counts units.
  const int count = pdfium.text_get_bounded_text(text, 0, height, width, 0, nullptr, 0);
  if (count <= 0) return {};
  std::u16string units(static_cast<size_t>(count), u'\0');
  static_assert(sizeof(char16_t) == sizeof(unsigned short));
  const int written = pdfium.text_get_bounded_text(
      text, 0, height, width, 0, reinterpret_cast<unsigned short*>(units.data()), count);
  // The clamp keeps the resize within the buffer: a negative answer gives an empty text, and a
  // larger one cannot grow the string.
  units.resize(static_cast<size_t>(std::clamp(written, 0, count)));
  return page_text(std::move(units));
}

}  // namespace

base::expected<Blocks, core::Error> pdfium_blocks(const fs::path& path) {
  PdfiumState& state = pdfium_state();
  std::lock_guard lock(state.mutex);
  // The library is stored only after a successful bind, so after a failure the next parse tries to
  // bind again.
  if (!state.library) {
    auto bound = bind_pdfium();
    if (!bound) return base::unexpected(std::move(bound).error());
    state.library = std::move(*bound);
  }
  if (auto opened = open_document(state, path); !opened) {
    return base::unexpected(std::move(opened).error());
  }
  const Pdfium& pdfium = *state.library;
  pdfium::FPDF_DOCUMENT document = state.open->document;
  Blocks blocks;
  const int pages = pdfium.get_page_count(document);
  for (int index = 0; index < pages; ++index) {
    pdfium::FPDF_PAGE page = pdfium.load_page(document, index);
    // An unloadable page ends the reading without an error: if page 3 of 4 fails, the blocks of
    // pages 1 and 2 are returned and page 4 is not tried.
    if (!page) break;
    const auto number = static_cast<uint32_t>(index + 1);
    pdfium::FPDF_TEXTPAGE text = pdfium.text_load_page(page);
    if (!text) {
      // The reason is read before close_page(), as a further PDFium call could change the last
      // error. Returning an error drops the blocks gathered so far, so the fallback starts from
      // page 1 and repeats nothing.
      const std::string reason = pdfium.last_error_text();
      pdfium.close_page(page);
      return base::unexpected(
          core::Error::parse("pdfium page text " + std::to_string(number) + ": " + reason));
    }
    page_blocks(bounded_text(pdfium, page, text), number, blocks);
    pdfium.text_close_page(text);
    pdfium.close_page(page);
  }
  return blocks;
}

// Waits on the mutex for a running parse to end. Without a library there is no open document
// either, so the early return skips nothing.
void release_pdfium() {
  PdfiumState& state = pdfium_state();
  std::lock_guard lock(state.mutex);
  if (!state.library) return;
  state.close_document();
  state.library.reset();
}

// For "a\n\n\nb" the first piece is "a" and the search resumes at index 3; the remaining "\nb" is
// trimmed to "b". "\r\n\r\n" does not split, because its line feeds are not adjacent.
void page_blocks(std::string_view text, uint32_t page, Blocks& out) {
  size_t start = 0;
  for (;;) {
    const size_t end = text.find("\n\n", start);
    const std::string_view piece = base::unicode::trim_white_space(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!piece.empty()) out.push_back({std::string(piece), {}, page, std::nullopt});
    if (end == std::string_view::npos) return;
    start = end + 2;
  }
}

// Each form feed advances the page number even when the page is empty: "a\f\fb" gives "a" on page
// 1 and "b" on page 3. A form feed at the end opens one more page that adds no block.
Blocks text_blocks(std::string_view text) {
  Blocks blocks;
  uint32_t page = 1;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\f', start);
    page_blocks(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start),
        page, blocks);
    if (end == std::string_view::npos) return blocks;
    start = end + 1;
    ++page;
  }
}

base::expected<Blocks, core::Error> parse(const fs::path& path) {
  auto read = pdfium_blocks(path);
  if (read) {
    base::log::info(kTarget, "pdf parsed via pdfium: " + std::to_string(read->size()) +
                                 " blocks (" + path.string() + ")");
    return read;
  }
  base::log::warn(kTarget, "pdfium parse failed (" + read.error().message() +
                               "); falling back to " + std::string(kFallbackName));
  auto bytes = parsers::read_whole_file(path, kMaxPdfFileBytes);
  if (!bytes) return base::unexpected(std::move(bytes).error());
  // Exceptions from poppler or from the splitting become ordinary parse errors, so they do not
  // reach the caller of parse().
  try {
    auto text = poppler_text(*bytes);
    if (!text) return base::unexpected(core::Error::parse("pdf: " + text.error()));
    return text_blocks(*text);
  } catch (const std::exception& e) {
    return base::unexpected(core::Error::parse(std::string("pdf parser panicked: ") + e.what()));
  } catch (...) {
    return base::unexpected(core::Error::parse("pdf parser panicked: unknown panic"));
  }
}

}  // namespace toolkit::parser_pdf
