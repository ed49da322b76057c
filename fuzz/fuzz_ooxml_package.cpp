// Any bytes, read as a .docx package and as Flat-OPC or document XML, give a document or an
// error, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "word/docx_chunker/docx_chunker.hpp"
#include "word/ooxml_parser/ooxml_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.starts_with("PK")) {
    auto doc = ooxml_parser::parse_docx_bytes(bytes);
    if (doc) docx_chunker::chunk_document(*doc, false, true);
  } else {
    (void)docx_chunker::chunk_docx_xml(std::string(bytes), false, false);
  }
  return 0;
}
