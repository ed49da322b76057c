// Any bytes, read as a .docx, a .pptx and a .xlsx file, give blocks or an error, never a crash,
// a hang or unbounded memory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "toolkit/parser_docx/parser_docx.hpp"
#include "toolkit/parser_pptx/parser_pptx.hpp"
#include "toolkit/parsers/xlsx_parser.hpp"

namespace {

// The file each input is written to, removed when the run ends.
struct InputFile {
  const std::string path = "/tmp/fuzz_office_parsers_" + std::to_string(::getpid());
  ~InputFile() { std::remove(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const InputFile input;
  const std::string& path = input.path;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  (void)toolkit::parser_docx::parse(path);
  (void)toolkit::parser_pptx::parse(path);
  (void)toolkit::parsers::parse_xlsx_file(path);
  return 0;
}
