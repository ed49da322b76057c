// Any bytes, walked as XML by the event reader in both text modes, with alternatives resolved and
// through the Office text walks, end in a fault or the end of input, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/xml_events.hpp"
#include "toolkit/parser_pptx/parser_pptx.hpp"

namespace {

template <typename Reader>
void walk(std::string_view xml, base::xml::EventReader::Text text) {
  Reader reader(xml, text);
  while (true) {
    const base::xml::Event e = reader.next();
    if (e.kind == base::xml::EventKind::kEndOfInput || e.kind == base::xml::EventKind::kError) {
      return;
    }
    if (e.kind == base::xml::EventKind::kStart || e.kind == base::xml::EventKind::kEmpty) {
      base::xml::AttributeReader attributes(e.text);
      while (auto a = attributes.next()) (void)base::xml::unescape(a->raw_value);
    }
    if (e.kind == base::xml::EventKind::kReference) (void)base::xml::resolve_reference(e.name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  walk<base::xml::EventReader>(xml, base::xml::EventReader::Text::kRaw);
  walk<base::xml::FirstChoiceReader>(xml, base::xml::EventReader::Text::kTrimmed);
  (void)toolkit::parser_pptx::slide_text(xml);
  (void)toolkit::parser_pptx::notes_text(xml);
  return 0;
}
