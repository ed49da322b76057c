/*
 * Turns a PDF held in memory into one UTF-8 string through poppler. Input that is too large,
 * unreadable or locked is refused with a description; otherwise the pages are read in order and
 * appended to one string. poppler's messages pass through a single process-wide handler, which the
 * first call installs before any document is loaded.
 */
#include "toolkit/parser_pdf/poppler_text.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>

#include "base/log.hpp"

namespace toolkit::parser_pdf {

namespace {

constexpr std::string_view kPopplerTextTarget = "quorvel_parser_pdf";

void log_poppler_error(const std::string& message, void*) {
  base::log::debug(kPopplerTextTarget, "poppler: " + message);
}

}  // namespace

base::expected<std::string, std::string> poppler_text(std::string_view pdf) {
  static std::once_flag redirected;
  std::call_once(redirected, [] { poppler::set_debug_error_function(log_poppler_error, nullptr); });
  // The loader takes its length as an int, so a larger size would not survive the cast below.
  if (pdf.size() > INT_MAX) return base::unexpected(std::string("the file is too large"));
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!doc) return base::unexpected(std::string("the file is not a readable PDF document"));
  if (doc->is_locked()) return base::unexpected(std::string("the document needs a password"));
  std::string text;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    // Added before the page is opened, so a page that cannot be created keeps its place: with the
    // second of three missing, the result is "a\f\fc".
    if (i > 0) text += '\f';
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    const poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    // poppler ends a page with its own form feed; the pages are joined with one here.
    std::string_view page_text(utf8.data(), utf8.size());
    while (!page_text.empty() && page_text.back() == '\f') page_text.remove_suffix(1);
    text += page_text;
  }
  return text;
}

}  // namespace toolkit::parser_pdf
