// tavu-dict-build LEXICON MATRIX CHAR_DEF UNK_DEF OUTPUT: writes the binary dictionary.
#include <cstdio>
#include <string_view>

#include "lint/analyser/analyser.hpp"

namespace {

constexpr const char* kUsage =
    "usage: tavu-dict-build LEXICON MATRIX CHAR_DEF UNK_DEF OUTPUT\n"
    "Compiles MeCab-format dictionary sources (UTF-8) into the analyser's binary dictionary.\n"
    "  --help  this text\n";

}  // namespace

int main(int argc, char** argv) {
  // Options are looked for before the arguments are counted, so --help works with any number of
  // them.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A lone "-" is not an option and is passed on as a path.
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "tavu-dict-build: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (argc != 6) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Exit status 1 means the build itself failed; 2 is kept for wrong usage.
  if (analyser::dictionary_build(argv[1], argv[2], argv[3], argv[4], argv[5]) != 0) {
    std::fprintf(stderr, "%s\n", analyser::analyser_last_error());
    return 1;
  }
  return 0;
}
